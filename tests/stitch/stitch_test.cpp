// The driver on real overlapping frames with known cameras, its progress, cancel points, failure
// codes and memory refusals.
#include "stitch/stitch.h"

#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <numbers>
#include <string>

#include "io/image_decode.h"
#include "pano_frames.h"
#include "stitch/features.h"

namespace tervix::stitch {
namespace {

using testing::FrameView;

constexpr double kFrameFocal = 1500;  // 800 x 1000 frames cut from the photograph at long side 2016

struct Report {
    float fraction;
    std::string message;
    bool operator==(const Report&) const = default;
};

struct Recorder {
    std::vector<Report> reports;
    StitchProgress progress() {
        return [this](float f, std::string_view m) { reports.push_back({f, std::string(m)}); };
    }
};

const testing::PinholeSource& small_source() {
    static const testing::PinholeSource source = testing::load_source(2016);
    return source;
}

const std::vector<FrameView>& row_of_three() {
    static const std::vector<FrameView> views = {
        {-10, 1.5, -1.5, 0.85}, {0, 0, 0, 1.0}, {10, -1.5, 1.5, 1.2}};
    return views;
}

std::vector<engine::RgbaImage> render_views(const std::vector<FrameView>& views) {
    std::vector<engine::RgbaImage> frames;
    for (const FrameView& v : views)
        frames.push_back(testing::render_frame(small_source(), 800, 1000, kFrameFocal, v));
    return frames;
}

std::vector<const engine::RgbaImage*> pointers(const std::vector<engine::RgbaImage>& frames) {
    std::vector<const engine::RgbaImage*> out;
    for (const auto& f : frames) out.push_back(&f);
    return out;
}

engine::RgbaImage other_photograph() {
    auto decoded = io::decode_image_default(testing::other_photo_path());
    EXPECT_TRUE(decoded);
    return std::move(*decoded);
}

// Every relative rotation of the solved cameras against the truth, in degrees.
double worst_relative_error(const SolvedPanorama& solved, const std::vector<FrameView>& views) {
    double worst = 0;
    for (std::size_t a = 0; a < solved.cameras.size(); ++a)
        for (std::size_t b = a + 1; b < solved.cameras.size(); ++b) {
            const Mat3 got =
                mul3(solved.cameras[b].rotation, transpose3(solved.cameras[a].rotation));
            const Mat3 ta = testing::view_rotation(views[solved.frames_used[a]]);
            const Mat3 tb = testing::view_rotation(views[solved.frames_used[b]]);
            worst = std::max(worst, testing::rotation_angle_deg(got, mul3(tb, transpose3(ta))));
        }
    return worst;
}

TEST(StitchPanorama, TooFewFramesCallsNothing) {
    const engine::RgbaImage frame = engine::RgbaImage::create(8, 8);
    const engine::RgbaImage* one[] = {&frame};
    int calls = 0;
    const StitchProgress progress = [&](float, std::string_view) { ++calls; };
    const CancelCheck cancel = [&] { return ++calls > 100; };
    EXPECT_EQ(stitch_panorama({}, {}, progress, cancel).error(), StitchFailure::TooFewFrames);
    EXPECT_EQ(stitch_panorama(one, {}, progress, cancel).error(), StitchFailure::TooFewFrames);
    EXPECT_EQ(calls, 0);
}

TEST(StitchPanorama, FramesThatDoNotOverlapReportThreeStepsThenNoLinkedFrames) {
    const engine::RgbaImage a = testing::render_frame(small_source(), 400, 500, 750, {});
    const engine::RgbaImage b = other_photograph();
    const engine::RgbaImage* frames[] = {&a, &b};
    Recorder rec;
    const auto out = stitch_panorama(frames, {}, rec.progress(), [] { return false; });
    EXPECT_EQ(out.error(), StitchFailure::NoLinkedFrames);
    EXPECT_EQ(rec.reports, (std::vector<Report>{{0.0f, "Finding features in frame 1 of 2"},
                                                {0.15f, "Finding features in frame 2 of 2"},
                                                {0.3f, "Matching frames 1 and 2"}}));
}

TEST(StitchPanorama, CancelOnTheSecondPollStopsBeforeTheSecondFrame) {
    const auto frames = render_views(row_of_three());
    const auto ptrs = pointers(frames);
    int polls = 0;
    Recorder rec;
    const auto out = stitch_panorama(ptrs, {}, rec.progress(), [&] { return ++polls == 2; });
    EXPECT_EQ(out.error(), StitchFailure::Canceled);
    EXPECT_EQ(rec.reports.size(), 1u);
}

TEST(StitchPanorama, RowOfThreeSolvesTheTrueCamerasAndLeavesTheStrangerOut) {
    auto frames = render_views(row_of_three());
    frames.push_back(other_photograph());
    const auto ptrs = pointers(frames);
    Recorder rec;
    const auto solved = solve_panorama(ptrs, {}, rec.progress(), {});
    ASSERT_TRUE(solved) << static_cast<int>(solved.error());
    EXPECT_EQ(solved->frames_used, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_LT(worst_relative_error(*solved, row_of_three()), 0.1);
    for (const PanoCamera& c : solved->cameras)
        EXPECT_NEAR(c.focal, kFrameFocal, 0.01 * kFrameFocal);
    EXPECT_LE(solved->rms_error, 1.0);
    EXPECT_EQ(rec.reports.back(), (Report{0.78f, "Solving 3 cameras"}));
    EXPECT_EQ(solved->surface, Surface::Cylindrical);

    // Without a canvas edge allowed the composite draws nothing: the whole stitch ends there,
    // after the same progress.
    Recorder whole;
    const auto stitched = stitch_panorama(ptrs, {}, whole.progress(), {});
    EXPECT_EQ(stitched.error(), StitchFailure::NothingComposited);
    EXPECT_EQ(whole.reports, rec.reports);

    // With one, the panorama of the three linked frames, the composite's progress mapped into
    // the last 22 % and "Done" at the end.
    StitchOptions options;
    options.max_long_side = 1200;
    options.bands = 3;
    options.gain_compensation = true;
    Recorder drawn;
    const auto pano = stitch_panorama(ptrs, options, drawn.progress(), {});
    ASSERT_TRUE(pano) << static_cast<int>(pano.error());
    EXPECT_EQ(pano->frames_used, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_NEAR(static_cast<double>(std::max(pano->image.width, pano->image.height)), 1200, 1);
    EXPECT_EQ(pano->surface, Surface::Cylindrical);
    EXPECT_EQ(drawn.reports.back(), (Report{1.0f, "Done"}));
    const auto warp = std::find_if(drawn.reports.begin(), drawn.reports.end(), [](const Report& r) {
        return r.message == "Warping frame 1 of 3";
    });
    ASSERT_NE(warp, drawn.reports.end());
    EXPECT_FLOAT_EQ(warp->fraction, 0.78f);
    EXPECT_EQ(std::prev(drawn.reports.end(), 2)->message, "Assembling the panorama");
    std::uint64_t covered = 0;
    for (std::uint64_t i = 0; i < pano->image.width * pano->image.height; ++i)
        covered += pano->image.data[i * 4 + 3] == 1.0f;
    EXPECT_GT(covered, pano->image.width * pano->image.height / 2);
}

TEST(StitchPanorama, OneThreadAndEightGiveTheSameCameras) {
    const auto frames = render_views(row_of_three());
    const auto ptrs = pointers(frames);
    const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, 8);
    std::optional<std::expected<SolvedPanorama, StitchFailure>> one;
    std::optional<std::expected<SolvedPanorama, StitchFailure>> eight;
    tbb::task_arena(1).execute([&] { one = solve_panorama(ptrs, {}, {}, {}); });
    tbb::task_arena(8).execute([&] { eight = solve_panorama(ptrs, {}, {}, {}); });
    ASSERT_TRUE(*one && *eight);
    EXPECT_EQ((*one)->frames_used, (*eight)->frames_used);
    EXPECT_EQ((*one)->cameras, (*eight)->cameras);
    EXPECT_EQ((*one)->rms_error, (*eight)->rms_error);
    ASSERT_EQ((*one)->edges.size(), (*eight)->edges.size());
    for (std::size_t i = 0; i < (*one)->edges.size(); ++i) {
        EXPECT_EQ((*one)->edges[i].homography, (*eight)->edges[i].homography);
        EXPECT_EQ((*one)->edges[i].inliers.size(), (*eight)->edges[i].inliers.size());
    }
}

TEST(StitchPanorama, OnlyTheLinkedPairIsKept) {
    // Frames 1 and 3 overlap; frame 2 is another photograph.
    const engine::RgbaImage a =
        testing::render_frame(small_source(), 800, 1000, kFrameFocal, {-5, 0, 0, 1});
    const engine::RgbaImage b = other_photograph();
    const engine::RgbaImage c =
        testing::render_frame(small_source(), 800, 1000, kFrameFocal, {5, 0, 0, 1});
    const engine::RgbaImage* frames[] = {&a, &b, &c};
    Recorder rec;
    StitchOptions options;
    options.straighten = true;
    const auto solved = solve_panorama(frames, options, rec.progress(), {});
    ASSERT_TRUE(solved);
    EXPECT_EQ(solved->frames_used, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(rec.reports.back().message, "Solving 2 cameras");
    // Straightened: both right axes level (the views differ by yaw alone).
    for (const PanoCamera& cam : solved->cameras) EXPECT_NEAR(cam.rotation[1], 0.0, 2e-3);
}

TEST(StitchPanorama, LensProfilesAndTheSharedRadialTerm) {
    // The row of three seen through a lens with barrel distortion.
    constexpr double kLens = 0.05;
    std::vector<FrameView> views = row_of_three();
    for (FrameView& v : views) v.radial_k = kLens;
    const auto frames = render_views(views);
    const auto ptrs = pointers(frames);
    const auto uncorrected = solve_panorama(ptrs, {}, {}, {});
    ASSERT_TRUE(uncorrected);
    EXPECT_GT(uncorrected->rms_error, 1.0);

    StitchOptions profiled;
    profiled.lens_profiles.assign(3, RadialDistortion{kLens});
    profiled.estimate_distortion = true;  // not run: the frames have applicable profiles
    const auto corrected = solve_panorama(ptrs, profiled, {}, {});
    ASSERT_TRUE(corrected);
    EXPECT_FALSE(corrected->estimated_distortion);
    EXPECT_LE(corrected->rms_error, 1.0);
    EXPECT_LT(worst_relative_error(*corrected, views), 0.1);
    for (const PanoCamera& c : corrected->cameras)
        EXPECT_NEAR(c.focal, kFrameFocal, 0.01 * kFrameFocal);

    StitchOptions estimated;
    estimated.estimate_distortion = true;
    const auto fitted = solve_panorama(ptrs, estimated, {}, {});
    ASSERT_TRUE(fitted);
    ASSERT_TRUE(fitted->estimated_distortion);
    // The matches were verified by homographies on the distorted frames, so they hold the
    // middle of the overlaps mostly, where the coefficient trades against the focal length: the
    // estimate has the lens's sign and clearly lowers the error, without reaching the true value.
    EXPECT_GT(*fitted->estimated_distortion, 0.0);
    EXPECT_LT(*fitted->estimated_distortion, 2 * kLens);
    EXPECT_LT(fitted->rms_error, 0.95 * uncorrected->rms_error);
}

TEST(StitchPanorama, OversizedFramesAreWorkedAtTheWorkingSize) {
    // 4000 x 3000 frames are reduced to 2048 x 1536 working planes; the solved focal is in plane
    // pixels (warp records scale it back to the frame's own).
    const testing::PinholeSource full = testing::load_source(0);
    constexpr double kFocal = 4500;
    const std::vector<FrameView> views = {{-1.5, 0, 0, 1}, {1.5, 0.5, 0, 1}};
    std::vector<engine::RgbaImage> frames;
    for (const FrameView& v : views)
        frames.push_back(testing::render_frame(full, 4000, 3000, kFocal, v));
    const auto ptrs = pointers(frames);
    const auto solved = solve_panorama(ptrs, {}, {}, {});
    ASSERT_TRUE(solved);
    EXPECT_EQ(solved->plane_sizes, (std::vector<FrameSize>{{2048, 1536}, {2048, 1536}}));
    EXPECT_LT(worst_relative_error(*solved, views), 0.1);
    const auto records = warp_records_for_cameras(solved->frames_used, solved->cameras, 2, {}, {},
                                                  ptrs, solved->plane_sizes);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].frame, &frames[0]);
    EXPECT_NEAR(records[0].focal, kFocal, 0.01 * kFocal);
    EXPECT_NEAR(solved->cameras[0].focal, kFocal * 2048 / 4000, 0.01 * kFocal * 2048 / 4000);
}

TEST(DetectFeatures, FeaturesWithTwoOrientationsOnARealFrame) {
    // The limit keeps the strongest, strongest first; fewer than the limit come back whole.
    const engine::RgbaImage frame =
        testing::render_frame(small_source(), 800, 1000, kFrameFocal, {});
    const GrayPlane plane = to_gray_plane(frame);
    const auto kps = detect_features(plane, 1500);
    ASSERT_GT(kps.size(), 200u);
    ASSERT_LT(kps.size(), 1500u);  // fewer than the limit: all of them
    const auto top = detect_features(plane, 200);
    ASSERT_EQ(top.size(), 200u);
    for (std::size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i].x, kps[i].x);
        EXPECT_EQ(top[i].orientation, kps[i].orientation);
        EXPECT_EQ(top[i].descriptor, kps[i].descriptor);
    }
    // Some features answer with two orientations: keypoints alike but for the orientation.
    std::size_t twins = 0;
    for (std::size_t i = 0; i + 1 < kps.size(); ++i) {
        EXPECT_GE(kps[i].response, kps[i + 1].response);
        const Keypoint& a = kps[i];
        const Keypoint& b = kps[i + 1];
        if (a.x == b.x && a.y == b.y && a.scale == b.scale && a.response == b.response &&
            a.orientation != b.orientation) {
            ++twins;
            EXPECT_NE(a.descriptor, b.descriptor);
        }
    }
    EXPECT_GT(twins, 0u);
    for (const Keypoint& k : kps) {
        EXPECT_GE(k.orientation, -std::numbers::pi_v<float> / 36);
        EXPECT_LT(k.orientation, 2 * std::numbers::pi_v<float>);
    }
}

