#include "engine/heal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "engine/frame_pool.h"
#include "engine/heal_solver.h"
#include "engine/masks/brush_tip.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace heal_solver {

// The cells of a solve's working vectors, carved one after another out of one block and left
// unset. A large block comes from and goes back to the engine's kept frames (engine/frame_pool.h),
// its size rounded up to whole granules: the program heals stroke after stroke, and a solve of
// about the size of the one before takes that one's block with its pages mapped instead of having
// the kernel fault in and zero fresh ones (as long as the solve's own passes over them).
class CellArena {
public:
    static constexpr std::size_t kGranule = std::size_t{8} << 20;
    // The first cell on a cache line.
    static constexpr std::size_t kAlign = 64;

    explicit CellArena(std::size_t cells) {
        // One cell more than asked: a wide read of the last cell reaches into the next (load_cell).
        std::size_t bytes = (cells + 1) * sizeof(Cell) + kAlign;
        if (bytes >= kPooledFrameMinBytes) bytes = (bytes + kGranule - 1) / kGranule * kGranule;
        auto block = alloc_unbudgeted_uninit<std::byte>(bytes);
        if (!block) throw std::bad_alloc();
        storage_ = std::move(*block);
        const auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
        const std::size_t skip = (kAlign - at % kAlign) % kAlign;
        next_ = reinterpret_cast<Cell*>(storage_.data() + skip);
        left_ = cells;
    }

    // The next n cells of the block.
    std::span<Cell> take(std::size_t n) {
        if (n > left_) throw std::bad_alloc();
        const std::span<Cell> out(next_, n);
        next_ += n;
        left_ -= n;
        return out;
    }

private:
    OwnedArray<std::byte> storage_;
    Cell* next_ = nullptr;
    std::size_t left_ = 0;
};
HoleCells hole_cells(const HealLevel& level) {
    HoleCells out;
    out.height = level.height;
    const std::uint64_t pw = level.width + 2;
    out.row_begin.reserve(level.height + 3);
    for (std::uint64_t y = 0; y < level.height + 2; ++y) {
        out.row_begin.push_back(out.cells.size());
        for (std::uint64_t c = y * pw; c < (y + 1) * pw; ++c)
            if (level.hole[c]) out.cells.push_back(c);
    }
    out.row_begin.push_back(out.cells.size());
    out.interior.assign(level.hole.size(), 0);
    const auto steps = neighbour_steps(level.width);
    for (const std::uint64_t c : out.cells) {
        bool all = true;
        for (const std::ptrdiff_t step : steps)
            all = all &&
                  level.hole[static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) + step)];
        out.interior[c] = all ? 1 : 0;
    }
    const std::size_t n = out.cells.size();
    out.run_begin.resize(n);
    out.run_end.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t c = out.cells[i];
        const bool extends = out.interior[c] && i > 0 && out.cells[i - 1] + 1 == c &&
                             out.interior[c - 1];
        out.run_begin[i] = static_cast<std::uint32_t>(extends ? out.run_begin[i - 1] : i);
    }
    for (std::size_t i = n; i-- > 0;) {
        const std::uint64_t c = out.cells[i];
        const bool extends = out.interior[c] && i + 1 < n && out.cells[i + 1] == c + 1 &&
                             out.interior[c + 1];
        out.run_end[i] = static_cast<std::uint32_t>(extends ? out.run_end[i + 1]
                                                            : (out.interior[c] ? i + 1 : i));
    }
    return out;
}

CycleWork::CycleWork(std::span<const HealLevel> levels, CellArena& arena) {
    for (const HealLevel& l : levels) {
        const bool finest = cells.empty();
        cells.push_back(hole_cells(l));
        const std::size_t n = finest ? 0 : l.hole.size();
        x.push_back(arena.take(n));
        b.push_back(arena.take(n));
        if (!finest) zero_cells(cells.back().cells, x.back());
    }
}

SolveVectors::SolveVectors(std::size_t n, CellArena& arena)
    : x(arena.take(n)), r(arena.take(n)), z(arena.take(n)), dir(arena.take(n)) {}

