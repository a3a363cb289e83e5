#pragma once
// The CRX (C-RAW) codec of CR3 files: the image header of the raw track, the header records that
// place every tile, plane and subband, the two sample codings they give (flat planes, or three
// wavelet levels of ten subbands), the adaptive Golomb-Rice band coders and the quantizer map
// (crx.cpp), and the wavelet reconstruction, quantizer steps, encoding-3 plane conversion and the
// mosaic unpacking (crx_more.cpp). Every call owns its state; bands of one plane decode on one
// thread, planes and flat pieces in parallel.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/develop_options.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

struct MosaicSink;

// The largest quantizer a band may state.
inline constexpr std::uint32_t kCrxMaxQuantizer = 144;

// ---------------------------------------------------------------------------------------------
// Header and records
// ---------------------------------------------------------------------------------------------

// The image header of a raw track's CMP1 box (big-endian fields).
struct CrxHeader {
    std::uint32_t width = 0;  // the whole mosaic
    std::uint32_t height = 0;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    std::uint8_t bits = 0;
    std::uint8_t planes = 0;
    std::uint8_t cfa_layout = 0;
    std::uint8_t encoding = 0;
    std::uint8_t levels = 0;
    std::uint32_t header_size = 0;  // bytes of header records at the start of the track's data
    std::uint64_t tiles_across() const;
    std::uint64_t tiles_down() const;
};

// The CMP1 content read and checked: damaged "the CR3's image header" (under 32 bytes), not here
// "a C-RAW frame of this many wavelet levels", "a CRX encoding, plane count or CFA layout not read
// here", damaged "the CR3's frame or tile size".
std::expected<CrxHeader, RawdecError> read_crx_header(std::span<const std::uint8_t> cmp1);

// One subband record: its tile, plane and number within the tile plane, its data and quantizer.
struct CrxSubbandRecord {
    std::uint64_t tile = 0;
    std::uint64_t plane = 0;
    std::uint64_t number = 0;
    std::uint64_t offset = 0;  // absolute in the file
    std::uint64_t size = 0;
    std::uint32_t q = 0;
    std::int32_t q2 = 0;
};

// How many records of the list belong to the tile plane (t, p): the number the next one gets.
std::uint64_t count_tile_plane_subbands(std::span<const CrxSubbandRecord> records,
                                        std::uint64_t tile, std::uint64_t plane);

// The header records of a raw track [offset, offset + size) (inside the file).
struct CrxRecords {
    std::vector<CrxSubbandRecord> subbands;
    std::vector<std::uint32_t> plane_words;
    std::optional<RawPiece> quantizer_block;  // the first second-version tile's
    std::uint8_t last_tile_version = 0;
};
std::expected<CrxRecords, RawdecError> read_crx_records(std::span<const std::uint8_t> file,
                                                        std::uint64_t offset, std::uint64_t size,
                                                        const CrxHeader& header);

// True when every tile plane holds exactly `per_plane` subbands (tiles x 4 planes).
bool crx_tile_planes_complete(std::span<const CrxSubbandRecord> records, std::uint64_t tiles,
                              std::uint64_t per_plane);

// The sample coding of the records: CrxTiles for frames without wavelet levels, CrxMapped for
// three levels (with the refusals of the wavelet frames and the quantizer map).
std::expected<RawCoding, RawdecError> crx_coding(std::span<const std::uint8_t> file,
                                                 const CrxHeader& header,
                                                 const CrxRecords& records);
// Plane p's flag: bit 27 of the (p + 1)-th plane word, 1 when there is none.
std::array<std::uint8_t, 4> crx_plane_flags(std::span<const std::uint32_t> plane_words);

// The band columns of tile c at level L (1 to 3) in a plane P wide with half tile width T.
struct CrxBandExtent {
    std::int64_t low_start = 0;
    std::int64_t low_end = 0;
    std::int64_t high_start = 0;
    std::int64_t high_end = 0;
    bool operator==(const CrxBandExtent&) const = default;
};
CrxBandExtent crx_band_range(std::uint64_t plane_width, std::uint64_t half_tile_width,
                             std::uint64_t tile, std::uint32_t level);

// ---------------------------------------------------------------------------------------------
// Entropy decoding
// ---------------------------------------------------------------------------------------------

// Coefficients predicted from their neighbours (a wavelet tile's lowest band), width x height
// row by row. Not here "a CRX band of no width or of this depth"; damaged "a CRX plane's data
// ends early", "a CRX run past its line's end", "a CRX Rice parameter out of range"; canceled.
std::expected<std::vector<std::int32_t>, RawdecError> decode_crx_predicted_band(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
    std::uint32_t bits, CancelFlag cancel);
