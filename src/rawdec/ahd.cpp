#include "rawdec/ahd.h"

#include <algorithm>
#include <cstdlib>

#include "rawdec/demosaic_driver.h"

namespace tervix::rawdec {

namespace {

constexpr std::uint64_t kSmallFrame = 2 * kAhdBorder;  // at or below: border average only
constexpr std::int32_t kMaxSample = 65535;
constexpr float kScaleA = 32000.0F;
constexpr float kScaleB = 12800.0F;

std::int32_t clamp_sample(std::int32_t v) {
    return std::clamp(v, 0, kMaxSample);
}

// Truncates toward zero and clamps to 0..65535; NaN gives 0.
std::uint32_t table_index(float v) {
    if (!(v >= 1.0F)) return 0;
    if (v >= 65535.0F) return kMaxSample;
    return static_cast<std::uint32_t>(v);
}

// The frame's four colours, checked once before any tile reads them.
std::array<std::uint8_t, 4> checked_cfa(const MosaicView& view) {
    std::array<std::uint8_t, 4> cfa{};
    for (std::size_t i = 0; i < 4; ++i) cfa[i] = checked_color(view.cfa[i]);
    return cfa;
}

struct TileFrame {
    const std::uint16_t* samples;
    std::uint64_t width;
    std::array<std::uint8_t, 4> cfa;

