// The lossless-JPEG decoder of three-component LinearRaw tiles: one pass over the stream, each row
// predicted, then its pixels placed through the linearization table. Its bit reading differs from
// the codecs' sequential reader on purpose: it stops at a marker and fails when the bits a code
// needs are missing, instead of feeding zeros.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "raw/linear_dng.h"

namespace tervix::raw {

namespace {

// Walks the marker segments of a stream, gathering Huffman tables, frame size and restart
// interval, then hands the bytes after the first scan header to the row decoder. That decoder
// pulls one difference per component from a bit reader, adds a prediction from neighbouring
// samples, and copies each finished row into the tile. Tables and frame must precede the scan,
// because decoding starts there and its result is the result of the whole call. Failure travels up
// as false or an empty optional, with no partial recovery.
constexpr std::uint32_t kSof0 = 0xFFC0;
constexpr std::uint32_t kSof1 = 0xFFC1;
constexpr std::uint32_t kSof3 = 0xFFC3;
constexpr std::uint32_t kDht = 0xFFC4;
constexpr std::uint32_t kDri = 0xFFDD;
constexpr std::uint32_t kSos = 0xFFDA;
constexpr std::uint32_t kFirstMarker = 0xFF01;
constexpr std::size_t kTableSlots = 20;  // DHT class-and-identifier bytes 0x00 to 0x13
// A class-and-identifier byte clear of these bits is 0x00 to 0x03 or 0x10 to 0x13, so it indexes
// the table slots without a further bounds check.
constexpr std::uint8_t kDhtReservedBits = 0xEC;
constexpr std::uint64_t kComponents = 3;
constexpr std::uint64_t kMinStream = 6;
constexpr std::uint64_t kSofPayload = 15;
constexpr std::uint64_t kSosPayload = 2 * kComponents + 4;
constexpr std::uint32_t kLongestSymbol = 16;

// The caller guarantees that at + 1 is inside the span; nothing is checked here.
std::uint32_t be16(std::span<const std::uint8_t> s, std::uint64_t at) {
    return (std::uint32_t{s[at]} << 8) | s[at + 1];
}

// Entry 0 holds the longest code length n; entry 1 + (next n bits) holds (length << 8) | symbol,
// or 0 where no code starts with those bits.
using CodeTable = std::vector<std::uint16_t>;

// The marker is kept because the header loop also accepts SOF0 and SOF1 frames; the scan then
// refuses anything but SOF3.
struct Frame {
    std::uint32_t precision = 0;
    std::uint64_t height = 0;
    std::uint64_t width = 0;
    std::uint32_t marker = 0;
    bool seen = false;
};

// The low `held` bits of `acc` are the unread bits, the next one to read being the highest of
// them. Requests here are at most 16 bits, so at most 23 are held and the accumulator cannot
// overflow.
struct Bits {
    std::span<const std::uint8_t> data;
    std::uint64_t position = 0;
    std::uint64_t acc = 0;
    std::uint32_t held = 0;
    bool marker = false;

