// Panorama documents through their bodies on a real catalog and session: frames left out of a
// range, new recipes, the change count that keys the document's pixels, the published crops, and
// the stitch memos.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/library/session_access.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/render/document_sources.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/render/stack_documents.h"
#include "catalog/scan.h"
#include "library_hooks_fixture.h"
#include "stack_documents_fixture.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using documents_testing::Room;
using library_test::read_bytes;

// ---- panoramas ----

TEST(PanoDocuments, FramesLeftOutOfARange) {
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    const struct {
        std::size_t begin, end;
        // Indexes count from the start of names, not from begin, and end is exclusive. With begin
        // 1, end 4 and used {0, 2, 3}, the range holds b, c and d; 2 and 3 cover c and d, 0 lies
        // outside, so just b.jpg is left out.
        std::set<std::uint64_t> used;
        std::vector<std::string> want;
    } cases[] = {
        {0, 5, {0, 2, 3}, {"b.jpg", "e.jpg"}},
        {1, 4, {0, 2, 3}, {"b.jpg"}},
        {0, 5, {0, 1, 2, 3, 4}, {}},
        {0, 5, {}, names},
        {2, 2, {}, {}},
        {0, 5, {7, 9}, names},  // indexes outside the range change nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frames_left_out(names, c.begin, c.end, c.used), c.want)
            << c.begin << ".." << c.end;
    }
}

// The document takes its name from the first and last frame given, and the new recipe is read back
// from disk rather than trusted from the answer.
TEST(PanoDocuments, CreateWritesANewRecipe) {
    Room room;
    const auto ids = room.three_frames();
    auto row = create_pano_document(room.app(), {ids[0], ids[1]}, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(row->name, "PANO_IMG_1-IMG_2.pano");
    auto manifest = load_pano_manifest_file(room.path_of(row->id));
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    // Comparing the JSON forms checks every serialized setting at once, with the members stored as
    // file names rather than image ids.
    EXPECT_EQ(pano_manifest_json(*manifest),
              pano_manifest_json(new_pano_manifest({"IMG_1.jpg", "IMG_2.jpg"})));
    // The comparison above would still pass if new_pano_manifest changed its defaults, so the
    // literal values pin them here.
    EXPECT_EQ(manifest->version, 1u);
    EXPECT_EQ(manifest->surface, "auto");
    EXPECT_EQ(manifest->bands, 4u);

    // The minimum of two counts entries, not distinct frames: the same id given twice is accepted
    // and both entries are kept in the recipe, while a single id is refused.
    auto twice = create_pano_document(room.app(), {ids[0], ids[0]}, std::nullopt);
    ASSERT_TRUE(twice.has_value()) << twice.error();
    EXPECT_EQ(twice->name, "PANO_IMG_1-IMG_1.pano");
    auto doubled = load_pano_manifest_file(room.path_of(twice->id));
    ASSERT_TRUE(doubled.has_value());
    EXPECT_EQ(doubled->members, (std::vector<std::string>{"IMG_1.jpg", "IMG_1.jpg"}));

    auto one = create_pano_document(room.app(), {ids[0]}, std::nullopt);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error(), "a panorama needs at least two frames");
}

