// The trash commands' bodies on a real catalog and real folders: move and Put Back with their
// reports, the listings, missing trashed photographs, the catalog step's failure, a destination
// that appears at the last moment, and two moves into one trash at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/records/results_library.h"
#include "app/lib/library/trash.h"
#include "app/lib/library/trash_commands.h"
#include "library_hooks_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::library_test::LibraryHooks;
using tervix::library_test::read_bytes;

std::string text(const fs::path& path) {
    return path.string();
}

// F/{a,b,c}.jpg entered in the catalog, and an empty G/.
struct TrashFolder : LibraryHooks {
    fs::path f = dir / "F";
    fs::path g = dir / "G";
    fs::path trash = f / ".trash";
    std::string a = add_photo(f / "a.jpg", "bytes of a");
    std::string b = add_photo(f / "b.jpg", "bytes of b, longer");
    std::string c = add_photo(f / "c.jpg", "bytes of c");

    TrashFolder() { fs::create_directories(g); }

    app::TrashMoveResult move(const std::vector<std::string>& ids) {
        return app::move_images_to_trash_body(app(), queued(), ids);
    }
    app::TrashMoveResult put_back(const std::vector<std::string>& ids) {
        return app::restore_images_from_trash_body(app(), queued(), ids);
    }
    std::string trashed(const std::string& id) const {
        return query(fmt::format("SELECT trashed || ' ' || path FROM images WHERE id = '{}'", id));
    }
};

// A move stopped between a's rename and its catalog mark left a's entry pending and b's (never
// moved) too. The next move in the folder, of c alone, first finishes a and undoes b.
TEST(TrashCommands, TheNextMoveInAFolderSettlesWhatAStoppedMoveLeftPending) {
    TrashFolder w;
    fs::create_directories(w.trash);
    fs::rename(w.f / "a.jpg", w.trash / "a.jpg");
    tervix::app::trash::Manifest left;
    left.items = {{"a.jpg", text(w.f / "a.jpg"), w.a, 5, true},
                  {"b.jpg", text(w.f / "b.jpg"), w.b, 5, true}};
    ASSERT_TRUE(app::write_trash_manifest(w.trash, left));

    const app::TrashMoveResult moved = w.move({w.c});
    EXPECT_EQ(moved.moved, 1u) << app::write_result(moved);
    EXPECT_EQ(w.trashed(w.a), "1 " + text(w.f / "a.jpg"));
    EXPECT_EQ(w.trashed(w.b), "0 " + text(w.f / "b.jpg"));
    const auto manifest = app::read_trash_manifest_or_empty(w.trash);
    ASSERT_EQ(manifest.items.size(), 2u);
    for (const auto& entry : manifest.items) {
        EXPECT_FALSE(entry.pending) << entry.file;
        EXPECT_NE(entry.file, "b.jpg");
    }
    const app::TrashMoveResult back = w.put_back({w.a});
    EXPECT_EQ(back.moved, 1u) << app::write_result(back);
    EXPECT_EQ(read_bytes(w.f / "a.jpg"), "bytes of a");
}

