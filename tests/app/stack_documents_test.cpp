// Stack and panorama documents through their bodies on a real catalog and session: names and
// texts of new documents, the panels' records, refused changes that leave the file byte for byte,
// frames appended once and from the document's folder only, the dialog closed without a choice,
// the change count that keys the document's pixels, the published crops, and the stitch memos.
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

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using library_test::LibraryHooks;
using library_test::read_bytes;

struct Room : LibraryHooks {
    fs::path shots = dir / "shots";

    // A file of the open folder: on disk, in the catalog and in the session's listing.
    std::string listed(const fs::path& path, std::string_view bytes = "photo bytes") {
        std::string id = add_photo(path, bytes);
        list(id, path);
        return id;
    }
    void list(const std::string& id, const fs::path& path) {
        auto done = with_session(app(), [&](Session& session) {
            session_add_listed_photo(session, id, path.string());
        });
        EXPECT_TRUE(done.has_value());
    }
    std::uint64_t generation(const std::string& id) {
        return *with_session(app(),
                             [&](Session& session) { return document_generation(session, id); });
    }
    std::vector<std::string> logs(std::string_view level) const {
        std::vector<std::string> lines;
        for (const auto& event : sent()) {
            if (event.name != "tervix:log") continue;
            if (event.payload.find(fmt::format("\"level\":\"{}\"", level)) == std::string::npos) {
                continue;
            }
            lines.push_back(event.payload);
        }
        return lines;
    }
    bool logged(std::string_view level, std::string_view text) const {
        for (const std::string& line : logs(level)) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Three JPEG frames and their ids.
    std::vector<std::string> three_frames() {
        return {listed(shots / "IMG_1.jpg"), listed(shots / "IMG_2.jpg"),
                listed(shots / "IMG_3.jpg")};
    }
    // A stack of the three frames and its id.
    std::string stack_of(const std::vector<std::string>& ids, const std::string& mode = "hdr") {
        auto row = create_stack_document(app(), ids, mode, std::nullopt);
        EXPECT_TRUE(row.has_value()) << (row ? "" : row.error());
        return row ? row->id : std::string();
    }
    fs::path path_of(const std::string& id) {
        return **with_session_lookup_entry(app(), id);
    }
};

TEST(StackDocuments, CreateNamesTheDocumentAfterModeAndFrames) {
    Room room;
    const auto ids = room.three_frames();
    auto first = create_stack_document(room.app(), ids, "hdr", std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->name, "HDR_IMG_1-IMG_3.stack");
    const fs::path path = room.path_of(first->id);
    EXPECT_EQ(path, room.shots / "HDR_IMG_1-IMG_3.stack");
    auto manifest = read_stack_manifest(path);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->mode, "hdr");
    EXPECT_TRUE(manifest->align);
    EXPECT_EQ(manifest->members, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_EQ(room.query("SELECT COUNT(*) FROM images WHERE id = '" + first->id + "'"), "1");

    auto second = create_stack_document(room.app(), ids, "hdr", std::nullopt);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->name, "HDR_IMG_1-IMG_3_2.stack");
    EXPECT_NE(second->id, first->id);
}

TEST(StackDocuments, AlignFollowsTheModeExactly) {
    const struct {
        const char* mode;
        bool align;
        const char* name;
    } cases[] = {
        {"max", false, "MAX_IMG_1-IMG_3.stack"},    {"min", false, "MIN_IMG_1-IMG_3.stack"},
        {"MAX", true, "MAX_IMG_1-IMG_3.stack"},     {"mean", true, "MEAN_IMG_1-IMG_3.stack"},
        {"median", true, "MEDIAN_IMG_1-IMG_3.stack"}, {"straße", true, "STRASSE_IMG_1-IMG_3.stack"},
    };
    for (const auto& c : cases) {
        Room room;
        auto row = create_stack_document(room.app(), room.three_frames(), c.mode, std::nullopt);
        ASSERT_TRUE(row.has_value()) << row.error();
        EXPECT_EQ(row->name, c.name) << c.mode;
        auto manifest = read_stack_manifest(room.path_of(row->id));
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->align, c.align) << c.mode;
        EXPECT_EQ(manifest->mode, c.mode);
    }
}