// Coefficients coded as they are (the detail bands). Not here "a CRX band of no width".
std::expected<std::vector<std::int32_t>, RawdecError> decode_crx_unpredicted_band(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
    CancelFlag cancel);
// The Rice parameter after a value of adaptation a with parameter k; none past 31.
std::optional<std::uint32_t> crx_rice_after(std::uint32_t k, std::uint32_t a);
// A flat piece's samples, each line handed to `line` (line index, samples) after the depth check.
// Not here "a CRX plane of no width or of this depth"; damaged "a CRX sample outside its depth".
std::expected<void, RawdecError> decode_crx_flat_plane(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
    std::uint32_t bits, CancelFlag cancel,
    const std::function<void(std::uint64_t, std::span<const std::uint16_t>)>& line);
// The per-region quantizer offsets of a second-version frame, map_width x map_rows.
std::expected<coding::CrxQuantizerMap, RawdecError> read_crx_quantizer_map(
    std::span<const std::uint8_t> block, std::uint64_t map_width, std::uint64_t map_rows);

// ---------------------------------------------------------------------------------------------
// Wavelet reconstruction and quantisation (crx_more.cpp)
// ---------------------------------------------------------------------------------------------

// A band as the decoders take it.
struct CrxBand {
    std::span<const std::uint8_t> bytes;
    std::uint32_t q = 0;
    std::int32_t q2 = 0;
};
using CrxTileBands = std::array<CrxBand, 10>;

// (T[q mod 6] << (q div 6)) >> 6 with T = 40, 45, 51, 57, 64, 72; q at most 144.
std::uint64_t crx_band_step(std::uint32_t q);

// The steps of a second-version frame: the map and the (q, q2) of the first tile's ten bands.
struct CrxMapStep {
    const coding::CrxQuantizerMap* map = nullptr;
    std::array<std::uint32_t, 10> q{};
    std::array<std::int32_t, 10> q2{};
};
// The step of band b's coefficient (row, column), at least 1.
std::int64_t crx_map_step(const CrxMapStep& steps, std::uint64_t band, std::uint64_t row,
                          std::uint64_t column);

// Rebuilds each row of `row_length` values in place by the inverse 5/3 lifting: flagged (low)
// positions first, then the others; 32-bit wrapping additions, arithmetic shifts.
void crx_inverse_lift_rows(std::span<std::int32_t> values, std::uint64_t row_length,
                           std::span<const std::uint8_t> low);

// One plane of an encoding-0 frame from its single row of tiles, clamped to the bit depth.
// `steps` is null for first-version frames (crx_band_step of each band's q).
std::expected<std::vector<std::uint16_t>, RawdecError> decode_crx_tile(
    std::span<const CrxTileBands> tiles, std::uint64_t plane_width, std::uint64_t plane_height,
    std::uint64_t half_tile_width, std::uint32_t bits, const CrxMapStep* steps, CancelFlag cancel);
// decode_crx_tile with crx_band_step after checking every q (not here "a C-RAW quantizer not read
// here").
std::expected<std::vector<std::uint16_t>, RawdecError> decode_crx_tile_fixed(
    std::span<const CrxTileBands> tiles, std::uint64_t plane_width, std::uint64_t plane_height,
    std::uint64_t half_tile_width, std::uint32_t bits, CancelFlag cancel);
// One plane of an encoding-3 frame, one tile, unclamped.
std::expected<std::vector<std::int32_t>, RawdecError> decode_crx_single_tile(
    const CrxTileBands& bands, std::uint64_t plane_width, std::uint64_t plane_height,
    std::uint32_t bits, bool plane_flag, const CrxMapStep& steps, CancelFlag cancel);

// The encoding-3 planes (luma, blue difference, green difference, red difference) as R, G1, G2,
// B of n bits, each as long as the shortest input.
std::array<std::vector<std::uint16_t>, 4> craw_planes_to_bayer(
    const std::array<std::vector<std::int32_t>, 4>& planes, std::uint32_t bits);

// The samples of a CrxTiles or CrxMapped frame written into the sink's window as decoded, without
// its linearization table.
std::expected<void, RawdecError> unpack_crx(std::span<const std::uint8_t> file,
                                            const RawFrame& frame, CancelFlag cancel,
                                            const MosaicSink& sink);

}  // namespace tervix::rawdec
