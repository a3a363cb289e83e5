// The two IIQ row decoders: bit readers over little-endian 32-bit words taken most significant
// bit first, and the per-parity predictors.
#include <array>

#include "rawdec/iiq.h"

namespace tervix::rawdec {
namespace {

// Bits of consecutive little-endian 32-bit words, each from its top bit down; a word that does
// not lie wholly inside the bytes reads as zero when `whole_words`, else its missing bytes do.
class WordBits {
public:
    WordBits(std::span<const std::uint8_t> bytes, std::uint64_t first, bool whole_words)
        : bytes_(bytes), next_(first), whole_(whole_words) {}

    std::uint32_t get(std::uint32_t n) {  // n in 1..32
        if (held_ < n) {
            cache_ = (cache_ << 32) | word();
            held_ += 32;
        }
        held_ -= n;
        return static_cast<std::uint32_t>((cache_ >> held_) & ((std::uint64_t{1} << n) - 1));
    }

private:
    std::uint32_t word() {
        const std::uint64_t at = next_;
        next_ += 4;
        if (at >= bytes_.size()) return 0;
        const std::uint64_t left = bytes_.size() - at;
        if (left < 4 && whole_) return 0;
        std::uint32_t w = 0;
        for (std::uint64_t k = 0; k < 4 && k < left; ++k)
            w |= std::uint32_t{bytes_[at + k]} << (8 * k);
        return w;
    }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t next_ = 0;
    bool whole_ = false;
    std::uint64_t cache_ = 0;
    std::uint32_t held_ = 0;
};

constexpr std::array<std::uint32_t, 10> kLengths = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};
constexpr std::uint32_t kLiteral = 14;

}  // namespace

void decode_iiq_row(std::span<const std::uint8_t> bits, std::uint64_t shift,
                    std::span<std::uint16_t> out) {
    WordBits in(bits, 0, false);
    std::array<std::uint32_t, 2> len{0, 0};
    std::array<std::uint32_t, 2> pred{0, 0};  // signed accumulators, wrapping
    const std::uint64_t n = out.size();
    const std::uint64_t groups_end = n & ~std::uint64_t{7};
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i >= groups_end) {
            len = {kLiteral, kLiteral};
        } else if (i % 8 == 0) {
            for (std::uint32_t& l : len) {
                std::uint32_t zeros = 0;
                while (zeros < 5 && in.get(1) == 0) ++zeros;
                if (zeros > 0) l = kLengths[2 * (zeros - 1) + in.get(1)];
            }
        }
        const std::uint32_t l = len[i & 1];
        std::uint32_t& p = pred[i & 1];
        if (l == kLiteral) {
            p = in.get(16);
        } else if (l > 0) {
            p += in.get(l) + 1 - (std::uint32_t{1} << (l - 1));
        }
        out[i] = static_cast<std::uint16_t>((p & 0xFFFF) << shift);
    }
}

void decode_iiq_compressed_row(std::span<const std::uint8_t> row, std::span<std::uint16_t> out) {
    WordBits in(row, 4, true);
    in.get(1);  // the first bit is not used
    std::array<std::uint32_t, 2> len{kLiteral, kLiteral};
    std::array<std::int64_t, 2> pred{0, 0};
    std::uint32_t width = 3;  // of the coded differences
    const std::uint64_t n = out.size();
    const std::uint64_t groups_end = n & ~std::uint64_t{7};
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i >= groups_end) {
            len = {kLiteral, kLiteral};
        } else if (i > 0 && i % 8 == 0) {
            for (std::uint32_t& a : len) {
                if (in.get(1) == 1) {
                    a += in.get(1);  // 1 0 keeps, 1 1 grows
                } else if (in.get(1) == 1) {
                    a = a == 0 ? 0 : a - 1;
                } else {
                    std::uint32_t zeros = 0;
                    while (zeros < 4 && in.get(1) == 0) ++zeros;
                    a = kLengths[2 * zeros + in.get(1)];
                }
            }
            width = in.get(1) == 1 ? 3 : 4 + in.get(2);
        }
        const std::uint32_t l = len[i & 1];
        std::int64_t& p = pred[i & 1];
        if (l >= kLiteral) {
            p = in.get(kLiteral);
        } else {
            const std::int64_t m =
                static_cast<std::int64_t>(in.get(width)) - (std::int64_t{1} << (width - 1));
            const std::int64_t k = l < 2 ? 0 : l - 2;
            const std::int64_t d = k >= width ? m * (std::int64_t{1} << (k - width))
                                              : (m >> (width - k));  // arithmetic shift
            p = p + d + 1;
        }
        out[i] = static_cast<std::uint16_t>(static_cast<std::uint64_t>(p) * 4);
    }
}

}  // namespace tervix::rawdec
