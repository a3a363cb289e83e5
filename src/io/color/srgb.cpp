#include "io/color/srgb.h"

#include <cmath>
#include <limits>
#include <memory>

namespace tervix::io {

std::uint8_t srgb_encode_value(float v) {
    constexpr float kExponent = 0.41666666f;  // the float nearest 1/2.4
    float l;
    if (v <= 0.0031308f) {
        l = v * 12.92f;
    } else {
        const float p = std::pow(v, kExponent);
        const float m = 1.055f * p;
        l = m + -0.055f;
    }
    // std::clamp would keep a NaN; the comparisons below send it to 0.
    l = (l > 0.0f) ? (l < 1.0f ? l : 1.0f) : 0.0f;
    float y = l * 255.0f + 0.5f;
    y = (y > 0.0f) ? (y < 255.0f ? y : 255.0f) : 0.0f;
    return static_cast<std::uint8_t>(y);
}

namespace {

float float_of_bits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// The bit patterns lo..hi of one bucket: the byte of lo, and the first pattern whose byte is
// greater (0 when the byte does not change up to hi), found by halving.
struct BucketStep {
    std::uint8_t base;
    std::uint32_t step;
};

BucketStep bucket_step(std::uint32_t lo, std::uint32_t hi) {
    const std::uint8_t base = srgb_encode_value(float_of_bits(lo));
    if (srgb_encode_value(float_of_bits(hi)) <= base) return {base, 0};
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (srgb_encode_value(float_of_bits(mid)) <= base) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return {base, hi};
}

}  // namespace

void build_srgb_encode_table(SrgbEncodeTable& table) {
    for (std::uint32_t k = 0; k < kSrgbEncodeBuckets; ++k) {
        const std::uint32_t lo = k << kSrgbBucketShift;
        const BucketStep s = bucket_step(lo, lo + ((1u << kSrgbBucketShift) - 1));
        table.base[k] = s.base;
        table.step_at[k] =
            s.step != 0 ? float_of_bits(s.step) : std::numeric_limits<float>::infinity();
    }
}

void build_srgb_row_table(SrgbRowTable& table) {
    constexpr std::uint32_t kLowMask = (1u << kSrgbRowShift) - 1;
    constexpr std::uint32_t kNoStep = kLowMask;
    constexpr std::uint32_t kOneBucket = 0x3F800000u >> kSrgbRowShift;       // 1.0
    constexpr std::uint32_t kInfinityBucket = 0x7F800000u >> kSrgbRowShift;  // +infinity, then NaNs
    constexpr std::uint32_t kSignBucket = 0x80000000u >> kSrgbRowShift;
    for (std::uint32_t k = 0; k < kSrgbRowBuckets; ++k) {
        std::uint32_t base = 0;
        std::uint32_t threshold = kNoStep;
        if (k >= kSignBucket || k > kInfinityBucket) {
            // negative numbers and NaNs: 0
        } else if (k == kInfinityBucket) {
            base = 255;  // +infinity; the NaNs above it wrap to 0
            threshold = 0;
        } else if (k >= kOneBucket) {
            base = 255;
        } else {
            const std::uint32_t lo = k << kSrgbRowShift;
            const BucketStep s = bucket_step(lo, lo + kLowMask);
            base = s.base;
            if (s.step != 0) threshold = (s.step & kLowMask) - 1;
        }
        table.entry[k] = base << 16 | threshold;
    }
}

namespace {

// A table built on the heap by build(table), kept for the life of the process.
template <class Table>
const Table& built_once(void (*build)(Table&)) {
    auto t = std::make_unique<Table>();
    build(*t);
    return *t.release();
}

}  // namespace

const SrgbRowTable& srgb_row_table() {
    static const SrgbRowTable& table = built_once(build_srgb_row_table);
    return table;
}

const SrgbEncodeTable& srgb_encode_table() {
    static const SrgbEncodeTable& table = built_once(build_srgb_encode_table);
    return table;
}

float srgb_decode_value(float v) {
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

void build_srgb_decode_table(SrgbDecodeTable& table) {
    for (int c = 0; c < 256; ++c) {
        table.value[c] = srgb_decode_value(static_cast<float>(c) / 255.0f);
    }
}

const SrgbDecodeTable& srgb_decode_table() {
    static const SrgbDecodeTable table = [] {
        SrgbDecodeTable t{};
        build_srgb_decode_table(t);
        return t;
    }();
    return table;
}

}  // namespace tervix::io
