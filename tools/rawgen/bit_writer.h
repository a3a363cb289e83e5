#pragma once
// Inside rawgen: a plain bit writer (maker streams), the JPEG entropy-coded segment writer (most
// significant bit first, 0xFF stuffed with 0x00, padding with one bits) and the canonical codes of
// a DHT table.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

// Most significant bit first, no stuffing; the last byte padded with zeros.
class MsbWriter {
public:
    explicit MsbWriter(Bytes& out) : out_(out) {}
    void put(std::uint32_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;) {
            acc_ = static_cast<std::uint8_t>(acc_ << 1 | ((v >> i) & 1u));
            if (++count_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
    }
    void flush() {
        if (count_ != 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - count_)));
        acc_ = 0;
        count_ = 0;
    }

private:
    Bytes& out_;
    std::uint8_t acc_ = 0;
    std::uint32_t count_ = 0;
};

// 12-bit samples packed least significant bit first: a, b in bytes a0-7, a8-11 b0-3, b4-11 (an
// odd last sample is dropped).
inline Bytes pack12_low_first(std::span<const std::uint16_t> samples) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const std::uint32_t a = samples[i] & 0xFFFu;
        const std::uint32_t b = samples[i + 1] & 0xFFFu;
        out.push_back(static_cast<std::uint8_t>(a));
        out.push_back(static_cast<std::uint8_t>(a >> 8 | (b & 0xF) << 4));
        out.push_back(static_cast<std::uint8_t>(b >> 4));
    }
    return out;
}

// Bits most significant first into 32-bit words stored little-endian (the last word padded with
// zeros).
class WordWriter {
public:
    void put(std::uint32_t v, std::uint32_t n) { bits_.put(v, n); }
    Bytes finish() {
        bits_.flush();
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        for (std::size_t i = 0; i < bytes_.size(); i += 4) {
            std::swap(bytes_[i], bytes_[i + 3]);
            std::swap(bytes_[i + 1], bytes_[i + 2]);
        }
        return bytes_;
    }

private:
    Bytes bytes_;
    MsbWriter bits_{bytes_};
};

class JpegBitWriter {
public:
    explicit JpegBitWriter(Bytes& out) : out_(out) {}
    // The low n bits of v (n <= 32).
    void put(std::uint32_t v, std::uint32_t n);
    // Pads the last byte with one bits.
    void flush();

private:
    Bytes& out_;
    std::uint64_t acc_ = 0;
    std::uint32_t count_ = 0;
};

// Code and length per symbol (length 0: no code).
struct HuffmanCodes {
    std::array<std::uint32_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};
HuffmanCodes canonical_codes(const HuffmanSpec& spec);

// A marker segment: FF marker, length, payload.
void put_segment(Bytes& out, std::uint8_t marker, const Bytes& payload);
// The DHT payload part of one table: class/slot byte, counts, symbols.
void append_dht_table(Bytes& payload, std::uint8_t class_slot, const HuffmanSpec& spec);

// Magnitude category of a difference or coefficient (bits of |v|).
std::uint32_t magnitude_category(std::int32_t v);
// The extra bits of v in category s.
std::uint32_t magnitude_bits(std::int32_t v, std::uint32_t s);

}  // namespace tervix::rawgen