TEST(TrashCommands, MoveReportsEachPhotographAndTheListingsShowTheTrash) {
    TrashFolder w;
    const app::TrashMoveResult moved = w.move({w.a, w.b, "img_000000000000"});
    EXPECT_EQ(
        app::write_result(moved),
        fmt::format(R"({{"moved":2,"moved_ids":["{}","{}"],"failed":["image 'img_000000000000' )"
                    R"(not found in catalog"],"index_pending":[]}})",
                    w.a, w.b));
    EXPECT_EQ(read_bytes(w.trash / "a.jpg"), "bytes of a");
    EXPECT_EQ(read_bytes(w.trash / "b.jpg"), "bytes of b, longer");
    EXPECT_FALSE(fs::exists(w.f / "a.jpg"));
    const auto manifest = app::read_trash_manifest_or_empty(w.trash);
    ASSERT_EQ(manifest.items.size(), 2u);
    for (const auto& entry : manifest.items) EXPECT_FALSE(entry.pending) << entry.file;
    // The catalog keeps the path each file came from.
    EXPECT_EQ(w.trashed(w.a), "1 " + text(w.f / "a.jpg"));
    EXPECT_EQ(w.trashed(w.c), "0 " + text(w.f / "c.jpg"));

    auto listing = app::trashed_images_body(w.app(), w.queued());
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 2u);
    EXPECT_EQ((*listing)[0].name, "a.jpg");
    EXPECT_EQ((*listing)[1].name, "b.jpg");
    // One folder's trash: the folder as stored or as any path that resolves to it.
    for (const fs::path& folder : {w.f, w.f / "." / ".." / "F"}) {
        auto own = app::trashed_images_body(w.app(), w.queued(), text(folder));
        ASSERT_TRUE(own) << own.error();
        EXPECT_EQ(own->size(), 2u) << folder;
    }
    for (const fs::path& folder : {w.g, w.dir / "nowhere"}) {
        auto none = app::trashed_images_body(w.app(), w.queued(), text(folder));
        ASSERT_TRUE(none) << none.error();
        EXPECT_TRUE(none->empty()) << folder;
    }
    auto folders = app::folders_with_trash_body(w.app(), w.queued());
    ASSERT_TRUE(folders);
    EXPECT_EQ(*folders, std::vector<std::string>{text(w.f)});
    const app::TrashUsage usage = app::trash_in_folder_body(w.app(), w.queued(), text(w.f));
    EXPECT_EQ(usage.count, 2u);
    EXPECT_EQ(usage.bytes,
              std::string("bytes of a").size() + std::string("bytes of b, longer").size());
    // A folder without trash: the catalog's count (none here) and no bytes.
    const app::TrashUsage none = app::trash_in_folder_body(w.app(), w.queued(), text(w.g));
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.bytes, 0u);

    // Another photograph of the same name goes in under a numbered name (the trashed one points at
    // its trash file, as the folder synchronisation leaves it once a new file takes the name).
    w.on_catalog([&](tervix::catalog::Catalog& c) {
        return c.move_image(w.a, w.trash / "a.jpg", std::nullopt);
    });
    const std::string again = w.add_photo(w.f / "a.jpg", "a second a", "img_second_a");
    EXPECT_EQ(w.move({again}).moved, 1u);
    EXPECT_EQ(read_bytes(w.trash / "a (2).jpg"), "a second a");
    // Put Back of the first: the second, recorded at the same place, is pointed at its trash file.
    const app::TrashMoveResult back = w.put_back({w.a});
    EXPECT_EQ(back.moved, 1u);
    EXPECT_TRUE(back.failed.empty()) << back.failed.front();
    EXPECT_EQ(read_bytes(w.f / "a.jpg"), "bytes of a");
    EXPECT_EQ(w.trashed(w.a), "0 " + text(w.f / "a.jpg"));
    EXPECT_EQ(w.trashed("img_second_a"), "1 " + text(w.trash / "a (2).jpg"));
}

TEST(TrashCommands, PutBackMovesHomeAndNeverReplacesAFile) {
    TrashFolder w;
    ASSERT_EQ(w.move({w.a, w.b}).moved, 2u);
    tervix::test_support::write_fixture(w.f / "b.jpg", "a new b");  // the user's new file
    const app::TrashMoveResult back = w.put_back({w.a, w.b});
    EXPECT_EQ(back.moved, 1u);
    EXPECT_EQ(back.moved_ids, std::vector<std::string>{w.a});
    EXPECT_EQ(back.failed,
              std::vector<std::string>{fmt::format(
                  "{} already exists. Move it aside first, or take the file out of {} yourself.",
                  text(w.f / "b.jpg"), text(w.trash))});
    EXPECT_EQ(read_bytes(w.f / "a.jpg"), "bytes of a");
    EXPECT_EQ(read_bytes(w.f / "b.jpg"), "a new b");
    EXPECT_EQ(read_bytes(w.trash / "b.jpg"), "bytes of b, longer");
    EXPECT_EQ(w.trashed(w.a), "0 " + text(w.f / "a.jpg"));
    EXPECT_EQ(w.trashed(w.b), "1 " + text(w.f / "b.jpg"));
    auto listing = app::trashed_images_body(w.app(), w.queued());
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ((*listing)[0].id, w.b);
    // The manifest keeps only b's entry.
    const auto manifest = app::read_trash_manifest_or_empty(w.trash);
    ASSERT_EQ(manifest.items.size(), 1u);
    EXPECT_EQ(manifest.items[0].image_id, w.b);
    // Put Back of a photograph that is not in the trash.
    EXPECT_EQ(w.put_back({w.c}).failed,
              std::vector<std::string>{fmt::format("nothing in {} is {}", text(w.trash), w.c)});
}

