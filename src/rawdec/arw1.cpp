// The ARW version 1 difference stream.
#include "rawdec/arw1.h"

#include <bit>

namespace tervix::rawdec {
namespace {

// Reads prefix codes through a 64-bit window that supplies zero bits once the data runs out, and
// adds each decoded difference to one running sum. For each sample the window is refilled, a code
// giving a bit length is consumed, the window is refilled again and that many bits are read. Every
// sample depends on the sum before it, so the loop order is fixed and no sample can be skipped.
constexpr std::uint64_t kOverrunBytes = 8;
constexpr std::uint32_t kRefillBelow = 57;
constexpr std::uint32_t kMaxZeros = 14;

// Most significant bit first; the window's valid bits sit at its top.
struct Window {
    std::span<const std::uint8_t> data;
    std::uint64_t loaded = 0;
    std::uint64_t bits = 0;
    std::uint32_t valid = 0;

    // Bytes enter at shift 56 - valid, so loading stops once 57 or more bits are valid; a larger
    // limit would make that shift negative.
    void refill() {
        while (valid < kRefillBelow) {
            const std::uint64_t byte = loaded < data.size() ? data[loaded] : 0;
            ++loaded;
            bits |= byte << (56 - valid);
            valid += 8;
        }
    }
    std::uint32_t peek(std::uint32_t n) const {
        return n == 0 ? 0 : static_cast<std::uint32_t>(bits >> (64 - n));
    }
    void consume(std::uint32_t n) {
        bits = n == 64 ? 0 : bits << n;
        valid -= n;
    }
    std::uint64_t consumed_bytes() const { return loaded - valid / 8; }
};

}  // namespace

std::expected<void, std::string_view> decode_arw1(std::span<const std::uint8_t> coded,
                                                  std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t keep_rows,
                                                  std::span<std::uint16_t> out) {
    std::uint64_t area = 0;
    if (width == 0 || height == 0 || __builtin_mul_overflow(width, height, &area) ||
        out.size() < area) {
        return std::unexpected(kArw1EmptyFrame);
    }
    const std::uint64_t half = (height + 1) / 2;
    Window w{coded};
    std::uint16_t sum = 0;
    for (std::uint64_t x = width; x-- > 0;) {
        for (std::uint64_t k = 0; k < height; ++k) {
            // The first half of the k values gives the even rows: height 5 has half 3, so y runs
            // 0, 2, 4, 1, 3.
            const std::uint64_t y = k < half ? 2 * k : 2 * (k - half) + 1;
            w.refill();
            std::uint32_t code = 0;
            std::uint32_t length = 0;
            const std::uint32_t top = w.peek(3);
            if (top >= 6) {
                code = 2, length = 1;
            } else if (top >= 4) {
                code = 2, length = 2;
            } else if (top == 3) {
                code = 3, length = 0;
            } else if (top == 2) {
                code = 3, length = 3;
            } else if (top == 1) {
                code = 3, length = 4;
            } else {
                const auto zeros = static_cast<std::uint32_t>(std::countl_zero(w.bits));
                if (zeros > kMaxZeros) return std::unexpected(kArw1LongDifference);
                code = zeros + 1;
                length = zeros + 2;
            }
            w.consume(code);
            w.refill();
            std::uint32_t diff = 0;
            if (length > 0) {
                const std::uint32_t u = w.peek(length);
                // A leading 0 bit marks a negative difference: with length 5, 10110 stays 22 while
                // 00110 becomes 6 - 31 = -25. The unsigned wrap is harmless because the sum keeps
                // only 16 bits.
                diff = (u >> (length - 1)) != 0 ? u : u - ((1u << length) - 1);
                w.consume(length);
            }
            sum = static_cast<std::uint16_t>(sum + diff);
            if (y < keep_rows) out[y * width + x] = sum;
        }
        if (w.consumed_bytes() > coded.size() + kOverrunBytes) {
            return std::unexpected(kArw1StreamEnds);
        }
    }
    return {};
}

}  // namespace tervix::rawdec
