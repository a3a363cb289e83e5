// The codec table: one row per format, tried in order by the guess (the order is the precedence
// when two probes could both answer).
#include "io/codecs/codecs.h"

#include "io/color/heif_color.h"

#include "io/codecs/codec_gif.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_openexr.h"
#include "io/codecs/codec_png.h"
#include "io/codecs/codec_tiff.h"
#include "io/codecs/codec_webp.h"
#include "io/codecs/heic.h"

namespace tervix::io {

namespace {

// format, probe, opener, profile reader, named by the format guess
constexpr CodecRow kCodecRows[] = {
    {kPngFormat, is_png_signature, open_png_codec, nullptr},
    {kJpegFormat, is_jpeg_signature, open_jpeg_codec, read_jpeg_icc},
    {kGifFormat, is_gif_signature, open_gif_codec, nullptr},
    {kWebPFormat, is_webp_signature, open_webp_codec, nullptr},
    {kTiffFormat, is_tiff_signature, open_tiff_codec, extract_tiff_icc},
    {kOpenExrFormat, is_openexr_signature, nullptr, nullptr},
    {kHeicFormat, is_heic_signature, open_heic_codec, read_heif_icc_profile, false},
};

constexpr CodecRow kUnknownCodec{kUnknownFormat, nullptr, nullptr, nullptr, false};

// Each row's name and number are its own (the numbers are reported outside the image code).
constexpr bool rows_are_distinct() {
    for (std::size_t i = 0; i < std::size(kCodecRows); ++i) {
        const ImageFormat& a = kCodecRows[i].format;
        if (a.number == kUnknownFormat.number || a.name == kUnknownFormat.name) return false;
        for (std::size_t j = 0; j < i; ++j) {
            const ImageFormat& b = kCodecRows[j].format;
            if (a.number == b.number || a.name == b.name) return false;
        }
    }
    return true;
}
static_assert(rows_are_distinct(), "each codec row needs a name and a number of its own");

}  // namespace

std::span<const CodecRow> codec_rows() {
    return kCodecRows;
}

const CodecRow& guess_codec(std::span<const std::uint8_t> bytes) {
    for (const CodecRow& row : kCodecRows) {
        if (row.probe(bytes)) return row;
    }
    return kUnknownCodec;
}

std::optional<CodecOpenError> missing_codec_library(CodecLibrary library) {
    if (codec_library_loaded(library)) return std::nullopt;
    return CodecOpenError{false, codec_library_error(library)};
}

CodecOpenResult open_codec(std::span<const std::uint8_t> bytes, const CodecRow& row,
                           std::uint64_t limit, CodecPurpose purpose) {
    if (!row.open)
        return std::unexpected(CodecOpenError{false, "The image format could not be determined"});
    auto decoder = row.open(bytes, limit);
    const bool whole = purpose == CodecPurpose::Decode ||
                       (purpose == CodecPurpose::DecodeRows && decoder && !(*decoder)->reads_rows());
    if (decoder && whole && (*decoder)->header().total_bytes() > limit) {
        return std::unexpected(over_limit_error());
    }
    return decoder;
}

}  // namespace tervix::io