TEST(TrashCommands, EdgeCasesOfTheLoop) {
    TrashFolder w;
    // Nothing asked: nothing done.
    EXPECT_EQ(app::write_result(w.move({})),
              R"({"moved":0,"moved_ids":[],"failed":[],"index_pending":[]})");
    EXPECT_EQ(app::write_result(w.put_back({})),
              R"({"moved":0,"moved_ids":[],"failed":[],"index_pending":[]})");
    // The same id twice: the second finds no file at the catalog path.
    const app::TrashMoveResult twice = w.move({w.a, w.a});
    EXPECT_EQ(twice.moved_ids, std::vector<std::string>{w.a});
    EXPECT_EQ(twice.failed,
              std::vector<std::string>{fmt::format("{} is not there", text(w.f / "a.jpg"))});
    // Work queued before a catalog switch: every id refused, no file moves.
    const app::TrashMoveResult stale =
        app::move_images_to_trash_body(w.app(), w.queued() + 1, {w.b, w.c});
    EXPECT_EQ(stale.moved, 0u);
    EXPECT_EQ(stale.failed, std::vector<std::string>(2, std::string(app::kCatalogChangedText)));
    EXPECT_TRUE(fs::exists(w.f / "b.jpg"));
    EXPECT_EQ(app::restore_images_from_trash_body(w.app(), w.queued() + 1, {w.a}).failed,
              std::vector<std::string>{std::string(app::kCatalogChangedText)});
    EXPECT_TRUE(fs::exists(w.trash / "a.jpg"));
    // The listings refuse as a whole; the numbers of one folder fall back to the trash's own.
    EXPECT_EQ(app::trashed_images_body(w.app(), w.queued() + 1).error(), app::kCatalogChangedText);
    EXPECT_EQ(app::trash_in_folder_body(w.app(), w.queued() + 1, text(w.f)).count, 1u);
    // Reveal of a folder whose trash is gone.
    EXPECT_EQ(app::reveal_trash_body(text(w.g)).error(),
              fmt::format("there is no trash beside {} any more", text(w.g)));
}

TEST(TrashCommands, RecordersFoldEachOutcomeIntoTheReport) {
    using Step = app::TrashCatalogStep;
    const Step ok = [] { return std::expected<void, std::string>(); };
    const Step fails = [] {
        return std::expected<void, std::string>(std::unexpect, "catalog lock poisoned");
    };
    app::TrashMoveResult result;
    app::record_trash_move_outcome(result, "x",
                                   std::unexpected(std::string("/F/x.jpg is not there")), ok);
    app::record_trash_move_outcome(result, "y", app::TrashMoveOutcome{"/F/.trash/y.jpg", {}},
                                   fails);
    app::record_trash_move_outcome(
        result, "z", app::TrashMoveOutcome{"/F/.trash/z.jpg", std::string("z note")}, ok);
    app::record_put_back_outcome(result, "w",
                                 app::PutBackOutcome{"/F/w.jpg", std::string("w note")}, fails);
    EXPECT_EQ(result.moved, 3u);
    EXPECT_EQ(result.moved_ids, (std::vector<std::string>{"y", "z", "w"}));
    EXPECT_EQ(result.index_pending, (std::vector<std::string>{"z", "w"}));
    EXPECT_EQ(
        result.failed,
        (std::vector<std::string>{
            "/F/x.jpg is not there",
            "/F/.trash/y.jpg moved, but the catalog needs repair: catalog lock poisoned", "z note",
            "/F/w.jpg moved, but the catalog needs repair: catalog lock poisoned", "w note"}));
    EXPECT_EQ(app::trash_move_index_pending_message("/F/a.jpg", "/F/.trash/a.jpg", "disk full"),
              "/F/a.jpg moved to /F/.trash/a.jpg. Index update pending: disk full. The index lists "
              "the move as pending and Put Back completes it");
    EXPECT_EQ(app::put_back_index_pending_message("/F/a.jpg", "disk full"),
              "/F/a.jpg is back in its folder. Index update pending: disk full");
}

