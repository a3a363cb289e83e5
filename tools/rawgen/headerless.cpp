// rawgen's headerless files (size-table rows and the Kodak C330 / C603 kinds) and Raspberry Pi
// captures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "rawgen/bit_writer.h"
#include "rawgen/kodak.h"

namespace tervix::rawgen {
namespace {

struct SizeRow {
    const char* model;
    std::uint64_t size, width, height, pitch, group;
    std::uint32_t bits, shift;
    bool interlaced, at_end;
};

constexpr std::uint64_t kDarkColumns = 128;

constexpr std::array<SizeRow, 25> kRows = {{
    {"DiMAGE Z2", 5869568, 2288, 1710, 3432, 4, 12, 0, true, false},
    {"Optio S4", 6114240, 2346, 1737, 3520, 1, 12, 0, false, false},
    {"Canon PowerShot A610", 6573120, 2672, 1968, 3340, 2, 10, 0, false, false},
    {"Canon PowerShot S3 IS", 7710960, 2888, 2136, 3610, 2, 10, 0, false, false},
    {"Canon PowerShot A620", 9219600, 3152, 2340, 3940, 2, 10, 0, false, false},
    {"Canon PowerShot A720 IS", 10341600, 3336, 2480, 4170, 2, 10, 0, false, false},
    {"Canon PowerShot A630", 10383120, 3344, 2484, 4180, 2, 10, 0, false, false},
    {"DiMAGE G600", 12170688, 2848, 2136, 5696, 1, 16, 0, false, true},
    {"Canon PowerShot A640", 12945240, 3736, 2772, 4670, 2, 10, 0, false, false},
    {"Canon PowerShot SX110 IS", 15467760, 3720, 2772, 5580, 2, 12, 0, false, false},
    {"Canon PowerShot A650 IS", 15636240, 4104, 3048, 5130, 2, 10, 0, false, false},
    {"Canon PowerShot SX20 IS", 18653760, 4080, 3048, 6120, 2, 12, 0, false, false},
    {"Canon PowerShot D10", 18763488, 4104, 3048, 6156, 2, 12, 0, false, false},
    {"Canon PowerShot SX220 HS", 19131120, 4168, 3060, 6252, 2, 12, 0, false, false},
    {"Canon PowerShot SX40 HS", 19167840, 4176, 3060, 6264, 2, 12, 0, false, false},
    {"Canon PowerShot S100", 19493760, 4160, 3124, 6240, 2, 12, 0, false, false},
    {"Canon PowerShot SX30 IS", 21936096, 4464, 3276, 6696, 2, 12, 0, false, false},
    {"GIT2 16:9", 23887872, 4608, 2592, 9216, 2, 16, 0, false, false},
    {"WB550", 24000000, 4000, 3000, 8000, 2, 16, 6, false, false},
    {"GIT2P 16:9", 24192768, 4624, 2616, 9248, 2, 16, 0, false, false},
    {"Canon PowerShot A3300 IS", 24724224, 4704, 3504, 7056, 2, 12, 0, false, false},
    {"Canon IXUS 160", 30858240, 5248, 3920, 7872, 2, 12, 0, false, false},
    {"Canon PowerShot SX710 HS", 31663200, 5344, 3950, 8016, 2, 12, 0, false, false},
    {"GIT2 4:3", 31850496, 4608, 3456, 9216, 2, 16, 0, false, false},
    {"GIT2P 4:3", 32257024, 4624, 3488, 9248, 2, 16, 0, false, false},
}};

std::uint16_t log_curve(std::uint32_t i) {
    const double x = i / 255.0;
    const double v = 3.6489987 * x >= 1.0 ? std::exp(3.6489987 * (x - 1.0)) : 0.258064455225186 * x;
    return static_cast<std::uint16_t>(std::clamp(std::floor(v * 65536.0), 0.0, 65535.0));
}

// YRGB luma and chroma to R, G, B through the log curve.
std::array<std::uint16_t, 3> yrgb(std::int32_t y, std::int32_t c1, std::int32_t c2) {
    const std::int32_t cb = c1 - 128;
    const std::int32_t cr = c2 - 128;
    const std::int32_t g = y - ((cb + cr + 2) >> 2);
    const auto at = [](std::int32_t v) {
        return log_curve(static_cast<std::uint32_t>(std::clamp(v, 0, 255)));
    };
    return {at(g + cr), at(g), at(g + cb)};
}

// Bytes that look like a sensor: the low bits of a mosaic.
Bytes sensor_bytes(std::uint64_t n, std::uint64_t width, std::uint64_t seed) {
    const auto m = make_mosaic(width, (n + width - 1) / width, 8, seed);
    return Bytes(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(n));
}

HeaderlessFile kodak_file(const HeaderlessOptions& o) {
    HeaderlessFile f;
    const bool c330 = o.model == "C330";
    const std::uint32_t kind = o.kodak_kind;
    if (c330 != (kind <= 1)) throw std::invalid_argument("Kodak kind of another model");
    if (kind == 0 || kind == 1) {
        const std::uint64_t w = 1232;
        const std::uint64_t h = 912;
        f.bytes = sensor_bytes(kind == 0 ? 2247168 : 3370752, w, o.seed);
        f.width = 1216;
        f.height = h;
        for (std::uint64_t r = 0; r < h; ++r) {
            const std::uint64_t start =
                kind == 0 ? 2 * w * r : (r % 32) * 2 * w + (r - r % 32) * 3 * w;
            for (std::uint64_t x = 0; x < f.width; ++x) {
                const std::uint8_t* q = f.bytes.data() + start + (x / 2) * 4;
                const auto p = yrgb(x % 2 == 0 ? q[0] : q[2], q[1], q[3]);
                f.samples.insert(f.samples.end(), p.begin(), p.end());
            }
        }
        return f;
    }
    f.width = kind == 5 ? 2848 : 2864;
    f.height = kind == 5 ? 2134 : 2152;
    if (kind == 5) {
        f.bytes = sensor_bytes(9116448, f.width, o.seed);
        for (std::uint64_t r = 0; r < f.height; ++r) {
            const std::uint8_t* group = f.bytes.data() + (r / 2) * 3 * f.width;
            const std::uint8_t* luma = group + (r % 2) * 2 * f.width;
            const std::uint8_t* chroma = group + f.width;
            for (std::uint64_t x = 0; x < f.width; ++x) {
                const auto p = yrgb(luma[x], chroma[x & ~1ull], chroma[x | 1]);
                f.samples.insert(f.samples.end(), p.begin(), p.end());
            }
        }
        return f;
    }
    if (kind != 2 && kind != 3) throw std::invalid_argument("Kodak kind");
    const std::uint64_t n = f.width * f.height;
    f.bytes = sensor_bytes(kind == 2 ? 6163328 : 6166488, f.width, o.seed);
    std::uint64_t offset = 0;
    std::array<std::uint16_t, 256> curve{};
    for (std::uint32_t i = 0; i < 256; ++i)
        curve[i] = kind == 2 ? log_curve(i) : static_cast<std::uint16_t>(i * 15);
    if (kind == 3) {
        offset = 680;
        std::fill(f.bytes.begin(), f.bytes.begin() + 680, 0);
        std::memcpy(f.bytes.data(), "KodakCommonInfo", 15);
        f.bytes[84] = static_cast<std::uint8_t>(offset);
        f.bytes[85] = static_cast<std::uint8_t>(offset >> 8);
        for (std::uint32_t i = 0; i < 256; ++i) {
            f.bytes[168 + 2 * i] = static_cast<std::uint8_t>(curve[i]);
            f.bytes[169 + 2 * i] = static_cast<std::uint8_t>(curve[i] >> 8);
        }
    } else if (std::memcmp(f.bytes.data(), "KodakCommonInfo", 15) == 0) {
        f.bytes[0] = 0;
    }
    f.samples.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) f.samples[i] = curve[f.bytes[offset + i]];
    return f;
}

}  // namespace

