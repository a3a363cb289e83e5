// Stack documents as picture sources (the merge itself is tested beside it, in
// stack_merge_test.cpp): the preview road on real JPEG frames: one
// merge with its progress events, the session's copy answering the next preview, a changed
// manifest or a touched frame merging again; a panorama's failed stitch remembered until its
// frames change, and its cancel mark; a panorama whose frames do not fit the memory budget
// refused before its first decode, naming its recipe.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/slots.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/merge_marks.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/render/document_sources.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/render/stack_documents.h"
#include "catalog/path_text.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "library_hooks_fixture.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// ---- the preview road ----

// A JPEG of a fixed pattern, large enough for the reduced decode to scale it down.
void write_pattern_jpeg(const fs::path& path, std::uint64_t w, std::uint64_t h) {
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
    auto jpeg = io::encode_jpeg_rgb8(rgb, w, h, 85);
    ASSERT_TRUE(jpeg.has_value());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()),
               static_cast<std::streamsize>(jpeg->size()));
}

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

// A merged stack's preview is kept on disk: once the session has let its copy go, the next
// preview reads the proxy back without merging again, the same picture.
TEST(DocumentSources, AStackPreviewIsReadBackFromItsProxyWithoutMerging) {
    Shoot shoot;
    auto row = create_stack_document(shoot.app(), shoot.ids, "mean", std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    auto first = open_preview_source(shoot.app(), row->id, {}, 512);
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::size_t merged = shoot.stack_events();
    ASSERT_GE(merged, 2u);
    std::size_t proxies = 0;
    for (const auto& entry : fs::directory_iterator(shoot.data / "proxies"))
        proxies += entry.path().extension() == ".tprx" ? 1 : 0;
    EXPECT_EQ(proxies, 1u);
    ASSERT_TRUE(with_session(shoot.app(), [](Session& session) {
                    SourceCache cache = preview_source_cache(session);
                    cache.images.clear();
                    cache.order.clear();
                }).has_value());
    auto again = open_preview_source(shoot.app(), row->id, {}, 512);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(shoot.stack_events(), merged);
    ASSERT_EQ((*again)->width, (*first)->width);
    ASSERT_EQ((*again)->height, (*first)->height);
    EXPECT_TRUE(std::equal((*again)->data.begin(), (*again)->data.end(), (*first)->data.begin()));
}

// Debug logging on for one test, as it was before after it.
struct DebugLines {
    bool before = debug_flag();
    DebugLines() { set_debug_flag(true); }
    ~DebugLines() { set_debug_flag(before); }
};

bool logged(const Shoot& shoot, const std::string& line) {
    for (const auto& event : shoot.sent()) {
        if (event.name == "tervix:log" && event.payload.find(line) != std::string::npos)
            return true;
    }
    return false;
}

// A stitched panorama's preview is kept on disk under its own key text: once the session has let
// its copy go, the next preview reads the proxy back instead of stitching, the same picture, and
// still reports its stitch job to the end.
TEST(DocumentSources, APanoramaPreviewIsReadBackFromItsProxyWithoutStitching) {
    const DebugLines debug;
    Shoot shoot;
    auto row = create_pano_document(shoot.app(), {shoot.ids[0], shoot.ids[1]}, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    auto first = open_preview_source(shoot.app(), row->id, {}, 512);
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::vector<fs::path> proxies = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(shoot.data / "proxies"))
            if (entry.path().extension() == ".tprx") found.push_back(entry.path());
        return found;
    }();
    ASSERT_EQ(proxies.size(), 1u);
    const std::string text = "pano|preview|register2048-aspect-seams-lens-moved|512|" +
                             develop_text(row->id, SourceDevelopOptions{});
    EXPECT_TRUE(logged(shoot, "disk proxy MISS, rendered " + text + " for ")) << text;
    ASSERT_TRUE(with_session(shoot.app(), [](Session& session) {
                    SourceCache cache = preview_source_cache(session);
                    cache.images.clear();
                    cache.order.clear();
                }).has_value());
    const std::size_t before = shoot.sent().size();
    auto again = open_preview_source(shoot.app(), row->id, {}, 512);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(logged(shoot, "disk proxy HIT " + text + " for ")) << text;
    bool reading = false;
    bool done = false;
    const auto& events = shoot.sent();
    for (std::size_t i = before; i < events.size(); ++i) {
        if (events[i].payload.find("\"op\":\"stitch\"") == std::string::npos) continue;
        reading = reading || events[i].payload.find("Reading frames") != std::string::npos;
        done = done || events[i].payload.find("\"done\":true") != std::string::npos;
    }
    EXPECT_TRUE(reading);
    EXPECT_TRUE(done);
    ASSERT_EQ((*again)->width, (*first)->width);
    ASSERT_EQ((*again)->height, (*first)->height);
    EXPECT_TRUE(std::equal((*again)->data.begin(), (*again)->data.end(), (*first)->data.begin()));
}

