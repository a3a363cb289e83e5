// Seeds of the Kodak readers and codings: small DCS, DCR and KDC files for the dispatch and
// front-end targets, and 65000 segments behind the codings target's parameter bytes.
#include "rawgen/kodak.h"

namespace tervix::rawgen {

void write_kodak_seeds(const std::filesystem::path& root) {
    const auto small = [](std::uint32_t bits) { return make_mosaic(64, 48, bits, 3); };
    KodakOptions o;
    o.width = 64;
    o.height = 48;
    for (const char* dir : {"decode_raw_file", "raw_front"}) {
        auto m = small(12);
        save_seed(root / dir, "kodak_dcs_lossless", make_dcs(m, o));
        KodakOptions eight = o;
        eight.eight_bit = true;
        eight.curve_size = 256;
        m = small(8);
        save_seed(root / dir, "kodak_dcs_8bit", make_dcs(m, eight));
        KodakOptions dcr = o;
        dcr.segment_width = 16;
        m = small(12);
        save_seed(root / dir, "kodak_dcr", make_dcr(m, dcr));
        m = small(12);
        save_seed(root / dir, "kodak_kdc", make_kdc(m, o));
    }
    // kodak_codings: byte 0 the form (0 65000, 1 DC120 rows, 2 DC120 JPEG, 3 headerless kind in
    // byte 1), bytes 1-2 the width, 3 the segment width, then the data.
    const auto seg = make_mosaic(40, 1, 12, 5);
    Bytes segment = encode_kodak_65000_segment(seg);
    save_seed(root / "kodak_codings", "segment_40", prefixed({0, 40, 0, 40}, segment));
    save_seed(root / "kodak_codings", "segments_8x5", prefixed({0, 40, 0, 8}, segment));
    save_seed(root / "kodak_codings", "yrgb_422", prefixed({3, 0, 16, 0}, Bytes(16 * 4 * 2, 130)));
    save_seed(root / "kodak_codings", "yrgb_420",
              prefixed({3, 5, 16, 0}, Bytes(16 * 4 * 3 / 2, 90)));
}

}  // namespace tervix::rawgen
