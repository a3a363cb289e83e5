// rawgen's Samsung maker: the three coded schemes and SRW files.
#include "rawgen/srw.h"

#include <algorithm>
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/tiff_patch.h"

namespace tervix::rawgen {
namespace {

// Codes a mosaic in three Samsung schemes, wraps the strip in a little-endian TIFF and writes
// seeds from both. The two block schemes cut a row into 16-column blocks: block_groups turns
// samples into differences and the lengths they need, put_lengths sends the changed lengths, then
// put_groups the differences. Lengths carry over from block to block and start anew with each row.
// The 32772 scheme is one unbroken stream with a length code per sample. make_srw picks the
// coding, nests the raw directory in the first one and, for coded rows, adds the offset table
// last.
constexpr std::uint32_t kLeftStart = 128;
// 32773 option bits: 1 no block flag, 2 a one-bit prediction mode, 4 no quantiser codes.
constexpr std::uint8_t kOptionsE = 0;
// Must match what encode_samsung_32773 leaves out when quantised is false: the flag bit per block
// and the 2-bit quantiser codes.
constexpr std::uint8_t kOptionsK = 1 | 4;

// Bits of a two's-complement number: the fewest n holding d (0 for d = 0).
std::uint32_t signed_bits(std::int32_t d) {
    if (d == 0) return 0;
    // The sign takes a bit, so the range is lopsided: -8 fits in 4 bits but 8 needs 5.
    std::uint32_t n = 1;
    while (d < -(1 << (n - 1)) || d >= (1 << (n - 1))) ++n;
    return n;
}

// Lengths and the codes that move the current ones there (always a replacement when different).
void put_lengths(WordWriter& bits, std::array<std::uint32_t, 4>& current,
                 const std::array<std::uint32_t, 4>& wanted, std::uint64_t& used) {
    // All four flags precede the first new length, hence two loops. From 7, 7, 7, 7 to 7, 7, 5, 7
    // the flags are 0, 0, 3, 0 and a 4-bit 5 follows, 12 bits in all.
    for (std::size_t i = 0; i < 4; ++i) {
        bits.put(wanted[i] == current[i] ? 0 : 3, 2);
        used += 2;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (wanted[i] == current[i]) continue;
        if (wanted[i] > 15) throw std::invalid_argument("a Samsung difference of over 15 bits");
        bits.put(wanted[i], 4);
        used += 4;
        // The caller's array now holds what a decoder holds, and the row's next block is compared
        // with it.
        current[i] = wanted[i];
    }
}

void put_signed(WordWriter& bits, std::int32_t d, std::uint32_t n, std::uint64_t& used) {
    if (n == 0) return;
    // Keeps the low n bits of the two's complement: -3 in 3 bits is 101. n must be at least
    // signed_bits(d), or the value is cut.
    bits.put(static_cast<std::uint32_t>(d) & ((1u << n) - 1), n);
    used += n;
}

// One block's four groups: the samples (0 past the row's end) and the lengths they need.
struct BlockGroups {
    std::array<std::array<std::int32_t, 4>, 4> diffs{};
    std::array<std::uint32_t, 4> lengths{};
};

// Group k takes column col + starts[k] and the next three of the same parity, so starts of 0, 8,
// 1, 9 cover the 16 columns once each.
template <class Predict>
BlockGroups block_groups(const std::uint16_t* row, std::uint64_t width, std::uint64_t col,
                         const std::array<std::uint64_t, 4>& starts, Predict&& predict) {
    BlockGroups g;
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::uint64_t i = 0; i < 4; ++i) {
            const std::uint64_t c = col + starts[k] + 2 * i;
            // Neither row nor predict is used past the row's end, so a width that is no multiple
            // of 16 still gives a whole last block.
            const std::int32_t d =
                c < width ? static_cast<std::int32_t>(row[c]) - predict(c) : 0;
            g.diffs[k][i] = d;
            // One length serves the group: differences 3, -5, 0, 1 need 3, 4, 0 and 2 bits, so all
            // four are written in 4.
            g.lengths[k] = std::max(g.lengths[k], signed_bits(d));
        }
    }
    return g;
}

void put_groups(WordWriter& bits, const BlockGroups& g, std::uint64_t& used) {
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t i = 0; i < 4; ++i) put_signed(bits, g.diffs[k][i], g.lengths[k], used);
    }
}

