// The relink and missing-photograph commands' bodies on a real catalog and real folders: one
// photograph relinked with its folder-mates, a tree searched with progress and cancels, entries
// with the user's work never replaced (saved edits included), what counts as missing (never a
// photograph that is only unreachable, on an absent drive or in the trash beside it), forgetting,
// the per-folder report and the two pickers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/graphstore/graph_store.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/progress.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/missing_photos.h"
#include "app/lib/library/relink.h"
#include "app/lib/library/relink_commands.h"
#include "app/lib/library/trash_commands.h"
#include "library_hooks_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::library_test::LibraryHooks;
using namespace std::chrono_literals;

std::string path_string(const fs::path& path) {
    return path.string();
}

std::string counts(const app::RelinkResult& r) {
    return fmt::format("{} {} {} {}", r.relinked, r.still_missing, r.taken, r.ambiguous);
}

// F/{a,b,c}.jpg entered in the catalog.
struct Photos : LibraryHooks {
    fs::path f = dir / "F";
    std::string a = add_photo(f / "a.jpg", "bytes of a");
    std::string b = add_photo(f / "b.jpg", "bytes of b");
    std::string c = add_photo(f / "c.jpg", "bytes of c");

    std::string path_of(const std::string& id) const {
        return query(fmt::format("SELECT path FROM images WHERE id = '{}'", id));
    }
    void move_out(const fs::path& from, const fs::path& to) const {
        fs::create_directories(to.parent_path());
        fs::rename(from, to);
    }
};

TEST(RelinkImage, RelinksThePickedOneAndItsFolderMatesFoundBesideIt) {
    Photos w;
    const fs::path g = w.dir / "G";
    w.move_out(w.f / "a.jpg", g / "a.jpg");
    w.move_out(w.f / "b.jpg", g / "b.jpg");
    auto done = app::relink_image_body(w.app(), w.queued(), w.a, path_string(g / "a.jpg"));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(counts(*done), "2 0 0 0");  // b followed; c is still at home and not counted
    EXPECT_EQ(w.path_of(w.a), path_string(g / "a.jpg"));
    EXPECT_EQ(w.path_of(w.b), path_string(g / "b.jpg"));
    EXPECT_EQ(w.path_of(w.c), path_string(w.f / "c.jpg"));
    // The session finds both at their new places without the catalog.
    auto found = app::photo_source_path(w.app(), w.b);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, path_string(g / "b.jpg"));
    EXPECT_FALSE(found->from_catalog);

    // The path it already has: relinked 1.
    EXPECT_EQ(counts(*app::relink_image_body(w.app(), w.queued(), w.a, path_string(g / "a.jpg"))),
              "1 0 0 0");
    // Refusals change nothing.
    const struct {
        std::string id;
        std::string path;
        std::uint64_t queued_offset;
        std::string error;
    } refusals[] = {
        {w.c, path_string(g), 0, path_string(g) + " is not a file"},
        {w.c, path_string(g / "none.jpg"), 0, path_string(g / "none.jpg") + " is not a file"},
        {"img_unknown", path_string(g / "a.jpg"), 0, "image 'img_unknown' not found in catalog"},
        {w.c, path_string(g / "a.jpg"), 1, std::string(app::kCatalogChangedText)},
    };
    for (const auto& r : refusals) {
        auto refused = app::relink_image_body(w.app(), w.queued() + r.queued_offset, r.id, r.path);
        ASSERT_FALSE(refused) << r.path;
        EXPECT_EQ(refused.error(), r.error);
    }
    EXPECT_EQ(w.path_of(w.c), path_string(w.f / "c.jpg"));
}