namespace {

constexpr int kSorSweeps = 600;
constexpr float kSorOmega = 1.9f;
constexpr float kSorTolerance = 0.0005f;
constexpr std::uint64_t kCoarsestSide = 16;

// Over-relaxation on x (holding dst) until the largest change of a sweep is small.
void direct_solve(const HealProblem& p, std::vector<float>& x) {
    const std::uint64_t pw = p.width + 2;
    const auto steps = neighbour_steps(p.width);
    for (int sweep = 0; sweep < kSorSweeps; ++sweep) {
        float largest = 0.0f;
        for (std::uint64_t y = 1; y <= p.height; ++y) {
            for (std::uint64_t xx = 1; xx <= p.width; ++xx) {
                const std::uint64_t c = y * pw + xx;
                if (!p.hole[c]) continue;
                float sum[3] = {0.0f, 0.0f, 0.0f};
                int count = 0;
                for (const std::ptrdiff_t step : steps) {
                    const auto n =
                        static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) + step);
                    if (!p.inside[n]) continue;
                    const bool guided = p.has_src[c] && p.has_src[n];
                    for (int k = 0; k < 3; ++k) {
                        const float v = x[3 * n + k];
                        sum[k] += guided ? (p.src[3 * c + k] - p.src[3 * n + k]) + v : v;
                    }
                    ++count;
                }
                if (count == 0) continue;
                for (int k = 0; k < 3; ++k) {
                    float& v = x[3 * c + k];
                    const float next = (sum[k] / static_cast<float>(count) - v) * kSorOmega + v;
                    largest = std::max(largest, std::fabs(next - v));
                    v = next;
                }
            }
        }
        if (largest < kSorTolerance) break;
    }
}

// The values a solve starts from: dst, with the hole's values that are not finite (a NaN or an
// infinity in the picture under the stroke) as 0. The hole is rebuilt whatever it held, but a NaN
// there would stay NaN through the over-relaxed updates and spread to every cell it touches.
std::vector<float> start_values(const HealProblem& p) {
    std::vector<float> x = p.dst;
    for (std::uint64_t c = 0; c < p.hole.size(); ++c) {
        if (!p.hole[c]) continue;
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(x[3 * c + k])) x[3 * c + k] = 0.0f;
    }
    return x;
}

// The fine guess from the coarse solution plus the source's fine detail.
void upsample_guess(const HealProblem& fine, const HealProblem& coarse,
                    const std::vector<float>& xc, std::vector<float>& x) {
    const std::uint64_t pw = fine.width + 2;
    const auto cpw = static_cast<std::int64_t>(coarse.width + 2);
    const auto cph = static_cast<std::int64_t>(coarse.height + 2);
    for (std::uint64_t y = 1; y <= fine.height; ++y) {
        for (std::uint64_t xx = 1; xx <= fine.width; ++xx) {
            const std::uint64_t c = y * pw + xx;
            if (!fine.hole[c]) continue;
            const float fx = (static_cast<float>(xx) - 0.5f) * 0.5f + 0.5f;
            const float fy = (static_cast<float>(y) - 0.5f) * 0.5f + 0.5f;
            const auto ix = static_cast<std::int64_t>(std::floor(fx));
            const auto iy = static_cast<std::int64_t>(std::floor(fy));
            const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
            const std::int64_t tap_x[4] = {ix, ix + 1, ix, ix + 1};
            const std::int64_t tap_y[4] = {iy, iy, iy + 1, iy + 1};
            const float tap_w[4] = {(1 - ty) * (1 - tx), (1 - ty) * tx, ty * (1 - tx), ty * tx};
            float a[3] = {0, 0, 0}, bsum[3] = {0, 0, 0};
            float w = 0.0f, wb = 0.0f;
            for (int t = 0; t < 4; ++t) {
                if (tap_x[t] < 0 || tap_y[t] < 0 || tap_x[t] >= cpw || tap_y[t] >= cph) continue;
                if (!(tap_w[t] > 0.0f)) continue;
                const auto cc = static_cast<std::uint64_t>(tap_y[t] * cpw + tap_x[t]);
                if (coarse.inside[cc]) {
                    for (int k = 0; k < 3; ++k) a[k] += tap_w[t] * xc[3 * cc + k];
                    w += tap_w[t];
                }
                if (coarse.has_src[cc]) {
                    for (int k = 0; k < 3; ++k) bsum[k] += tap_w[t] * coarse.src[3 * cc + k];
                    wb += tap_w[t];
                }
            }
            if (!(w > 1e-6f)) continue;
            for (int k = 0; k < 3; ++k) {
                const float mean = a[k] / w;
                x[3 * c + k] = fine.has_src[c] && wb > 1e-6f
                                   ? (mean + fine.src[3 * c + k]) - bsum[k] / wb
                                   : mean;
            }
        }
    }
}

