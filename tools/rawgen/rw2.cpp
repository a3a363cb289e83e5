// Panasonic RW2 files: word, plain-field, delta and RawFormat 6 blocks with rotated pages, and
// RawFormat 8 tiles of prefix-coded differences.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {
namespace {

using U128 = unsigned __int128;

// Turns a mosaic of 16-bit samples into a complete RW2 file in memory, with make_rw2 as the entry
// point that masks the samples, fills the directory and picks the coding. Most formats cut the
// rows into 16-byte blocks, while RawFormat 8 codes separate tiles with a prefix code whose table
// goes into the file too. The lossy block coders write back into the caller's mosaic the values
// their fields stand for, so after the call the mosaic matches the file rather than the input.
// Offsets become known only once write_tiff has laid the file out, so they are entered as zero and
// patched afterwards.
constexpr std::array<std::uint32_t, 4> kShifts = {0, 1, 2, 4};
constexpr std::uint64_t kPage = 16384;
// Not a multiple of 16, so the turn splits one block per page: bytes 8192 to 8207 land at 16376 to
// 16383 and then at 0 to 7.
constexpr std::uint64_t kPageTurn = 8184;

// Fields written from the most significant end of a 128-bit block downward.
struct HighWriter {
    U128 n = 0;
    std::uint32_t pos = 128;
    // v must fit in k bits, or it runs into the field above, and the widths of one block must add
    // up to at most 128, or pos wraps below zero.
    void put(std::uint32_t v, std::uint32_t k) {
        pos -= k;
        n |= U128{v} << pos;
    }
    // Byte 0 holds the lowest bits, so the first field written ends up at the top of byte 15:
    // put(3, 2) on a fresh writer gives 0xC0 there.
    std::array<std::uint8_t, 16> bytes() const {
        std::array<std::uint8_t, 16> out{};
        for (int b = 0; b < 16; ++b) out[b] = static_cast<std::uint8_t>(n >> (8 * b));
        return out;
    }
};

std::int64_t clamp16(std::int64_t v) {
    return std::clamp<std::int64_t>(v, 0, 65535);
}

// The byte b (1..255) of the delta coding's next step that brings p nearest to v, with the
// predictor it gives; b = 0 keeps p.
struct Step {
    std::uint32_t b = 0;
    std::int64_t p = 0;
};
// Tries the two steps on either side of v, and the caller must carry the returned p forward, since
// the next step builds on it. With s = 1, p = 1000 and v = 1011, b is 128 + (11 >> 1) = 133, which
// gives 1010. The other candidate, 134, gives 1012 with the same error, and the strict comparison
// keeps the first.
Step best_delta_step(std::int64_t p, std::int64_t v, std::uint32_t s) {
    const std::uint32_t t = kShifts[s];
    Step best{0, p};
    const auto consider = [&](std::int64_t b) {
        // Zero is no step of its own: it is the code for leaving p as it is, which best already
        // holds.
        if (b < 1 || b > 255) return;
        std::int64_t q = 0;
        // Small predictors, and selector 3 at any size, take b as the new high bits and keep the
        // low t bits of p. Above the threshold b is a signed step around 128, and because p is at
        // least 128 << t there, even b = 1 leaves the result positive.
        if (s == 3 || p < (std::int64_t{128} << t)) {
            q = (b << t) | (p & ((std::int64_t{1} << t) - 1));
        } else {
            q = p + (b - 128) * (std::int64_t{1} << t);
        }
        // Errors are measured on clamped values because the sample is stored clamped, while p
        // itself is carried on unclamped and may pass 65535.
        if (std::abs(clamp16(q) - v) < std::abs(clamp16(best.p) - v)) {
            best = {static_cast<std::uint32_t>(b), q};
        }
    };
    if (s == 3 || p < (std::int64_t{128} << t)) {
        // The right shift rounds down, also for negative differences, so b lands at or below v and
        // b + 1 above it.
        const std::int64_t b = (v - (p & ((std::int64_t{1} << t) - 1))) >> t;
        consider(b);
        consider(b + 1);
    } else {
        const std::int64_t b = 128 + ((v - p) >> t);
        consider(b);
        consider(b + 1);
    }
    return best;
}

// RawFormat 6: the field d (0..2^f - 1) nearest the target predictor.
struct Rf6Step {
    std::uint32_t d = 0;
    std::int64_t p = 0;
};
// Differs from the delta step in three ways: d = 0 is an ordinary value, the absolute form drops
// the low bits of p instead of keeping them, and d is clamped to the field's range. With s = 2, f
// = 8, p = 600 and target 651, p is not below 512, so d starts at 128 + (51 >> 2) = 140, giving
// 648, and 141 wins with 652.
Rf6Step best_rf6_step(std::int64_t p, std::int64_t target, std::uint32_t s, std::uint32_t f) {
    const std::uint32_t t = kShifts[s];
    const std::int64_t h = std::int64_t{1} << (f - 1);
    const std::int64_t top = (std::int64_t{1} << f) - 1;
    const bool absolute = s == 3 || p < (h << t);
    // Starts from what d = 0 gives, so best always holds a d and p that belong together.
    Rf6Step best{0, absolute ? 0 : p - h * (std::int64_t{1} << t)};
    const auto consider = [&](std::int64_t d) {
        d = std::clamp<std::int64_t>(d, 0, top);
        const std::int64_t q = absolute ? d << t : p + (d - h) * (std::int64_t{1} << t);
        if (std::abs(q - target) < std::abs(best.p - target))
            best = {static_cast<std::uint32_t>(d), q};
    };
    const std::int64_t d = absolute ? target >> t : h + ((target - p) >> t);
    consider(d);
    consider(d + 1);
    return best;
}

// Canonical codes for the RawFormat 8 symbols 0..16 (difference bit counts).
constexpr std::array<std::uint32_t, 17> kRf8Lengths = {4, 5, 5, 4, 4, 3, 3,  3, 3,
                                                       4, 5, 6, 7, 8, 9, 10, 10};
}  // namespace