void put_le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// 32772's difference-length codes (code, bits) for lengths 0..12.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 13> kLengthCodes = {{
    {0b110100, 6},
    {0b11011, 5},
    {0b1111, 4},
    {0b1100, 4},
    {0b000, 3},
    {0b10, 2},
    {0b01, 2},
    {0b001, 3},
    {0b1110, 4},
    {0b1101010, 7},
    {0b11010110, 8},
    {0b110101110, 9},
    {0b1101011110, 10},
}};

}  // namespace

Samsung32770 encode_samsung_32770(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                                  std::uint64_t height) {
    // The swap needs whole 2 x 2 cells, and the update of left needs an even block end.
    if (width % 2 != 0 || height % 2 != 0) throw std::invalid_argument("an odd 32770 frame");
    // The coded rows hold the frame with the greens of every 2 x 2 cell swapped.
    std::vector<std::uint16_t> d(mosaic.begin(), mosaic.end());
    for (std::uint64_t r = 0; r < height; r += 2) {
        for (std::uint64_t s = 0; s < width; s += 2) {
            // The even coded row now holds the left column of each cell and the odd one the right
            // column.
            std::swap(d[r * width + s + 1], d[(r + 1) * width + s]);
        }
    }
    Samsung32770 out;
    for (std::uint64_t r = 0; r < height; ++r) {
        // Taken before the row is appended, so entry r is where row r begins, counted from the
        // strip's start; the first is 0.
        put_le32(out.table, static_cast<std::uint32_t>(out.strip.size()));
        WordWriter bits;
        std::uint64_t used = 0;
        std::array<std::uint32_t, 4> len{};
        // These lengths are not written to the row; the first block's flags are relative to them,
        // so a decoder must start from the same values.
        len.fill(r < 2 ? 7 : 4);
        // A first sample of 100 is coded as -28, in at least 6 bits.
        std::array<std::int32_t, 2> left = {kLeftStart, kLeftStart};
        const std::uint16_t* row = d.data() + r * width;
        for (std::uint64_t col = 0; col < width; col += 16) {
            bits.put(0, 1);
            const BlockGroups g = block_groups(row, width, col, {0, 8, 1, 9},
                                               [&](std::uint64_t c) { return left[c % 2]; });
            put_lengths(bits, len, g.lengths, used);
            put_groups(bits, g, used);
            const std::uint64_t e = std::min(width, col + 16);
            // Changed only after the block is coded, since all 16 columns are predicted from the
            // block before: columns 16 to 31 use the samples at 14 and 15 by parity.
            left[(e - 1) % 2] = row[e - 1];
            left[e % 2] = row[e - 2];
        }
        const Bytes coded = bits.finish();
        out.strip.insert(out.strip.end(), coded.begin(), coded.end());
    }
    return out;
}

Bytes encode_samsung_32772(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                           std::uint64_t height) {
    Bytes out;
    MsbWriter bits(out);
    for (std::uint64_t r = 0; r < height; ++r) {
        for (std::uint64_t c = 0; c < width; ++c) {
            std::int32_t pred = 0;
            // A distance of two stays on the same place of the 2 x 2 pattern. The frame's first
            // four such samples have no neighbour and are coded against 0.
            if (c >= 2) {
                pred = mosaic[r * width + c - 2];
            } else if (r >= 2) {
                pred = mosaic[(r - 2) * width + c];
            }
            const std::int32_t d = static_cast<std::int32_t>(mosaic[r * width + c]) - pred;
            // Counts the bits of the magnitude without a sign, unlike signed_bits: 5 and -5 both
            // give 3.
            std::uint32_t n = 0;
            while ((d < 0 ? -d : d) >= (1 << n)) ++n;
            // The code table ends at length 12, so a difference of 4096 or more either way throws,
            // as does a sample of 4096 in the top left 2 x 2.
            if (n >= kLengthCodes.size()) throw std::invalid_argument("a 32772 difference too long");
            bits.put(kLengthCodes[n].first, kLengthCodes[n].second);
            // A negative difference is stored as d + 2^n - 1, whose top bit is 0, so that bit
            // tells the sign: for n = 3, 5 is 101 and -5 is 010.
            if (n > 0) bits.put(static_cast<std::uint32_t>(d >= 0 ? d : d + (1 << n) - 1), n);
        }
    }
    bits.flush();
    return out;
}

