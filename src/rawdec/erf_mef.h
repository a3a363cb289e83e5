#pragma once
// Epson ERF and Mamiya MEF files: TIFFs whose CFA frame is one uncompressed strip of 12-bit
// samples, packed ten to a 16-byte group (ERF) or plainly (MEF). Epson files state black levels
// and white balance in their maker note; Mamiya files state neither.

#include <expected>
#include <optional>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

enum class ErfMefKind : std::uint8_t { Epson, Mamiya };

// The frame of an ERF or MEF file, or the reader's refusal.
std::expected<RawFrame, RawdecError> decode_erf_mef(std::span<const std::uint8_t> bytes);

// Epson for a Make starting "SEIKO EPSON", Mamiya for one starting "MAMIYA" (ASCII letters in any
// case); none otherwise.
std::optional<ErfMefKind> classify_erf_mef_make(const TiffView& view, const Ifd& ifd0);

// The first directory in walk order with PhotometricInterpretation 32803, BitsPerSample 12,
// Compression 32769 (Epson) or 1 (Mamiya) and exactly one StripOffsets value; nullptr if none.
const Ifd* find_erf_mef_raw_ifd(const TiffView& view, std::span<const Ifd> ifds, ErfMefKind kind);

// The bytes of a row of `width` samples.
std::uint64_t erf_mef_row_bytes(ErfMefKind kind, std::uint64_t width);

}  // namespace tervix::rawdec