// Cells from three values per cell and back.
CellVector to_cells(std::span<const double> v) {
    CellVector out(v.size() / 3, kZeroCell);
    for (std::size_t c = 0; c < out.size(); ++c)
        out[c] = Cell{v[3 * c], v[3 * c + 1], v[3 * c + 2]};
    return out;
}

void from_cells(const CellVector& cells, std::span<double> v) {
    for (std::size_t c = 0; c < cells.size(); ++c)
        for (int k = 0; k < 3; ++k) v[3 * c + k] = cells[c][k];
}

// The vertical half of a sample at y (pixel centres at +0.5): the two rows around it and the
// weight of the lower; inside is false when y is off the picture. A row of samples at one y shares
// it.
struct SampleRow {
    const float* top = nullptr;
    const float* bottom = nullptr;
    float ty = 0.0f;
    bool inside = false;
};

SampleRow sample_row(const RgbaImage& image, float y) {
    const auto h = static_cast<float>(image.height);
    if (!(y >= 0.0f) || !(y < h)) return {};
    const float gy = std::clamp(y - 0.5f, 0.0f, h - 1.0f);
    const auto iy = static_cast<std::uint64_t>(gy);
    const std::uint64_t iy1 = std::min(iy + 1, image.height - 1);
    return {image.row(iy), image.row(iy1), gy - static_cast<float>(iy), true};
}

// The sample at x in the rows of sy: zeros off the picture, else the mix of the four pixels
// around (x - 0.5, y - 0.5), clamped to the edge pixels.
inline RgbaPixel sample_in_row(const RgbaImage& image, const SampleRow& sy, float x) {
    const auto w = static_cast<float>(image.width);
    if (!sy.inside || !(x >= 0.0f) || !(x < w)) return {0.0f, 0.0f, 0.0f, 0.0f};
    const float gx = std::clamp(x - 0.5f, 0.0f, w - 1.0f);
    const auto ix = static_cast<std::uint64_t>(gx);
    const std::uint64_t ix1 = std::min(ix + 1, image.width - 1);
    const float tx = gx - static_cast<float>(ix);
    const float* p00 = sy.top + 4 * ix;
    const float* p10 = sy.top + 4 * ix1;
    const float* p01 = sy.bottom + 4 * ix;
    const float* p11 = sy.bottom + 4 * ix1;
    RgbaPixel out{};
    for (int c = 0; c < 4; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * tx;
        const float bottom = p01[c] + (p11[c] - p01[c]) * tx;
        out[c] = top + (bottom - top) * sy.ty;
    }
    return out;
}

// The smallest rectangle of the coverage values above 0 (NaN does not count) inside `within`
// (clipped to the plane); none when there is none.
std::optional<PixelRect> positive_extent_within(const MaskPlane& mask, const PixelRect& within) {
    if (mask.width == 0 || mask.height == 0 || within.first_col > within.last_col ||
        within.first_row > within.last_row || within.first_col >= mask.width ||
        within.first_row >= mask.height)
        return std::nullopt;
    const std::uint64_t c1 = std::min(within.last_col, mask.width - 1);
    const std::uint64_t r1 = std::min(within.last_row, mask.height - 1);
    std::optional<PixelRect> out;
    for (std::uint64_t y = within.first_row; y <= r1; ++y) {
        const float* row = mask.row(y);
        std::uint64_t first = within.first_col;
        while (first <= c1 && !(row[first] > 0.0f)) ++first;
        if (first > c1) continue;
        std::uint64_t last = c1;
        while (!(row[last] > 0.0f)) --last;
        if (!out) {
            out = PixelRect{first, y, last, y};
            continue;
        }
        out->first_col = std::min(out->first_col, first);
        out->last_col = std::max(out->last_col, last);
        out->last_row = y;
    }
    return out;
}

// Where the hole marks of a box are read: a plane whose first value is the picture's pixel
// (x0, y0) and that holds every pixel of the box; no plane, no marks.
struct HoleMarks {
    const MaskPlane* plane = nullptr;
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
};