    std::int32_t at(std::uint64_t r, std::uint64_t c) const { return samples[r * width + c]; }
    std::uint8_t color(std::uint64_t r, std::uint64_t c) const {
        return cfa[(r & 1) * 2 + (c & 1)];
    }
};

// Directional greens over cells 0..n+5 x 0..m+5.
void tile_greens(const TileFrame& f, std::uint64_t r0, std::uint64_t c0, std::uint64_t n,
                 std::uint64_t m, AhdTileScratch& s) {
    for (std::uint64_t i = 0; i < n + 6; ++i) {
        const std::uint64_t r = r0 + i;
        for (std::uint64_t j = 0; j < m + 6; ++j) {
            const std::uint64_t c = c0 + j;
            const std::uint64_t cell = i * kAhdStride + j;
            const std::int32_t x = f.at(r, c);
            if (f.color(r, c) == 1) {
                s.green_h[cell] = static_cast<std::uint16_t>(x);
                s.green_v[cell] = static_cast<std::uint16_t>(x);
                continue;
            }
            const std::int32_t left = f.at(r, c - 1);
            const std::int32_t right = f.at(r, c + 1);
            const std::int32_t h = ((left + x + right) * 2 - f.at(r, c - 2) - f.at(r, c + 2)) >> 2;
            s.green_h[cell] = static_cast<std::uint16_t>(
                std::clamp(h, std::min(left, right), std::max(left, right)));
            const std::int32_t up = f.at(r - 1, c);
            const std::int32_t down = f.at(r + 1, c);
            const std::int32_t v = ((up + x + down) * 2 - f.at(r - 2, c) - f.at(r + 2, c)) >> 2;
            s.green_v[cell] =
                static_cast<std::uint16_t>(std::clamp(v, std::min(up, down), std::max(up, down)));
        }
    }
}

// One direction's candidates and their Lab over cells 1..n+4 x 1..m+4.
void tile_candidates(const TileFrame& f, const LabSetup& lab, std::uint64_t r0, std::uint64_t c0,
                     std::uint64_t n, std::uint64_t m, const std::vector<std::uint16_t>& green,
                     std::vector<std::uint16_t>& rgb, std::vector<std::int16_t>& out_lab) {
    const std::array<float, 9> mx = lab.matrix;
    const float* table = lab.table.data();
    for (std::uint64_t i = 1; i < n + 5; ++i) {
        const std::uint64_t r = r0 + i;
        for (std::uint64_t j = 1; j < m + 5; ++j) {
            const std::uint64_t c = c0 + j;
            const std::uint64_t cell = i * kAhdStride + j;
            auto g = [&](std::uint64_t ci) { return static_cast<std::int32_t>(green[ci]); };
            const std::int32_t gd = g(cell);
            std::array<std::int32_t, 3> px{};
            const std::uint8_t own = f.color(r, c);
            if (own == 1) {
                const std::uint8_t k = f.color(r, c + 1);
                px[k] = clamp_sample(
                    gd + ((f.at(r, c - 1) + f.at(r, c + 1) - g(cell - 1) - g(cell + 1)) >> 1));
                px[2 - k] = clamp_sample(gd + ((f.at(r - 1, c) + f.at(r + 1, c) -
                                                g(cell - kAhdStride) - g(cell + kAhdStride)) >>
                                               1));
            } else {
                px[2 - own] =
                    clamp_sample(gd + ((f.at(r - 1, c - 1) + f.at(r - 1, c + 1) +
                                        f.at(r + 1, c - 1) + f.at(r + 1, c + 1) -
                                        g(cell - kAhdStride - 1) - g(cell - kAhdStride + 1) -
                                        g(cell + kAhdStride - 1) - g(cell + kAhdStride + 1) + 1) >>
                                       2));
                px[own] = f.at(r, c);
            }
            px[1] = gd;
            const float R = static_cast<float>(px[0]);
            const float G = static_cast<float>(px[1]);
            const float B = static_cast<float>(px[2]);
            const float x = ((mx[0] * R + 0.5F) + mx[1] * G) + mx[2] * B;
            const float y = ((mx[3] * R + 0.5F) + mx[4] * G) + mx[5] * B;
            const float z = ((mx[6] * R + 0.5F) + mx[7] * G) + mx[8] * B;
            const float fx = table[table_index(x)];
            const float fy = table[table_index(y)];
            const float fz = table[table_index(z)];
            for (int ch = 0; ch < 3; ++ch) rgb[cell * 3 + ch] = static_cast<std::uint16_t>(px[ch]);
            out_lab[cell * 3 + 0] = lab_i16(scaled_lightness(fy));
            out_lab[cell * 3 + 1] = lab_i16((fx - fy) * kScaleA);
            out_lab[cell * 3 + 2] = lab_i16((fy - fz) * kScaleB);
        }
    }
}

// Squared chroma distance in 32-bit two's complement that wraps, read back as signed.
std::int32_t chroma_distance(const std::int16_t* p, const std::int16_t* q) {
    const auto da = static_cast<std::uint32_t>(std::int32_t{p[1]} - q[1]);
    const auto db = static_cast<std::uint32_t>(std::int32_t{p[2]} - q[2]);
    return static_cast<std::int32_t>(da * da + db * db);
}

// Homogeneity counts over cells 2..n+3 x 2..m+3.
void tile_homogeneity(std::uint64_t n, std::uint64_t m, AhdTileScratch& s) {
    // Neighbour offsets in cells: left, right, up, down.
    constexpr std::array<std::int64_t, 4> kNear = {-1, 1, -static_cast<std::int64_t>(kAhdStride),
                                                   static_cast<std::int64_t>(kAhdStride)};
    for (std::uint64_t i = 2; i < n + 4; ++i) {
        for (std::uint64_t j = 2; j < m + 4; ++j) {
            const std::uint64_t cell = i * kAhdStride + j;
            std::array<std::array<std::int32_t, 4>, 2> dl{};
            std::array<std::array<std::int32_t, 4>, 2> dc{};
            for (int d = 0; d < 2; ++d) {
                const std::int16_t* lab = d == 0 ? s.lab_h.data() : s.lab_v.data();
                const std::int16_t* p = lab + cell * 3;
                for (std::size_t q = 0; q < 4; ++q) {
                    const std::int16_t* o = lab + (static_cast<std::int64_t>(cell) + kNear[q]) * 3;
                    dl[d][q] = std::abs(std::int32_t{p[0]} - o[0]);
                    dc[d][q] = chroma_distance(p, o);
                }
            }
            const std::int32_t el =
                std::min(std::max(dl[0][0], dl[0][1]), std::max(dl[1][2], dl[1][3]));
            const std::int32_t ec =
                std::min(std::max(dc[0][0], dc[0][1]), std::max(dc[1][2], dc[1][3]));
            for (int d = 0; d < 2; ++d) {
                std::uint8_t count = 0;
                for (std::size_t q = 0; q < 4; ++q) count += dl[d][q] <= el && dc[d][q] <= ec;
                (d == 0 ? s.homo_h : s.homo_v)[cell] = count;
            }
        }
    }
}

std::uint32_t homogeneity_sum(const std::vector<std::uint8_t>& homo, std::uint64_t cell) {
    std::uint32_t sum = 0;
    for (std::uint64_t row = cell - kAhdStride; row <= cell + kAhdStride; row += kAhdStride) {
        sum += homo[row - 1] + homo[row] + homo[row + 1];
    }
    return sum;
}

}  // namespace

std::vector<TileOrigin> ahd_tiles(std::uint64_t width, std::uint64_t height) {
    return demosaic_tiles(width, height, kAhdBorder);
}

AhdTileScratch::AhdTileScratch()
    : green_h(kAhdCells),
      green_v(kAhdCells),
      rgb_h(kAhdCells * 3),
      rgb_v(kAhdCells * 3),
      lab_h(kAhdCells * 3),
      lab_v(kAhdCells * 3),
      homo_h(kAhdCells),
      homo_v(kAhdCells),
      row(kAhdTile) {}

PackedRgb interpolate_border_pixel(const MosaicView& view, std::uint64_t r, std::uint64_t c) {
    const std::uint64_t w = view.width;
    const std::uint64_t h = view.height;
    const std::span<const std::uint16_t> s = checked_mosaic(view.samples, w, h);
    checked_index(r, h);
    checked_index(c, w);
    std::array<std::uint32_t, 3> sum{};
    std::array<std::uint32_t, 3> count{};
    for (std::uint64_t y = r == 0 ? 0 : r - 1; y < std::min(h, r + 2); ++y) {
        for (std::uint64_t x = c == 0 ? 0 : c - 1; x < std::min(w, c + 2); ++x) {
            const std::uint8_t k = checked_color(view.cfa[(y & 1) * 2 + (x & 1)]);
            sum[k] += s[y * w + x];
            ++count[k];
        }
    }
    const std::uint8_t own = checked_color(view.cfa[(r & 1) * 2 + (c & 1)]);
    std::array<std::uint32_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) out[k] = count[k] == 0 ? 0 : sum[k] / count[k];
    out[own] = s[r * w + c];
    return pack_rgb(out[0], out[1], out[2]);
}

