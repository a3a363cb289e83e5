// Stack documents as picture sources: the merge over decoded frames (modes, frames left out, a
// stop asked before a decode, progress per frame), and the preview road on real JPEG frames: one
// merge with its progress events, the session's copy answering the next preview, a changed
// manifest or a touched frame merging again; a panorama's failed stitch remembered until its
// frames change, and its cancel mark.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/lib/library/session_access.h"
#include "app/lib/preview/merge_marks.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/export/bake_jobs.h"
#include "app/lib/render/document_sources.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/render/stack_documents.h"
#include "library_hooks_fixture.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

engine::RgbaImage flat(float value, std::uint64_t width = 8, std::uint64_t height = 6) {
    return engine::RgbaImage::filled(width, height, {value, value / 2, value / 4, 1.0f});
}

// Frames by name: a missing name does not decode.
FrameDecode frames_of(std::map<std::string, engine::RgbaImage>& frames,
                      std::vector<std::string>* decoded = nullptr) {
    return [&frames, decoded](const fs::path& path) -> std::expected<engine::RgbaImage, std::string> {
        const std::string name = path.filename().string();
        if (decoded) decoded->push_back(name);
        const auto found = frames.find(name);
        if (found == frames.end()) return std::unexpected("no such frame " + name);
        return found->second.clone();
    };
}

StackManifest manifest_of(std::string mode, std::vector<std::string> members) {
    return StackManifest{1, std::move(mode), false, std::move(members)};
}

TEST(StackMerge, ModesOverDecodedFrames) {
    std::map<std::string, engine::RgbaImage> frames;
    frames.emplace("a", flat(0.2f));
    frames.emplace("b", flat(0.4f));
    frames.emplace("c", flat(0.9f));
    const struct {
        const char* mode;
        float red;
    } cases[] = {{"mean", 0.5f}, {"median", 0.4f}, {"max", 0.9f}, {"min", 0.2f}};
    for (const auto& c : cases) {
        std::vector<StackMergeReport> reports;
        StackMergeCallbacks callbacks{[&](const StackMergeReport& r) { reports.push_back(r); }, {}};
        auto merged = merge_stack_frames(manifest_of(c.mode, {"a", "b", "c"}), "/f", "/f/s.stack",
                                         frames_of(frames), callbacks);
        ASSERT_TRUE(merged.has_value()) << merged.error();
        EXPECT_EQ(merged->width, 8u);
        EXPECT_NEAR(merged->pixel(3, 2)[0], c.red, 1e-5) << c.mode;
        EXPECT_NEAR(merged->pixel(3, 2)[3], 1.0f, 1e-6);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().done, reports.back().total) << c.mode;
        EXPECT_EQ(reports.back().missing, 0u);
    }
}

TEST(StackMerge, UnreadableFramesAreLeftOutAndCounted) {
    std::map<std::string, engine::RgbaImage> frames;
    frames.emplace("b", flat(0.4f));
    frames.emplace("c", flat(0.8f));
    std::vector<StackMergeReport> reports;
    std::vector<std::string> decoded;
    StackMergeCallbacks callbacks{[&](const StackMergeReport& r) { reports.push_back(r); }, {}};
    auto merged = merge_stack_frames(manifest_of("mean", {"gone", "b", "c", "lost"}), "/f",
                                     "/f/s.stack", frames_of(frames, &decoded), callbacks);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_NEAR(merged->pixel(0, 0)[0], 0.6f, 1e-5);
    EXPECT_EQ(reports.back().missing, 2u);
    // One decode per frame for a one-band mode.
    EXPECT_EQ(decoded, (std::vector<std::string>{"gone", "b", "c", "lost"}));

    auto none = merge_stack_frames(manifest_of("mean", {"x", "y"}), "/f", "/f/s.stack",
                                   frames_of(frames), {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no frame of /f/s.stack could be read");

    // A hand-edited manifest naming a path reads nothing outside the document's folder.
    std::vector<std::string> asked;
    auto outside = merge_stack_frames(manifest_of("mean", {"b", "../c"}), "/f", "/f/s.stack",
                                      frames_of(frames, &asked), {});
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error(), "../c is not a file name in the document's folder");
    EXPECT_TRUE(asked.empty());

    auto odd = merge_stack_frames(manifest_of("average", {"b", "c"}), "/f", "/f/s.stack",
                                  frames_of(frames), {});
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error(), "unknown stack mode average; the modes are hdr, mean, median, max and min");
}

