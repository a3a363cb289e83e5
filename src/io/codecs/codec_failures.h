#pragma once
// What a photographer reads when a codec cannot read a file. The libraries' own failure texts
// name their internals ("TIFFReadDirectory: Failed to read directory at offset
// 9295429630892703743", "bad adaptive filter value"); the ones that mean a damaged or cut-short
// file are turned into a sentence that says so in plain words, and the library's text goes to the
// decode log (report_decode_detail) for whoever looks into it. Texts the table does not know are
// kept as they are: they may name a feature the file uses rather than damage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/codecs/codecs.h"
#include "io/io_error.h"

namespace tervix::io {

// What is wrong with a file, as a photographer would put it.
enum class FileDamage : std::uint8_t {
    CutShort,           // "the {format} file is cut short: its picture data ends early"
    Damaged,            // "the {format} file is damaged: its picture data cannot be read"
    DamagedOrCutShort,  // "the {format} file is damaged or cut short: its picture cannot be read"
    NoPicture,          // "the {format} file holds no picture: it is damaged or cut short"
    UnknownKind,        // "the {format} file holds a kind of picture this program cannot read"
};

// The format as a photographer knows it: "JPEG", "PNG", "GIF", "WebP", "TIFF", "HEIF".
std::string_view format_display_name(const ImageFormat& format);
// The sentence of a damage to a file of the format.
std::string damage_text(const ImageFormat& format, FileDamage damage);
// The damage a library text of the format names, or none.
std::optional<FileDamage> damage_of_library_text(const ImageFormat& format,
                                                 std::string_view library_text);

// The label of libjpeg's whole-picture coefficients in a memory refusal.
inline constexpr std::string_view kJpegCoefficientsLabel = "the JPEG picture's coefficients";

// ImageIoError::Codec of a codec's failure: the damage sentence when the table knows the text
// (the text itself then reported as "<format> decoder: <text>"), else the text unchanged. libjpeg's
// "Backing store not supported" (its coefficients beyond the decode's limit) is the memory refusal
// AllocFailed of kJpegCoefficientsLabel.
ImageIoError codec_failure(const ImageFormat& format, std::string library_text);

// A picture shown although its data ends at row `row` of its `height` (the decoder filled the rest):
// the notice "the {format} file is cut short: only the top {p}% of its picture could be read, the
// rest is left blank" for the preview (engine::set_preview_fallback_note), and the detail reported.
void note_cut_short(const ImageFormat& format, std::uint64_t row, std::uint64_t height);

// The text a photographer reads for a decode failure where the program answers with it (a
// preview, a thumbnail): the decoders' own sentence without the codec error's prefix, the OpenEXR
// reader's header and chunk texts as "the OpenEXR file is damaged: its header cannot be read" and
// "the OpenEXR file is cut short: its picture data ends early" (the reader's text reported as the
// decode detail of the file), every other error as its display text; the path after it as the
// context gives it.
std::string decode_failure_words(const ImageIoError& error);

// ImageIoError::UnsupportedDetail "the file is empty (0 bytes); it holds no picture".
ImageIoError empty_file_refusal();

}  // namespace tervix::io
