#pragma once
// DNG files for the develop's preparation and unpacking tests, written by rawgen: uncompressed CFA
// strips or tiles of any bit depth (samples packed most significant bit first, 16-bit samples in
// the file's byte order) with a colour matrix and an as-shot neutral, so that the preparation
// reaches the sample checks; and the file's mosaic cut to a window for comparisons.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/dng.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec::testing {

inline const std::vector<double> kColorMatrix1 = {0.7034, -0.1978, -0.0532, -0.4321, 1.2112,
                                                  0.2214, -0.0812, 0.1733,  0.6098};

// Options of a developable plain DNG of width x height.
inline rawgen::PlainDngOptions develop_options(std::uint64_t width, std::uint64_t height) {
    rawgen::PlainDngOptions o;
    o.width = width;
    o.height = height;
    o.color_matrix1 = kColorMatrix1;
    o.as_shot_neutral = {0.5, 1.0, 0.7};
    return o;
}

// The DNG reader's frame of a file rawgen wrote without colour tags, given the neutral and colour
// matrix a develop needs; none when the reader refuses the file.
inline std::optional<RawFrame> developable_frame(std::span<const std::uint8_t> bytes) {
    auto frame = decode_dng(bytes);
    if (!frame) return std::nullopt;
    frame->as_shot_neutral = std::vector<double>{0.5, 1.0, 0.7};
    frame->color_matrices[0] = kColorMatrix1;
    return std::move(*frame);
}

// Samples packed most significant bit first, rows padded to whole bytes.
inline rawgen::Bytes pack_rows(std::span<const std::uint16_t> samples, std::uint64_t width,
                               std::uint32_t bits, bool little_endian) {
    rawgen::Bytes out;
    for (std::uint64_t y = 0; width != 0 && y < samples.size() / width; ++y) {
        if (bits == 16) {
            for (std::uint64_t x = 0; x < width; ++x) {
                const std::uint16_t v = samples[y * width + x];
                const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8);
                const std::uint8_t lo = static_cast<std::uint8_t>(v & 0xFF);
                out.push_back(little_endian ? lo : hi);
                out.push_back(little_endian ? hi : lo);
            }
            continue;
        }
        std::uint64_t acc = 0;
        std::uint32_t held = 0;
        for (std::uint64_t x = 0; x < width; ++x) {
            acc = (acc << bits) | samples[y * width + x];
            held += bits;
            while (held >= 8) {
                held -= 8;
                out.push_back(static_cast<std::uint8_t>(acc >> held));
            }
        }
        if (held > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
    }
    return out;
}

// The raw directory of an uncompressed DNG of `bits`-bit samples in strips of rows_per_strip rows
// (0: one strip), with the identity tags.
inline rawgen::TiffDir packed_dng_dir(std::span<const std::uint16_t> mosaic,
                                      const rawgen::PlainDngOptions& o, std::uint32_t bits) {
    rawgen::TiffDir raw = rawgen::plain_dng_raw_dir(mosaic, o);
    rawgen::add_plain_dng_identity(raw, o);
    raw.set(258, rawgen::kShort, {bits});
    raw.pieces.clear();
    const std::uint64_t rows = o.rows_per_strip != 0 ? o.rows_per_strip : o.height;
    for (std::uint64_t y0 = 0; y0 < o.height; y0 += rows) {
        const std::uint64_t n = std::min(rows, o.height - y0);
        raw.pieces.push_back(
            pack_rows(mosaic.subspan(y0 * o.width, n * o.width), o.width, bits, o.little_endian));
    }
    return raw;
}

inline rawgen::Bytes write_one(rawgen::TiffDir dir, bool little_endian) {
    const std::vector<rawgen::TiffDir> chain{std::move(dir)};
    return rawgen::write_tiff(chain, little_endian);
}

// Rows top..bottom - 1, columns left..right - 1 of a width-wide mosaic.
inline std::vector<std::uint16_t> cut(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                                      std::uint64_t top, std::uint64_t left, std::uint64_t bottom,
                                      std::uint64_t right) {
    std::vector<std::uint16_t> out;
    for (std::uint64_t y = top; y < bottom; ++y) {
        for (std::uint64_t x = left; x < right; ++x) out.push_back(mosaic[y * width + x]);
    }
    return out;
}

}  // namespace tervix::rawdec::testing