    // Shifts whole bytes in until `want` bits are held, or a marker or the end of the data stops
    // it.
    void fill(std::uint32_t want) {
        while (held < want && !marker) {
            if (position >= data.size()) return;
            const std::uint8_t b = data[position];
            if (b == 0xFF) {
                // FF 00 is a stuffed data byte 0xFF and takes two bytes of input. FF before
                // anything else, or as the last byte, ends the data; the position stays on it.
                if (position + 1 >= data.size() || data[position + 1] != 0x00) {
                    marker = true;
                    return;
                }
                position += 2;
            } else {
                position += 1;
            }
            acc = (acc << 8) | b;
            held += 8;
        }
    }
    // Returns the next n bits without using them up. When fewer are held, zeros fill the low end:
    // 3 held bits 101 read as 5 bits give 10100. The caller must then compare the code's length
    // with `held`.
    std::uint32_t peek(std::uint32_t n) const {
        if (held >= n) return static_cast<std::uint32_t>((acc >> (held - n)) & ((1U << n) - 1));
        return static_cast<std::uint32_t>((acc << (n - held)) & ((1U << n) - 1));
    }
    // Needs n <= held. The mask clears the used bits, so `acc` never keeps more than the unread
    // ones.
    void consume(std::uint32_t n) {
        held -= n;
        acc &= held == 0 ? 0 : (std::uint64_t{1} << held) - 1;
    }
    // Steps past the next RST marker found from two bytes before the position; false without one.
    bool restart() {
        for (std::uint64_t at = position >= 2 ? position - 2 : 0; at + 1 < data.size(); ++at) {
            if (data[at] == 0xFF && data[at + 1] >= 0xD0 && data[at + 1] <= 0xDF) {
                // Leftover bits are padding before the marker and are dropped; the next code
                // starts on a whole byte.
                position = at + 2;
                acc = 0;
                held = 0;
                marker = false;
                return true;
            }
        }
        return false;
    }
};

// Looks up the code by the longest code length, then reads as many extra bits as its symbol says.
// Empty when no code matches or the data runs out.
std::optional<std::int32_t> next_difference(Bits& bits, const CodeTable& table) {
    const std::uint32_t n = table[0];
    bits.fill(n);
    const std::uint16_t entry = table[bits.peek(n) + 1];
    const std::uint32_t length = entry >> 8;
    // Near the end of the data the lookup may rest on padded zeros; a code longer than the held
    // bits is therefore refused, while a shorter one is still good.
    if (length == 0 || length > bits.held) return std::nullopt;
    bits.consume(length);
    const std::uint32_t s = entry & 0xFF;
    // Symbol 16 has no extra bits. Since samples wrap at 16 bits, -32768 and +32768 give the same
    // result.
    if (s == kLongestSymbol) return -32768;
    if (s == 0) return 0;
    if (s > kLongestSymbol) return std::nullopt;
    bits.fill(s);
    if (bits.held < s) return std::nullopt;
    const std::uint32_t v = bits.peek(s);
    bits.consume(s);
    // A leading 0 bit marks a negative difference. With s = 3, bits 101 give 5, and bits 010 give
    // 2 - 8 + 1 = -5.
    return (v >> (s - 1)) == 0 ? static_cast<std::int32_t>(v) - (1 << s) + 1
                               : static_cast<std::int32_t>(v);
}

// One DHT segment's tables into their slots; false for a malformed segment.
bool read_tables(std::span<const std::uint8_t> payload,
                 std::array<CodeTable, kTableSlots>& tables) {
    std::uint64_t at = 0;
    while (at < payload.size()) {
        const std::uint8_t b = payload[at++];
        if ((b & kDhtReservedBits) != 0 || payload.size() - at < 16) return false;
        std::array<std::uint32_t, 17> counts{};
        std::uint32_t n = 0;
        std::uint64_t total = 0;
        for (std::uint32_t k = 1; k <= 16; ++k) {
            counts[k] = payload[at + k - 1];
            total += counts[k];
            if (counts[k] != 0) n = k;
        }
        at += 16;
        if (n == 0 || payload.size() - at < total) return false;
        // One entry for each n-bit pattern plus the length in front. With one code of length 1 and
        // one of length 2, n is 2: the first fills entries 1 and 2, the second entry 3, and entry
        // 4 stays 0 as an invalid pattern.
        CodeTable table((std::size_t{1} << n) + 1, 0);
        table[0] = static_cast<std::uint16_t>(n);
        std::uint64_t next = 1;
        for (std::uint32_t k = 1; k <= n; ++k) {
            const std::uint64_t span = std::uint64_t{1} << (n - k);
            for (std::uint32_t i = 0; i < counts[k]; ++i) {
                const std::uint8_t symbol = payload[at++];
                // The second test refuses counts that describe more codes than n bits can hold,
                // which would otherwise write past the table.
                if (symbol > kLongestSymbol || next + span > table.size()) return false;
                std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(next), span,
                            static_cast<std::uint16_t>((k << 8) | symbol));
                next += span;
            }
        }
        tables[b] = std::move(table);
    }
    return true;
}

// ra is the sample to the left, rb the one above, rc the one above left. The shifts round toward
// minus infinity, so a difference of -3 halves to -2; division would give -1 and drift from the
// encoder.
std::int64_t predict(std::uint32_t ss, std::int64_t ra, std::int64_t rb, std::int64_t rc) {
    switch (ss) {
        case 1:
            return ra;
        case 2:
            return rb;
        case 3:
            return rc;
        case 4:
            return ra + rb - rc;
        case 5:
            return ra + ((rb - rc) >> 1);
        case 6:
            return rb + ((ra - rc) >> 1);
        case 7:
            return (ra + rb) >> 1;
        default:
            return 0;
    }
}

bool decode_scan(Bits& bits, const Frame& frame, std::uint32_t depth, std::uint32_t ss,
                 std::uint64_t restart_interval, const std::array<const CodeTable*, 3>& tables,
                 const ThreeComponentTile& t) {
    const std::uint64_t w = frame.width;
    std::vector<std::uint16_t> current(w * kComponents, 0);
    std::vector<std::uint16_t> previous(w * kComponents, 0);
    // Prediction for the first sample of a row, by component: half the range after a restart (8192
    // at depth 14), otherwise the first sample of the row above.
    std::array<std::int64_t, 3> first_column{};
    const std::uint64_t wrap = std::min(t.tile_width, t.stored_width);
    const std::span<const std::uint16_t> table = t.linearization;
    const std::uint64_t last = table.empty() ? 0 : table.size() - 1;
    std::uint64_t r = 0;
    std::uint64_t q = 0;
    bool after_restart = true;
    for (std::uint64_t y = 0; y < frame.height; ++y) {
        // The interval counts pixels: with rows of 100 and an interval of 200, restarts come
        // before rows 2, 4 and so on.
        const bool restart = y == 0 || (restart_interval != 0 && (y * w) % restart_interval == 0);
        if (restart) {
            first_column.fill(std::int64_t{1} << (depth - 1));
            if (y > 0 && !bits.restart()) return false;
            after_restart = true;
        }
        for (std::uint64_t x = 0; x < w; ++x) {
            for (std::uint64_t c = 0; c < kComponents; ++c) {
                const auto d = next_difference(bits, *tables[c]);
                if (!d) return false;
                std::int64_t prediction = 0;
                if (x == 0) {
                    prediction = first_column[c];
                } else {
                    const std::int64_t ra = current[(x - 1) * kComponents + c];
                    // The row after a restart may not look at the row above, so it predicts from
                    // the left whatever the scan's predictor is.
                    prediction = after_restart ? ra
                                               : predict(ss, ra, previous[x * kComponents + c],
                                                         previous[(x - 1) * kComponents + c]);
                }
                const std::int64_t value = prediction + *d;
                if (value < INT32_MIN || value > INT32_MAX) return false;
                // Samples wrap modulo 65536: prediction 100 with difference -32768 gives -32668,
                // stored as 32868.
                const auto stored = static_cast<std::uint16_t>(value & 0xFFFF);
                current[x * kComponents + c] = stored;
                if (x == 0) first_column[c] = stored;
            }
        }
        after_restart = false;
        // Placement has its own row r and column q, because the frame's shape may differ from the
        // tile's. With a wrap of 256, a frame row of 512 pixels fills two tile rows. Pixels
        // outside the stored image are skipped but still advance the count.
        for (std::uint64_t x = 0; x < w && wrap != 0; ++x) {
            if (t.y0 + r < t.stored_height && t.x0 + q < t.stored_width && r < t.tile_height) {
                std::uint16_t* out = t.tile.data() + (r * t.tile_width + q) * kComponents;
                for (std::uint64_t c = 0; c < kComponents; ++c) {
                    const std::uint16_t v = current[x * kComponents + c];
                    // Linearization touches the output only; the row buffers keep the raw samples
                    // that later predictions need.
                    out[c] = table.empty() ? v : table[std::min<std::uint64_t>(v, last)];
                }
            }
            if (++q == wrap) {
                q = 0;
                ++r;
            }
        }
        std::swap(current, previous);
    }
    return true;
}

}  // namespace