// An untouched entry at the target gives way; one with work (in the catalog or saved edits) not.
TEST(RelinkImage, AnEntryWithWorkAtTheTargetIsNeverReplaced) {
    const struct {
        std::string name;
        int rating;
        std::string graph;  // saved edits of the entry at the target
        bool replaced;
    } cases[] = {
        {"untouched", 0, "", true},
        {"rated", 3, "", false},
        {"saved edits", 0, R"({"nodes":[],"revision":2,"wires":[]})", false},
        {"edits reset", 0, R"({"nodes":[],"revision":3,"tervixReset":true,"wires":[]})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Photos w;
        const fs::path g = w.dir / "G";
        w.move_out(w.f / "a.jpg", g / "a.jpg");
        const std::string holder = w.enter_photo(g / "a.jpg");
        if (c.rating)
            w.on_catalog([&](catalog::Catalog& cat) { return cat.set_rating(holder, 3); });
        if (!c.graph.empty()) {
            auto graphs = app::graphs_dir(w.app());
            ASSERT_TRUE(graphs);
            tervix::test_support::write_fixture(
                tervix::graphstore::graph_file_path(*graphs, holder), c.graph);
        }
        auto done = app::relink_image_body(w.app(), w.queued(), w.a, path_string(g / "a.jpg"));
        if (c.replaced) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(w.path_of(w.a), path_string(g / "a.jpg"));
            EXPECT_EQ(w.query(fmt::format("SELECT count(*) FROM images WHERE id = '{}'", holder)),
                      "0");
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(),
                      "a.jpg is already in the catalog as another photograph with work of its own "
                      "(ratings, flags, keywords, collections, a link or edits, or it is hidden or "
                      "in the trash), so this one was left as it was. Remove the one you don't "
                      "want from the catalog, then relink.");
            EXPECT_EQ(w.path_of(w.a), path_string(w.f / "a.jpg"));
            EXPECT_EQ(w.path_of(holder), path_string(g / "a.jpg"));
        }
    }
}

// T/x/c.jpg, T/y/a.jpg and T/z/a.jpg (a twice), b only as T/.hidden/b.jpg and T/x/B.jpg.
struct SearchTree : Photos {
    fs::path t = dir / "T";
    SearchTree() {
        move_out(f / "c.jpg", t / "x" / "c.jpg");
        move_out(f / "a.jpg", t / "y" / "a.jpg");
        fs::create_directories(t / "z");
        fs::copy_file(t / "y" / "a.jpg", t / "z" / "a.jpg");
        move_out(f / "b.jpg", t / ".hidden" / "b.jpg");
        tervix::test_support::write_fixture(t / "x" / "B.jpg", "another spelling");
    }
    std::vector<std::string> progress() const {
        std::vector<std::string> payloads;
        for (const auto& e : sent())
            if (e.name == "tervix:progress") payloads.push_back(e.payload);
        return payloads;
    }
};

TEST(RelinkFolder, FindsByExactNameCountsAmbiguityAndReportsProgress) {
    SearchTree w;
    const std::string token = app::begin_operation(app::kRelinkOperation);
    auto done = app::relink_folder_body(w.app(), w.queued(), {w.a, w.b, w.c, "img_unknown"},
                                        path_string(w.t), token);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(counts(*done),
              "1 1 0 1");  // c relinked; b only in a dot folder or spelt otherwise; a twice
    EXPECT_EQ(w.path_of(w.c), path_string(w.t / "x" / "c.jpg"));
    EXPECT_EQ(w.path_of(w.a), path_string(w.f / "a.jpg"));
    EXPECT_FALSE(app::operation_registry().is_live(token));
    const auto events = w.progress();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(),
              fmt::format(R"({{"op":"relink","id":"{}","done":0,"total":4,"message":"Looking )"
                          R"(through the folder"}})",
                          token));
    EXPECT_EQ(events.back(),
              fmt::format(R"({{"op":"relink","id":"{}","done":4,"total":4,"message":"Checking )"
                          R"(files: 4 of 4"}})",
                          token));
    // Nothing asked: the walk still runs and every count is 0; a root that is no folder refuses.
    EXPECT_EQ(counts(*app::relink_folder_body(w.app(), w.queued(), {}, path_string(w.t),
                                              app::begin_operation(app::kRelinkOperation))),
              "0 0 0 0");
    EXPECT_EQ(app::relink_folder_body(w.app(), w.queued(), {w.a}, path_string(w.t / "none"),
                                      app::begin_operation(app::kRelinkOperation))
                  .error(),
              path_string(w.t / "none") + " is not a folder");
}