// Gives each symbol a pair of length and code, in that order. Codes count upward through the
// lengths and, within one length, through the symbols: 5 to 8 get 000 to 011, then symbol 0 gets
// 1000, and symbol 16 ends the list with 895 in 10 bits.
std::array<std::pair<std::uint32_t, std::uint32_t>, 17> rw2_rf8_codes() {
    std::array<std::pair<std::uint32_t, std::uint32_t>, 17> out{};
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    for (std::uint32_t l = 1; l <= 16; ++l) {
        for (std::uint32_t k = 0; k < 17; ++k) {
            if (kRf8Lengths[k] != l) continue;
            // Moving to a longer length appends zero bits to the next unused code, which keeps any
            // shorter code from being a prefix of a longer one. Within one length the shift is
            // zero.
            code <<= (l - length);
            length = l;
            out[k] = {l, code};
            ++code;
        }
    }
    return out;
}

namespace {

// MSB-first bits, each byte's bit order reversed when done (fields first bit most significant,
// bytes read from their least significant bit).
class Rf8Writer {
public:
    // Takes the n low bits of v from the top down and fills each byte from bit 0 up, so the code
    // 1000 sets only bit 0 of a fresh byte.
    void put(std::uint32_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;) {
            acc_ = static_cast<std::uint8_t>(acc_ | (((v >> i) & 1u) << count_));
            if (++count_ == 8) {
                out.push_back(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
        bits += n;
    }
    // Pads the last byte with zero bits. The padding is not added to bits, which stays the exact
    // length of the coded data.
    void flush() {
        if (count_ != 0) out.push_back(acc_);
        acc_ = 0;
        count_ = 0;
    }
    Bytes out;
    std::uint64_t bits = 0;

private:
    std::uint8_t acc_ = 0;
    std::uint32_t count_ = 0;
};

std::uint32_t bit_length(std::uint32_t v) {
    std::uint32_t n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

// Codes the tile in 2x2 cells, each position in the cell having its own predictor, so a sample is
// compared with the one two columns to its left. Width and height must be even, because a whole
// cell is read each time. The coding is lossless and leaves the mosaic alone.
Bytes encode_rw2_tile(const std::vector<std::uint16_t>& mosaic, std::uint64_t frame_width,
                      std::uint64_t left, std::uint64_t top, std::uint64_t width,
                      std::uint64_t height, std::uint64_t& bits) {
    const auto codes = rw2_rf8_codes();
    Rf8Writer out;
    // Predictors for the first cell of a row pair: zero for the first pair, then the first cell of
    // the pair above, not the last cell coded.
    std::array<std::int32_t, 4> start{};
    for (std::uint64_t pair = 0; 2 * pair < height; ++pair) {
        std::array<std::int32_t, 4> pred = start;
        for (std::uint64_t j = 0; j < width; j += 2) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                // The cell is walked column by column: upper left, lower left, upper right, lower
                // right.
                const std::uint64_t y = top + 2 * pair + k % 2;
                const std::uint64_t x = left + j + k / 2;
                const std::int32_t v = mosaic[y * frame_width + x];
                const std::int32_t d = v - pred[k];
                // Samples are 16 bits wide, so the difference needs at most 16 bits and n stays
                // within the 17 symbols.
                const std::uint32_t n = bit_length(static_cast<std::uint32_t>(std::abs(d)));
                out.put(codes[n].second, codes[n].first);
                if (n != 0) {
                    // A negative difference is raised by 2^n - 1, which clears the field's top
                    // bit, while a positive one has it set. With n = 3, 5 is written as 101 and -5
                    // as -5 + 7 = 2, or 010.
                    const std::int32_t field = d >= 0 ? d : d + (1 << n) - 1;
                    out.put(static_cast<std::uint32_t>(field), n);
                }
                pred[k] = v;
            }
            if (j == 0) start = pred;
        }
    }
    bits = out.bits;
    out.flush();
    return std::move(out.out);
}

namespace {

// A counted little-endian table: a u16 count, then the elements.
std::vector<std::uint64_t> blob(const std::vector<std::uint32_t>& values, std::uint32_t size) {
    std::vector<std::uint64_t> out = {values.size() & 0xFF, values.size() >> 8};
    for (const std::uint32_t v : values) {
        for (std::uint32_t b = 0; b < size; ++b) out.push_back((v >> (8 * b)) & 0xFF);
    }
    return out;
}

std::uint32_t u32_at(const Bytes& file, std::uint64_t at) {
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
           std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
}

// The file position of the data of IFD0's entry with the tag (a little-endian file).
std::uint64_t entry_data_at(const Bytes& file, std::uint16_t tag) {
    const auto u32 = [&](std::uint64_t at) { return u32_at(file, at); };
    const std::uint64_t ifd = u32(4);
    const std::uint32_t n = file[ifd] | file[ifd + 1] << 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t e = ifd + 2 + 12 * i;
        if ((file[e] | file[e + 1] << 8) != tag) continue;
        const std::uint32_t type = file[e + 2] | file[e + 3] << 8;
        const std::uint64_t size = u32(e + 4) * (type == 3 ? 2 : type == 4 ? 4 : 1);
        // Data of up to four bytes sits in the entry itself, at its offset 8; anything longer is
        // reached through the offset stored there.
        return size <= 4 ? e + 8 : u32(e + 8);
    }
    throw std::logic_error("entry missing");
}

void patch_le32(Bytes& file, std::uint64_t at, std::uint64_t v) {
    for (int b = 0; b < 4; ++b) file[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
}

}  // namespace

// Even and odd samples have separate predictors. Two 12-bit starts, twelve 8-bit steps and four
// 2-bit selectors fill the 128 bits exactly. Each sample is replaced by the value its field stands
// for.
std::array<std::uint8_t, 16> encode_rw2_delta_block(std::span<std::uint16_t, 14> samples) {
    HighWriter w;
    std::array<std::int64_t, 2> p{};
    std::array<bool, 2> started{};
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < 14; ++i) {
        const std::size_t j = i % 2;
        if (i % 3 == 2) {
            // The selector for this sample and the next two: the one with the least error.
            std::uint32_t best_s = 0;
            std::int64_t best_error = -1;
            for (std::uint32_t c = 0; c < 4; ++c) {
                std::array<std::int64_t, 2> q = p;
                std::int64_t error = 0;
                // Plays the next three samples through on a copy of the predictors, since the
                // third builds on the first. At i = 11 the window ends with the block.
                for (std::size_t k = i; k < std::min<std::size_t>(i + 3, 14); ++k) {
                    // A channel without a start value does not use the shift, so it has no say in
                    // the choice.
                    if (!started[k % 2]) continue;
                    const Step step = best_delta_step(q[k % 2], samples[k], c);
                    q[k % 2] = step.p;
                    error += std::abs(clamp16(step.p) - samples[k]);
                }
                // The -1 lets the first selector in, and on equal error the smaller one stays.
                if (best_error < 0 || error < best_error) {
                    best_error = error;
                    best_s = c;
                }
            }
            s = best_s;
            w.put(s, 2);
        }
        const std::int64_t v = samples[i];
        if (!started[j]) {
            // The start value is split into 8 high and 4 low bits, so it must be below 4096: 1000
            // becomes 62 and 8. A value below 16 gives a zero high part, which means the channel
            // has not started: the low bits are not written, the sample becomes 0, and the next
            // sample of that parity tries again.
            const auto b = static_cast<std::uint32_t>(v >> 4);
            w.put(b, 8);
            if (b != 0) {
                started[j] = true;
                w.put(static_cast<std::uint32_t>(v & 15), 4);
                p[j] = v;
            }
        } else {
            const Step step = best_delta_step(p[j], v, s);
            w.put(step.b, 8);
            p[j] = step.p;
        }
        samples[i] = static_cast<std::uint16_t>(clamp16(p[j]));
    }
    return w.bytes();
}

// The first two samples are written whole and the rest as steps. At 12 bits, 14 samples take 24 +
// 96 + 8 = 128 bits; at 14 bits, 11 samples take 28 + 90 + 6 = 124 and the lowest four bits stay
// zero.
std::array<std::uint8_t, 16> encode_rw2_rf6_block(std::span<std::uint16_t> samples,
                                                  std::uint32_t bits) {
    HighWriter w;
    const std::uint32_t f = bits == 14 ? 10 : 8;
    const std::int64_t top = (std::int64_t{1} << bits) - 1;
    std::array<std::int64_t, 2> p{};
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Values are coded 15 higher than the sample, and the 15 comes off again when the sample
        // is written back.
        const std::int64_t target = samples[i] + 15;
        if (i < 2) {
            // The raised value must still fit the field, so the top of the range is lost here: a
            // 12-bit 4095 is written as 4095 and comes back as 4080.
            p[i] = std::min(target, top);
            w.put(static_cast<std::uint32_t>(p[i]), bits);
        } else {
            if (i % 3 == 2) {
                std::uint32_t best_s = 0;
                std::int64_t best_error = -1;
                for (std::uint32_t c = 0; c < 4; ++c) {
                    std::array<std::int64_t, 2> q = p;
                    std::int64_t error = 0;
                    for (std::size_t k = i; k < std::min(i + 3, samples.size()); ++k) {
                        const Rf6Step step = best_rf6_step(q[k % 2], samples[k] + 15, c, f);
                        q[k % 2] = step.p;
                        error += std::abs(step.p - samples[k] - 15);
                    }
                    if (best_error < 0 || error < best_error) {
                        best_error = error;
                        best_s = c;
                    }
                }
                s = best_s;
                w.put(s, 2);
            }
            const Rf6Step step = best_rf6_step(p[i % 2], target, s, f);
            w.put(step.d, f);
            p[i % 2] = step.p;
        }
        samples[i] = static_cast<std::uint16_t>(clamp16(p[i % 2] - 15));
    }
    return w.bytes();
}