TEST(PanoDocuments, UpdateHoldsBandsAndCountsOnlyPixelChanges) {
    Room room;
    const auto ids = room.three_frames();
    auto row = create_pano_document(room.app(), {ids[0], ids[1], ids[2]}, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    const std::string pano = row->id;
    // Band counts are held to 1 through 6 instead of being refused: 0 is stored as 1 and 9 as 6.
    // The answer carries the stored value, not the given one.
    for (const auto& [given, stored] : {std::pair{0u, 1u}, {9u, 6u}, {3u, 3u}, {6u, 6u}}) {
        PanoChanges changes;
        changes.bands = given;
        auto info = update_pano_document(room.app(), pano, changes);
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(info->bands, stored) << given;
    }
    // A new recipe has 4 bands, so the loop moves it through 1, 6, 3 and 6. Each of the four
    // updates stores a different value and each adds one to the count.
    EXPECT_EQ(room.generation(pano), 4u);

    // The automatic crop does not alter the stitched pixels. The setting is saved, yet the count
    // stays at 4, so pixels keyed by it remain valid.
    PanoChanges crop_only;
    crop_only.auto_crop = false;
    auto cropped = update_pano_document(room.app(), pano, crop_only);
    ASSERT_TRUE(cropped.has_value());
    EXPECT_FALSE(cropped->auto_crop);
    EXPECT_EQ(room.generation(pano), 4u);

    // Unlike the crop switch, an update that gives straighten does move the count, from 4 to 5.
    PanoChanges same;
    same.straighten = true;
    ASSERT_TRUE(update_pano_document(room.app(), pano, same).has_value());
    EXPECT_EQ(room.generation(pano), 5u);

    // A refused update must leave the recipe untouched, so the whole file is compared byte for
    // byte rather than just its members.
    const std::string before = read_bytes(room.path_of(pano));
    PanoChanges short_list;
    short_list.members = std::vector<std::string>{"IMG_1.jpg"};
    auto refused = update_pano_document(room.app(), pano, short_list);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a panorama needs at least two frames");
    EXPECT_EQ(read_bytes(room.path_of(pano)), before);

    // Asking for info about an unknown id or a plain photograph is not an error: the outer result
    // succeeds and the inner optional is empty. Updating the same two ids below does fail, with a
    // separate message for each.
    for (const std::string& id : {std::string("nobody"), ids[0]}) {
        auto none = pano_document_info(room.app(), id);
        ASSERT_TRUE(none.has_value());
        EXPECT_FALSE(none->has_value());
    }
    auto unlisted = update_pano_document(room.app(), "nobody", same);
    EXPECT_EQ(unlisted.error(), "that image is not in the open folder");
    auto plain = update_pano_document(room.app(), ids[0], same);
    EXPECT_EQ(plain.error(), "that image is not a panorama");

    // Removing a frame from disk leaves the document readable: info still answers and lists the
    // absent member by file name, with no frame counted for lens correction and no profile.
    fs::remove(room.shots / "IMG_3.jpg");
    auto info = pano_document_info(room.app(), pano);
    ASSERT_TRUE(info.has_value() && info->has_value());
    EXPECT_EQ((*info)->missing, (std::vector<std::string>{"IMG_3.jpg"}));
    EXPECT_EQ((*info)->lens_frames, 0u);
    EXPECT_FALSE((*info)->lens_profile.has_value());
}

TEST(PanoDocuments, AutoCropAnswersThePublishedCropOfTheCurrentSettings) {
    Room room;
    const auto ids = room.three_frames();
    auto row = create_pano_document(room.app(), {ids[0], ids[1]}, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    const std::string pano = row->id;
    // Crops are published and looked up by the recipe's settings. Reading the file anew on each
    // call makes the key follow every update made below.
    const auto settings = [&] {
        return pano_settings_json(*load_pano_manifest_file(room.path_of(pano)));
    };
    using namespace std::chrono_literals;

    // Nothing published: the wait runs out.
    auto none = pano_auto_crop_of(room.app(), pano, false, 50ms);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    // A crop covering the whole picture, {0, 0, 1, 1}, crops nothing and is answered as null, just
    // like a stitch that found no crop.
    const struct {
        std::optional<PanoCrop> published;
        std::optional<PanoCrop> answered;
    } cases[] = {
        {PanoCrop{0.02f, 0.05f, 0.9f, 0.85f}, PanoCrop{0.02f, 0.05f, 0.9f, 0.85f}},
        {PanoCrop{0.0f, 0.0f, 1.0f, 1.0f}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // All three cases publish under the same document and settings, so each answer also shows that
    // a later publication replaces the earlier one.
    for (const auto& c : cases) {
        publish_pano_crop(pano, settings(), c.published);
        auto crop = pano_auto_crop_of(room.app(), pano, false, test_support::kHangLimit);
        ASSERT_TRUE(crop.has_value());
        EXPECT_EQ(*crop, c.answered);
    }

    // A crop of older settings never matches; a stitch of the new ones wakes the waiter.
    const std::string first_surface = load_pano_manifest_file(room.path_of(pano))->surface;
    // This crop belongs to the settings before the surface change. It must not be answered for the
    // cylindrical recipe, but it has to survive for the return to the first surface further down.
    publish_pano_crop(pano, settings(), PanoCrop{0.1f, 0.1f, 0.8f, 0.8f});
    PanoChanges changes;
    changes.surface = "cylindrical";
    ASSERT_TRUE(update_pano_document(room.app(), pano, changes).has_value());
    // The thread stands in for a stitch that finishes late. The update has already returned when
    // it starts, so settings() reads the cylindrical recipe, and the delay gives the main thread
    // time to begin waiting.
    std::thread stitch([&] {
        std::this_thread::sleep_for(100ms);
        publish_pano_crop(pano, settings(), PanoCrop{0.2f, 0.0f, 0.6f, 1.0f});
    });
    auto woken = pano_auto_crop_of(room.app(), pano, false, test_support::kHangLimit);
    // Join before the assertions: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable would terminate the program.
    stitch.join();
    ASSERT_TRUE(woken.has_value());
    EXPECT_EQ(*woken, (PanoCrop{0.2f, 0.0f, 0.6f, 1.0f}));

    // Back to the earlier settings: the crop found for them answers at once (a wait that would
    // run out first shows that nothing had to be published again), then forward again.
    PanoChanges back;
    back.surface = first_surface;
    ASSERT_TRUE(update_pano_document(room.app(), pano, back).has_value());
    auto earlier = pano_auto_crop_of(room.app(), pano, false, 1ms);
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(*earlier, (PanoCrop{0.1f, 0.1f, 0.8f, 0.8f}));
    // Both settings' crops are held at once: going back to the cylindrical surface finds 0.2
    // again, although 0.1 was answered in between.
    ASSERT_TRUE(update_pano_document(room.app(), pano, changes).has_value());
    auto later = pano_auto_crop_of(room.app(), pano, false, 1ms);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(*later, (PanoCrop{0.2f, 0.0f, 0.6f, 1.0f}));

    // With the automatic crop off the answer is null at once, unless asked for even so; turning
    // it off starts no stitch, and the crop published before answers at once.
    PanoChanges off;
    off.auto_crop = false;
    ASSERT_TRUE(update_pano_document(room.app(), pano, off).has_value());
    // The third argument asks for the crop even though the recipe has it switched off. The switch
    // is not part of what the settings key distinguishes, so the crop published before the update
    // still matches.
    auto before = pano_auto_crop_of(room.app(), pano, true, test_support::kHangLimit);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(*before, (PanoCrop{0.2f, 0.0f, 0.6f, 1.0f}));
    publish_pano_crop(pano, settings(), PanoCrop{0.3f, 0.0f, 0.4f, 1.0f});
    // A crop is published for exactly these settings, so the null here comes from the switch
    // alone; the same question with true gets the crop.
    auto skipped = pano_auto_crop_of(room.app(), pano, false, test_support::kHangLimit);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(skipped->has_value());
    auto even = pano_auto_crop_of(room.app(), pano, true, test_support::kHangLimit);
    ASSERT_TRUE(even.has_value());
    EXPECT_EQ(*even, (PanoCrop{0.3f, 0.0f, 0.4f, 1.0f}));

    // Turning the automatic crop on again changes nothing the stitch used: the crop it published
    // with the crop off still answers, without a new stitch.
    PanoChanges on;
    on.auto_crop = true;
    ASSERT_TRUE(update_pano_document(room.app(), pano, on).has_value());
    auto again = pano_auto_crop_of(room.app(), pano, false, test_support::kHangLimit);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, (PanoCrop{0.3f, 0.0f, 0.4f, 1.0f}));
}

TEST(PanoDocuments, SettingsObjectComparesWhatTheStitchUses) {
    // The last initializer turns auto_crop off, yet the JSON below says true. The settings object
    // writes a fixed value there, so flipping the switch cannot make an existing stitch or crop
    // look outdated.
    const PanoManifest pano{3, "spherical", false, true, 2, {"b.jpg", "a.jpg"}, false, false};
    EXPECT_EQ(pano_settings_json(pano),
              R"({"version":3,"surface":"spherical","gain_compensation":false,"straighten":true,)"
              R"("bands":2,"members":["b.jpg","a.jpg"],"lens_correction":false,"auto_crop":true})");
    PanoManifest cropped = pano;
    cropped.auto_crop = true;
    EXPECT_EQ(pano_settings_json(cropped), pano_settings_json(pano));
    // Member order counts as a setting: the same two frames listed the other way round give a
    // different object.
    PanoManifest reordered = pano;
    reordered.members = {"a.jpg", "b.jpg"};
    EXPECT_NE(pano_settings_json(reordered), pano_settings_json(pano));
    // The text overload fills in defaults for whatever a recipe omits, so a text naming just its
    // members equals a manifest built with those members alone. Text that does not parse gives no
    // object.
    EXPECT_EQ(pano_settings_json(std::string_view("members: [a.jpg, b.jpg]\n")),
              pano_settings_json(PanoManifest{.members = {"a.jpg", "b.jpg"}}));
    EXPECT_FALSE(pano_settings_json(std::string_view("not: [a recipe")).has_value());
}

// ---- stitch memos ----

TEST(StitchMemos, CancelMarksHoldForTheirCountOnly) {
    EXPECT_FALSE(stitch_was_canceled("memo-a", 7));
    record_canceled_stitch("memo-a", 7);
    EXPECT_TRUE(stitch_was_canceled("memo-a", 7));
    EXPECT_TRUE(stitch_was_canceled("memo-a", 7));
    // Asking with another count does more than answer no: it drops the mark, so the next question
    // with the original 7 is also answered no. Asking repeatedly with the matching count, as
    // above, keeps it.
    EXPECT_FALSE(stitch_was_canceled("memo-a", 8));
    EXPECT_FALSE(stitch_was_canceled("memo-a", 7));
    record_canceled_stitch("memo-a", 3);
    forget_canceled_stitch("memo-a");
    EXPECT_FALSE(stitch_was_canceled("memo-a", 3));
    forget_canceled_stitch("memo-never");  // no mark is no error
}

TEST(StitchMemos, FailuresAreKeptUntilASuccessOrAMemoryShortage) {
    using Outcome = std::expected<void, std::string>;
    // The steps share one key and build on each other. A cancel leaves the memo as it was, another
    // failure replaces it, and a success or a memory shortage clears it. Hence the same cancel
    // text keeps "frames do not overlap" in the second step but nothing in the last.
    const struct {
        Outcome outcome;
        std::optional<std::string> kept;
    } steps[] = {
        {std::unexpected("frames do not overlap"), "frames do not overlap"},
        {std::unexpected("Stitch canceled"), "frames do not overlap"},
        {std::unexpected("a damaged frame"), "a damaged frame"},
        {Outcome{}, std::nullopt},
        {std::unexpected("frames do not overlap"), "frames do not overlap"},
        {std::unexpected("Not enough memory to allocate stitch canvas. Close other images"),
         std::nullopt},
        {std::unexpected("Stitch canceled"), std::nullopt},
    };
    for (const auto& step : steps) {
        remember_stitch_failure("memo-key", step.outcome);
        EXPECT_EQ(stitch_failure_memo("memo-key"), step.kept);
    }
    // The stored memo is the bare reason; the explanation that no retry will happen is added
    // separately, when the text for the user is made.
    EXPECT_EQ(stitch_failure_text("frames do not overlap"),
              "this stitch failed earlier and will not retry until its recipe or frames change: "
              "frames do not overlap");
}

// Each develop option appears in the key, so changing one leads to a different cache entry. The
// literal strings pin the order and the prefixes, including a negative demosaic value written as
// dq-1.
TEST(StitchMemos, TheFullSizeKeyNamesThePipelineThePhotographAndItsDevelopOptions) {
    SourceDevelopOptions options;
    options.camera_wb = 1;
    options.camera_matrix = 1;
    options.highlights = 0;
    options.demosaic = -1;
    options.sharpening = 60;
    EXPECT_EQ(pano_full_cache_key("img_0123456789ab", options),
              "pano|full|register2048-aspect-seams-lens-moved|8000|img_0123456789ab|wb1|mat1|hl0|"
              "dq-1|cs60");
    options.camera_wb = 0;
    options.highlights = 2;
    options.demosaic = 3;
    options.sharpening = 100;
    EXPECT_EQ(pano_full_cache_key("img_x", options),
              "pano|full|register2048-aspect-seams-lens-moved|8000|img_x|wb0|mat1|hl2|dq3|cs100");
}

}  // namespace
}  // namespace tervix::app