TEST(StackDocuments, CreateRefusesBadFramesAndNamesWritingNothing) {
    Room room;
    const auto ids = room.three_frames();
    const std::string deeper = room.listed(room.shots / "sub" / "IMG_4.jpg");
    const struct {
        std::vector<std::string> ids;
        std::optional<std::string> name;
        std::string error;
    } cases[] = {
        {{ids[0]}, std::nullopt, "a stack needs at least two frames"},
        {{}, std::nullopt, "a stack needs at least two frames"},
        {{ids[0], "not-listed"}, std::nullopt, "some frames are not in the open folder"},
        {{ids[0], deeper}, std::nullopt, "all frames must be in the same folder"},
        {{ids[0], ids[1]}, "../escape", "../escape is not a file name in the document's folder"},
        {{ids[0], ids[1]}, "a\\b", "a\\b is not a file name in the document's folder"},
        {{ids[0], ids[1]}, "..", ".. is not a file name in the document's folder"},
    };
    for (const auto& c : cases) {
        auto row = create_stack_document(room.app(), c.ids, "mean", c.name);
        ASSERT_FALSE(row.has_value());
        EXPECT_EQ(row.error(), c.error);
    }
    for (const auto& entry : fs::recursive_directory_iterator(room.dir.path())) {
        EXPECT_NE(entry.path().extension(), ".stack") << entry.path();
    }
    // A given plain name is used as it is, an extension in it kept.
    auto named = create_stack_document(room.app(), {ids[0], ids[1]}, "mean", "night.v2");
    ASSERT_TRUE(named.has_value()) << named.error();
    EXPECT_EQ(named->name, "night.v2.stack");
}

TEST(StackDocuments, InfoListsMissingAndRenderedMembers) {
    Room room;
    const std::string jpg = room.listed(room.shots / "A.jpg");
    const std::string raw = room.listed(room.shots / "B.cr3");
    const std::string exr = room.listed(room.shots / "C.exr");
    const std::string gone = room.listed(room.shots / "D.png");
    const std::string stack = room.stack_of({jpg, raw, exr, gone}, "mean");
    fs::remove(room.shots / "D.png");

    auto info = stack_document_info(room.app(), stack);
    ASSERT_TRUE(info.has_value()) << info.error();
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->mode, "mean");
    EXPECT_EQ((*info)->members, (std::vector<std::string>{"A.jpg", "B.cr3", "C.exr", "D.png"}));
    EXPECT_EQ((*info)->missing, (std::vector<std::string>{"D.png"}));
    // A missing frame decides by its name.
    EXPECT_EQ((*info)->rendered, (std::vector<std::string>{"A.jpg", "D.png"}));
    EXPECT_EQ(write_result(**info),
              R"({"mode":"mean","align":true,"members":["A.jpg","B.cr3","C.exr","D.png"],)"
              R"("missing":["D.png"],"rendered":["A.jpg","D.png"]})");

    // Not listed, or no stack: null, not an error.
    for (const std::string& id : {std::string("nobody"), jpg}) {
        auto none = stack_document_info(room.app(), id);
        ASSERT_TRUE(none.has_value());
        EXPECT_FALSE(none->has_value()) << id;
    }
}

TEST(StackDocuments, UpdateRefusalsLeaveTheFileByteForByte) {
    Room room;
    const auto ids = room.three_frames();
    const std::string stack = room.stack_of(ids);
    const fs::path path = room.path_of(stack);
    const std::string before = read_bytes(path);
    const struct {
        std::string id;
        StackChanges changes;
        std::string error;
    } cases[] = {
        {stack, {std::nullopt, std::nullopt, std::vector<std::string>{"IMG_1.jpg"}},
         "a stack needs at least two frames"},
        {stack, {"mean", false, std::vector<std::string>{"IMG_1.jpg", "../IMG_2.jpg"}},
         "../IMG_2.jpg is not a file name in the document's folder"},
        {stack, {std::nullopt, std::nullopt, std::vector<std::string>{"IMG_1.jpg", "/etc/passwd"}},
         "/etc/passwd is not a file name in the document's folder"},
        {"nobody", {"mean", std::nullopt, std::nullopt}, "that image is not in the open folder"},
        {ids[0], {"mean", std::nullopt, std::nullopt}, "that image is not a stack"},
    };
    for (const auto& c : cases) {
        auto info = update_stack_document(room.app(), c.id, c.changes);
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error(), c.error);
    }
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(room.generation(stack), 0u);

    auto changed = update_stack_document(
        room.app(), stack,
        {"whatever", false, std::vector<std::string>{"IMG_3.jpg", "ghost.jpg"}});
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(changed->mode, "whatever");
    EXPECT_FALSE(changed->align);
    EXPECT_EQ(changed->missing, (std::vector<std::string>{"ghost.jpg"}));
    EXPECT_EQ(room.generation(stack), 1u);
    auto reread = read_stack_manifest(path);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->members, (std::vector<std::string>{"IMG_3.jpg", "ghost.jpg"}));

    // No change given still rewrites the file and counts a change.
    ASSERT_TRUE(update_stack_document(room.app(), stack, {}).has_value());
    EXPECT_EQ(room.generation(stack), 2u);
}

