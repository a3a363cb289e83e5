// Stack documents through their bodies on a real catalog and session: names and texts of new
// documents, the panels' records, refused changes that leave the file byte for byte, frames
// appended once and from the document's folder only, and the dialog closed without a choice
// (panorama documents and the stitch memos are in pano_documents_test.cpp).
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

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using documents_testing::Room;
using library_test::read_bytes;

// Covers the default name and what lands on disk and in the catalog. The name is the mode in upper
// case, then the stems of the first and last frames: hdr with IMG_1 to IMG_3 gives
// HDR_IMG_1-IMG_3.stack.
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
    // No align setting is passed to create_stack_document, so this value was derived from the
    // mode.
    EXPECT_TRUE(manifest->align);
    // Members are stored as bare file names in the order of the ids, which ties them to the folder
    // the document lies in.
    EXPECT_EQ(manifest->members, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_EQ(room.query("SELECT COUNT(*) FROM images WHERE id = '" + first->id + "'"), "1");

    // The same frames and mode ask for a name that is now taken. The second document gets _2
    // before the extension and an id of its own, so the first one is not overwritten.
    auto second = create_stack_document(room.app(), ids, "hdr", std::nullopt);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->name, "HDR_IMG_1-IMG_3_2.stack");
    EXPECT_NE(second->id, first->id);
}