// A stack merge gives up the render gate while it runs, at preview and at full size, and the
// thread holds the gate again once the picture is there.
TEST(DocumentSources, AStackMergeGivesUpTheRenderGateWhileItRuns) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full size" : "preview");
        std::atomic<int> merging{0};
        std::atomic<int> gated{0};
        Shoot shoot;
        auto row = create_stack_document(shoot.app(), shoot.ids, "mean", std::nullopt);
        ASSERT_TRUE(row.has_value()) << row.error();
        const auto sent = shoot.hooks->emit;
        shoot.hooks->emit = [&, sent](const std::string& name, const std::string& payload,
                                      const std::optional<std::string>& target) {
            if (name == "tervix:progress" && payload.find("\"op\":\"stack\"") != std::string::npos) {
                ++merging;
                if (render_gate().is_locked()) ++gated;
            }
            sent(name, payload, target);
        };
        const RenderGateSlotScope slot(render_gate().lock_blocking());
        auto picture = full ? decode_full_source(shoot.app(), row->id, {})
                            : open_preview_source(shoot.app(), row->id, {}, 512);
        ASSERT_TRUE(picture.has_value()) << picture.error();
        EXPECT_GE(merging.load(), 2);
        EXPECT_EQ(gated.load(), 0) << "the merge ran with the render gate held";
        EXPECT_TRUE(thread_holds_render_gate());
    }
}

// A photograph known only to the catalog has the whole-file bounded decode on its first preview,
// fitted to the edge, and is entered in the session's table; the next miss finds it there and has
// the decode reduced to the edge.
TEST(DocumentSources, ACatalogOnlyPhotographIsDecodedWholeFirstAndReducedOnceListed) {
    library_test::LibraryHooks hooks;
    const fs::path photo = hooks.dir / "shots" / "wide.jpg";
    fs::create_directories(photo.parent_path());
    write_pattern_jpeg(photo, 2400, 1600);
    const std::string id = hooks.enter_photo(photo);
    set_debug_flag(true);
    auto first = open_preview_source(hooks.app(), id, {}, 512);
    auto second = open_preview_source(hooks.app(), id, {}, 600);
    set_debug_flag(false);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ((*first)->width, 512u);
    EXPECT_EQ((*second)->width, 600u);
    std::vector<std::string> decoded;
    for (const auto& event : hooks.sent()) {
        const auto at = event.payload.find(": decoded ");
        if (event.name == "tervix:log" && at != std::string::npos) {
            decoded.push_back(event.payload.substr(at + 10, event.payload.find(" in ", at) - at - 10));
        }
    }
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0], "2400x1600");
    EXPECT_NE(decoded[1], "2400x1600");
    auto listed = with_session(hooks.app(), [&](Session& session) {
        return session_find_named_text(session, id);
    });
    ASSERT_TRUE(listed.has_value() && listed->has_value());
    EXPECT_EQ(**listed, catalog::path_text(photo));
}