TEST(RelinkFolder, ACancelKeepsTheRelinksMadeAndSaysWhatStands) {
    SearchTree w;
    fs::create_directories(w.t / "more");
    const std::string d = w.enter_photo(w.f / "d.jpg");
    tervix::test_support::write_fixture(w.t / "more" / "d.jpg", "d");
    const std::string token = app::begin_operation(app::kRelinkOperation);
    // The page cancels once it sees the first photograph checked; the first report is held back
    // long enough for the second to pass the throttle.
    w.hooks->emit = [&](const std::string&, const std::string& payload,
                        const std::optional<std::string>&) {
        if (payload.find("Looking through") != std::string::npos)
            std::this_thread::sleep_for(120ms);
        if (payload.find("Checking files: 1 of") != std::string::npos)
            app::mark_operation_canceled(token);
    };
    auto done =
        app::relink_folder_body(w.app(), w.queued(), {w.c, d, w.a}, path_string(w.t), token);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "canceled; 1 of 3 photographs were checked and the 1 already relinked stand");
    EXPECT_EQ(w.path_of(w.c), path_string(w.t / "x" / "c.jpg"));
    EXPECT_EQ(w.path_of(d), path_string(w.f / "d.jpg"));
    EXPECT_EQ(app::photo_source_path(w.app(), w.c)->path, path_string(w.t / "x" / "c.jpg"));
    EXPECT_FALSE(app::operation_registry().is_live(token));

    // Cancelled while walking: nothing in the catalog changes.
    const std::string early = app::begin_operation(app::kRelinkOperation);
    w.hooks->emit = [&](const std::string&, const std::string&, const std::optional<std::string>&) {
        app::mark_operation_canceled(early);
    };
    EXPECT_EQ(app::relink_folder_body(w.app(), w.queued(), {d}, path_string(w.t), early).error(),
              "canceled before any photograph was checked");
    EXPECT_EQ(w.path_of(d), path_string(w.f / "d.jpg"));
}