// The patch of the box: the problem cut from the picture, solved and cropped back.
std::optional<HealPatch> heal_box(const RgbaImage& image, const std::optional<PixelRect>& box,
                                  const HoleMarks& holes, float dx, float dy, std::int64_t ox,
                                  std::int64_t oy) {
    if (!box) return std::nullopt;
    const std::uint64_t width = box->last_col - box->first_col + 1;
    const std::uint64_t height = box->last_row - box->first_row + 1;
    if (width * height > kHealMaxPixels) return std::nullopt;
    HealProblem p = make_heal_problem(width, height);
    const std::uint64_t pw = width + 2;
    const auto iw = static_cast<std::int64_t>(image.width);
    const auto ih = static_cast<std::int64_t>(image.height);
    for (std::uint64_t j = 0; j < height + 2; ++j) {
        const std::int64_t py = static_cast<std::int64_t>(box->first_row + j) - 1;
        if (py < 0 || py >= ih) continue;
        const auto uy = static_cast<std::uint64_t>(py);
        const float* pixels = image.row(uy);
        const bool inner_row = j >= 1 && j <= height;
        // Shifted so that the picture's column indexes it (only inner columns are read).
        const float* marks =
            holes.plane && inner_row ? holes.plane->row(uy - holes.y0) : nullptr;
        const float sy = ((static_cast<float>(py + oy) + 0.5f) + dy) - static_cast<float>(oy);
        const SampleRow source_row = sample_row(image, sy);
        for (std::uint64_t i = 0; i < pw; ++i) {
            const std::int64_t px = static_cast<std::int64_t>(box->first_col + i) - 1;
            if (px < 0 || px >= iw) continue;
            const std::uint64_t c = j * pw + i;
            const auto ux = static_cast<std::uint64_t>(px);
            p.inside[c] = 1;
            const float* pix = pixels + 4 * ux;
            for (int k = 0; k < 3; ++k) p.dst[3 * c + k] = pix[k];
            const bool inner = inner_row && i >= 1 && i <= width;
            if (inner && marks && marks[ux - holes.x0] > 0.5f) p.hole[c] = 1;
            const float sx = ((static_cast<float>(px + ox) + 0.5f) + dx) - static_cast<float>(ox);
            const RgbaPixel s = sample_in_row(image, source_row, sx);
            // A source colour that is not finite guides nothing: the cell takes the membrane.
            if (s[3] > 0.0f && std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2])) {
                for (int k = 0; k < 3; ++k) p.src[3 * c + k] = s[k];
                p.has_src[c] = 1;
            }
        }
    }
    const std::vector<float> x = solve_heal(p);
    HealPatch out;
    out.x0 = box->first_col;
    out.y0 = box->first_row;
    out.width = width;
    out.height = height;
    out.rgb.resize(3 * width * height);
    for (std::uint64_t j = 0; j < height; ++j)
        for (std::uint64_t i = 0; i < width; ++i)
            for (int k = 0; k < 3; ++k) {
                const float v = x[3 * ((j + 1) * pw + i + 1) + k];
                out.rgb[3 * (j * width + i) + k] = std::clamp(v, 0.0f, 1.0f);
            }
    return out;
}

}  // namespace
}  // namespace heal_solver

HealProblem make_heal_problem(std::uint64_t width, std::uint64_t height) {
    HealProblem p;
    p.width = width;
    p.height = height;
    const std::uint64_t cells = (width + 2) * (height + 2);
    p.hole.assign(cells, 0);
    p.inside.assign(cells, 0);
    p.has_src.assign(cells, 0);
    p.dst.assign(3 * cells, 0.0f);
    p.src.assign(3 * cells, 0.0f);
    return p;
}

RgbaPixel sample_rgba_inside(const RgbaImage& image, float x, float y) {
    using namespace heal_solver;
    return sample_in_row(image, sample_row(image, y), x);
}

std::uint64_t heal_patch_bytes(std::uint64_t w, std::uint64_t h) {
    using namespace heal_solver;
    // Problem (27), the solution and its guess (2 x 12), level (5), the hole cell list, the
    // interior marks and the runs (8 + 1 + 8) and the solver's four vectors of three doubles
    // (4 x 24) per cell, plus a third for the coarser grids (their problems, levels and cycle
    // buffers).
    constexpr std::uint64_t kPerCell = 27 + 2 * 12 + 5 + 8 + 1 + 8 + 4 * 24;
    const std::uint64_t cells = sat_mul(sat_add(w, 2), sat_add(h, 2));
    return sat_add(sat_mul(cells, kPerCell), sat_mul(cells, kPerCell) / 3);
}

