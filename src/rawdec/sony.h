#pragma once
// The Sony ARW reader (and ARW files of Hasselblad-badged Sony bodies): finds the raw directory,
// chooses the coding (16-bit, packed 12-bit, compressed blocks with their tone curve, version 1,
// lossless-JPEG tiles or YCbCr tiles of the M and S sizes, and the DSLR-A100's stream found
// without a raw directory), and takes levels and balance from the raw directory or the enciphered
// SR2 sub-directory, geometry and calibration from the camera tables. It never touches the
// samples: sony_codec and arw1 decode them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/memory.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

// The memory-budget label of the SR2 copy of the file's head.
inline constexpr std::string_view kSr2CopyLabel = "RAW frame";

// The file's first O + N bytes with the N bytes of the SR2 sub-directory at O deciphered, and O.
// The copy is charged to the thread's memory allowance; one it cannot hold throws
// engine::MemoryError, which the front end turns into its memory error.
struct Sr2Subdirectory {
    engine::OwnedArray<std::uint8_t> buffer;
    std::uint64_t offset = 0;
};

// The deciphered SR2 sub-directory that IFD0's DNGPrivateData leads to; none when any tag is
// missing or any value out of range.
std::optional<Sr2Subdirectory> read_sr2_subdirectory(const TiffView& view,
                                                     std::span<const Ifd> ifds);

// The frame of an ARW file (the dispatch recognises the file), or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_arw(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