TEST(StitchPanorama, MemoryRefusalsLeaveAsTheEngineError) {
    // A small first frame and two larger ones: the budgets refuse the first frame's working
    // memory, or grant it and refuse the second's.
    std::vector<engine::RgbaImage> frames;
    frames.push_back(testing::render_frame(small_source(), 400, 500, kFrameFocal / 2, {}));
    for (const FrameView& v : {FrameView{-5, 0, 0, 1}, FrameView{5, 0, 0, 1}})
        frames.push_back(testing::render_frame(small_source(), 800, 1000, kFrameFocal, v));
    const auto ptrs = pointers(frames);
    struct Case {
        std::uint64_t budget;
        std::size_t reports;  // progress reports before the refusal
    };
    for (const Case c : {Case{1ull << 20, 1}, Case{40ull << 20, 2}}) {
        const auto budget = engine::MemoryBudget::create(c.budget);
        Recorder rec;
        {
            const engine::MemoryBudgetOverride guard(budget);
            try {
                (void)stitch_panorama(ptrs, {}, rec.progress(), {});
                ADD_FAILURE() << "no refusal with " << c.budget;
            } catch (const engine::MemoryError& e) {
                EXPECT_EQ(e.kind, engine::MemoryError::Kind::NotEnough);
                EXPECT_EQ(e.label, "panorama working plane");
            }
        }
        EXPECT_EQ(rec.reports.size(), c.reports) << c.budget;
        EXPECT_EQ(budget->allocated_bytes(), 0u) << c.budget;
        EXPECT_EQ(budget->reserved_bytes(), 0u) << c.budget;
        EXPECT_EQ(engine::memory_scope_depth(), 0u);
    }
}