namespace heal_solver {
namespace {
// The marks of a mask the size of the picture; none for a mask of another size.
HoleMarks picture_marks(const RgbaImage& image, const MaskPlane& heal_mask) {
    const bool fits = heal_mask.width == image.width && heal_mask.height == image.height;
    return {fits ? &heal_mask : nullptr, 0, 0};
}
}  // namespace
}  // namespace heal_solver

std::optional<HealPatch> build_heal_patch(const RgbaImage& image, const MaskPlane& coverage,
                                          const MaskPlane& heal_mask, float dx, float dy,
                                          std::int64_t ox, std::int64_t oy) {
    using namespace heal_solver;
    return heal_box(image, positive_extent(coverage), picture_marks(image, heal_mask), dx, dy, ox,
                    oy);
}

std::optional<HealPatch> build_heal_patch(const RgbaImage& image, const MaskPlane& coverage,
                                          const MaskPlane& heal_mask, float dx, float dy,
                                          std::int64_t ox, std::int64_t oy,
                                          const PixelRect& coverage_within) {
    using namespace heal_solver;
    return heal_box(image, positive_extent_within(coverage, coverage_within),
                    picture_marks(image, heal_mask), dx, dy, ox, oy);
}

std::optional<HealPatch> build_heal_patch_in_box(const RgbaImage& image, const PixelRect& box,
                                                 const MaskPlane& box_mask, float dx, float dy,
                                                 std::int64_t ox, std::int64_t oy) {
    using namespace heal_solver;
    if (box.first_col > box.last_col || box.first_row > box.last_row ||
        box.last_col >= image.width || box.last_row >= image.height)
        return std::nullopt;
    const bool fits = box_mask.width == box.last_col - box.first_col + 1 &&
                      box_mask.height == box.last_row - box.first_row + 1;
    return heal_box(image, box, {fits ? &box_mask : nullptr, box.first_col, box.first_row}, dx, dy,
                    ox, oy);
}

std::vector<float> solve_heal(const HealProblem& problem) {
    return solve_heal(problem, vmath::best_lane_set());
}

std::vector<float> solve_heal(const HealProblem& problem, vmath::LaneSet lanes) {
    using namespace heal_solver;
    // The chain of ever coarser problems down to the first whose larger side is at most 16; the
    // first one of at most 48 is solved directly and each finer one starts from the coarser one.
    std::vector<HealProblem> chain;
    const auto side = [](const HealProblem& p) { return std::max(p.width, p.height); };
    const HealProblem* current = &problem;
    while (side(*current) > kCoarsestSide) {
        chain.push_back(downsample_heal_problem(*current));
        current = &chain.back();
    }
    const auto at = [&](std::size_t i) -> const HealProblem& {
        return i == 0 ? problem : chain[i - 1];
    };
    const std::size_t count = chain.size() + 1;
    std::size_t direct = 0;
    while (side(at(direct)) > kHealDirectMaxSide) ++direct;
    std::vector<float> x = start_values(at(direct));
    direct_solve(at(direct), x);
    if (direct == 0) return x;
    std::vector<HealLevel> levels;
    levels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) levels.push_back(heal_level(at(i)));
    CellArena arena(SolveVectors::kVectors * padded_cells(problem) +
                    CycleWork::cells_needed(levels));
    CycleWork work(levels, arena);
    SolveVectors vectors(padded_cells(problem), arena);
    const bool avx2 = lanes == vmath::LaneSet::Avx2 && vmath::lane_set_available(lanes);
    for (std::size_t i = direct; i-- > 0;) {
        std::vector<float> fine = start_values(at(i));
        upsample_guess(at(i), at(i + 1), x, fine);
        if (avx2)
            pyramid_solve_avx2(at(i), levels, i, work, vectors, fine);
        else
            pyramid_solve_portable(at(i), levels, i, work, vectors, fine);
        x = std::move(fine);
    }
    return x;
}