std::expected<void, RawdecError> demosaic_ahd(CancelFlag cancel, const MosaicView& view,
                                              const LabSetup& lab, const PixelRowSink& sink,
                                              AhdTileScratch& s, TileOrigin origin) {
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const std::uint64_t w = view.width;
    const std::uint64_t h = view.height;
    // The tile's reads reach 5 pixels past its output on every side: the origin must leave the
    // border band, and the Lab table must hold every index.
    checked_index(kSmallFrame, std::min(w, h));
    checked_index(origin.row0, h - kAhdBorder);
    checked_index(origin.col0, w - kAhdBorder);
    checked_index(kAhdBorder - 1, std::min(origin.row0, origin.col0));
    checked_index(kMaxSample, lab.table.size());
    const TileFrame f{checked_mosaic(view.samples, w, h).data(), w, checked_cfa(view)};
    const std::uint64_t n = std::min(kAhdTile, h - kAhdBorder - origin.row0);
    const std::uint64_t m = std::min(kAhdTile, w - kAhdBorder - origin.col0);
    const std::uint64_t r0 = origin.row0 - kAhdMargin;
    const std::uint64_t c0 = origin.col0 - kAhdMargin;

    tile_greens(f, r0, c0, n, m, s);
    tile_candidates(f, lab, r0, c0, n, m, s.green_h, s.rgb_h, s.lab_h);
    tile_candidates(f, lab, r0, c0, n, m, s.green_v, s.rgb_v, s.lab_v);
    tile_homogeneity(n, m, s);

    for (std::uint64_t i = kAhdMargin; i < n + kAhdMargin; ++i) {
        for (std::uint64_t j = kAhdMargin; j < m + kAhdMargin; ++j) {
            const std::uint64_t cell = i * kAhdStride + j;
            const std::uint32_t sh = homogeneity_sum(s.homo_h, cell);
            const std::uint32_t sv = homogeneity_sum(s.homo_v, cell);
            std::array<std::uint32_t, 3> px{};
            for (std::size_t ch = 0; ch < 3; ++ch) {
                const std::uint32_t a = s.rgb_h[cell * 3 + ch];
                const std::uint32_t b = s.rgb_v[cell * 3 + ch];
                px[ch] = sh == sv ? (a + b) >> 1 : (sv > sh ? b : a);
            }
            s.row[j - kAhdMargin] = pack_rgb(px[0], px[1], px[2]);
        }
        sink(origin.row0 + i - kAhdMargin, origin.col0, std::span<const PackedRgb>(s.row).first(m));
    }
    return {};
}

std::expected<void, RawdecError> demosaic_bayer_ahd(CancelFlag cancel, const MosaicView& view,
                                                    const LabSetup& lab, const PixelRowSink& sink) {
    checked_mosaic(view.samples, view.width, view.height);
    return demosaic_driver::run<AhdTileScratch>(
        view.width, view.height, kAhdBorder, demosaic_driver::SmallFrame::CallingThread, sink,
        [&](std::uint64_t r, std::uint64_t c) { return interpolate_border_pixel(view, r, c); },
        [&](AhdTileScratch& scratch, TileOrigin origin) {
            return demosaic_ahd(cancel, view, lab, sink, scratch, origin);
        });
}

}  // namespace tervix::rawdec