TEST(StackMerge, AStopBeforeAFrameEndsTheMerge) {
    std::map<std::string, engine::RgbaImage> frames;
    frames.emplace("a", flat(0.2f));
    frames.emplace("b", flat(0.4f));
    frames.emplace("c", flat(0.6f));
    int asked = 0;
    std::vector<std::string> decoded;
    StackMergeCallbacks callbacks{{}, [&]() -> std::expected<void, std::string> {
                                      if (++asked == 2) return std::unexpected("stopped");
                                      return {};
                                  }};
    auto merged = merge_stack_frames(manifest_of("mean", {"a", "b", "c"}), "/f", "/f/s.stack",
                                     frames_of(frames, &decoded), callbacks);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error(), "stopped");
    EXPECT_EQ(decoded, (std::vector<std::string>{"a"}));
}

TEST(StackMerge, HdrBringsEachExposureBackToTheMiddleOne) {
    // One scene at three exposures, a stop apart, and a frame of another size left out.
    std::map<std::string, engine::RgbaImage> frames;
    frames.emplace("dark", flat(0.1f));
    frames.emplace("mid", flat(0.2f));
    frames.emplace("bright", flat(0.4f));
    frames.emplace("small", flat(0.3f, 4, 3));
    std::vector<std::string> decoded;
    std::vector<StackMergeReport> reports;
    StackMergeCallbacks callbacks{[&](const StackMergeReport& r) { reports.push_back(r); }, {}};
    auto merged = merge_stack_frames(manifest_of("hdr", {"dark", "small", "mid", "bright"}), "/f",
                                     "/f/s.stack", frames_of(frames, &decoded), callbacks);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_NEAR(merged->pixel(1, 1)[0], 0.2f, 0.01f);
    EXPECT_NEAR(merged->pixel(1, 1)[1], 0.1f, 0.005f);
    // Sampled once, merged once: the kept frames are decoded twice, one at a time.
    EXPECT_EQ(decoded, (std::vector<std::string>{"dark", "small", "mid", "bright", "dark", "mid",
                                                 "bright"}));
    EXPECT_EQ(reports.back().missing, 1u);
    EXPECT_EQ(reports.back().passes, 2u);
    EXPECT_EQ(reports.back().done, reports.back().total);
}

// ---- the preview road ----

struct Shoot : library_test::LibraryHooks {
    fs::path shots = dir / "shots";
    std::vector<std::string> ids;

