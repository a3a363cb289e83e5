// The geometry a maker reader places its frame with: the tables' row, else the file's own frame.
#include "rawdec/stated_frame.h"

#include <cmath>

#include "rawdec/orf.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagDefaultCropOrigin = 50719;
constexpr std::uint16_t kTagDefaultCropSize = 50720;

// Saturates instead of wrapping, so an oversized dimension can't pass for a small one in the table
// lookup: 4294967297 becomes 4294967295, not 1.
std::uint32_t capped_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

std::optional<std::array<std::uint64_t, 2>> two_whole_values(const TiffView& view, const Ifd& ifd,
                                                             std::uint16_t tag) {
    const TiffEntry* e = ifd.find(tag);
    if (e == nullptr) return std::nullopt;
    const auto v = e->values_f64(view);
    if (!v || v->size() != 2) return std::nullopt;
    std::array<std::uint64_t, 2> out{};
    for (std::size_t i = 0; i < 2; ++i) {
        const double x = (*v)[i];
        // The first test is negated so that NaN, which a rational of 0/0 gives, is refused as
        // well. Values such as 6000.5 or -1 also fail, and what passes converts exactly.
        if (!(x >= 0.0) || x > UINT32_MAX || std::floor(x) != x) return std::nullopt;
        out[i] = static_cast<std::uint64_t>(x);
    }
    return out;
}

}  // namespace

std::expected<ChosenGeometry, RawdecError> geometry_or_stated(
    std::span<const CameraGeometry> table, std::string_view make, std::string_view model,
    std::uint64_t width, std::uint64_t height, const StatedFrame& stated) {
    const auto refuse = [] {
        return std::unexpected(RawdecError::not_here("a camera and frame size without geometry"));
    };
    ChosenGeometry out;
    if (auto row = find_geometry_in(table, make, model, capped_u32(width), capped_u32(height))) {
        out.geometry = *row;
        if (!out.geometry.cfa) {
            if (!stated.cfa) return refuse();
            // The row's area still comes from the table here, so only the pattern is marked as the
            // file's.
            out.geometry.cfa = shift_cfa_pattern(stated.cfa, row->top, row->left, {});
            out.cfa_from_file = true;
        }
        return out;
    }
    // Both dimensions must fit 32 bits before the fields below are filled, so capped_u32 changes
    // none of them.
    if (!stated.cfa || width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) {
        return refuse();
    }
    StatedFrame::Crop crop{0, 0, width, height};
    if (const auto& c = stated.crop) {
        // The origin is tested before it is subtracted, because unsigned subtraction would wrap:
        // with width 6000 and left 6001 the difference is huge and would admit almost any crop
        // width.
        const bool inside = c->width > 0 && c->height > 0 && c->left <= width && c->top <= height &&
                            c->width <= width - c->left && c->height <= height - c->top;
        // A crop that fails is dropped without refusing the file, and the whole frame then still
        // counts as the file's area.
        if (inside) crop = *c;
    }
    CameraGeometry& g = out.geometry;
    g.make = make;
    g.model = model;
    g.raw_width = capped_u32(width);
    g.raw_height = capped_u32(height);
    g.top = capped_u32(crop.top);
    g.left = capped_u32(crop.left);
    g.active_width = capped_u32(crop.width);
    g.active_height = capped_u32(crop.height);
    g.cfa = shift_cfa_pattern(stated.cfa, crop.top, crop.left, {});
    out.area_from_file = true;
    out.cfa_from_file = true;
    return out;
}

void note_stated_sources(RawFrame& frame, const ChosenGeometry& chosen) {
    if (chosen.area_from_file) frame.sources.area = ValueSource::File;
    if (chosen.cfa_from_file) frame.sources.cfa = ValueSource::File;
}

std::optional<StatedFrame::Crop> tiff_default_crop(const TiffView& view, const Ifd& ifd) {
    const auto origin = two_whole_values(view, ifd, kTagDefaultCropOrigin);
    const auto size = two_whole_values(view, ifd, kTagDefaultCropSize);
    if (!origin || !size) return std::nullopt;
    // The tags give x before y while Crop starts with top, hence the swapped indexes: origin (12,
    // 8) with size (6000, 4000) becomes top 8, left 12, width 6000, height 4000.
    return StatedFrame::Crop{(*origin)[1], (*origin)[0], (*size)[0], (*size)[1]};
}

}  // namespace tervix::rawdec
