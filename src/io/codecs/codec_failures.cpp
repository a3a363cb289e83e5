/*
 * Turns the failure texts of the codec libraries into sentences about the file, using a constant
 * table of text fragments. For a decode that failed, codec_failure looks up the damage, reports
 * the raw text as decode detail and returns the sentence as a codec error; an unknown text travels
 * on unchanged. note_cut_short serves a decode that still gave a picture. decode_failure_words
 * comes last on the path: it takes a finished error and gives the text to show, with the path
 * added when the error carries one.
 */
#include "io/codecs/codec_failures.h"

#include <fmt/format.h>

#include "io/codecs/codec_gif.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_png.h"
#include "io/codecs/codec_tiff.h"
#include "io/codecs/codec_webp.h"
#include "io/codecs/heic.h"
#include "engine/memory.h"
#include "io/current_source.h"

namespace tervix::io {

namespace {

struct DisplayName {
    std::uint8_t format;
    std::string_view name;
};

// A format with no row here, such as kOpenExrFormat, is shown under the name in its own format
// record.
constexpr DisplayName kDisplayNames[] = {
    {kJpegFormat.number, "JPEG"}, {kPngFormat.number, "PNG"},   {kGifFormat.number, "GIF"},
    {kWebPFormat.number, "WebP"}, {kTiffFormat.number, "TIFF"}, {kHeicFormat.number, "HEIF"},
};

// A fragment of a library's failure text and the damage it means, per format; the first row
// whose fragment the text holds answers.
struct DamageRow {
    std::uint8_t format;
    std::string_view fragment;
    FileDamage damage;
};

using enum FileDamage;

// Row order decides when a text holds two fragments of one format: a TIFF text with both "Read
// error" and "Seek error" is CutShort, as that row stands higher. Matching is case sensitive, so
// the PNG "Read Error" and the TIFF "Read error" are different fragments. Some rows repeat texts
// written in this program's own codecs, such as "GIF without an image" in GifDecoder::decode and
// "unexpected end of data" in png_read_from_memory; reword one side alone and the raw text reaches
// the user instead of the sentence.
constexpr DamageRow kDamageRows[] = {
    // libjpeg
    {kJpegFormat.number, "contains no image", NoPicture},
    {kJpegFormat.number, "Premature end", CutShort},
    {kJpegFormat.number, "Unsupported JPEG process", UnknownKind},
    {kJpegFormat.number, "Unsupported JPEG data precision", UnknownKind},
    {kJpegFormat.number, "Bogus", Damaged},
    {kJpegFormat.number, "Corrupt JPEG data", Damaged},
    {kJpegFormat.number, "Invalid JPEG file structure", Damaged},
    {kJpegFormat.number, "Unsupported marker type", Damaged},
    {kJpegFormat.number, "was not defined", Damaged},
    {kJpegFormat.number, "Invalid SOS parameters", Damaged},
    {kJpegFormat.number, "Invalid progressive parameters", Damaged},
    {kJpegFormat.number, "Empty JPEG image", Damaged},
    {kJpegFormat.number, "Not a JPEG file", Damaged},
    // libpng and zlib, and the codec's own reader at the end of the bytes
    {kPngFormat.number, "unexpected end of data", CutShort},
    {kPngFormat.number, "Not enough image data", CutShort},
    {kPngFormat.number, "Read Error", CutShort},
    {kPngFormat.number, "bad adaptive filter value", Damaged},
    {kPngFormat.number, "incorrect data check", Damaged},
    {kPngFormat.number, "incorrect header check", Damaged},
    {kPngFormat.number, "invalid distance", Damaged},
    {kPngFormat.number, "invalid code", Damaged},
    {kPngFormat.number, "invalid block type", Damaged},
    {kPngFormat.number, "invalid stored block lengths", Damaged},
    {kPngFormat.number, "invalid literal", Damaged},
    {kPngFormat.number, "too many length or distance symbols", Damaged},
    {kPngFormat.number, "CRC error", Damaged},
    {kPngFormat.number, "Invalid IHDR data", Damaged},
    {kPngFormat.number, "in IHDR", Damaged},
    // giflib and the codec's own checks
    {kGifFormat.number, "GIF without an image", NoPicture},
    {kGifFormat.number, "Failed to read from given file", DamagedOrCutShort},
    {kGifFormat.number, "No screen descriptor detected", DamagedOrCutShort},
    {kGifFormat.number, "No image descriptor detected", DamagedOrCutShort},
    {kGifFormat.number, "Wrong record type detected", DamagedOrCutShort},
    {kGifFormat.number, "Image is defective", DamagedOrCutShort},
    {kGifFormat.number, "Image EOF detected before image complete", CutShort},
    {kGifFormat.number, "Neither global nor local color map", Damaged},
    {kGifFormat.number, "Data is not in GIF format", Damaged},
    {kGifFormat.number, "GIF without a colour map", Damaged},
    {kGifFormat.number, "GIF image with an empty frame", Damaged},
    // the WebP codec's texts for libwebp's refusals
    {kWebPFormat.number, "invalid WebP", DamagedOrCutShort},
    {kWebPFormat.number, "WebP decoding failed", DamagedOrCutShort},
    {kWebPFormat.number, "WebP animation decoding failed", DamagedOrCutShort},
    // libtiff ("module: text")
    {kTiffFormat.number, "Read error", CutShort},
    {kTiffFormat.number, "Premature EOF", CutShort},
    {kTiffFormat.number, "Premature EOL", DamagedOrCutShort},
    {kTiffFormat.number, "Failed to read directory", DamagedOrCutShort},
    {kTiffFormat.number, "Can not read TIFF directory", DamagedOrCutShort},
    {kTiffFormat.number, "Cannot read TIFF header", DamagedOrCutShort},
    {kTiffFormat.number, "Sanity check on directory count failed", DamagedOrCutShort},
    {kTiffFormat.number, "Seek error", DamagedOrCutShort},
    {kTiffFormat.number, "Decoding error", Damaged},
    {kTiffFormat.number, "Corrupted", Damaged},
    {kTiffFormat.number, "Bad code word", Damaged},
    {kTiffFormat.number, "Not enough data", CutShort},
};

}  // namespace

// Compares format numbers only; the name in the record serves just as the fallback.
std::string_view format_display_name(const ImageFormat& format) {
    for (const DisplayName& d : kDisplayNames) {
        if (d.format == format.number) return d.name;
    }
    return format.name;
}

std::string damage_text(const ImageFormat& format, FileDamage damage) {
    const std::string_view name = format_display_name(format);
    switch (damage) {
        case CutShort:
            return fmt::format("the {} file is cut short: its picture data ends early", name);
        case Damaged:
            return fmt::format("the {} file is damaged: its picture data cannot be read", name);
        case DamagedOrCutShort:
            return fmt::format("the {} file is damaged or cut short: its picture cannot be read",
                               name);
        case NoPicture:
            return fmt::format("the {} file holds no picture: it is damaged or cut short", name);
        case UnknownKind:
            return fmt::format("the {} file holds a kind of picture this program cannot read",
                               name);
    }
    // The switch returns for all five enumerators, so only a value outside the enum gets here.
    // With no default case, a compiler that warns about unhandled enumerators can point at a newly
    // added one.
    return std::string(name);
}

// The fragment may stand anywhere in the text, so a prefix such as libtiff's module name does not
// disturb the match. An empty text matches no row, because no fragment is empty.
std::optional<FileDamage> damage_of_library_text(const ImageFormat& format,
                                                 std::string_view library_text) {
    for (const DamageRow& row : kDamageRows) {
        if (row.format == format.number && library_text.find(row.fragment) != std::string::npos)
            return row.damage;
    }
    return std::nullopt;
}

ImageIoError codec_failure(const ImageFormat& format, std::string library_text) {
    // libjpeg's memory manager refusing the coefficients of a file of several scans (or an
    // arithmetic-coded one) beyond the decode's limit: a memory refusal, not damage.
    if (format == kJpegFormat && library_text.find("Backing store not supported") != std::string::npos) {
        // The memory refusal is given only the label, so this report is what keeps libjpeg's own
        // wording. The check runs before the table lookup, which has no row for this text and
        // would let it pass as an ordinary codec error.
        report_decode_detail(fmt::format("JPEG decoder: {}", library_text));
        return engine::MemoryError::alloc_failed(kJpegCoefficientsLabel);
    }
    const auto damage = damage_of_library_text(format, library_text);
    // Nothing is reported for an unknown text, since the returned error itself carries it.
    if (!damage) return ImageIoError::codec(std::move(library_text));
    // From here on the error holds only the plain sentence, so the library's text has to be
    // reported now.
    report_decode_detail(fmt::format("{} decoder: {}", format_display_name(format), library_text));
    return ImageIoError::codec(damage_text(format, *damage));
}

void note_cut_short(const ImageFormat& format, std::uint64_t row, std::uint64_t height) {
    // Integer division rounds down: row 2 of 3 gives 200 / 3 = 66, and row 1 of 300 gives 0. A
    // height of 0 gives 0 instead of a division by zero. The result stays within 100 as long as
    // row is not above height.
    const std::uint64_t percent = height == 0 ? 0 : row * 100 / height;
    report_decode_detail(fmt::format("{} decoder: the coded data ends at row {} of {}",
                                     format_display_name(format), row, height));
    engine::set_preview_fallback_note(
        fmt::format("the {} file is cut short: only the top {}% of its picture could be read, the "
                    "rest is left blank",
                    format_display_name(format), percent));
}

namespace {

// The plain sentence of an OpenEXR reader's text, or none for the reader's other refusals (which
// name what the file holds: deep data, subsampled channels).
std::optional<std::string> exr_words(std::string_view detail) {
    if (!detail.starts_with("OpenEXR header: ") && !detail.starts_with("OpenEXR chunk: "))
        return std::nullopt;
    // A chunk text counts as cut short whatever it says, while a header text does so only if it
    // mentions "end of file". "OpenEXR header: end of file" is therefore cut short, and "OpenEXR
    // header: bad value" falls through to damaged.
    if (detail.starts_with("OpenEXR chunk: ") || detail.find("end of file") != std::string::npos)
        return std::string("the OpenEXR file is cut short: its picture data ends early");
    return std::string("the OpenEXR file is damaged: its header cannot be read");
}

// The path is used only to tie the reported detail to its file; adding it to the sentence is left
// to decode_failure_words.
std::string words_of(const ImageIoError& error, std::string_view path) {
    using E = ImageIoError;
    if (const auto* codec = std::get_if<E::Codec>(&error.value)) return codec->message;
    if (const auto* detail = std::get_if<E::UnsupportedDetail>(&error.value)) {
        if (auto words = exr_words(detail->detail)) {
            // The guard must be a named object that is alive during the report below, so that the
            // detail is filed under this path.
            const CurrentSourceGuard source{std::string(path)};
            report_decode_detail(detail->detail);
            return std::move(*words);
        }
    }
    return error.fmt();
}

}  // namespace

// Peels off one Context and puts its path last, as in "the PNG file is cut short: its picture data
// ends early: a.png". A Context nested inside another is not peeled again; words_of gives its
// display text. Without a Context the source path is empty.
std::string decode_failure_words(const ImageIoError& error) {
    if (const auto* context = std::get_if<ImageIoError::Context>(&error.value))
        return words_of(*context->inner, context->path) + ": " + context->path;
    return words_of(error, "");
}

// The text has neither OpenEXR prefix, so decode_failure_words shows it through the error's
// display text.
ImageIoError empty_file_refusal() {
    return ImageIoError::unsupported_detail("the file is empty (0 bytes); it holds no picture");
}

}  // namespace tervix::io