Bytes encode_samsung_32773(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                           std::uint64_t height, bool quantised) {
    // The header names the kind in its first byte; the option byte and the left start that other
    // readers take from it (bytes 9 and 12-13) are written to agree with the kind.
    Bytes out(16, 0);
    out[0] = quantised ? 'E' : 'K';
    out[9] = quantised ? kOptionsE : kOptionsK;
    out[12] = static_cast<std::uint8_t>(kLeftStart);
    out[13] = static_cast<std::uint8_t>(kLeftStart >> 8);
    for (std::uint64_t r = 0; r < height; ++r) {
        WordWriter bits;
        std::uint64_t used = 0;
        std::array<std::uint32_t, 4> len{};
        len.fill(r < 2 ? 7 : 4);
        const std::uint16_t* row = mosaic.data() + r * width;
        const std::uint64_t rp = r % 2;
        for (std::uint64_t col = 0; col < width; col += 16) {
            if (quantised && col % 64 == 0) {
                bits.put(0, 2);  // keep the quantiser 0
                used += 2;
            }
            bits.put(1, 1);  // keep the left prediction
            used += 1;
            if (quantised) {
                bits.put(0, 1);
                used += 1;
            }
            // The columns of the row's own parity come first: starts are 0, 8, 1, 9 on even rows
            // and 1, 9, 0, 8 on odd ones.
            const BlockGroups g = block_groups(
                row, width, col, {rp, 8 + rp, rp ^ 1, rp ^ 9}, [&](std::uint64_t c) {
                    // For col 16, column 19 is predicted from 15 and column 18 from 14. Source
                    // samples can stand in for decoded ones because the quantiser stays 0.
                    return col == 0 ? std::int32_t{kLeftStart}
                                    : std::int32_t{row[col - 2 + c % 2]};
                });
            put_lengths(bits, len, g.lengths, used);
            put_groups(bits, g, used);
        }
        Bytes coded = bits.finish();
        // Each row takes whole 16-byte units: 300 bits give 48 bytes. Every put above must be
        // counted in used, or this could cut off coded bits.
        coded.resize(16 * ((used + 127) / 128), 0);
        out.insert(out.end(), coded.begin(), coded.end());
    }
    return out;
}

Bytes make_srw(std::span<const std::uint16_t> mosaic, const SrwOptions& o) {
    constexpr bool le = true;
    const std::uint64_t w = o.width;
    const std::uint64_t h = o.height;
    TiffDir raw;
    raw.set(254, kLong, {0});
    raw.set(256, kLong, {w});
    raw.set(257, kLong, {h});
    raw.set(258, kShort, {o.bits});
    raw.set(262, kShort, {32803});
    raw.set(277, kShort, {o.coding == SrwCoding::PackedLow12 ? 3u : 1u});
    raw.set(33421, kShort, {2, 2});
    // Kept by three layouts: packed rows in either bit order and the coded rows.
    std::uint32_t compression = 32770;
    Bytes table;
    Bytes strip;
    switch (o.coding) {
        case SrwCoding::Words16:
            compression = 32769;
            for (const std::uint16_t s : mosaic) {
                // A 12-bit 4095 becomes 8190, stored as bytes FE 1F.
                const std::uint32_t v = o.bits == 12 ? s << 1 : s;
                strip.push_back(static_cast<std::uint8_t>(v));
                strip.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            break;
        case SrwCoding::Packed12: {
            MsbWriter packed(strip);
            for (const std::uint16_t s : mosaic) packed.put(s & 0xFFFu, 12);
            packed.flush();
            break;
        }
        case SrwCoding::PackedLow12:
            strip = pack12_low_first(mosaic);
            break;
        case SrwCoding::Rows: {
            auto coded = encode_samsung_32770(mosaic, w, h);
            strip = std::move(coded.strip);
            table = std::move(coded.table);
            if (o.table_tags) {
                // Holds the place of the table's offset, which is known only once the file is laid
                // out.
                raw.set(0xA010, kLong, {0});
                raw.set(0xA011, kLong, {table.size()});
            }
            break;
        }
        case SrwCoding::Code:
            compression = 32772;
            // Other readers choose the coded decoders by this tag's presence, for every scheme.
            raw.set(0xA010, kLong, {0});
            strip = encode_samsung_32772(mosaic, w, h);
            break;
        case SrwCoding::BlocksK:
        case SrwCoding::BlocksE:
            compression = 32773;
            raw.set(0xA010, kLong, {0});
            strip = encode_samsung_32773(mosaic, w, h, o.coding == SrwCoding::BlocksE);
            break;
    }
    raw.set(259, kShort, {compression});
    raw.pieces.push_back(std::move(strip));

    TiffDir ifd0;
    ifd0.set(254, kLong, {1});
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {o.orientation});
    if (o.dng_version) ifd0.set(50706, kByte, {1, 4, 0, 0});
    if (o.maker_note) {
        TiffDir note;
        const auto values = [&](const std::array<std::uint32_t, 4>& v) {
            std::vector<std::uint64_t> out;
            // The four levels repeat when more are asked for: 6 values take indices 0, 1, 2, 3, 0,
            // 1.
            for (std::uint32_t i = 0; i < o.note_values; ++i) out.push_back(v[i % 4]);
            return out;
        };
        note.set(0xA020, kLong, values(o.base));
        note.set(0xA021, kLong, values(o.wb));
        note.set(0xA028, kLong, values(o.black));
        TiffDir exif;
        exif.set_bytes(37500, kUndefined, write_dir_at(note, le, 0));
        ifd0.link(34665, std::move(exif));
    }
    ifd0.sub_dirs.push_back(std::move(raw));
    Bytes file = write_tiff(std::span(&ifd0, 1), le);
    // Appending the table moves nothing already written, so the file's other offsets stay valid;
    // only the raw directory's 0xA010 is patched.
    if (o.coding == SrwCoding::Rows && o.table_tags) {
        while (file.size() % 4 != 0) file.push_back(0);
        const auto at = static_cast<std::uint32_t>(file.size());
        file.insert(file.end(), table.begin(), table.end());
        patch_entry_value(file, patch_linked_dir(file, 330, le), 0xA010, at, le);
    }
    return file;
}

