// Seeds of the Kodak readers and codings: small DCS, DCR, KDC and DC120 files for the dispatch
// and front-end targets, 65000 segments and DC120 frames behind the codings target's parameter
// bytes, and the Raspberry Pi target's text and rows.
#include <string>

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
        // A body without a geometry row, opened through the CFAPattern its file states.
        KodakOptions stated = dcr;
        stated.model = "DCS Pro SLR/c";
        stated.cfa = std::array<std::uint8_t, 4>{1, 2, 0, 1};
        m = small(12);
        save_seed(root / dir, "kodak_dcr_stated_cfa", make_dcr(m, stated));
    }
    // kodak_codings: byte 0 the form (0 65000, 1 DC120 rows, 2 DC120 JPEG, 3 a headerless kind),
    // then for 65000 the width (two bytes, little-endian) and the segment width, for the kinds
    // the kind, width and height; then the data. 65000 segments start every 16 bytes.
    const auto values = make_mosaic(8, 12, 12, 5);
    Bytes segments;
    for (std::size_t k = 0; k < 12; ++k) {
        Bytes one = encode_kodak_65000_segment(std::span(values).subspan(8 * k, 8));
        one.resize(16, 0);
        segments.insert(segments.end(), one.begin(), one.end());
    }
    save_seed(root / "kodak_codings", "segments_8", prefixed({0, 8, 0, 8}, segments));
    save_seed(root / "kodak_codings", "segments_4", prefixed({0, 8, 0, 4}, segments));
    const Bytes luma = [] {
        const auto m = make_mosaic(16, 12, 8, 6);
        return Bytes(m.begin(), m.end());
    }();
    save_seed(root / "kodak_codings", "yrgb_422", prefixed({3, 0, 8, 4}, luma));
    save_seed(root / "kodak_codings", "yrgb_422_banded", prefixed({3, 1, 4, 4}, luma));
    save_seed(root / "kodak_codings", "yrgb_420", prefixed({3, 5, 8, 4}, luma));
    save_seed(root / "kodak_codings", "eight_bit", prefixed({3, 2, 8, 8}, luma));
    Bytes header(680 + 64, 0);
    const std::string info = "KodakCommonInfo";
    std::copy(info.begin(), info.end(), header.begin());
    header[84] = 0xA8;
    header[85] = 0x02;
    for (std::size_t i = 0; i < 256; ++i) header[168 + 2 * i] = static_cast<std::uint8_t>(i);
    save_seed(root / "kodak_codings", "eight_bit_header", prefixed({3, 3, 8, 8}, header));
    // DC120: the JPEG form of a smooth frame (small enough to mutate), once as the codings
    // target's stream and once in its KDC file; a strip one row short of its frame.
    const auto smooth = [] {
        constexpr std::size_t kWidth = 848;
        std::vector<std::uint16_t> m(kWidth * 976);
        for (std::size_t i = 0; i < m.size(); ++i) {
            m[i] = static_cast<std::uint16_t>((i / kWidth / 8 + i % kWidth / 16) & 63);
        }
        return m;
    };
    auto frame = smooth();
    save_seed(root / "kodak_codings", "dc120_jpeg",
              prefixed({2, 0, 0, 0}, dc120_jpeg_from_mosaic(frame)));
    frame = smooth();
    const Bytes strip = dc120_strip(frame);
    save_seed(root / "kodak_codings", "dc120_strip_short",
              prefixed({1, 0, 0, 0}, Bytes(strip.end() - 4096, strip.end())));
    // rpi_capture: a capture whose block holds one row, its gains text and one packed row.
    RpiOptions rpi;
    rpi.rows = 1;
    const auto row = make_mosaic(3280, 1, 10, 7);
    save_seed(root / "rpi_capture", "one_row_capture", make_rpi(row, rpi));
    const std::string gains = "ev=-1 mlux=-1 exp=9999 ag=256 gain_r=1.5 gain_b=2.25 greenness=0";
    save_seed(root / "rpi_capture", "gains_text", Bytes(gains.begin(), gains.end()));
    save_seed(root / "rpi_capture", "raw10_row", pack_raw10_row(row, 4128));
    KodakOptions dc120;
    dc120.jpeg = true;
    for (const char* dir : {"decode_raw_file", "raw_front"}) {
        frame = smooth();
        save_seed(root / dir, "kodak_dc120_jpeg", make_dc120(frame, dc120));
    }
}

}  // namespace tervix::rawgen