TEST(StackDocuments, AppendTakesEachFrameOnceFromTheDocumentsFolder) {
    Room room;
    const auto ids = room.three_frames();
    const std::string stack = room.stack_of({ids[0], ids[1]}, "mean");
    const std::string deeper = room.listed(room.shots / "sub" / "IMG_9.jpg");
    const std::string other_stack = room.stack_of({ids[0], ids[2]}, "max");

    auto info = stack_append_frames(room.app(), stack, {ids[2], ids[2], "nobody", deeper,
                                                        other_stack, ids[0]});
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->members, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_TRUE(room.logged("warn", "Add to stack: IMG_3.jpg is already in the stack"));
    EXPECT_TRUE(room.logged("warn", "Add to stack: nobody is not in the open folder"));
    EXPECT_TRUE(room.logged(
        "warn", "Add to stack: IMG_9.jpg is in a different folder; a stack's frames live beside "
                "it in " + room.shots.string()));
    EXPECT_TRUE(room.logged("warn",
                            "Add to stack: MAX_IMG_1-IMG_3.stack is a recipe, not a photograph; "
                            "it cannot be a frame"));
    EXPECT_TRUE(room.logged("warn", "Add to stack: IMG_1.jpg is already in the stack"));
    EXPECT_TRUE(room.logged("info", "Added 1 frame to MEAN_IMG_1-IMG_2.stack"));
    EXPECT_EQ(room.generation(stack), 1u);

    // Nothing joins: the file stays as it is and no change is counted.
    const std::string before = read_bytes(room.path_of(stack));
    auto again = stack_append_frames(room.app(), stack, {ids[2]});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(read_bytes(room.path_of(stack)), before);
    EXPECT_EQ(room.generation(stack), 1u);

    auto unlisted = stack_append_frames(room.app(), "nobody", {ids[2]});
    ASSERT_FALSE(unlisted.has_value());
    EXPECT_EQ(unlisted.error(), "that stack is not in the open folder");
    auto plain = stack_append_frames(room.app(), ids[0], {ids[2]});
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "that image is not a stack");
}

TEST(StackDocuments, CheckStackFrameRulesInOrder) {
    const fs::path folder = "/shots";
    const std::vector<std::string> members{"A.jpg"};
    const struct {
        fs::path candidate;
        std::expected<std::string, std::string> answer;
    } cases[] = {
        {"/shots/B.jpg", "B.jpg"},
        {"/shots/", std::unexpected("that path has no file name")},
        {"/other/A.jpg", std::unexpected("A.jpg is in a different folder; a stack's frames live "
                                         "beside it in /shots")},
        {"B.jpg", std::unexpected("B.jpg is in a different folder; a stack's frames live beside "
                                  "it in /shots")},
        {"/shots/X.PANO", std::unexpected("X.PANO is a recipe, not a photograph; it cannot be a "
                                          "frame")},
        {"/shots/Y.TervixStack", std::unexpected("Y.TervixStack is a recipe, not a photograph; it "
                                                 "cannot be a frame")},
        {"/shots/A.jpg", std::unexpected("A.jpg is already in the stack")},
        {"/shots/a.jpg", "a.jpg"},  // names compare exactly
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_stack_frame(folder, c.candidate, members), c.answer) << c.candidate;
    }
}

