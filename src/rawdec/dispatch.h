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

// Runs the chosen reader: a reader not built yet refuses with the not-here reason that names its
// format ("a CR2 file, not read yet"); the DNG reader's frame goes through fix_dng_geometry.
std::expected<RawFrame, RawdecError> decode_raw_file(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