void make_file_now(const fs::path& destination) {
    tervix::test_support::write_fixture(destination, "made at the last moment");
}

TEST(TrashCommands, ADestinationMadeJustBeforePutBackKeepsBothFiles) {
    TrashFolder w;
    ASSERT_EQ(w.move({w.b}).moved, 1u);
    app::set_put_back_hook(&make_file_now);
    const app::TrashMoveResult back = w.put_back({w.b});
    app::set_put_back_hook(nullptr);
    EXPECT_EQ(back.moved, 0u);
    EXPECT_EQ(back.failed,
              std::vector<std::string>{fmt::format(
                  "{} could not go back to {}: File exists. If the folder it came from is gone, "
                  "recreate it or take the file out of {} yourself.",
                  text(w.trash / "b.jpg"), text(w.f / "b.jpg"), text(w.trash))});
    EXPECT_EQ(read_bytes(w.trash / "b.jpg"), "bytes of b, longer");
    EXPECT_EQ(read_bytes(w.f / "b.jpg"), "made at the last moment");
    EXPECT_EQ(w.trashed(w.b), "1 " + text(w.f / "b.jpg"));
    EXPECT_EQ(app::read_trash_manifest_or_empty(w.trash).items.size(), 1u);
}

TEST(TrashCommands, MissingTrashedPhotographsAreFoundAndOnlyTheyAreForgotten) {
    TrashFolder w;
    ASSERT_EQ(w.move({w.a, w.b}).moved, 2u);
    fs::remove(w.trash / "a.jpg");  // the user emptied a by hand
    auto report = app::missing_trashed_photos_body(w.app(), w.queued());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(app::write_result(*report),
              fmt::format(R"({{"ids":["{}"],"paths":["{}"],"skipped":0,"skipped_volumes":[]}})",
                          w.a, text(w.trash / "a.jpg")));
    // b is still in the trash, c is not trashed, the last one is unknown: only a goes.
    auto forgotten =
        app::forget_missing_trashed_photos_body(w.app(), w.queued(), {w.a, w.a, w.b, w.c, "nope"});
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_EQ(*forgotten, 1u);
    EXPECT_EQ(w.query("SELECT group_concat(id) FROM images ORDER BY id"),
              w.query(fmt::format(
                  "SELECT group_concat(id) FROM images WHERE id <> '{}' ORDER BY id", w.a)));
    EXPECT_EQ(w.query(fmt::format("SELECT count(*) FROM images WHERE id = '{}'", w.a)), "0");
    EXPECT_EQ(w.query(fmt::format("SELECT count(*) FROM images WHERE id = '{}'", w.b)), "1");
    // The manifest keeps the entry of the forgotten photograph.
    EXPECT_EQ(app::read_trash_manifest_or_empty(w.trash).items.size(), 2u);
    EXPECT_EQ(*app::forget_missing_trashed_photos_body(w.app(), w.queued(), {}), 0u);
}

