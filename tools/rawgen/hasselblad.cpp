// rawgen's Hasselblad maker: the coded difference stream and 3FR files.
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/medium_format.h"

namespace tervix::rawgen {
namespace {

std::uint32_t length_of(std::int32_t d) {
    if (d == 0) return 0;
    if (d == -32768) return 16;
    std::uint32_t n = 0;
    for (std::int32_t m = d < 0 ? -d : d; m != 0; m >>= 1) ++n;
    return n;
}

void put_u16be(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

Bytes encode_hasselblad_stream(std::span<const std::uint16_t> mosaic, const FrOptions& o) {
    const std::uint64_t w = o.width;
    const std::uint64_t h = o.height;
    // Differences per row pair by pair: first, second; predictors start at 32768 each row.
    std::vector<std::int32_t> diffs;
    diffs.reserve(w * h);
    for (std::uint64_t y = 0; y < h; ++y) {
        std::array<std::uint16_t, 2> pred{32768, 32768};
        for (std::uint64_t x = 0; x < w; ++x) {
            const auto v = static_cast<std::uint16_t>(mosaic[y * w + x] - o.base);
            diffs.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(v - pred[x & 1])));
            pred[x & 1] = v;
        }
    }
    std::array<std::uint64_t, 256> freq{};
    for (std::uint32_t s = 0; s <= 16; ++s) freq[s] = 1;
    for (const std::int32_t d : diffs) ++freq[length_of(d)];
    const HuffmanSpec spec = optimal_huffman(freq);
    const HuffmanCodes codes = canonical_codes(spec);

    Bytes out = {0xFF, 0xD8};
    const auto table_payload = [](const HuffmanSpec& s) {
        Bytes p;
        append_dht_table(p, 0x00, s);
        return p;
    };
    const auto frame = [&] {
        Bytes p = {16};
        put_u16be(p, o.frame_lines != 0 ? o.frame_lines : h);
        put_u16be(p, w);
        p.push_back(1);
        // The component's id, sampling and table, and one spare byte: readers that take a
        // header of exactly nine bytes as one followed by a pad byte read this one alike.
        if (o.short_frame_header) {
            p.resize(5);
        } else {
            p.insert(p.end(), {1, 0x11, 0, 0});
        }
        put_segment(out, 0xC3, p);
    };
    const auto scan = [&] { put_segment(out, 0xDA, Bytes{1, 1, 0, 1, 0, 0}); };
    frame();
    if (!o.table_first) scan();
    if (o.two_tables) {
        HuffmanSpec decoy;  // one code of every length: a different table
        for (std::uint32_t l = 0; l < 16; ++l) decoy.counts[l] = l < 16 ? 1 : 0;
        for (std::uint8_t s = 0; s < 16; ++s) decoy.symbols.push_back(s);
        put_segment(out, 0xC4, table_payload(decoy));
    }
    put_segment(out, 0xC4, table_payload(spec));
    if (o.table_first) scan();
    WordWriter bits;
    for (std::size_t i = 0; i + 1 < diffs.size(); i += 2) {
        const std::int32_t d[2] = {diffs[i], diffs[i + 1]};
        std::uint32_t n[2] = {length_of(d[0]), length_of(d[1])};
        for (int k = 0; k < 2; ++k) bits.put(codes.code[n[k]], codes.length[n[k]]);
        for (int k = 0; k < 2; ++k) {
            if (n[k] == 0) continue;
            if (n[k] == 16) {
                bits.put(0, 16);
                continue;
            }
            const std::int32_t v = d[k] > 0 ? d[k] : d[k] + (1 << n[k]) - 1;
            bits.put(static_cast<std::uint32_t>(v), n[k]);
        }
    }
    const Bytes data = bits.finish();
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes make_3fr(std::span<const std::uint16_t> mosaic, const FrOptions& o) {
    if (mosaic.size() != o.width * o.height) throw std::invalid_argument("3FR mosaic size");
    TiffDir raw;
    raw.set_ascii(271, o.make);
    raw.set_ascii(272, o.model);
    raw.set(256, kLong, {o.width});
    raw.set(257, kLong, {o.height});
    raw.set(258, kShort, {o.bits});
    raw.set(259, kShort, {o.compressed ? 7u : 1u});
    raw.set(262, kShort, {32803});
    raw.set(274, kShort, {o.orientation});
    raw.set(277, kShort, {1});
    raw.set(278, kLong, {o.height});
    if (!o.masked_areas.empty()) {
        raw.set(50830, kLong,
                std::vector<std::uint64_t>(o.masked_areas.begin(), o.masked_areas.end()));
    }
    if (o.black_level) raw.set(50714, kLong, {*o.black_level});
    if (o.white_level) raw.set(50717, kLong, {*o.white_level});
    if (!o.neutral.empty()) raw.set(50728, kRational, rationals(o.neutral, 1000000));
    if (o.compressed) {
        raw.pieces.push_back(encode_hasselblad_stream(mosaic, o));
    } else {
        Bytes strip;
        for (const std::uint16_t v : mosaic) {
            strip.push_back(static_cast<std::uint8_t>(o.little_endian ? v : v >> 8));
            strip.push_back(static_cast<std::uint8_t>(o.little_endian ? v >> 8 : v));
        }
        raw.pieces.push_back(std::move(strip));
    }
    const std::vector<TiffDir> chain = {raw};
    return write_tiff(chain, o.little_endian);
}

}  // namespace tervix::rawgen