// Alignment is turned off for the exact lower-case modes max and min; MAX keeps it on although its
// document name comes out the same. The straße case shows that the name uses full Unicode upper
// case, where ß becomes SS, while the manifest keeps the mode as it was spelled.
TEST(StackDocuments, AlignFollowsTheModeExactly) {
    const struct {
        const char* mode;
        bool align;
        const char* name;
    } cases[] = {
        {"max", false, "MAX_IMG_1-IMG_3.stack"},      {"min", false, "MIN_IMG_1-IMG_3.stack"},
        {"MAX", true, "MAX_IMG_1-IMG_3.stack"},       {"mean", true, "MEAN_IMG_1-IMG_3.stack"},
        {"median", true, "MEDIAN_IMG_1-IMG_3.stack"}, {"straße", true, "STRASSE_IMG_1-IMG_3.stack"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh room: max and MAX lead to the same file name, and in a shared
        // folder the later one would get a _2 suffix and fail the name check.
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
    // This frame is in the session's listing but one folder down, so it passes the listing check
    // and is refused for its folder.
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
    // In the first four cases the frames are at fault, so no name is given. The last three use two
    // good frames, which leaves the name as the reason for the refusal. The backslash is refused
    // too, even though it is an ordinary file name character on some platforms.
    for (const auto& c : cases) {
        auto row = create_stack_document(room.app(), c.ids, "mean", c.name);
        ASSERT_FALSE(row.has_value());
        EXPECT_EQ(row.error(), c.error);
    }
    // The walk starts at the room's directory, one level above shots, so a document written
    // through "../escape" would be found as well.
    for (const auto& entry : fs::recursive_directory_iterator(room.dir.path())) {
        EXPECT_NE(entry.path().extension(), ".stack") << entry.path();
    }
    // A given plain name is used as it is, an extension in it kept.
    auto named = create_stack_document(room.app(), {ids[0], ids[1]}, "mean", "night.v2");
    ASSERT_TRUE(named.has_value()) << named.error();
    // The .stack extension is added to the given name instead of replacing what follows its last
    // dot, so night.v2 does not become night.stack.
    EXPECT_EQ(named->name, "night.v2.stack");
}

TEST(StackDocuments, InfoListsMissingAndRenderedMembers) {
    Room room;
    const std::string jpg = room.listed(room.shots / "A.jpg");
    const std::string raw = room.listed(room.shots / "B.cr3");
    const std::string exr = room.listed(room.shots / "C.exr");
    const std::string gone = room.listed(room.shots / "D.png");
    const std::string stack = room.stack_of({jpg, raw, exr, gone}, "mean");
    // The file goes away after the stack was made, so D.png stays in the manifest while the disk
    // no longer has it.
    fs::remove(room.shots / "D.png");

    auto info = stack_document_info(room.app(), stack);
    ASSERT_TRUE(info.has_value()) << info.error();
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->mode, "mean");
    // A missing frame keeps its place among the members; it is reported in a second list and not
    // dropped from the first. The rendered list holds the .jpg and .png frames and leaves out .cr3
    // and .exr.
    EXPECT_EQ((*info)->members, (std::vector<std::string>{"A.jpg", "B.cr3", "C.exr", "D.png"}));
    EXPECT_EQ((*info)->missing, (std::vector<std::string>{"D.png"}));
    // A missing frame decides by its name.
    EXPECT_EQ((*info)->rendered, (std::vector<std::string>{"A.jpg", "D.png"}));
    // Pins the serialized record down to key order and spacing, so renaming or reordering a field
    // shows up here.
    EXPECT_EQ(write_result(**info),
              R"({"mode":"mean","align":true,"members":["A.jpg","B.cr3","C.exr","D.png"],)"
              R"("missing":["D.png"],"rendered":["A.jpg","D.png"]})");

    // Not listed, or no stack: null, not an error.
    for (const std::string& id : {std::string("nobody"), jpg}) {
        // There are two layers to the answer: the outer one tells whether the call failed, the
        // inner one whether there is a stack to describe. Both ids here give a successful call
        // with an empty inner value.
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
    // Taken before any update, so the comparison after the loop catches even a rewrite with equal
    // meaning but different bytes.
    const std::string before = read_bytes(path);
    // The second case pairs a valid mode, a valid align value and a good first member with one bad
    // member. The change has to be refused as a whole; applying the good parts first would alter
    // the file.
    const struct {
        std::string id;
        StackChanges changes;
        std::string error;
    } cases[] = {
        {stack,
         {std::nullopt, std::nullopt, std::vector<std::string>{"IMG_1.jpg"}},
         "a stack needs at least two frames"},
        {stack,
         {"mean", false, std::vector<std::string>{"IMG_1.jpg", "../IMG_2.jpg"}},
         "../IMG_2.jpg is not a file name in the document's folder"},
        {stack,
         {std::nullopt, std::nullopt, std::vector<std::string>{"IMG_1.jpg", "/etc/passwd"}},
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
    // A refused update does not count as a change, and neither does creating the stack, so the
    // count is still zero.
    EXPECT_EQ(room.generation(stack), 0u);

    // The mode is taken as free text and ghost.jpg is accepted although no such file exists. The
    // two-frame minimum therefore counts names, not files on disk; the absent file is merely
    // reported as missing.
    auto changed = update_stack_document(
        room.app(), stack, {"whatever", false, std::vector<std::string>{"IMG_3.jpg", "ghost.jpg"}});
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(changed->mode, "whatever");
    EXPECT_FALSE(changed->align);
    EXPECT_EQ(changed->missing, (std::vector<std::string>{"ghost.jpg"}));
    EXPECT_EQ(room.generation(stack), 1u);
    // Reads the manifest back from disk, since the returned record alone would not prove that the
    // change was written.
    auto reread = read_stack_manifest(path);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->members, (std::vector<std::string>{"IMG_3.jpg", "ghost.jpg"}));

    // No change given still rewrites the file and counts a change.
    ASSERT_TRUE(update_stack_document(room.app(), stack, {}).has_value());
    // An update with all three fields empty moved the count from 1 to 2.
    EXPECT_EQ(room.generation(stack), 2u);
}

TEST(StackDocuments, AppendTakesEachFrameOnceFromTheDocumentsFolder) {
    Room room;
    const auto ids = room.three_frames();
    const std::string stack = room.stack_of({ids[0], ids[1]}, "mean");
    const std::string deeper = room.listed(room.shots / "sub" / "IMG_9.jpg");
    // Lies in the same folder as the first stack and is listed in the session, so it is turned
    // down for being a recipe and not for its place.
    const std::string other_stack = room.stack_of({ids[0], ids[2]}, "max");

    // Of six ids just the first joins. The second ids[2] is a repeat of a frame added moments
    // earlier in the same call, so the duplicate check has to see frames already taken in this
    // batch. A rejected frame gets a warning and the walk goes on, which is why the call still
    // succeeds.
    auto info = stack_append_frames(room.app(), stack,
                                    {ids[2], ids[2], "nobody", deeper, other_stack, ids[0]});
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->members, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_TRUE(room.logged("warn", "Add to stack: IMG_3.jpg is already in the stack"));
    EXPECT_TRUE(room.logged("warn", "Add to stack: nobody is not in the open folder"));
    EXPECT_TRUE(room.logged(
        "warn",
        "Add to stack: IMG_9.jpg is in a different folder; a stack's frames live beside "
        "it in " +
            room.shots.string()));
    EXPECT_TRUE(room.logged("warn",
                            "Add to stack: MAX_IMG_1-IMG_3.stack is a recipe, not a photograph; "
                            "it cannot be a frame"));
    EXPECT_TRUE(room.logged("warn", "Add to stack: IMG_1.jpg is already in the stack"));
    EXPECT_TRUE(room.logged("info", "Added 1 frame to MEAN_IMG_1-IMG_2.stack"));
    // The count rises once for the whole call, not once per id.
    EXPECT_EQ(room.generation(stack), 1u);

    // Nothing joins: the file stays as it is and no change is counted.
    const std::string before = read_bytes(room.path_of(stack));
    // IMG_3.jpg joined in the previous call, so this one has nothing to add. It still succeeds.
    auto again = stack_append_frames(room.app(), stack, {ids[2]});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(read_bytes(room.path_of(stack)), before);
    EXPECT_EQ(room.generation(stack), 1u);

    // An unknown frame id is skipped with a warning, but an unknown stack id fails the call, as
    // there is no document to add to. An id that is listed but names a photo fails with a
    // different text.
    auto unlisted = stack_append_frames(room.app(), "nobody", {ids[2]});
    ASSERT_FALSE(unlisted.has_value());
    EXPECT_EQ(unlisted.error(), "that stack is not in the open folder");
    auto plain = stack_append_frames(room.app(), ids[0], {ids[2]});
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "that image is not a stack");
}

// The cases fix which reason wins when several apply. /other/A.jpg carries a member's name yet is
// refused for its folder, so the folder check comes before the duplicate check.
TEST(StackDocuments, CheckStackFrameRulesInOrder) {
    const fs::path folder = "/shots";
    const std::vector<std::string> members{"A.jpg"};
    // The path /shots/ ends in a separator and has an empty file name. A bare B.jpg has an empty
    // parent, which does not equal /shots. X.PANO and Y.TervixStack show that recipe extensions
    // are recognized whatever their case, unlike member names.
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
        // Comparing whole expected values checks the returned name for accepted candidates and the
        // exact text for refused ones.
        EXPECT_EQ(check_stack_frame(folder, c.candidate, members), c.answer) << c.candidate;
    }
    // A trailing separator on the stack folder, or doubled separators in the candidate, name the
    // same folder.
    EXPECT_EQ(check_stack_frame("/shots/", "/shots/B.jpg", members), "B.jpg");
    EXPECT_EQ(check_stack_frame("/shots//", "/shots//B.jpg", members), "B.jpg");
    // The message repeats the folder as it was passed, trailing slash included, although the
    // comparison disregards that slash.
    EXPECT_EQ(check_stack_frame("/shots/", "/other/B.jpg", members),
              std::unexpected("B.jpg is in a different folder; a stack's frames live beside it "
                              "in /shots/"));
}

TEST(StackDocuments, AddFramesFromTheDialog) {
    Room room;
    const auto ids = room.three_frames();
    const std::string stack = room.stack_of({ids[0], ids[1]}, "median");
    const fs::path path = room.path_of(stack);
    const std::string before = read_bytes(path);

    // An empty optional in the queue plays the part of a dialog closed without a choice; an
    // ordinary list of paths plays a confirmed one.
    room.dialogs.push_paths(std::optional<std::vector<std::string>>());
    auto closed = stack_add_picked_frames(room.app(), stack);
    ASSERT_TRUE(closed.has_value()) << closed.error();
    // Closing the dialog is a success with no record inside, so a caller can tell it from an error
    // and from an update.
    EXPECT_FALSE(closed->has_value());
    EXPECT_EQ(read_bytes(path), before);

    const auto requests = room.dialogs.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, shell::DialogKind::OpenFiles);
    // The dialog opens in the folder of the document, the one place from which frames can be
    // accepted.
    EXPECT_EQ(requests[0].default_path, room.shots.string());
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "Photographs");
    // Every supported extension in table order, the recipes too (the frame check refuses them).
    EXPECT_EQ(requests[0].filters[0].extensions,
              std::vector<std::string>(catalog::kSupportedExtensions.begin(),
                                       catalog::kSupportedExtensions.end()));

    // One good pick, then an empty path, a file one folder up and a recipe beside the stack. The
    // last two are never created on disk; they are judged by their paths.
    room.dialogs.push_paths(std::vector<std::string>{(room.shots / "IMG_3.jpg").string(), "",
                                                     (room.dir / "elsewhere.jpg").string(),
                                                     (room.shots / "Sky.pano").string()});
    auto added = stack_add_picked_frames(room.app(), stack);
    ASSERT_TRUE(added.has_value()) << added.error();
    ASSERT_TRUE(added->has_value());
    EXPECT_EQ((*added)->members, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_TRUE(room.logged("warn", "Add frames skipped a pick: "));
    EXPECT_TRUE(room.logged("warn", "Add frames: elsewhere.jpg is in a different folder"));
    EXPECT_TRUE(room.logged(
        "warn", "Add frames: Sky.pano is a recipe, not a photograph; it cannot be a frame"));
    // Unlike stack_append_frames, this route writes no info line about the frames it added, while
    // its warnings start with "Add frames" and not "Add to stack".
    EXPECT_FALSE(room.logged("info", "Added"));
    // The closed dialog counted nothing, so the single change comes from the second run.
    EXPECT_EQ(room.generation(stack), 1u);
}

}  // namespace
}  // namespace tervix::app
