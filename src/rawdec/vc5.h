#pragma once
// VC-5 tiles (SMPTE ST 2073) of DNG raw images stored with Compression 9: the bit reader and the
// band decoders, the inverse 2/6 wavelet with the cubic dequantization and the logarithmic
// Bayer reassembly, and the tile decoder that parses the tag-value segments. One raw image of
// four channels in a 2 x 2 pattern, three wavelet levels, one codebook.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "engine/memory.h"
#include "rawdec/develop_options.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Bit reader and bands
// ---------------------------------------------------------------------------------------------

// Big-endian words from just past the four-byte start marker; past the end it yields zero bits
// and sets `exhausted`, which callers test.
struct Vc5BitReader {
    std::span<const std::uint8_t> data;
    std::uint64_t offset = 4;  // the next word to load, a multiple of 4
    std::uint32_t buffer = 0;  // unread bits, left-aligned
    std::uint32_t count = 0;   // 0..32
    bool exhausted = false;

    explicit Vc5BitReader(std::span<const std::uint8_t> bytes) : data(bytes) {}
    std::uint32_t read_bits(std::uint32_t n);  // n = 1..32
    std::uint32_t peek_bits() const;           // the next 32 bits; never marks exhaustion
    void align_to_byte();
    void align_to_word();
    void skip_words(std::uint64_t n);
};

// One codebook entry: the codeword (right-aligned), how many coefficients it stands for, its
// length and the coefficients' magnitude.
struct Vc5Code {
    std::uint32_t code = 0;
    std::uint32_t run = 0;
    std::uint32_t length = 0;
    std::uint32_t magnitude = 0;
};

// The 264 entries sorted by length; entry 1 is the two-bit code of magnitude 1 and entry 263 the
// band-end code.
extern const std::array<Vc5Code, 264> kVc5Codebook;

// The codebook entry of each 12-bit prefix (0xFFFF: a longer code), built once per process.
struct Vc5CodeLookup {
    std::array<std::uint16_t, 4096> entries{};
    std::uint32_t first_long = 0;
};
const Vc5CodeLookup& vc5_code_lookup();

// A highpass band of width x height coefficients, ended by the band-end code; Damaged with the
// band reasons.
std::expected<void, RawdecError> decode_highpass_band(Vc5BitReader& reader,
                                                      std::span<std::int16_t> band);
// A lowpass band of P-bit numbers (8..32), each kept as its low 16 bits.
void decode_lowpass_band(Vc5BitReader& reader, std::span<std::int16_t> band,
                         std::uint32_t precision);

// ---------------------------------------------------------------------------------------------
// Inverse wavelet and reassembly
// ---------------------------------------------------------------------------------------------

// One level of one channel: four bands of width x height coefficients each.
struct Vc5Wavelet {
    engine::OwnedArray<std::int16_t> coefficients;  // empty while unsized
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::array<std::uint32_t, 4> quantization{};
    std::uint32_t bands_present = 0;  // bit b: band b holds its coefficients; 15 is complete

    bool sized() const { return !coefficients.empty(); }
    std::span<std::int16_t> band(std::uint32_t b) {
        return {coefficients.data() + b * width * height, width * height};
    }
};

// v + trunc(768 v^3 / 255^3) for v = 0..255.
std::int32_t vc5_compand(std::int32_t v);
// The dequantized value of stored coefficient s under quantization q, saturated to 16 bits.
std::int16_t vc5_dequantize(std::int32_t s, std::uint32_t q);

// Everything needed to invert one complete wavelet into an output of out_width x out_height.
struct Vc5InverseJob {
    std::array<const std::int16_t*, 4> bands{};
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::array<std::uint32_t, 3> quantization{};            // bands 1..3
    std::array<std::array<std::int16_t, 511>, 3> tables{};  // entry v + 255 for v = -255..255

    // NotHere "a VC-5 image this small" below 3 x 3; Damaged "VC-5 wavelets of mismatched
    // sizes" unless the wavelet is half the output, rounded up.
    static std::expected<Vc5InverseJob, RawdecError> create(const Vc5Wavelet& wavelet,
                                                            std::uint64_t out_width,
                                                            std::uint64_t out_height);
};

// One output row from n lowpass and n highpass values (m = 2n or 2n - 1 outputs).
void vc5_inverse_horizontal(const std::int16_t* low, const std::int16_t* high, std::uint64_t n,
                            std::int16_t* out, std::uint64_t m, std::uint32_t prescale);

// Inverts a level-2 or level-1 wavelet into band 0 of the next larger one (target_width x
// target_height), in chunks of 16 target rows on the pool.
void vc5_invert_level(const Vc5InverseJob& job, std::span<std::int16_t> target,
                      std::uint64_t target_width, std::uint64_t target_height,
                      std::uint32_t prescale);

// Inverts level 0 of the four channels (green base, red, blue and green differences) and
// reassembles them through the log curve into the width x height mosaic, R G / G B when rggb
// (output shift 2) else G B / R G (shift 4), in chunks of 32 mosaic rows; Canceled when the flag
// is set as a chunk starts.
std::expected<void, RawdecError> vc5_invert_final(std::span<const Vc5InverseJob, 4> jobs,
                                                  std::span<std::uint16_t> mosaic,
                                                  std::uint64_t width, std::uint64_t height,
                                                  std::uint32_t prescale, bool rggb,
                                                  CancelFlag cancel);

// The 12-bit logarithmic curve, built once per process.
const std::array<std::uint16_t, 4096>& vc5_log_curve();

// ---------------------------------------------------------------------------------------------
// Tile decoder
// ---------------------------------------------------------------------------------------------

inline constexpr std::string_view kVc5WaveletLabel = "VC-5 wavelet";
inline constexpr std::string_view kVc5ImageLabel = "VC-5 image";

// width x height samples, row by row. The stream's image size must equal the frame's.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> decode_vc5(
    std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height, bool rggb,
    CancelFlag cancel);

}  // namespace tervix::rawdec