TEST(RelinkFolder, AFileGoneSinceTheWalkStaysMissingAndAnIndexOverItsMemoryStops) {
    SearchTree w;
    auto index = app::build_file_index(w.t);
    ASSERT_TRUE(index);
    fs::remove(w.t / "x" / "c.jpg");
    app::RelinkedEntries relinked;
    auto done = w.on_catalog([&](catalog::Catalog& cat) {
        return app::relink_missing_in_folder(cat, relinked, {w.c}, *index);
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->still_missing, 1u);
    EXPECT_TRUE(relinked.empty());
    EXPECT_EQ(w.path_of(w.c), path_string(w.f / "c.jpg"));

    // The index takes its memory in steps before it grows; a refused step ends the walk.
    std::uint64_t asked = 0;
    auto refused = app::build_file_index_reserved(
        w.t, {}, [&](std::uint64_t bytes) -> std::expected<void, std::string> {
            asked += bytes;
            return std::unexpected(std::string("Not enough memory to allocate relink index"));
        });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not enough memory to allocate relink index");
    EXPECT_EQ(asked, app::kIndexReserveStep);
}

// What is missing and what is not, each case one photograph of its own.
TEST(MissingPhotos, OnlyFilesReallyGoneFromAReachablePlaceAreMissingAndForgotten) {
    Photos w;
    const fs::path h = w.dir / "H";
    // Gone: deleted from a folder that is there.
    fs::remove(w.f / "a.jpg");
    w.on_catalog([&](catalog::Catalog& cat) { return cat.set_rating(w.a, 4); });
    // Not gone: a link loop under the photograph's name (the file system cannot reach it).
    fs::create_directories(h);
    fs::create_symlink(h / "loop.jpg", h / "loop.jpg");
    const std::string loop = w.enter_photo(h / "loop.jpg");
    // Not gone: its file sits in the trash beside it (a move whose catalog step failed).
    ASSERT_TRUE(app::move_to_trash(w.f / "b.jpg", w.b));
    // Not gone: under an empty /mnt/<name> that is no mount point (a drive not plugged in).
    struct EmptyMountPoint {
        fs::path path = fs::path("/mnt") / fmt::format("tervix-test-{}", ::getpid());
        EmptyMountPoint() {
            std::error_code ec;
            fs::create_directories(path, ec);
        }
        ~EmptyMountPoint() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } drive;
    const std::string away = w.enter_photo(drive.path / "shoot" / "x.jpg");

    auto missing = app::missing_images_body(w.app(), w.queued());
    ASSERT_TRUE(missing) << missing.error();
    ASSERT_EQ(missing->size(), 1u);
    EXPECT_EQ((*missing)[0].id, w.a);
    EXPECT_TRUE((*missing)[0].missing);

    auto forgotten =
        app::forget_missing_photos_body(w.app(), w.queued(), {loop, w.b, away, w.c, w.a, "nope"});
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_EQ(*forgotten, std::vector<std::string>{w.a});
    EXPECT_EQ(w.query("SELECT count(*) FROM images"), "4");
    EXPECT_EQ(app::forget_missing_photos_body(w.app(), w.queued() + 1, {w.c}).error(),
              app::kCatalogChangedText);
}

TEST(MissingPhotos, FoldersReportTheirGonePhotographsOnly) {
    Photos w;
    const fs::path g = w.dir / "G";
    const std::string x = w.add_photo(g / "x.jpg");
    const std::string y = w.add_photo(g / "y.jpg");
    fs::remove(w.f / "a.jpg");
    fs::remove(w.f / "c.jpg");
    ASSERT_TRUE(app::move_to_trash(w.f / "b.jpg", w.b));  // in the trash beside: not missing
    fs::remove(g / "y.jpg");
    auto report = app::folders_missing_body(
        w.app(), w.queued(), {path_string(w.f), path_string(w.dir / "unknown"), path_string(g)});
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->size(), 2u);
    EXPECT_EQ((*report)[0].path, path_string(w.f));
    EXPECT_EQ((*report)[0].missing, (std::vector<std::string>{w.a, w.c}));
    EXPECT_EQ((*report)[1].path, path_string(g));
    EXPECT_EQ((*report)[1].missing, std::vector<std::string>{y});
    // A folder gone altogether reports nothing.
    fs::remove_all(g);
    report = app::folders_missing_body(w.app(), w.queued(), {path_string(g)});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->empty());
    (void)x;
}

TEST(RelinkPickers, AskWithTheRecordedNameAndFolderAndAnswerAPath) {
    Photos w;
    w.dialogs.push(std::optional<std::string>("file:///picked/a%20b.jpg"));
    w.dialogs.push(std::optional<std::string>());
    w.dialogs.push(std::optional<std::string>("/elsewhere"));
    auto picked = app::pick_relink_target_body(w.app(), w.a, "main");
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, std::optional<std::string>("/picked/a b.jpg"));
    fs::remove_all(w.f);  // the recorded folder is gone: no starting folder
    auto cancelled = app::pick_relink_target_body(w.app(), w.b, "main");
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    auto folder = app::pick_relink_folder_body(w.app(), "main");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, std::optional<std::string>("/elsewhere"));
    const auto requests = w.dialogs.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].title, "Find a.jpg");
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "JPG");
    EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"jpg"});
    EXPECT_EQ(requests[0].default_path, path_string(w.f));
    EXPECT_EQ(requests[1].default_path, "");
    EXPECT_EQ(requests[2].kind, tervix::shell::DialogKind::OpenFolder);
    EXPECT_EQ(requests[2].title, "Find the folder the photographs moved to");
    EXPECT_EQ(app::pick_relink_target_body(w.app(), "img_unknown", "main").error(),
              "image 'img_unknown' not found in catalog");
}

}  // namespace
