#pragma once
// Raspberry Pi captures: a JPEG with the imx219 sensor's raw readout appended (a "BRCM" block, a
// 32,768-byte header, then rows of 10-bit samples packed four in five bytes, 4,128 bytes a row).
// The reader finds the block as the dispatch does (find_rpi_block) and reads the white balance
// from the JPEG's own text ("gain_r=" and "gain_b=" in the first 65,536 bytes). Pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The number after `key` in the window: the run of digits and full stops up to the first other
// byte, which must lie inside the window, read locale-free as a 32-bit float; none when the key
// is missing, the run is empty, reaches the window's end or does not parse.
std::optional<float> rpi_gain(std::span<const std::uint8_t> window, std::string_view key);

// A 3280 x 2464 frame coded RaspberryPi (row length 4,128); black 66, the gains as the white
// balance. Refuses "not a Raspberry Pi capture", "no stated white balance", "a camera and frame
// size without geometry" and "a camera without calibrations", all not-here.
std::expected<RawFrame, RawdecError> decode_rpi(std::span<const std::uint8_t> bytes);

// One sensor row: groups of five bytes give four samples, S_k = b_k x 4 + ((b4 >> 2k) & 3).
// The row holds at least 5 x ceil(out.size() / 4) bytes.
void unpack_raw10_row(std::span<const std::uint8_t> row, std::span<std::uint16_t> out);

}  // namespace tervix::rawdec