// Changes the mosaic in place through masking, the lossy coders and the RawFormat 7 fill. For the
// block formats the width must be a multiple of the samples per block, or it throws.
Bytes make_rw2(std::vector<std::uint16_t>& mosaic, const Rw2Options& o) {
    const std::uint64_t w = o.width;
    const std::uint64_t h = o.height;
    const std::uint32_t rf = o.raw_format;
    const std::uint32_t depth = rf == 0 ? 12 : o.bits;
    TiffDir ifd0;
    // PanasonicRawVersion: four ASCII digits, as every camera writes it.
    const std::array<std::uint8_t, 4> version = {'0', '3', '1', '0'};
    ifd0.set_bytes(1, kUndefined, version);
    ifd0.set(2, kShort, {w});
    ifd0.set(3, kShort, {h});
    if (o.sensor_pattern != 0) ifd0.set(9, kShort, {o.sensor_pattern});
    ifd0.set(10, kShort, {o.bits});
    ifd0.set(28, kShort, {o.black[0]});
    ifd0.set(29, kShort, {o.black[1]});
    ifd0.set(30, kShort, {o.black[2]});
    ifd0.set(36, kShort, {o.wb[0]});
    ifd0.set(37, kShort, {o.wb[1]});
    ifd0.set(38, kShort, {o.wb[2]});
    ifd0.set(45, kShort, {rf});
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {1});
    // Plain words are found through StripOffsets alone; the coded formats carry RawDataOffset.
    if (rf != 0) ifd0.set(280, kLong, {0});
    if (rf == 7) {
        ifd0.set(4, kShort, {o.borders[0]});
        ifd0.set(6, kShort, {o.borders[1]});
    } else if (const auto& c = o.stated_crop) {
        ifd0.set(4, kShort, {(*c)[0]});
        ifd0.set(5, kShort, {(*c)[1]});
        // The crop holds an origin and a size, with the size in the opposite order: {10, 20, 4000,
        // 3000} gives 10, 20, 3010 and 4020.
        ifd0.set(6, kShort, {(*c)[0] + (*c)[3]});
        ifd0.set(7, kShort, {(*c)[1] + (*c)[2]});
    }
    const std::uint16_t mask = static_cast<std::uint16_t>((1u << depth) - 1);
    // Clears bits above the depth, since packed neighbours would otherwise overlap.
    for (std::uint16_t& s : mosaic) s &= mask;

    if (rf == 8) {
        std::vector<Bytes> tiles;
        std::vector<std::uint32_t> origins, bit_lengths, widths, heights;
        for (std::uint64_t y = 0; y < h; y += o.tile_height) {
            for (std::uint64_t x = 0; x < w; x += o.tile_width) {
                // Tiles at the right and bottom edges shrink to what is left of the frame.
                const std::uint64_t tw = std::min(o.tile_width, w - x);
                const std::uint64_t th = std::min(o.tile_height, h - y);
                std::uint64_t bits = 0;
                tiles.push_back(encode_rw2_tile(mosaic, w, x, y, tw, th, bits));
                // Column in the low 16 bits and row in the high 16, so both must stay below 65536.
                origins.push_back(static_cast<std::uint32_t>(x | y << 16));
                bit_lengths.push_back(static_cast<std::uint32_t>(bits));
                widths.push_back(static_cast<std::uint32_t>(tw));
                heights.push_back(static_cast<std::uint32_t>(th));
            }
        }
        std::vector<std::uint32_t> codes;
        for (const auto& [length, code] : rw2_rf8_codes()) codes.push_back(length | code << 16);
        ifd0.set(64, kUndefined, blob(codes, 4));
        ifd0.set(65, kUndefined, blob({0, 0}, 2));
        // Zeros that hold the room for one offset per tile, in the order the tiles were coded.
        ifd0.set(68, kUndefined, blob(std::vector<std::uint32_t>(tiles.size(), 0), 4));
        ifd0.set(69, kUndefined, blob(origins, 4));
        ifd0.set(70, kUndefined, blob(bit_lengths, 4));
        ifd0.set(71, kUndefined, blob(widths, 2));
        ifd0.set(72, kUndefined, blob(heights, 2));
        ifd0.fields.erase(std::remove_if(ifd0.fields.begin(), ifd0.fields.end(),
                                         [](const TiffField& f) { return f.tag == 280; }),
                          ifd0.fields.end());
        const std::array<TiffDir, 1> chain = {std::move(ifd0)};
        Bytes file = write_tiff(chain, true);
        // The two bytes skipped are the table's count. With it the table is at least six bytes
        // long, so it lies outside the entry.
        const std::uint64_t offsets_at = entry_data_at(file, 68) + 2;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (file.size() % 2) file.push_back(0);
            // The offset has to be taken after the padding byte and before the insert, while the
            // file's size is still the tile's start.
            patch_le32(file, offsets_at + 4 * i, file.size());
            file.insert(file.end(), tiles[i].begin(), tiles[i].end());
        }
        // RW2 has 'U' (0x55) in the header where plain TIFF has 42.
        file[2] = 'U';
        return file;
    }

    Bytes coded;
    if (rf == 0) {
        for (const std::uint16_t s : mosaic) {
            // The 12 bits go to the top of the word, low byte first: 0xABC is stored as C0 AB.
            const auto v = static_cast<std::uint16_t>(s << 4);
            coded.push_back(static_cast<std::uint8_t>(v));
            coded.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    } else {
        // RawFormats 2, 3 and 4: delta blocks in turned pages.
        const bool delta = rf >= 2 && rf <= 4;
        // Plain fields take as many whole samples as fit, 10 at 12 bits or 9 at 14, and the
        // block's top bits are left zero.
        const std::uint32_t spb = delta ? 14 : rf == 6 ? (depth == 12 ? 14 : 11) : 128 / depth;
        if (w % spb != 0) throw std::invalid_argument("an RW2 width not a multiple of the block");
        for (std::uint64_t k = 0; k < h * w / spb; ++k) {
            const std::span<std::uint16_t> samples(mosaic.data() + k * spb, spb);
            std::array<std::uint8_t, 16> block{};
            if (delta) {
                block = encode_rw2_delta_block(std::span<std::uint16_t, 14>(samples.data(), 14));
            } else if (rf == 6) {
                block = encode_rw2_rf6_block(samples, depth);
            } else {
                U128 n = 0;
                // Plain fields run from the lowest bit upward, the reverse of HighWriter's order.
                for (std::uint32_t j = 0; j < spb; ++j) n |= U128{samples[j]} << (j * depth);
                for (int b = 0; b < 16; ++b) block[b] = static_cast<std::uint8_t>(n >> (8 * b));
            }
            coded.insert(coded.end(), block.begin(), block.end());
        }
        // RawFormat 7 stores every row but codes only the border rows' count of them.
        const std::uint64_t coded_rows =
            rf == 7 ? std::min<std::uint64_t>(h, o.borders[0] + o.borders[1]) : h;
        // Runs after the coding, so the stored blocks still hold these rows' samples while the
        // mosaic reads zero there. For other formats coded_rows is h and nothing is cleared.
        std::fill(mosaic.begin() + static_cast<std::ptrdiff_t>(coded_rows * w), mosaic.end(), 0);
        if (rf >= 2 && rf <= 5) {
            // The turn moves bytes around within a whole page, so the last page is filled up with
            // zeros first.
            coded.resize((coded.size() + kPage - 1) / kPage * kPage, 0);
            Bytes stored(coded.size());
            for (std::uint64_t i = 0; i < coded.size(); ++i) {
                const std::uint64_t page = i / kPage * kPage;
                // Byte 0 of a page goes to 8184, and byte 8200 wraps round to the page's start.
                stored[page + (i % kPage + kPageTurn) % kPage] = coded[i];
            }
            coded = std::move(stored);
        }
    }
    ifd0.pieces.push_back(std::move(coded));
    const std::array<TiffDir, 1> chain = {std::move(ifd0)};
    Bytes file = write_tiff(chain, true);
    // Copies the strip's offset from StripOffsets (273) into the placeholder, which can only
    // happen once the file is laid out.
    if (rf != 0) patch_le32(file, entry_data_at(file, 280), u32_at(file, entry_data_at(file, 273)));
    file[2] = 'U';
    return file;
}

}  // namespace tervix::rawgen
