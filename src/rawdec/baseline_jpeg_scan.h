#pragma once
// Inside the baseline JPEG decoder: the loop over a scan's MCUs, with the inverse DCT of each
// block inlined. Each file that includes this compiles its own copy (internal linkage) for the
// processor features it is compiled with: baseline_jpeg.cpp the portable one, jpeg_idct_avx2.cpp
// one for AVX2, so that no block pays a call into the vector transform.

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "rawdec/baseline_jpeg.h"
#include "rawdec/jpeg_huffman.h"
#include "rawdec/jpeg_idct.h"

namespace tervix::rawdec {

// The loop with the AVX2 inverse DCT (jpeg_idct_avx2.cpp); only on processors with AVX2.
std::expected<void, std::string> decode_baseline_rows_avx2(
    std::span<const std::uint8_t> bytes, const JpegScan& scan, std::span<const JpegStrip> strips,
    const std::function<void(std::uint64_t)>& rows_done);

namespace {

inline std::unexpected<std::string> jpeg_code_refusal(JpegCodeFault fault) {
    switch (fault) {
        case JpegCodeFault::PastTable:
            return std::unexpected<std::string>("a JPEG code past its table");
        case JpegCodeFault::PastBlockEnd:
            return std::unexpected<std::string>("a JPEG block past 64 coefficients");
        default:
            return std::unexpected<std::string>("a JPEG code not in its table");
    }
}

// The byte after the next RSTn marker from p, or the end of the data.
inline std::uint64_t after_restart_marker(std::span<const std::uint8_t> b, std::uint64_t p) {
    for (; p + 1 < b.size(); ++p) {
        if (b[p] == 0xFF && (b[p + 1] & 0xF8) == 0xD0) return p + 2;
    }
    return b.size();
}

// The DC difference of the next block: its category's symbol and that many bits, extended; a
// category above 16 (no valid stream has one) reads 16 bits.
inline std::int32_t dc_difference(JpegHuffmanBits& reader, const DctHuffmanTable& dc,
                                  JpegCodeFault& fault) {
    // The coefficient lookup holds categories 1 to 15 as runs of 0.
    if (const DctFastAc& e = reader.peek_ac(dc); e.bits != 0 && e.run == 0) {
        reader.skip(e.bits);
        return e.value;
    }
    const std::uint8_t s = reader.symbol(dc, fault);
    if (fault != JpegCodeFault::None) return 0;
    return reader.receive(std::min<std::uint32_t>(s, 16));
}

// The portable inverse DCT as the loop's transform.
struct PortableBlockIdct {
    [[gnu::always_inline]] void operator()(std::int32_t* coefficients, std::uint8_t* out, std::uint64_t stride) const {
        jpeg_block_idct_portable(coefficients, out, stride);
    }
};

// decode_baseline_rows with the inverse DCT `idct` (a callable of JpegBlockIdct's arguments).
template <class Idct>
std::expected<void, std::string> decode_rows_with(
    std::span<const std::uint8_t> b, const JpegScan& dec, std::span<const JpegStrip> strips,
    const std::function<void(std::uint64_t)>& rows_done, const Idct& idct) {
    JpegHuffmanBits reader(b, dec.data_start);
    JpegCodeFault fault = JpegCodeFault::None;
    std::array<std::int32_t, 4> predictors{};
    // Each block's inverse DCT runs once the next block is decoded, when the stores of its
    // coefficients have left the processor's store queue for the vector loads to read them.
    alignas(32) std::array<std::array<std::int32_t, 64>, 2> coefficients{};
    std::uint32_t current = 0;
    std::uint8_t* pending = nullptr;  // where the other block's samples go
    std::uint64_t pending_stride = 0;
    const auto flush = [&]() __attribute__((always_inline)) {
        if (pending != nullptr) idct(coefficients[current ^ 1].data(), pending, pending_stride);
        pending = nullptr;
    };
    for (std::uint64_t m = 0; m < dec.mcu_cols * dec.mcu_rows; ++m) {
        if (dec.restart_interval != 0 && m > 0 && m % dec.restart_interval == 0) {
            reader.restart_at(after_restart_marker(b, reader.position()));
            predictors.fill(0);
        }
        const std::uint64_t mcu_row = m / dec.mcu_cols;
        const std::uint64_t mcu_col = m % dec.mcu_cols;
        for (std::size_t ci = 0; ci < dec.components.size(); ++ci) {
            const JpegComponent& c = dec.components[ci];
            const auto& dc = dec.tables[c.dc_table];
            const auto& ac = dec.tables[c.ac_table + 4];
            if (!dc) return std::unexpected<std::string>("a JPEG DC table missing");
            if (!ac) return std::unexpected<std::string>("a JPEG AC table missing");
            const auto& q = dec.quantizers[c.quantizer];
            const JpegStrip& strip = strips[ci];
            std::uint8_t* const origin =
                strip.samples + mcu_row * strip.row_step + 8 * mcu_col * c.h;
            for (std::uint64_t v = 0; v < c.v; ++v) {
                for (std::uint64_t h = 0; h < c.h; ++h) {
                    std::int32_t* const block = coefficients[current].data();
                    const std::int32_t d = dc_difference(reader, *dc, fault);
                    if (fault != JpegCodeFault::None) return jpeg_code_refusal(fault);
                    predictors[ci] = static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(predictors[ci]) + static_cast<std::uint32_t>(d));
                    block[0] = static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(predictors[ci]) * q[0]);
                    fault = decode_jpeg_ac(reader, *ac, q, block);
                    if (fault != JpegCodeFault::None) return jpeg_code_refusal(fault);
                    flush();
                    pending = origin + 8 * v * strip.stride + 8 * h;
                    pending_stride = strip.stride;
                    current ^= 1;
                }
            }
        }
        if (mcu_col + 1 == dec.mcu_cols) {
            flush();
            if (rows_done) rows_done(mcu_row);
        }
    }
    return {};
}

}  // namespace

}  // namespace tervix::rawdec