HealProblem downsample_heal_problem(const HealProblem& fine) {
    const std::uint64_t cw = fine.width - fine.width / 2, ch = fine.height - fine.height / 2;
    HealProblem c = make_heal_problem(cw, ch);
    const auto fpw = static_cast<std::int64_t>(fine.width + 2);
    const auto fph = static_cast<std::int64_t>(fine.height + 2);
    for (std::uint64_t Y = 0; Y < ch + 2; ++Y) {
        for (std::uint64_t X = 0; X < cw + 2; ++X) {
            const std::uint64_t cc = Y * (cw + 2) + X;
            float dst[3] = {0, 0, 0}, src[3] = {0, 0, 0};
            int inside = 0, with_src = 0;
            bool hole = false;
            for (std::int64_t fy = 2 * static_cast<std::int64_t>(Y) - 1;
                 fy <= 2 * static_cast<std::int64_t>(Y); ++fy) {
                for (std::int64_t fx = 2 * static_cast<std::int64_t>(X) - 1;
                     fx <= 2 * static_cast<std::int64_t>(X); ++fx) {
                    if (fx < 0 || fy < 0 || fx >= fpw || fy >= fph) continue;
                    const auto f = static_cast<std::uint64_t>(fy * fpw + fx);
                    if (!fine.inside[f]) continue;
                    ++inside;
                    hole = hole || fine.hole[f];
                    for (int k = 0; k < 3; ++k) dst[k] += fine.dst[3 * f + k];
                    if (fine.has_src[f]) {
                        ++with_src;
                        for (int k = 0; k < 3; ++k) src[k] += fine.src[3 * f + k];
                    }
                }
            }
            if (inside == 0) continue;
            c.inside[cc] = 1;
            c.hole[cc] = hole && X >= 1 && X <= cw && Y >= 1 && Y <= ch ? 1 : 0;
            for (int k = 0; k < 3; ++k) c.dst[3 * cc + k] = dst[k] / static_cast<float>(inside);
            if (with_src > 0) {
                c.has_src[cc] = 1;
                for (int k = 0; k < 3; ++k)
                    c.src[3 * cc + k] = src[k] / static_cast<float>(with_src);
            }
        }
    }
    return c;
}

HealLevel heal_level(const HealProblem& p) {
    using namespace heal_solver;
    HealLevel level;
    level.hole = p.hole;
    level.width = p.width;
    level.height = p.height;
    level.diag.assign(p.hole.size(), 0.0f);
    const auto steps = neighbour_steps(p.width);
    for (std::uint64_t c = 0; c < p.hole.size(); ++c) {
        if (!p.hole[c]) continue;
        int n = 0;
        for (const std::ptrdiff_t step : steps)
            n += p.inside[static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) + step)];
        level.diag[c] = static_cast<float>(n);
    }
    return level;
}

void heal_sweep_forward(const HealLevel& level, std::span<double> x, std::span<const double> b,
                        int sweeps) {
    using namespace heal_solver;
    CellVector xc = to_cells(x);
    sweep<CellHalves, true>(level, hole_cells(level), xc, to_cells(b), sweeps);
    from_cells(xc, x);
}

void heal_sweep_backward(const HealLevel& level, std::span<double> x, std::span<const double> b,
                         int sweeps) {
    using namespace heal_solver;
    CellVector xc = to_cells(x);
    sweep<CellHalves, false>(level, hole_cells(level), xc, to_cells(b), sweeps);
    from_cells(xc, x);
}

std::vector<double> heal_residual(const HealLevel& level, std::span<const double> x,
                                  std::span<const double> b) {
    using namespace heal_solver;
    CellVector r(x.size() / 3, kZeroCell);
    residual_into<CellHalves>(level, hole_cells(level), to_cells(x), to_cells(b), r);
    std::vector<double> out(x.size(), 0.0);
    from_cells(r, out);
    return out;
}

void heal_vcycle(std::span<const HealLevel> levels, std::size_t k, std::span<double> x,
                 std::span<const double> b) {
    using namespace heal_solver;
    CellArena arena(CycleWork::cells_needed(levels));
    CycleWork work(levels, arena);
    CellVector xc = to_cells(x);
    vcycle<CellHalves>(levels, work, k, xc, to_cells(b));
    from_cells(xc, x);
}

}  // namespace tervix::engine