// A full-resolution decode stores its size for the source and corrects an images row whose
// shorter side is under half the decoded one (a size taken from a reduced preview); a row with
// a shorter side of half the decoded one or more stays as it is.
TEST(DocumentSources, AFullDecodeRecordsItsSizeAndCorrectsAReducedRow) {
    const struct {
        std::uint32_t width, height;
        const char* after;
    } rows[] = {{1000, 700, "2400x1600"}, {1200, 800, "1200x800"}};
    for (const auto& row : rows) {
        library_test::LibraryHooks hooks;
        const fs::path photo = hooks.dir / "shots" / "wide.jpg";
        fs::create_directories(photo.parent_path());
        write_pattern_jpeg(photo, 2400, 1600);
        const std::string id = hooks.enter_photo(photo);
        ASSERT_TRUE(with_session(hooks.app(), [&](Session& session) {
                        session_add_listed_photo(session, id, photo.string());
                    }).has_value());
        hooks.on_catalog([&](catalog::Catalog& c) {
            return c.set_dimensions(id, row.width, row.height);
        });
        auto picture = decode_full_source(hooks.app(), id, {});
        ASSERT_TRUE(picture.has_value()) << picture.error();
        EXPECT_EQ(hooks.query("SELECT width || 'x' || height FROM images WHERE id = '" + id + "'"),
                  row.after);
        EXPECT_EQ(hooks.query("SELECT width || 'x' || height FROM decoded_dims WHERE image_id = '" +
                              id + "'"),
                  "2400x1600");
    }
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
    for (const char* source :
         {"ui/land_3.jpg", "photos/flower_small.q85_420_non_interleaved.jpg"}) {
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
    EXPECT_EQ(reason, "these frames do not overlap enough to stitch");
    EXPECT_EQ(stitches(), 1u);
    // The crop table learns that this stitch ended, so a waiting crop request ends too.
    auto crop = pano_auto_crop_of(shoot.app(), pano, false, std::chrono::milliseconds(50));
    ASSERT_TRUE(crop.has_value());
    EXPECT_FALSE(crop->has_value());

    {
        const DebugLines debug;
        auto again = open_preview_source(shoot.app(), pano, {}, 512);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), stitch_failure_text(reason));
        EXPECT_TRUE(logged(shoot, "stitch memo: answering pano|preview|"
                                  "register2048-aspect-seams-lens-moved|512|" +
                                      develop_text(pano, SourceDevelopOptions{}) +
                                      " from the remembered failure, no re-run"));
    }
    EXPECT_EQ(stitches(), 1u);
    // A remembered failure answers before the cancel mark.
    record_canceled_stitch(pano, 0);
    auto marked = open_preview_source(shoot.app(), pano, {}, 512);
    ASSERT_FALSE(marked.has_value());
    EXPECT_EQ(marked.error(), stitch_failure_text(reason));
    forget_canceled_stitch(pano);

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

// Frames that do not decode are left out and named: with one readable frame of three the stitch
// ends naming both others; with two of three the stitch goes on and the notice names the third.
TEST(DocumentSources, UnreadablePanoramaFramesAreNamed) {
    Shoot shoot;
    auto row = create_pano_document(shoot.app(), shoot.ids, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    const auto spoil = [&](const char* name) {
        std::ofstream(shoot.shots / name, std::ios::binary | std::ios::trunc) << "not a picture";
    };
    spoil("IMG_2.jpg");
    spoil("IMG_3.jpg");
    auto one = open_preview_source(shoot.app(), row->id, {}, 512);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error(),
              "panorama needs at least two readable frames (missing: IMG_2.jpg, IMG_3.jpg)");

    fs::remove(shoot.shots / "IMG_2.jpg");
    fs::copy_file(fs::path(TERVIX_TEST_DATA) / "ui" / "land_1.jpg", shoot.shots / "IMG_2.jpg");
    (void)open_preview_source(shoot.app(), row->id, {}, 512);
    const std::string notice = "Panorama " + catalog::path_text(shoot.shots / row->name) +
                               " stitched 2 of 3 frames; could not read: IMG_3.jpg";
    bool named = false;
    for (const auto& event : shoot.sent())
        named = named ||
                (event.name == "tervix:log" && event.payload.find(notice) != std::string::npos);
    EXPECT_TRUE(named) << notice;
}