TEST(LinkedComponents, Table) {
    using Links = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    using Sets = std::vector<std::vector<std::uint64_t>>;
    EXPECT_EQ(linked_components(3, Links{{0, 2}}), (Sets{{0, 2}}));
    EXPECT_EQ(linked_components(4, Links{{0, 1}, {2, 3}}), (Sets{{0, 1}, {2, 3}}));
    EXPECT_EQ(linked_components(5, Links{{3, 4}, {0, 1}, {1, 3}}), (Sets{{0, 1, 3, 4}}));
    EXPECT_EQ(linked_components(6, Links{{4, 5}, {0, 1}, {1, 2}}), (Sets{{0, 1, 2}, {4, 5}}));
    EXPECT_TRUE(linked_components(3, Links{}).empty());
}

TEST(SurfaceText, RecipeNames) {
    const std::pair<std::string_view, Surface> cases[] = {
        {"planar", Surface::Planar},       {"cylindrical", Surface::Cylindrical},
        {"spherical", Surface::Spherical}, {"auto", Surface::Auto},
        {"Planar", Surface::Auto},         {"", Surface::Auto}};
    for (const auto& [text, surface] : cases) EXPECT_EQ(surface_from_text(text), surface) << text;
}

TEST(ChooseSurface, PitchSpread) {
    const auto pitched = [](std::vector<double> pitches) {
        std::vector<PanoCamera> cams;
        for (double p : pitches) cams.push_back({500, axis_angle_to_rotation({-p, 0, 0})});
        return cams;
    };
    EXPECT_EQ(choose_surface(pitched({0, 0.1, 0.4})), Surface::Spherical);
    EXPECT_EQ(choose_surface(pitched({0, 0.1, 0.3})), Surface::Cylindrical);
    EXPECT_EQ(choose_surface({}), Surface::Cylindrical);
}

TEST(WarpRecords, LensAndScale) {
    const engine::RgbaImage big = engine::RgbaImage::create(40, 30);
    const engine::RgbaImage* frames[] = {&big, &big};
    StitchOptions options;
    options.lens_profiles = {RadialDistortion{0.01}};
    const std::uint64_t chosen[] = {0, 1};
    const PanoCamera cams[] = {{100, kIdentity3}, {120, kIdentity3}};
    const FrameSize sizes[] = {{20, 15}, {20, 10}};
    const auto records = warp_records_for_cameras(chosen, cams, 2, {}, options, frames, sizes);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].lens, LensDistortion{RadialDistortion{0.01}});
    EXPECT_EQ(records[1].lens, LensDistortion{NoDistortion{}});
    EXPECT_DOUBLE_EQ(records[0].focal, 200);
    EXPECT_DOUBLE_EQ(records[1].aspect, 1.5);
    const auto estimated = warp_records_for_cameras(chosen, cams, 1, -0.02, options, frames, sizes);
    ASSERT_EQ(estimated.size(), 1u);
    EXPECT_EQ(estimated[0].lens, LensDistortion{RadialDistortion{-0.02}});
}

}  // namespace
}  // namespace tervix::stitch