TEST(TrashCommands, TwoMovesIntoOneTrashAtOnceLoseNoEntry) {
    LibraryHooks w;
    const fs::path f = w.dir / "F";
    std::vector<std::string> first, second;
    for (int k = 0; k < 12; ++k) {
        first.push_back(w.add_photo(f / fmt::format("p{}.jpg", k), fmt::format("first {}", k)));
        second.push_back(w.add_photo(f / fmt::format("q{}.jpg", k), fmt::format("second {}", k)));
    }
    app::TrashMoveResult one, two;
    std::thread a([&] { one = app::move_images_to_trash_body(w.app(), w.queued(), first); });
    std::thread b([&] { two = app::move_images_to_trash_body(w.app(), w.queued(), second); });
    a.join();
    b.join();
    EXPECT_EQ(one.moved + two.moved, 24u) << fmt::format("{}", fmt::join(one.failed, "; "));
    const auto manifest = app::read_trash_manifest_or_empty(f / ".trash");
    EXPECT_EQ(manifest.items.size(), 24u);
    EXPECT_EQ(w.query("SELECT count(*) FROM images WHERE trashed = 1"), "24");
    // And all of them back at once.
    std::thread c([&] { one = app::restore_images_from_trash_body(w.app(), w.queued(), first); });
    std::thread d([&] { two = app::restore_images_from_trash_body(w.app(), w.queued(), second); });
    c.join();
    d.join();
    EXPECT_EQ(one.moved + two.moved, 24u);
    EXPECT_TRUE(app::read_trash_manifest_or_empty(f / ".trash").items.empty());
    EXPECT_EQ(read_bytes(f / "q7.jpg"), "second 7");
}

}  // namespace

namespace {

TEST(TrashCommands, ManyPhotographsOfTwoFoldersAreReportedAsIfHandledOneByOne) {
    LibraryHooks w;
    const fs::path f = w.dir / "F", g = w.dir / "G";
    std::vector<std::string> asked;
    std::vector<std::string> expected_moved;
    for (int k = 0; k < 150; ++k) {
        const fs::path folder = k % 3 == 0 ? g : f;
        const std::string id =
            w.add_photo(folder / fmt::format("p{:03}.jpg", k), fmt::format("{}", k));
        asked.push_back(id);
        expected_moved.push_back(id);
        if (k == 40) asked.push_back(id);  // asked twice: the second finds no file
        if (k == 90) asked.push_back("img_unknown");
    }
    const app::TrashMoveResult moved = app::move_images_to_trash_body(w.app(), w.queued(), asked);
    EXPECT_EQ(moved.moved, 150u);
    EXPECT_EQ(moved.moved_ids, expected_moved);
    EXPECT_EQ(moved.failed,
              (std::vector<std::string>{fmt::format("{} is not there", text(f / "p040.jpg")),
                                        "image 'img_unknown' not found in catalog"}));
    EXPECT_EQ(w.query("SELECT count(*) FROM images WHERE trashed = 1"), "150");
    for (const fs::path& folder : {f, g}) {
        const auto manifest = app::read_trash_manifest_or_empty(folder / ".trash");
        EXPECT_EQ(manifest.items.size(), folder == g ? 50u : 100u);
        for (const auto& entry : manifest.items) EXPECT_FALSE(entry.pending) << entry.file;
    }
    // All back in one request, the unknown and the repeated id reported in their places.
    const app::TrashMoveResult back =
        app::restore_images_from_trash_body(w.app(), w.queued(), asked);
    EXPECT_EQ(back.moved, 150u);
    EXPECT_EQ(back.moved_ids, expected_moved);
    EXPECT_EQ(back.failed,
              (std::vector<std::string>{
                  fmt::format("nothing in {} is {}", text(f / ".trash"), expected_moved[40]),
                  "image 'img_unknown' not found in catalog"}));
    EXPECT_EQ(read_bytes(g / "p099.jpg"), "99");
    EXPECT_TRUE(app::read_trash_manifest_or_empty(f / ".trash").items.empty());
    EXPECT_EQ(w.query("SELECT count(*) FROM images WHERE trashed = 1"), "0");
}

}  // namespace