bool decode_three_component_ljpeg(std::span<const std::uint8_t> s, const ThreeComponentTile& t) {
    // Dividing the buffer size instead of multiplying the dimensions avoids overflow. The
    // placement loop relies on this check for its unchecked writes.
    if (t.tile.size() / kComponents / std::max<std::uint64_t>(t.tile_width, 1) < t.tile_height) {
        return false;
    }
    if (s.size() < 2 || s[0] != 0xFF || s[1] != 0xD8 || s.size() < kMinStream) return false;
    std::array<CodeTable, kTableSlots> tables;
    Frame frame;
    std::uint64_t restart_interval = 0;
    std::uint64_t at = 2;
    while (at + 4 <= s.size()) {
        const std::uint32_t marker = be16(s, at);
        const std::uint32_t length = be16(s, at + 2);
        if (marker < kFirstMarker || length < 2 || length - 2 > s.size() - at - 4) return false;
        const std::span<const std::uint8_t> payload = s.subspan(at + 4, length - 2);
        // The length counts its own two bytes but not the marker, so this lands on the next marker
        // or, after a scan header, on the first coded byte.
        at += 2 + length;
        if (marker == kSof0 || marker == kSof1 || marker == kSof3) {
            if (payload.size() < kSofPayload || payload[5] != kComponents) return false;
            const std::uint32_t sampling = payload[7];
            if (marker == kSof3 && ((sampling >> 4) * sampling) % 4 != 1) return false;
            frame = {payload[0], be16(payload, 1), be16(payload, 3), marker, true};
        } else if (marker == kDht) {
            if (!read_tables(payload, tables)) return false;
        } else if (marker == kDri) {
            if (payload.size() != 2) return false;
            restart_interval = be16(payload, 0);
        } else if (marker == kSos) {
            if (payload.size() < kSosPayload || payload[0] != kComponents) return false;
            if (!frame.seen || frame.marker != kSof3) return false;
            const std::uint32_t transform = payload[9] & 0x0F;
            if (transform >= frame.precision) return false;
            // The low bits removed by the point transform are not coded: precision 14 with
            // transform 2 leaves depth 12. The check above keeps depth at 1 or more, which the
            // starting prediction's shift needs.
            const std::uint32_t depth = frame.precision - transform;
            if (depth > 16 || frame.height == 0 || frame.width == 0 || tables[0].empty()) {
                return false;
            }
            std::array<const CodeTable*, 3> chosen{};
            for (std::size_t k = 0; k < kComponents; ++k) {
                // Component k takes slot k or the nearest filled one below it; with slot 0 alone,
                // all three share that table.
                std::size_t slot = k;
                while (tables[slot].empty()) --slot;  // slot 0 is filled
                chosen[k] = &tables[slot];
            }
            Bits bits{s.subspan(at), 0, 0, 0, false};
            return decode_scan(bits, frame, depth, payload[7], restart_interval, chosen, t);
        }
    }
    return false;
}

}  // namespace tervix::raw
