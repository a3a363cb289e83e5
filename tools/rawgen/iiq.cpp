// rawgen's Phase One maker: the row coders and the IIQ file with its calibration block.
#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/medium_format.h"

namespace tervix::rawgen {
namespace {

constexpr std::array<std::uint32_t, 10> kLengths = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};

std::size_t length_index(std::uint32_t l) {
    return static_cast<std::size_t>(std::ranges::find(kLengths, l) - kLengths.begin());
}

void put_u16(Bytes& b, std::uint64_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(Bytes& b, std::uint64_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
void append_u32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    put_u32(b, b.size() - 4, v);
}
void append_f32(Bytes& b, float v) {
    append_u32(b, std::bit_cast<std::uint32_t>(v));
}

// The calibration block: "IIII", its directory offset, the entries' data, the directory.
Bytes calibration_block(const IiqCalibrationSpec& cal) {
    Bytes block(12, 0);
    if (cal.block_magic) std::memcpy(block.data(), "IIII", 4);
    std::vector<std::array<std::uint32_t, 3>> entries;
    const auto add = [&](std::uint32_t tag, const Bytes& data) {
        entries.push_back({tag, static_cast<std::uint32_t>(data.size()),
                           static_cast<std::uint32_t>(block.size())});
        block.insert(block.end(), data.begin(), data.end());
        while (block.size() % 4 != 0) block.push_back(0);
    };
    if (!cal.defects.empty()) {
        Bytes d(8 * cal.defects.size(), 0);
        for (std::size_t i = 0; i < cal.defects.size(); ++i) {
            for (std::size_t k = 0; k < 3; ++k) put_u16(d, 8 * i + 2 * k, cal.defects[i][k]);
        }
        add(1024, d);
    }
    for (const IiqFlatSpec& flat : cal.flats) {
        Bytes d(16, 0);
        for (std::size_t k = 0; k < 6; ++k) put_u16(d, 2 * k, flat.header[k]);
        for (const float g : flat.gains) {
            if (flat.tag == 1025) {
                append_f32(d, g);
            } else {
                d.resize(d.size() + 2);
                put_u16(d, d.size() - 2, static_cast<std::uint32_t>(g));
            }
        }
        add(flat.tag, d);
    }
    if (cal.cubic) {
        Bytes d;
        append_f32(d, 0.0F);
        for (const float c : *cal.cubic) append_f32(d, c);
        add(1050, d);
    }
    if (cal.quadratic) {
        Bytes d(36, 0);
        const auto [p3, p5, p6, p7] = *cal.quadratic;
        put_u32(d, 16, std::bit_cast<std::uint32_t>(p3));
        put_u32(d, 24, std::bit_cast<std::uint32_t>(p5));
        put_u32(d, 28, std::bit_cast<std::uint32_t>(p6));
        put_u32(d, 32, std::bit_cast<std::uint32_t>(p7));
        add(1049, d);
    }
    if (cal.quarter_multipliers) {
        Bytes d(84, 0);
        const std::array<std::uint64_t, 4> at = {16, 40, 56, 72};
        for (std::size_t q = 0; q < 4; ++q) {
            put_u32(d, at[q], std::bit_cast<std::uint32_t>((*cal.quarter_multipliers)[q]));
        }
        add(1054, d);
    }
    if (cal.quarter_levels) {
        Bytes d;
        for (const auto& group : *cal.quarter_levels) {
            for (const std::int32_t v : group) append_u32(d, static_cast<std::uint32_t>(v));
        }
        add(1055, d);
    }
    if (cal.factor_flag) add(1065, Bytes(4, 0));
    if (!cal.factors.empty()) {
        Bytes d;
        for (const std::uint32_t v : cal.factors) append_u32(d, v);
        add(1073, d);
    }
    put_u32(block, 8, static_cast<std::uint32_t>(block.size()));
    append_u32(block, static_cast<std::uint32_t>(entries.size()));
    append_u32(block, 0);
    for (const auto& e : entries) {
        for (const std::uint32_t v : e) append_u32(block, v);
    }
    return block;
}

}  // namespace

IiqCalibrationSpec sample_iiq_calibration(std::uint64_t width, std::uint64_t height) {
    IiqCalibrationSpec c;
    c.black = 40;
    c.split_column = static_cast<std::uint32_t>(width / 2);
    c.split_row = static_cast<std::uint32_t>(height / 2);
    for (std::uint64_t y = 0; y < height; ++y) {
        c.row_black.push_back(
            {static_cast<std::int16_t>(y % 5), static_cast<std::int16_t>(-(y % 3))});
    }
    for (std::uint64_t x = 0; x < width; ++x) {
        c.column_black.push_back(
            {static_cast<std::int16_t>(x % 4), static_cast<std::int16_t>(x % 2)});
    }
    c.defects = {
        {static_cast<std::uint16_t>(width / 3), static_cast<std::uint16_t>(height / 3), 129},
        {static_cast<std::uint16_t>(width / 3 + 1), static_cast<std::uint16_t>(height / 3), 129},
        {static_cast<std::uint16_t>(width / 2 + 3), 0, 131},
        {5, 5, 200}};
    const auto dx = static_cast<std::uint16_t>(std::max<std::uint64_t>(8, width / 4));
    const auto dy = static_cast<std::uint16_t>(std::max<std::uint64_t>(8, height / 4));
    IiqFlatSpec flat;
    flat.tag = 1040;
    flat.header = {0,  0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                   dx, dy};
    const std::uint64_t nx = (width + dx - 1) / dx;
    const std::uint64_t ny = (height + dy - 1) / dy;
    for (std::uint64_t k = 0; k < nx * ny; ++k)
        flat.gains.push_back(static_cast<float>(32000 + 97 * (k % 13)));
    c.flats = {flat};
    std::array<std::array<std::int32_t, 16>, 4> levels{};
    for (std::size_t q = 0; q < 4; ++q) {
        for (std::size_t i = 0; i < 16; ++i) {
            levels[q][i] = static_cast<std::int32_t>(1000 + 4000 * i + 20 * q);
        }
    }
    c.quarter_levels = levels;
    c.cubic = std::array<float, 3>{0.01F, 0.0F, 0.0F};
    return c;
}

Bytes encode_iiq_row(std::span<const std::uint16_t> values) {
    WordWriter out;
    const std::uint64_t n = values.size();
    const std::uint64_t groups_end = n & ~std::uint64_t{7};
    std::array<std::uint32_t, 2> len{0, 0};
    std::array<std::int64_t, 2> pred{0, 0};
    for (std::uint64_t g = 0; g < groups_end; g += 8) {
        // Per parity the shortest length whose differences all fit, else raw values.
        for (std::uint32_t k = 0; k < 2; ++k) {
            std::int64_t lo = 0;
            std::int64_t hi = 0;
            std::int64_t p = pred[k];
            for (std::uint64_t i = g + k; i < g + 8; i += 2) {
                const std::int64_t d = std::int64_t{values[i]} - p;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
                p = values[i];
            }
            std::uint32_t want = 14;
            for (std::uint32_t l = 5; l <= 13; ++l) {
                if (lo >= 1 - (std::int64_t{1} << (l - 1)) && hi <= (std::int64_t{1} << (l - 1))) {
                    want = l;
                    break;
                }
            }
            if (want == len[k]) {
                out.put(1, 1);
                continue;
            }
            const std::size_t index = length_index(want);
            const std::uint32_t zeros = static_cast<std::uint32_t>(index / 2) + 1;
            out.put(0, zeros);
            if (zeros < 5) out.put(1, 1);
            out.put(static_cast<std::uint32_t>(index % 2), 1);
            len[k] = want;
        }
        for (std::uint64_t i = g; i < g + 8; ++i) {
            const std::uint32_t l = len[i & 1];
            if (l == 14) {
                out.put(values[i], 16);
            } else {
                const std::int64_t d = std::int64_t{values[i]} - pred[i & 1];
                out.put(static_cast<std::uint32_t>(d - 1 + (std::int64_t{1} << (l - 1))), l);
            }
            pred[i & 1] = values[i];
        }
    }
    for (std::uint64_t i = groups_end; i < n; ++i) out.put(values[i], 16);
    return out.finish();
}

Bytes encode_iiq_compressed_row(std::span<const std::uint16_t> values) {
    WordWriter out;
    out.put(0, 32);  // the row's first word is not read
    out.put(0, 1);   // nor the first bit after it
    const std::uint64_t n = values.size();
    const std::uint64_t groups_end = n & ~std::uint64_t{7};
    std::array<std::uint32_t, 2> len{14, 14};
    std::array<std::int64_t, 2> pred{0, 0};
    std::uint32_t width = 3;
    for (std::uint64_t g = 0; g < n; g += 8) {
        const std::uint64_t end = std::min(n, g + 8);
        if (g > 0 && g < groups_end) {
            // Exact differences: width c with length c + 2 codes d in -2^(c-1) .. 2^(c-1) - 1.
            std::array<std::uint32_t, 2> need{3, 3};
            for (std::uint32_t k = 0; k < 2; ++k) {
                std::int64_t p = pred[k];
                for (std::uint64_t i = g + k; i < end; i += 2) {
                    const std::int64_t d = std::int64_t{values[i]} - p - 1;
                    while (need[k] < 8 && (d < -(std::int64_t{1} << (need[k] - 1)) ||
                                           d >= (std::int64_t{1} << (need[k] - 1)))) {
                        ++need[k];
                    }
                    p = values[i];
                }
            }
            width = std::max(need[0] < 8 ? need[0] : 3, need[1] < 8 ? need[1] : 3);
            for (std::uint32_t k = 0; k < 2; ++k) {
                const std::uint32_t want = need[k] < 8 ? width + 2 : 14;
                const std::uint32_t a = len[k];
                if (want == a) {
                    out.put(2, 2);
                } else if (want == a + 1) {
                    out.put(3, 2);
                } else if (a > 0 && want == a - 1) {
                    out.put(1, 2);
                } else {
                    const std::size_t index = length_index(want);
                    out.put(0, 2 + static_cast<std::uint32_t>(index / 2));
                    if (index / 2 < 4) out.put(1, 1);
                    out.put(static_cast<std::uint32_t>(index % 2), 1);
                }
                len[k] = want;
            }
            if (width == 3) {
                out.put(1, 1);
            } else {
                out.put(0, 1);
                out.put(width - 4, 2);
            }
        } else if (g >= groups_end) {
            len = {14, 14};
        }
        for (std::uint64_t i = g; i < end; ++i) {
            if (len[i & 1] >= 14) {
                out.put(values[i] & 0x3FFF, 14);
            } else {
                const std::int64_t d = std::int64_t{values[i]} - pred[i & 1] - 1;
                out.put(static_cast<std::uint32_t>(d + (std::int64_t{1} << (width - 1))), width);
            }
            pred[i & 1] = values[i];
        }
    }
    return out.finish();
}

Bytes make_iiq(std::vector<std::uint16_t>& mosaic, const IiqOptions& o) {
    const std::uint64_t w = o.width;
    const std::uint64_t h = o.height;
    if (mosaic.size() != w * h) throw std::invalid_argument("IIQ mosaic size");
    // The samples and, for the coded formats, the row offsets.
    Bytes samples;
    std::vector<std::uint32_t> offsets;
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::span<std::uint16_t> row(mosaic.data() + y * w, w);
        if (o.format == 0) {
            for (const std::uint16_t v : row) {
                samples.push_back(static_cast<std::uint8_t>(v));
                samples.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            continue;
        }
        std::vector<std::uint16_t> stored(row.begin(), row.end());
        const std::uint32_t shift = o.format == 8 ? 0 : 2;
        for (std::uint16_t& v : stored) v = static_cast<std::uint16_t>(v >> shift);
        const Bytes coded =
            o.format == 6 ? encode_iiq_compressed_row(stored) : encode_iiq_row(stored);
        for (std::uint64_t c = 0; c < w; ++c)
            row[c] = static_cast<std::uint16_t>(stored[c] << shift);
        offsets.push_back(static_cast<std::uint32_t>(samples.size()));
        samples.insert(samples.end(), coded.begin(), coded.end());
    }

    // The TIFF side: IFD0 with Make and Model, written after the Phase One block.
    TiffDir ifd0;
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(256, kLong, {1});
    ifd0.set(257, kLong, {1});

    // The Phase One block from byte 8: "IIII", the directory pointer, the data, the directory.
    Bytes file(24, 0);
    std::memcpy(file.data() + 8, "IIII", 4);
    std::memcpy(file.data() + 13, "waR", 3);  // the block's kind, as backs write it
    struct Entry {
        std::uint32_t tag, type, size, value;
    };
    std::vector<Entry> entries;
    const auto place = [&](const Bytes& data) {
        while (file.size() % 4 != 0) file.push_back(0);
        const auto at = static_cast<std::uint32_t>(file.size() - 8);
        file.insert(file.end(), data.begin(), data.end());
        return at;
    };
    const auto scalar = [&](std::uint32_t tag, std::uint32_t v) {
        entries.push_back({tag, 4, 4, v});
    };
    if (o.orientation_code) scalar(256, *o.orientation_code);
    Bytes wb;
    for (const float v : o.wb) append_f32(wb, v);
    entries.push_back({263, 2, 12, place(wb)});
    scalar(264, static_cast<std::uint32_t>(w));
    scalar(265, static_cast<std::uint32_t>(h));
    scalar(270, o.format);
    entries.push_back({271, 1, static_cast<std::uint32_t>(samples.size()), place(samples)});
    if (!offsets.empty()) {
        Bytes table;
        for (const std::uint32_t v : offsets) append_u32(table, v);
        entries.push_back({540, 4, static_cast<std::uint32_t>(table.size()), place(table)});
    }
    const IiqCalibrationSpec& cal = o.calibration;
    if (cal.temperature) scalar(528, std::bit_cast<std::uint32_t>(*cal.temperature));
    scalar(541, cal.black);
    if (cal.split_column) scalar(546, *cal.split_column);
    const auto pairs = [&](std::uint32_t tag, const auto& list) {
        if (list.empty()) return;
        Bytes table(4 * list.size(), 0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            put_u16(table, 4 * i, static_cast<std::uint16_t>(list[i].first));
            put_u16(table, 4 * i + 2, static_cast<std::uint16_t>(list[i].second));
        }
        entries.push_back({tag, 4, static_cast<std::uint32_t>(table.size()), place(table)});
    };
    pairs(547, cal.row_black);
    if (cal.split_row) scalar(548, *cal.split_row);
    pairs(549, cal.column_black);
    if (o.calibration_block) {
        const Bytes block = calibration_block(cal);
        entries.push_back({272, 7, static_cast<std::uint32_t>(block.size()), place(block)});
    }
    for (std::uint32_t i = 0; i < o.entry_padding; ++i) scalar(60000 + i, 0);
    while (file.size() % 4 != 0) file.push_back(0);
    put_u32(file, 16, static_cast<std::uint32_t>(file.size() - 8));
    append_u32(file, static_cast<std::uint32_t>(entries.size()));
    append_u32(file, 0);
    for (const Entry& e : entries) {
        append_u32(file, e.tag);
        append_u32(file, e.type);
        append_u32(file, e.size);
        append_u32(file, e.value);
    }
    // IFD0 behind everything, offsets counted from the start of the file.
    while (file.size() % 4 != 0) file.push_back(0);
    const std::uint64_t ifd0_at = file.size();
    const Bytes tiff = write_dir_at(ifd0, true, ifd0_at);
    file.insert(file.end(), tiff.begin() + static_cast<std::ptrdiff_t>(ifd0_at), tiff.end());
    if (o.tiff_header) {
        std::memcpy(file.data(), "II*\0", 4);
        put_u32(file, 4, static_cast<std::uint32_t>(ifd0_at));
    }
    return file;
}

}  // namespace tervix::rawgen