void write_samsung_seeds(const std::filesystem::path& root) {
    // Three blocks a row, and enough rows to use both starting lengths, 7 and 4.
    constexpr std::uint64_t w = 48;
    constexpr std::uint64_t h = 6;
    const std::vector<std::uint16_t> mosaic = make_mosaic(w, h, 12, 9);
    // samsung_codings: scheme (0 32770, 1 32772, 2 32773), width, rows - 1, depth; 32770 seeds
    // put the table's length in bytes 4-5 and the table before the strip.
    const auto hi = static_cast<std::uint8_t>(w >> 8);
    const auto lo = static_cast<std::uint8_t>(w);
    const auto rows = encode_samsung_32770(mosaic, w, h);
    Bytes body = rows.table;
    body.insert(body.end(), rows.strip.begin(), rows.strip.end());
    // Six rows make a 24-byte table, so the length's high byte can be a plain 0; from 64 rows on
    // the cast would lose bits.
    save_seed(root / "samsung_codings", "rows_48x6",
              prefixed({0, hi, lo, h - 1, 12, 0, static_cast<std::uint8_t>(rows.table.size())},
                       body));
    save_seed(root / "samsung_codings", "code_48x6",
              prefixed({1, hi, lo, h - 1, 12, 0, 0}, encode_samsung_32772(mosaic, w, h)));
    save_seed(root / "samsung_codings", "blocks_k_48x6",
              prefixed({2, hi, lo, h - 1, 12, 0, 0}, encode_samsung_32773(mosaic, w, h, false)));
    save_seed(root / "samsung_codings", "blocks_e_48x6",
              prefixed({2, hi, lo, h - 1, 12, 0, 0}, encode_samsung_32773(mosaic, w, h, true)));

    struct FileSeed {
        const char* name;
        SrwCoding coding;
        std::uint32_t bits;
        const char* model;
    };
    constexpr std::array<FileSeed, 5> files = {{
        {"srw_rows", SrwCoding::Rows, 12, "NX3000"},
        {"srw_code", SrwCoding::Code, 12, "NX3000"},
        {"srw_blocks_e", SrwCoding::BlocksE, 14, "NX1"},
        {"srw_packed12", SrwCoding::Packed12, 12, "NX3000"},
        {"srw_words16", SrwCoding::Words16, 14, "NX1"},
    }};
    for (const FileSeed& s : files) {
        SrwOptions o;
        o.width = 192;
        o.height = 80;
        o.coding = s.coding;
        o.bits = s.bits;
        o.model = s.model;
        // The mosaic's depth and BitsPerSample must agree; at 14 bits the srw_words16 samples are
        // stored without doubling.
        const Bytes file = make_srw(make_mosaic(o.width, o.height, s.bits, 3), o);
        for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
            save_seed(dir, s.name, file);
        }
    }
}

}  // namespace tervix::rawgen