TEST(DocumentSources, APanoramaBeyondTheBudgetIsRefusedBeforeItsFramesDecode) {
    Shoot shoot;
    auto row = create_pano_document(shoot.app(), {shoot.ids[0], shoot.ids[1]}, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    const std::string recipe = catalog::path_text(shoot.shots / row->name);
    const auto refused = [&](const std::string& text) {
        return text.starts_with(
                   "Not enough memory for stack or panorama members and decode "
                   "workspace: needs about ") &&
               text.ends_with(". Close other images or use a smaller preview: " + recipe);
    };
    {
        // Two frames decoded at the preview's planning edge do not fit in 8 MiB.
        const auto budget = engine::MemoryBudget::create(8 * engine::kMiB);
        const engine::MemoryBudgetOverride small(budget);
        auto preview = open_preview_source(shoot.app(), row->id, {}, 512);
        ASSERT_FALSE(preview.has_value());
        EXPECT_TRUE(refused(preview.error())) << preview.error();
        EXPECT_EQ(budget->reserved_bytes(), 0u);
        EXPECT_EQ(budget->allocated_bytes(), 0u);  // no frame was decoded
    }
    {
        // The full-size road plans whole frames.
        const auto budget = engine::MemoryBudget::create(8 * engine::kMiB);
        const engine::MemoryBudgetOverride small(budget);
        auto full = decode_full_source(shoot.app(), row->id, {});
        ASSERT_FALSE(full.has_value());
        EXPECT_TRUE(refused(full.error())) << full.error();
        EXPECT_EQ(budget->reserved_bytes(), 0u);
    }
    // A memory refusal is not remembered: with the whole budget the frames decode and stitch.
    auto roomy = open_preview_source(shoot.app(), row->id, {}, 512);
    if (!roomy) {
        EXPECT_FALSE(engine::is_out_of_memory_text(roomy.error())) << roomy.error();
    }
}

// ---- fitted preview frames ----

// A panorama frame for a preview stitch is never read smaller than 2048 on its long side, is
// fitted to a larger asked side, never enlarged past its file, and fails with the decoder's text.
TEST(DocumentSources, FittedPreviewFramesAreAtLeast2048OnTheLongSide) {
    const test_support::TempDir dir("tervix-fitted-preview");
    const fs::path big = dir / "big.jpg";
    write_pattern_jpeg(big, 4400, 2200);
    const struct {
        std::uint64_t asked;
        std::uint64_t width;
        std::uint64_t height;
    } rows[] = {{0, 2048, 1024}, {512, 2048, 1024}, {2048, 2048, 1024}, {2049, 2049, 1025},
                {4000, 4000, 2000}, {9000, 4400, 2200}};
    for (const auto& row : rows) {
        auto frame = decode_preview_fitted(big, {}, row.asked);
        ASSERT_TRUE(frame.has_value()) << frame.error();
        EXPECT_EQ(frame->width, row.width) << row.asked;
        EXPECT_EQ(frame->height, row.height) << row.asked;
    }
    // A frame smaller than the floor keeps its own size.
    auto small = decode_preview_fitted(fs::path(TERVIX_TEST_DATA) / "ui" / "land_1.jpg", {}, 512);
    ASSERT_TRUE(small.has_value()) << small.error();
    EXPECT_EQ(small->width, 600u);
    EXPECT_EQ(small->height, 450u);
    std::ofstream(dir / "bad.jpg") << "not a picture";
    auto bad = decode_preview_fitted(dir / "bad.jpg", {}, 512);
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace tervix::app