    Shoot() {
        for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}) {
            fs::create_directories(shots);
            fs::copy_file(fs::path(TERVIX_TEST_DATA) / "ui" / "land_1.jpg", shots / name);
            ids.push_back(enter_photo(shots / name));
            list(ids.back(), shots / name);
        }
    }
    void list(const std::string& id, const fs::path& path) {
        ASSERT_TRUE(with_session(app(), [&](Session& session) {
                        session_add_listed_photo(session, id, path.string());
                    }).has_value());
    }
    std::size_t stack_events() const {
        std::size_t n = 0;
        for (const auto& event : sent()) {
            if (event.name == "tervix:progress" &&
                event.payload.find("\"op\":\"stack\"") != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
};

TEST(DocumentSources, AStackPreviewMergesOnceUntilItsManifestOrFramesChange) {
    Shoot shoot;
    auto row = create_stack_document(shoot.app(), shoot.ids, "mean", std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    const std::string stack = row->id;

    auto first = open_preview_source(shoot.app(), stack, {}, 512);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_LE(std::max((*first)->width, (*first)->height), 512u);
    const std::size_t merged_once = shoot.stack_events();
    EXPECT_GE(merged_once, 2u);  // the first report and the final one at least
    bool mean_detail = false;
    for (const auto& event : shoot.sent()) {
        if (event.payload.find("\"mode\":\"mean\"") != std::string::npos &&
            event.payload.find("\"frames\":3") != std::string::npos &&
            event.payload.find("\"image_id\":\"" + stack + "\"") != std::string::npos) {
            mean_detail = true;
        }
    }
    EXPECT_TRUE(mean_detail);

    auto second = open_preview_source(shoot.app(), stack, {}, 512);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->get(), first->get());
    EXPECT_EQ(shoot.stack_events(), merged_once);

    // A change of the manifest merges again.
    StackChanges changes;
    changes.mode = "max";
    ASSERT_TRUE(update_stack_document(shoot.app(), stack, changes).has_value());
    auto third = open_preview_source(shoot.app(), stack, {}, 512);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_GT(shoot.stack_events(), merged_once);

    // So does a frame touched on disk.
    const std::size_t before_touch = shoot.stack_events();
    fs::last_write_time(shoot.shots / "IMG_2.jpg",
                        fs::last_write_time(shoot.shots / "IMG_2.jpg") + std::chrono::seconds(5));
    auto fourth = open_preview_source(shoot.app(), stack, {}, 512);
    ASSERT_TRUE(fourth.has_value()) << fourth.error();
    EXPECT_GT(shoot.stack_events(), before_touch);
}

TEST(DocumentSources, ASetAsideMergeWaitsForResumeOrAChange) {
    Shoot shoot;
    auto row = create_stack_document(shoot.app(), shoot.ids, "median", std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    const std::string stack = row->id;

    set_aside_stack_merge(stack, 0);
    auto held = open_preview_source(shoot.app(), stack, {}, 512);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error(), "Stack merge set aside: canceled");
    EXPECT_EQ(shoot.stack_events(), 0u);

    // What "Merge again" does.
    forget_canceled_merge(stack);
    forget_set_aside_stack_merge(stack);
    auto resumed = open_preview_source(shoot.app(), stack, {}, 512);
    ASSERT_TRUE(resumed.has_value()) << resumed.error();

    // Set aside at an old change count: the changed stack merges.
    set_aside_stack_merge(stack, 0);
    StackChanges changes;
    changes.align = false;
    ASSERT_TRUE(update_stack_document(shoot.app(), stack, changes).has_value());
    auto changed = open_preview_source(shoot.app(), stack, {}, 512);
    ASSERT_TRUE(changed.has_value()) << changed.error();
}

TEST(DocumentSources, AFailedStitchIsRememberedUntilItsFramesChange) {
    Shoot shoot;
    // Two scenes that share nothing (a waterfall and a flower): the stitch finds no frames to
    // join.
    std::vector<std::string> ids;
    for (const char* source : {"ui/land_3.jpg", "photos/flower_small.q85_420_non_interleaved.jpg"}) {
        const fs::path from = fs::path(TERVIX_TEST_DATA) / source;
        const fs::path name = from.filename() == "land_3.jpg" ? "land_3.jpg" : "flower.jpg";
        fs::copy_file(from, shoot.shots / name);
        ids.push_back(shoot.enter_photo(shoot.shots / name));
        shoot.list(ids.back(), shoot.shots / name);
    }
    auto row = create_pano_document(shoot.app(), ids, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    const std::string pano = row->id;
    const auto stitches = [&] {
        std::size_t n = 0;
        for (const auto& event : shoot.sent()) {
            if (event.payload.find("\"op\":\"stitch\"") != std::string::npos &&
                event.payload.find("\"done\":true") != std::string::npos &&
                event.payload.find("\"image_id\":\"" + pano + "\"") != std::string::npos) {
                ++n;
            }
        }
        return n;
    };

    auto failed = open_preview_source(shoot.app(), pano, {}, 512);
    ASSERT_FALSE(failed.has_value());
    const std::string reason = failed.error();
    EXPECT_EQ(stitches(), 1u);
    // The crop table learns that this stitch ended, so a waiting crop request ends too.
    auto crop = pano_auto_crop_of(shoot.app(), pano, false, std::chrono::milliseconds(50));
    ASSERT_TRUE(crop.has_value());
    EXPECT_FALSE(crop->has_value());

    auto again = open_preview_source(shoot.app(), pano, {}, 512);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), stitch_failure_text(reason));
    EXPECT_EQ(stitches(), 1u);

    // A touched frame is another stitch.
    fs::last_write_time(shoot.shots / "flower.jpg",
                        fs::last_write_time(shoot.shots / "flower.jpg") + std::chrono::seconds(5));
    auto retried = open_preview_source(shoot.app(), pano, {}, 512);
    ASSERT_FALSE(retried.has_value());
    EXPECT_EQ(retried.error(), reason);
    EXPECT_EQ(stitches(), 2u);

    // A cancel mark at the document's change count answers at once, until it is forgotten or
    // the document changes.
    record_canceled_stitch(pano, 0);
    auto canceled = decode_full_source(shoot.app(), pano, {});
    ASSERT_FALSE(canceled.has_value());
    EXPECT_EQ(canceled.error(), "Stitch canceled");
    PanoChanges changes;
    changes.bands = 2;
    ASSERT_TRUE(update_pano_document(shoot.app(), pano, changes).has_value());
    auto changed = open_preview_source(shoot.app(), pano, {}, 512);
    ASSERT_FALSE(changed.has_value());
    EXPECT_NE(changed.error(), "Stitch canceled");
    EXPECT_EQ(stitches(), 3u);
}

}  // namespace
}  // namespace tervix::app
