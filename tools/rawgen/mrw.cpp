// rawgen's Minolta maker.
#include "rawgen/mrw.h"

#include "rawgen/bit_writer.h"

namespace tervix::rawgen {
namespace {

// Shifting by whole bytes from the highest down gives big-endian order, and bits of v above the
// requested bytes are dropped.
void put_be(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The array reference takes exactly three letters plus the literal's terminator, and only the
// letters are written after the zero byte. The length counts the content alone, not this 8-byte
// block header.
void put_block(Bytes& out, const char (&name)[4], const Bytes& content) {
    out.push_back(0);
    out.insert(out.end(), name, name + 3);
    put_be(out, content.size(), 4);
    out.insert(out.end(), content.begin(), content.end());
}

}  // namespace

Bytes make_mrw(std::span<const std::uint16_t> mosaic, const MrwOptions& o) {
    Bytes prd(o.prd_length, 0);
    // A nonzero option overrides the storage byte without changing how the samples are written, so
    // the two can be made to disagree.
    const std::uint8_t storage = o.storage != 0 ? o.storage : o.bits == 16 ? 0x52 : 0x59;
    const auto set_be16 = [&](Bytes& b, std::size_t at, std::uint32_t v) {
        // Blocks shorter than the usual length simply lose the fields that don't fit, so
        // prd_length and wbg_length can be any size, even 0.
        if (at + 2 <= b.size()) {
            b[at] = static_cast<std::uint8_t>(v >> 8);
            b[at + 1] = static_cast<std::uint8_t>(v);
        }
    };
    // Sensor and image sizes, the samples' significant bits and stored bits, the storage, the
    // Bayer pattern.
    set_be16(prd, 8, static_cast<std::uint32_t>(o.height));
    set_be16(prd, 10, static_cast<std::uint32_t>(o.width));
    set_be16(prd, 12, static_cast<std::uint32_t>(o.height));
    set_be16(prd, 14, static_cast<std::uint32_t>(o.width));
    if (prd.size() > 18) {
        prd[16] = 12;
        prd[17] = static_cast<std::uint8_t>(o.bits);
        prd[18] = storage;
    }
    if (prd.size() > 23) prd[23] = o.bayer_pattern;
    Bytes wbg(o.wbg_length, 0);
    // The four words land at offsets 4, 6, 8 and 10, which the default length of 12 just holds.
    for (std::size_t i = 0; i < 4; ++i) set_be16(wbg, 4 + 2 * i, o.wbg[i]);

    Bytes blocks;
    put_block(blocks, "PRD", prd);
    put_block(blocks, "WBG", wbg);
    put_block(blocks, "PAD", Bytes(6, 0));
    if (o.ttw) {
        TiffDir ifd0;
        ifd0.set_ascii(271, o.make);
        ifd0.set_ascii(272, o.model);
        ifd0.set(274, kShort, {o.orientation});
        put_block(blocks, "TTW", write_tiff(std::span(&ifd0, 1), false));
    }
    Bytes out = {0, 'M', 'R', 'M'};
    // The header's length is the block area's: the samples follow the last block.
    put_be(out, blocks.size(), 4);
    out.insert(out.end(), blocks.begin(), blocks.end());
    Bytes samples;
    if (o.bits == 16) {
        for (const std::uint16_t s : mosaic) put_be(samples, s, 2);
    } else {
        MsbWriter packed(samples);
        // The mask wraps rather than clamps: 0x1005 is stored as 0x005.
        for (const std::uint16_t s : mosaic) packed.put(s & 0xFFFu, 12);
        packed.flush();
    }
    // The cut must not exceed the sample bytes, as the unsigned subtraction would wrap. The
    // header's length covers only the blocks, so it doesn't reveal the cut.
    samples.resize(samples.size() - static_cast<std::size_t>(o.sample_bytes_cut));
    out.insert(out.end(), samples.begin(), samples.end());
    out.resize(out.size() + o.trailing_bytes, 0);
    return out;
}

void write_mrw_seeds(const std::filesystem::path& root) {
    for (const std::uint32_t bits : {12u, 16u}) {
        MrwOptions o;
        o.width = 64;
        o.height = 32;
        o.bits = bits;
        // 64 x 32 samples take 3072 bytes packed at 12 bits and 4096 as 16-bit words.
        const Bytes file = make_mrw(make_mosaic(o.width, o.height, 12, 4), o);
        for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
            save_seed(dir, bits == 12 ? "mrw_packed12" : "mrw_plain16", file);
        }
    }
    // A body without a geometry row: the frame and the Bayer pattern PRD states.
    MrwOptions o;
    o.width = 64;
    o.height = 32;
    o.model = "ALPHA-7 DIGITAL";
    o.bayer_pattern = 4;
    const Bytes file = make_mrw(make_mosaic(o.width, o.height, 12, 4), o);
    for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
        save_seed(dir, "mrw_stated_pattern", file);
    }
}

}  // namespace tervix::rawgen
