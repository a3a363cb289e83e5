// Length-limited Huffman tables (ITU T.81 Annex K.2) and the entropy-coded segment writer.
#include <bit>
#include <cstdlib>

#include "rawgen/bit_writer.h"

namespace tervix::rawgen {

HuffmanSpec optimal_huffman(std::span<const std::uint64_t, 256> frequencies) {
    std::array<std::uint64_t, 257> freq{};
    for (int i = 0; i < 256; ++i) freq[i] = frequencies[i];
    freq[256] = 1;  // reserves the all-ones code
    std::array<int, 257> codesize{};
    std::array<int, 257> others{};
    others.fill(-1);
    for (;;) {
        int c1 = -1;
        int c2 = -1;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] != 0 && (c1 < 0 || freq[i] <= freq[c1])) c1 = i;
        }
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] != 0 && i != c1 && (c2 < 0 || freq[i] <= freq[c2])) c2 = i;
        }
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }
    std::array<int, 33> bits{};
    for (int i = 0; i <= 256; ++i) {
        if (codesize[i] != 0) ++bits[codesize[i]];
    }
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int last = 16;
    while (last > 0 && bits[last] == 0) --last;
    if (last > 0) --bits[last];
    HuffmanSpec spec;
    for (int l = 1; l <= 16; ++l) spec.counts[l - 1] = static_cast<std::uint8_t>(bits[l]);
    // Symbols by their optimal length; the limiting step only moves codes between lengths, so
    // assigning in order of length keeps shorter codes for more frequent symbols.
    std::vector<std::uint8_t> order;
    for (int len = 1; len <= 32; ++len) {
        for (int s = 0; s < 256; ++s) {
            if (codesize[s] == len) order.push_back(static_cast<std::uint8_t>(s));
        }
    }
    spec.symbols = order;
    return spec;
}

HuffmanCodes canonical_codes(const HuffmanSpec& spec) {
    HuffmanCodes c;
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (std::uint32_t l = 1; l <= 16; ++l) {
        for (std::uint32_t i = 0; i < spec.counts[l - 1]; ++i) {
            const std::uint8_t s = spec.symbols[k++];
            c.code[s] = code++;
            c.length[s] = static_cast<std::uint8_t>(l);
        }
        code <<= 1;
    }
    return c;
}

void JpegBitWriter::put(std::uint32_t v, std::uint32_t n) {
    if (n == 0) return;
    acc_ = (acc_ << n) | (v & ((n == 32) ? 0xFFFFFFFFu : ((1u << n) - 1)));
    count_ += n;
    while (count_ >= 8) {
        const std::uint8_t byte = static_cast<std::uint8_t>(acc_ >> (count_ - 8));
        out_.push_back(byte);
        if (byte == 0xFF) out_.push_back(0x00);
        count_ -= 8;
    }
}

void JpegBitWriter::flush() {
    if (count_ > 0) put(0xFF, 8 - count_);
}

void put_segment(Bytes& out, std::uint8_t marker, const Bytes& payload) {
    out.push_back(0xFF);
    out.push_back(marker);
    const std::size_t length = payload.size() + 2;
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), payload.begin(), payload.end());
}

void append_dht_table(Bytes& payload, std::uint8_t class_slot, const HuffmanSpec& spec) {
    payload.push_back(class_slot);
    payload.insert(payload.end(), spec.counts.begin(), spec.counts.end());
    payload.insert(payload.end(), spec.symbols.begin(), spec.symbols.end());
}

std::uint32_t magnitude_category(std::int32_t v) {
    const std::uint32_t m = static_cast<std::uint32_t>(std::abs(v));
    return static_cast<std::uint32_t>(std::bit_width(m));
}

std::uint32_t magnitude_bits(std::int32_t v, std::uint32_t s) {
    if (s == 0) return 0;
    const std::int64_t x = v >= 0 ? v : static_cast<std::int64_t>(v) + (std::int64_t{1} << s) - 1;
    return static_cast<std::uint32_t>(x) & ((1u << s) - 1);
}

}  // namespace tervix::rawgen