std::optional<HeaderlessFile> make_headerless(const HeaderlessOptions& o) {
    if (o.model == "C330" || o.model == "C603") return kodak_file(o);
    const auto* row =
        std::ranges::find_if(kRows, [&](const SizeRow& r) { return o.model == r.model; });
    if (row == kRows.end()) return std::nullopt;
    HeaderlessFile f;
    f.width = row->width;
    f.height = row->height;
    f.samples = make_mosaic(row->width, row->height, row->bits - row->shift, o.seed);
    // The Canon rows state no black level: a dark border of 128 columns at each side, as the
    // sensors' masked columns, for the develop to measure it on.
    if (std::string_view(row->model).starts_with("Canon")) {
        for (std::uint64_t r = 0; r < row->height; ++r) {
            for (std::uint64_t c = 0; c < row->width; ++c) {
                if (c < kDarkColumns || c + kDarkColumns >= row->width) {
                    f.samples[r * row->width + c] = static_cast<std::uint16_t>(128 + (r + c) % 4);
                }
            }
        }
    }
    f.bytes.assign(row->size, 0);
    const std::uint64_t start = row->at_end ? row->size - row->height * row->pitch : 0;
    for (std::uint64_t r = 0; r < row->height; ++r) {
        Bytes packed;
        MsbWriter bits(packed);
        for (std::uint64_t x = 0; x < row->width; ++x) {
            bits.put(static_cast<std::uint32_t>(f.samples[r * row->width + x]) << row->shift,
                     row->bits);
        }
        bits.flush();
        packed.resize(row->pitch, 0);
        for (std::uint64_t g = 0; g + row->group <= packed.size(); g += row->group) {
            std::reverse(packed.begin() + static_cast<std::ptrdiff_t>(g),
                         packed.begin() + static_cast<std::ptrdiff_t>(g + row->group));
        }
        const std::uint64_t at =
            row->interlaced
                ? (r % 2 == 0 ? (r / 2) * row->pitch : row->size / 2 + (r / 2) * row->pitch)
                : start + r * row->pitch;
        std::copy(packed.begin(), packed.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (o.model == "DiMAGE G600") {
        for (std::size_t i = 0; i < 4; ++i) {
            f.bytes[2030 + 2 * i] = static_cast<std::uint8_t>(o.g600_balance[i] >> 8);
            f.bytes[2031 + 2 * i] = static_cast<std::uint8_t>(o.g600_balance[i]);
        }
    }
    return f;
}

// ---------------------------------------------------------------------------------------------
// Raspberry Pi
// ---------------------------------------------------------------------------------------------

Bytes pack_raw10_row(std::span<const std::uint16_t> row, std::uint64_t row_bytes) {
    Bytes out;
    for (std::size_t i = 0; i < row.size(); i += 4) {
        std::array<std::uint16_t, 4> s{};
        for (std::size_t k = 0; k < 4 && i + k < row.size(); ++k) s[k] = row[i + k];
        std::uint8_t low = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            out.push_back(static_cast<std::uint8_t>(s[k] >> 2));
            low = static_cast<std::uint8_t>(low | ((s[k] & 3) << (2 * k)));
        }
        out.push_back(low);
    }
    out.resize(row_bytes, 0);
    return out;
}

Bytes make_rpi(std::span<const std::uint16_t> mosaic, const RpiOptions& o) {
    constexpr std::uint64_t kWidth = 3280;
    constexpr std::uint64_t kRowBytes = 4128;
    if (mosaic.size() != kWidth * o.rows) throw std::invalid_argument("Raspberry Pi mosaic size");
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00};
    out.insert(out.end(), o.gains.begin(), o.gains.end());
    out.resize(4096, 0);
    out.push_back(0xFF);
    out.push_back(0xD9);
    Bytes header(32768, 0);
    std::memcpy(header.data(), "BRCM", 4);
    std::memcpy(header.data() + 16, o.sensor.data(), std::min<std::size_t>(o.sensor.size(), 150));
    std::memcpy(header.data() + 176, o.mode.data(), std::min<std::size_t>(o.mode.size(), 1000));
    out.insert(out.end(), header.begin(), header.end());
    for (std::uint64_t r = 0; r < o.rows; ++r) {
        const Bytes row = pack_raw10_row(mosaic.subspan(r * kWidth, kWidth), kRowBytes);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace tervix::rawgen
