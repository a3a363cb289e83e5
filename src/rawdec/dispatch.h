#pragma once
// The decoder dispatch: recognises a camera RAW file's format from its bytes alone (never from its
// name) and runs exactly one format reader, returning that reader's frame or refusal unchanged.
// The recognition tests run in a fixed order and the first that holds chooses the reader, even when
// that reader then refuses the file; a file that no test claims goes to the DNG reader, whose frame
// passes once through the DNG geometry fix. Pure; may run concurrently for different files.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The readers, in the order of the recognition tests; Dng is the fall-through.
enum class RawReader : std::uint8_t {
    Cr3,
    Cr2,
    Arq,
    Arw,
    CoolscanNef,
    Nef,
    Rw2,
    Orf,
    Pef,
    Srw,
    Mrw,
    Iiq,
    Crw,
    Raf,
    Headerless,
    Rpi,
    Fr3,
    Mos,
    Kdc,
    Dc120,
    Dcr,
    Sti,
    CanonTif,
    Dcs,
    ErfMef,
    Dng,
};

inline constexpr std::size_t kRawReaderCount = 26;

// A reader's entry point: the whole file's bytes to a frame or a refusal.
using RawReaderFunction = std::expected<RawFrame, RawdecError> (*)(std::span<const std::uint8_t>);

// The short name of a reader ("CR3", ..., "ERF/MEF", "DNG"), for tools and test messages.
std::string_view raw_reader_name(RawReader reader);

// The reader the recognition tests choose for the bytes (any length, also 0).
RawReader choose_raw_reader(std::span<const std::uint8_t> bytes);

// The not-here refusals of files of a picture format, no RAW data at all (a JPEG or PNG file under
// a RAW file's name): callers that have decoders of their own for those formats try them.
inline constexpr RawdecReason kJpegPictureNotRaw = "a JPEG picture, not a RAW file";
inline constexpr RawdecReason kPngPictureNotRaw = "a PNG picture, not a RAW file";
bool refuses_another_picture_format(const RawdecError& error);

// Runs the chosen reader: a reader not built yet refuses with the not-here reason that names its
// format ("a CR2 file, not read yet"); the DNG reader's frame goes through fix_dng_geometry. A
// file the chosen reader cannot read because it ends before what its own structure points at is
// refused as damaged, "a NEF cut short" (and so on, per reader); a file no reader claims is refused
// in the words of what its bytes show (a RAF, CRW, CR3, TIFF or DNG cut short, an X3F, Kyocera,
// JPEG or PNG file, a camera's TIFF of a kind not read here), else with the DNG reader's refusal.
std::expected<RawFrame, RawdecError> decode_raw_file(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