TEST(StackDocuments, FrameExtensionsLeaveOutTheDocumentsOnly) {
    const std::vector<std::string> frames =
        extensions_for_stack_frames(catalog::kSupportedExtensions);
    ASSERT_EQ(frames.size(), 38u);
    std::vector<std::string> want;
    for (std::string_view e : catalog::kSupportedExtensions)
        if (e != "stack" && e != "tervixstack" && e != "pano") want.emplace_back(e);
    EXPECT_EQ(frames, want);
    // Stack extensions in any letter case; "pano" only as written.
    const std::string_view odd[] = {"STACK", "TervixStack", "PANO", "pano", "jpg", "stacks"};
    EXPECT_EQ(extensions_for_stack_frames(odd),
              (std::vector<std::string>{"PANO", "jpg", "stacks"}));
    EXPECT_TRUE(extensions_for_stack_frames({}).empty());
}

TEST(StackDocuments, AddFramesFromTheDialog) {
    Room room;
    const auto ids = room.three_frames();
    const std::string stack = room.stack_of({ids[0], ids[1]}, "median");
    const fs::path path = room.path_of(stack);
    const std::string before = read_bytes(path);

    room.dialogs.push_paths(std::optional<std::vector<std::string>>());
    auto closed = stack_add_picked_frames(room.app(), stack);
    ASSERT_TRUE(closed.has_value()) << closed.error();
    EXPECT_FALSE(closed->has_value());
    EXPECT_EQ(read_bytes(path), before);

    const auto requests = room.dialogs.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, shell::DialogKind::OpenFiles);
    EXPECT_EQ(requests[0].default_path, room.shots.string());
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "Photographs");
    EXPECT_EQ(requests[0].filters[0].extensions.size(), 38u);
    EXPECT_EQ(requests[0].filters[0].extensions.front(), "heic");
    EXPECT_EQ(requests[0].filters[0].extensions.back(), "exr");

    room.dialogs.push_paths(std::vector<std::string>{(room.shots / "IMG_3.jpg").string(), "",
                                                     (room.dir / "elsewhere.jpg").string()});
    auto added = stack_add_picked_frames(room.app(), stack);
    ASSERT_TRUE(added.has_value()) << added.error();
    ASSERT_TRUE(added->has_value());
    EXPECT_EQ((*added)->members,
              (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_TRUE(room.logged("warn", "Add frames skipped a pick: "));
    EXPECT_TRUE(room.logged("warn", "Add frames: elsewhere.jpg is in a different folder"));
    EXPECT_FALSE(room.logged("info", "Added"));
    EXPECT_EQ(room.generation(stack), 1u);
}

// ---- panoramas ----

TEST(PanoDocuments, FramesLeftOutOfARange) {
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    const struct {
        std::size_t begin, end;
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

TEST(PanoDocuments, CreateWritesANewRecipe) {
    Room room;
    const auto ids = room.three_frames();
    auto row = create_pano_document(room.app(), {ids[0], ids[1]}, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(row->name, "PANO_IMG_1-IMG_2.pano");
    auto manifest = load_pano_manifest_file(room.path_of(row->id));
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(pano_manifest_json(*manifest),
              pano_manifest_json(new_pano_manifest({"IMG_1.jpg", "IMG_2.jpg"})));
    EXPECT_EQ(manifest->version, 1u);
    EXPECT_EQ(manifest->surface, "auto");
    EXPECT_EQ(manifest->bands, 4u);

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
    for (const auto& [given, stored] : {std::pair{0u, 1u}, {9u, 6u}, {3u, 3u}, {6u, 6u}}) {
        PanoChanges changes;
        changes.bands = given;
        auto info = update_pano_document(room.app(), pano, changes);
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(info->bands, stored) << given;
    }
    EXPECT_EQ(room.generation(pano), 4u);

    PanoChanges crop_only;
    crop_only.auto_crop = false;
    auto cropped = update_pano_document(room.app(), pano, crop_only);
    ASSERT_TRUE(cropped.has_value());
    EXPECT_FALSE(cropped->auto_crop);
    EXPECT_EQ(room.generation(pano), 4u);

    PanoChanges same;
    same.straighten = true;
    ASSERT_TRUE(update_pano_document(room.app(), pano, same).has_value());
    EXPECT_EQ(room.generation(pano), 5u);

    const std::string before = read_bytes(room.path_of(pano));
    PanoChanges short_list;
    short_list.members = std::vector<std::string>{"IMG_1.jpg"};
    auto refused = update_pano_document(room.app(), pano, short_list);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a panorama needs at least two frames");
    EXPECT_EQ(read_bytes(room.path_of(pano)), before);

    for (const std::string& id : {std::string("nobody"), ids[0]}) {
        auto none = pano_document_info(room.app(), id);
        ASSERT_TRUE(none.has_value());
        EXPECT_FALSE(none->has_value());
    }
    auto unlisted = update_pano_document(room.app(), "nobody", same);
    EXPECT_EQ(unlisted.error(), "that image is not in the open folder");
    auto plain = update_pano_document(room.app(), ids[0], same);
    EXPECT_EQ(plain.error(), "that image is not a panorama");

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
    const auto settings = [&] {
        return pano_manifest_json(*load_pano_manifest_file(room.path_of(pano)));
    };
    using namespace std::chrono_literals;

    // Nothing published: the wait runs out.
    auto none = pano_auto_crop_of(room.app(), pano, false, 50ms);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    const struct {
        std::optional<PanoCrop> published;
        std::optional<PanoCrop> answered;
    } cases[] = {
        {PanoCrop{0.02f, 0.05f, 0.9f, 0.85f}, PanoCrop{0.02f, 0.05f, 0.9f, 0.85f}},
        {PanoCrop{0.0f, 0.0f, 1.0f, 1.0f}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        publish_pano_crop(pano, settings(), c.published);
        auto crop = pano_auto_crop_of(room.app(), pano, false, 5s);
        ASSERT_TRUE(crop.has_value());
        EXPECT_EQ(*crop, c.answered);
    }

    // A crop of older settings never matches; a stitch of the new ones wakes the waiter.
    publish_pano_crop(pano, settings(), PanoCrop{0.1f, 0.1f, 0.8f, 0.8f});
    PanoChanges changes;
    changes.surface = "cylindrical";
    ASSERT_TRUE(update_pano_document(room.app(), pano, changes).has_value());
    std::thread stitch([&] {
        std::this_thread::sleep_for(100ms);
        publish_pano_crop(pano, settings(), PanoCrop{0.2f, 0.0f, 0.6f, 1.0f});
    });
    const auto start = std::chrono::steady_clock::now();
    auto woken = pano_auto_crop_of(room.app(), pano, false, 30s);
    stitch.join();
    ASSERT_TRUE(woken.has_value());
    EXPECT_EQ(*woken, (PanoCrop{0.2f, 0.0f, 0.6f, 1.0f}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // With the automatic crop off the answer is null at once, unless asked for even so.
    PanoChanges off;
    off.auto_crop = false;
    ASSERT_TRUE(update_pano_document(room.app(), pano, off).has_value());
    publish_pano_crop(pano, settings(), PanoCrop{0.3f, 0.0f, 0.4f, 1.0f});
    auto skipped = pano_auto_crop_of(room.app(), pano, false, 5s);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(skipped->has_value());
    auto even = pano_auto_crop_of(room.app(), pano, true, 5s);
    ASSERT_TRUE(even.has_value());
    EXPECT_EQ(*even, (PanoCrop{0.3f, 0.0f, 0.4f, 1.0f}));
}

// ---- stitch memos ----

TEST(StitchMemos, CancelMarksHoldForTheirCountOnly) {
    EXPECT_FALSE(stitch_was_canceled("memo-a", 7));
    record_canceled_stitch("memo-a", 7);
    EXPECT_TRUE(stitch_was_canceled("memo-a", 7));
    EXPECT_TRUE(stitch_was_canceled("memo-a", 7));
    EXPECT_FALSE(stitch_was_canceled("memo-a", 8));
    EXPECT_FALSE(stitch_was_canceled("memo-a", 7));
    record_canceled_stitch("memo-a", 3);
    forget_canceled_stitch("memo-a");
    EXPECT_FALSE(stitch_was_canceled("memo-a", 3));
    forget_canceled_stitch("memo-never");  // no mark is no error
}

TEST(StitchMemos, FailuresAreKeptUntilASuccessOrAMemoryShortage) {
    using Outcome = std::expected<void, std::string>;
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
    EXPECT_EQ(stitch_failure_text("frames do not overlap"),
              "this stitch failed earlier and will not retry until its recipe or frames change: "
              "frames do not overlap");
}

}  // namespace
}  // namespace tervix::app
