// The RAF fuzz seeds: small files of every coding for the dispatch and front-end targets, and
// single coded blocks for the codec target.
#include "rawgen/raf.h"

namespace tervix::rawgen {

void write_raf_seeds(const std::filesystem::path& root) {
    struct Seed {
        const char* name;
        RafCoding coding;
        bool xtrans;
    };
    const Seed files[] = {
        {"raf_lossless_bayer", RafCoding::Lossless, false},
        {"raf_lossy_bayer", RafCoding::Lossy, false},
        {"raf_lossless_xtrans", RafCoding::Lossless, true},
        {"raf_plain16", RafCoding::Plain16, false},
        {"raf_packed12", RafCoding::Packed12, false},
        {"raf_earlier", RafCoding::Earlier, false},
    };
    for (const Seed& s : files) {
        RafOptions o;
        o.width = 48;
        o.height = 12;
        o.block_size = 24;
        o.coding = s.coding;
        o.xtrans = s.xtrans;
        if (s.coding == RafCoding::Packed12) o.bits = 12;
        if (s.coding == RafCoding::Earlier) o.bits = 16;
        if (s.xtrans) o.model = "X-T3";
        auto mosaic = make_mosaic(o.width, o.height, 12, 3);
        const Bytes file = make_raf(mosaic, o);
        save_seed(root / "decode_raw_file", s.name, file);
        save_seed(root / "raw_front", s.name, file);
        save_seed(root / "raf_container", s.name, file);
    }
    // fuji_block: a flags byte (bit 0 X-Trans, bit 1 lossy), a block-size byte (in sixes), a
    // strip-count byte, then the coded bytes.
    for (const std::uint8_t flags : {0, 1, 2, 3}) {
        RafOptions o;
        o.xtrans = (flags & 1) != 0;
        o.block_size = 24;
        o.width = 24;
        o.height = 12;
        o.coding = (flags & 2) != 0 ? RafCoding::Lossy : RafCoding::Lossless;
        auto mosaic = make_mosaic(o.width, o.height, 14, 5);
        const std::uint8_t bases[] = {2, 1};
        const Bytes block = encode_fuji_block(
            mosaic, o, 0, (flags & 2) != 0 ? std::span(bases) : std::span<const std::uint8_t>());
        save_seed(root / "fuji_block", "block_" + std::to_string(flags),
                  prefixed({flags, 4, 2}, block));
    }
}

}  // namespace tervix::rawgen