namespace {

TEST(TrashCommands, AnOversizedIndexIsRefusedUnreadAndNothingMoves) {
    TrashFolder w;
    fs::create_directories(w.trash);
    { std::ofstream planted(w.trash / "manifest.json", std::ios::binary); }
    fs::resize_file(w.trash / "manifest.json", app::trash::kMaxManifestBytes + 1);  // sparse
    const app::TrashMoveResult moved = w.move({w.a});
    EXPECT_EQ(moved.moved, 0u);
    EXPECT_EQ(moved.failed, std::vector<std::string>{fmt::format("cannot read {}: File too large",
                                                                 text(w.trash / "manifest.json"))});
    EXPECT_EQ(read_bytes(w.f / "a.jpg"), "bytes of a");
    EXPECT_EQ(w.trashed(w.a), "0 " + text(w.f / "a.jpg"));
    // The listings read it as empty.
    EXPECT_EQ(app::trash_in_folder_body(w.app(), w.queued(), text(w.f)).bytes, 0u);
}

}  // namespace

namespace {

// Another catalog becomes the active one, as opening a catalog file does.
void switch_catalog(app::CatalogState& state) {
    auto inner = state.catalog.lock();
    ASSERT_TRUE(inner) << inner.error();
    (*inner)->generation += 1;
    state.generation.store((*inner)->generation);
}

app::CatalogState* g_switching = nullptr;

void switch_catalog_now(const fs::path&) {
    switch_catalog(*g_switching);
}

// A catalog switch in the middle of a batch stops the files that have not moved yet: each is
// refused with the gate's text, and neither the file nor the index changes for it.
TEST(TrashCommands, ACatalogSwitchMidBatchMovesNoFurtherFile) {
    TrashFolder w;
    const std::vector<app::TrashBatchItem> items = {
        {w.f / "a.jpg", w.a}, {w.f / "b.jpg", w.b}, {w.f / "c.jpg", w.c}};
    std::size_t moved_so_far = 0;
    auto gate = [&]() -> std::optional<std::string> {
        if (moved_so_far == 0) return std::nullopt;
        return std::string(app::kCatalogChangedText);
    };
    const auto out =
        app::move_batch_to_trash(w.f, items, [&](std::size_t) { ++moved_so_far; }, gate);
    ASSERT_EQ(out.size(), 3u);
    ASSERT_TRUE(out[0]) << out[0].error();
    EXPECT_EQ(out[0]->trash_path, w.trash / "a.jpg");
    EXPECT_FALSE(out[0]->index_note);
    for (std::size_t k : {1u, 2u}) {
        ASSERT_FALSE(out[k]);
        EXPECT_EQ(out[k].error(), app::kCatalogChangedText);
    }
    EXPECT_EQ(read_bytes(w.f / "b.jpg"), "bytes of b, longer");
    EXPECT_EQ(read_bytes(w.f / "c.jpg"), "bytes of c");
    const auto manifest = app::read_trash_manifest_or_empty(w.trash);
    ASSERT_EQ(manifest.items.size(), 1u);
    EXPECT_EQ(manifest.items[0].image_id, w.a);
    EXPECT_FALSE(manifest.items[0].pending);

    // Put Back the same way: the first goes home, the rest stay in the trash and in its index.
    ASSERT_EQ(w.move({w.b}).moved, 1u);
    const std::vector<app::TrashBatchItem> home = {{w.f / "a.jpg", w.a}, {w.f / "b.jpg", w.b}};
    moved_so_far = 0;
    const auto back =
        app::put_back_batch_from_trash(w.f, home, [&](std::size_t) { ++moved_so_far; }, gate);
    ASSERT_TRUE(back[0]) << back[0].error();
    ASSERT_FALSE(back[1]);
    EXPECT_EQ(back[1].error(), app::kCatalogChangedText);
    EXPECT_EQ(read_bytes(w.f / "a.jpg"), "bytes of a");
    EXPECT_EQ(read_bytes(w.trash / "b.jpg"), "bytes of b, longer");
    const auto left = app::read_trash_manifest_or_empty(w.trash);
    ASSERT_EQ(left.items.size(), 1u);
    EXPECT_EQ(left.items[0].image_id, w.b);
}

// A batch settles the index by the rule a single move uses: a pending entry whose name in the
// trash is a folder never took the photograph in, so it goes, and Put Back takes the photograph's
// own file instead of moving the folder to the photograph's place.
TEST(TrashCommands, ABatchDropsAPendingEntryWhoseNameIsAFolder) {
    TrashFolder w;
    ASSERT_EQ(w.move({w.a}).moved, 1u);
    fs::create_directories(w.trash / "a (2).jpg" / "inside");
    auto manifest = app::read_trash_manifest_or_empty(w.trash);
    ASSERT_EQ(manifest.items.size(), 1u);
    manifest.items.push_back(
        {"a (2).jpg", text(w.f / "a.jpg"), w.a, manifest.items[0].trashed_at + 10, true});
    ASSERT_TRUE(app::write_trash_manifest(w.trash, manifest));

    const std::vector<app::TrashBatchItem> home = {{w.f / "a.jpg", w.a}};
    const auto back = app::put_back_batch_from_trash(w.f, home);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_TRUE(back[0]) << back[0].error();
    EXPECT_EQ(read_bytes(w.f / "a.jpg"), "bytes of a");
    EXPECT_TRUE(fs::is_directory(w.trash / "a (2).jpg" / "inside"));
    EXPECT_TRUE(app::read_trash_manifest_or_empty(w.trash).items.empty());
}

// Through the command's body: the catalog is switched just before the first file would go back,
// so no file moves, and each photograph answers the catalog-changed text rather than a moved
// file the catalog "needs repair" for.
TEST(TrashCommands, PutBackStopsAtACatalogSwitch) {
    TrashFolder w;
    ASSERT_EQ(w.move({w.a, w.b}).moved, 2u);
    g_switching = w.hooks->catalog.get();
    app::set_put_back_hook(&switch_catalog_now);
    const app::TrashMoveResult back = w.put_back({w.a, w.b});
    app::set_put_back_hook(nullptr);
    g_switching = nullptr;
    EXPECT_EQ(back.moved, 0u);
    EXPECT_EQ(back.failed, std::vector<std::string>(2, std::string(app::kCatalogChangedText)));
    EXPECT_EQ(read_bytes(w.trash / "a.jpg"), "bytes of a");
    EXPECT_EQ(read_bytes(w.trash / "b.jpg"), "bytes of b, longer");
    EXPECT_FALSE(fs::exists(w.f / "a.jpg"));
    EXPECT_EQ(app::read_trash_manifest_or_empty(w.trash).items.size(), 2u);
}

// Photographs are put back one at a time in the order given, whatever their folders: a catalog
// switch just before the third file goes home leaves the first two home and refuses the third.
int g_calls_before_switch = 0;

void switch_catalog_at_third(const fs::path&) {
    if (++g_calls_before_switch == 3) switch_catalog(*g_switching);
}

TEST(TrashCommands, PutBackTakesThePhotographsInTheOrderGiven) {
    TrashFolder w;
    const std::string x = w.add_photo(w.g / "x.jpg", "bytes of x", "img_x");
    ASSERT_EQ(w.move({w.a, x, w.c}).moved, 3u);
    g_switching = w.hooks->catalog.get();
    g_calls_before_switch = 0;
    app::set_put_back_hook(&switch_catalog_at_third);
    const app::TrashMoveResult back = w.put_back({w.a, x, w.c});
    app::set_put_back_hook(nullptr);
    g_switching = nullptr;
    EXPECT_EQ(back.moved, 2u);
    EXPECT_EQ(back.moved_ids, (std::vector<std::string>{w.a, x}));
    EXPECT_EQ(back.failed, std::vector<std::string>{std::string(app::kCatalogChangedText)});
    EXPECT_EQ(read_bytes(w.f / "a.jpg"), "bytes of a");
    EXPECT_EQ(read_bytes(w.g / "x.jpg"), "bytes of x");
    EXPECT_EQ(read_bytes(w.trash / "c.jpg"), "bytes of c");
}

}  // namespace
