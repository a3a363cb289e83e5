// Capture sharpening and crop band rows on decoded photographs: the banded form in lagging and
// overlapping requests gives the whole-image form's floats, and the crop role's rows and the
// stored-picture rows give the crop and rotate node's floats, for quarter turns, flips, crops and
// a straightening rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "banded_fixtures.h"
#include "base/fs.h"
#include "engine/band_eval.h"
#include "engine/band_plan.h"
#include "engine/band_source_rows.h"
#include "engine/capture_sharpen.h"
#include "engine/dispatch.h"
#include "engine/estimate.h"
#include "engine/memory.h"
#include "executor_fixtures.h"
#include "io/decode.h"

namespace tervix::engine::test {
namespace {

// Paths are relative to TERVIX_TESTDATA_DIR. The sharpening test runs over both pictures; the crop
// test takes only the first and puts it through twelve parameter sets.
const char* const kPhotos[] = {
    "photos/flower_small.q85_444_non_interleaved.jpg",
    "photos/flower_small.q85_420_non_interleaved.jpg",
};

// Failure is thrown, because gtest's ASSERT macros need a function that returns void; gtest
// reports the exception as a failure of the calling test. The picture is moved out of the local
// result, so the pixels are not copied on return.
RgbaImage decode_photo(const char* name) {
    const auto bytes = base::read_file(std::filesystem::path(TERVIX_TESTDATA_DIR) / name);
    if (!bytes) throw std::runtime_error(std::string("cannot read ") + name);
    auto decoded = io::decode_from_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true, 1);
    if (!decoded) throw std::runtime_error(std::string("cannot decode ") + name);
    return std::move(*decoded);
}

// Compares bits, so even 0.0 against -0.0 counts as a difference. `values` counts floats: callers
// multiply rows by width by 4. The test for zero comes first because an empty buffer may hand
// memcmp a null pointer.
bool same_rows(const float* a, const float* b, std::uint64_t values) {
    return values == 0 || std::memcmp(a, b, values * sizeof(float)) == 0;
}

class OnPhotos : public ::testing::Test {
protected:
    ScopedTestBudget budget_{1ull << 30};
};

TEST_F(OnPhotos, BandedCaptureSharpeningEqualsTheWholeImage) {
    for (const char* name : kPhotos) {
        const RgbaImage photo = decode_photo(name);
        ASSERT_GT(photo.height, 200u) << name;
        RgbaImage whole = photo.clone();
        capture_sharpen_image(whole, 0.6f, kCaptureSharpenSigma);
        // Without this check the comparisons below would also pass if both forms left the photo
        // untouched.
        ASSERT_FALSE(same_rows(whole.data.data(), photo.data.data(), photo.data.size())) << name;

        // Hands out copies of the unsharpened rows a to b, b excluded, so the banded form has to
        // do all the sharpening itself. An empty range skips the memcpy, as `a` may then lie one
        // past the last row. The photo is captured by reference and must outlive the calls.
        const SharpenRowSource rows = [&photo](std::uint64_t a, std::uint64_t b) {
            RgbaImage out = RgbaImage::create(photo.width, b - a);
            if (b > a)
                std::memcpy(out.row(0), photo.row(a), (b - a) * photo.width * 4 * sizeof(float));
            return std::expected<RgbaImage, EngineError>(std::move(out));
        };
        // Amount and sigma must match the whole-image call above, or the floats cannot agree.
        auto state = capture_sharpen_gate_banded(0.6f, kCaptureSharpenSigma, photo.width,
                                                 photo.height, rows);
        ASSERT_TRUE(state) << name;
        const std::uint64_t h = photo.height;
        // Streaming requests, a lagging one served from the window, one behind it that
        // restarts, and the tail.
        const std::pair<std::uint64_t, std::uint64_t> requests[] = {
            {0, 100}, {100, 190}, {60, 130}, {190, h / 2}, {20, 40}, {h / 2, h}, {h - 3, h}};
        // One state is carried through all requests, so their order is part of the test. Row 0 of
        // each answer is picture row `a`: the request {60, 130} is 70 rows compared from row 60 of
        // `whole`.
        for (const auto& [a, b] : requests) {
            auto out = capture_sharpen_banded(*state, a, b, rows);
            ASSERT_TRUE(out) << name;
            EXPECT_TRUE(same_rows(out->data.data(), whole.row(a), (b - a) * photo.width * 4))
                << name << " rows " << a << " to " << b;
        }
    }
}

TEST_F(OnPhotos, CropBandRowsEqualTheNode) {
    const SharedImage photo = std::make_shared<const RgbaImage>(decode_photo(kPhotos[0]));
    const std::uint64_t w = photo->width;
    const std::uint64_t h = photo->height;
    std::vector<graph::ParamMap> cases;
    // Three sets for each quarter turn: a mirror, an off-centre crop that needs no resampling
    // angle, and a 3 degree rotation with a flip and a narrower crop.
    for (int turn = 0; turn < 4; ++turn) {
        cases.push_back(params_of({{"turn", turn}, {"flip_h", 1}}));
        cases.push_back(params_of(
            {{"turn", turn}, {"crop_x", 0.2}, {"crop_y", 0.1}, {"crop_w", 0.6}, {"crop_h", 0.7}}));
        cases.push_back(params_of({{"turn", turn}, {"angle", 3}, {"flip_v", 1}, {"crop_w", 0.9}}));
    }
    for (const graph::ParamMap& params : cases) {
        const graph::Node node = node_of("tervix.crop_rotate", "crop", params);
        auto result = dispatch_op(node, {{"in", NodeValue{std::in_place_index<0>, photo}}});
        ASSERT_TRUE(result);
        const SharedImage out = *as_image(*result);
        // The size worked out from the parameters alone has to agree with the rendered one. `w`
        // and `h` are the sides before any quarter turn.
        EXPECT_EQ(crop_rotate_size(params, w, h), (Size2{out->width, out->height}));

        const CropMap crop = crop_map_of(params, w, h);
        const BandPixels whole = band_pixels_of(*photo, 0);
        // Bands of 64 rows, the last cut short by the min: a height of 150 would give 0 to 64, 64
        // to 128 and 128 to 150.
        for (std::uint64_t first = 0; first < out->height; first += 64) {
            const std::uint64_t end = std::min(first + 64, out->height);
            const auto band = crop_band(crop, first, end, whole);
            ASSERT_TRUE(band);
            EXPECT_TRUE(
                same_rows(band->data.data(), out->row(first), (end - first) * out->width * 4))
                << "crop rows from " << first;
            // Takes a first row and a count, where crop_band takes a first row and an end; mixing
            // them up would ask for too many rows in each band after the first.
            const auto stored = band_source_rows(band_source_view(crop), first, end - first, whole);
            ASSERT_TRUE(stored);
            EXPECT_TRUE(
                same_rows(stored->data.data(), out->row(first), (end - first) * out->width * 4))
                << "stored rows from " << first;
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
