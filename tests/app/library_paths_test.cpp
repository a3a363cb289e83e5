// The library road's folder commands and paths without the program: the folder commands' bodies,
// listings and the stored session, path keys and small rules, the session's photograph paths,
// source identities and decoded dimensions, on real catalogs and files in temporary folders.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/path_keys.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_listing.h"
#include "app/lib/library/trash.h"
#include "app/lib/preview/decoded_dimensions.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/readers/stack_manifest.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "catalog/catalog.h"
#include "catalog/image_keys.h"
#include "graph/graph.h"
#include "library_road_fixture.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace library_paths_test {
namespace {

namespace fs = std::filesystem;
using tervix::test_support::TempDir;
using tervix::test_support::TempStorage;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using namespace tervix::app::library_road_testing;

// ---- the folder commands' bodies ----

TEST(OpenFolderBody, ListsTheFolderRemembersPathsAndLogsItsCounts) {
    // Opens the same folder twice, the second time with one photograph deleted, and follows it
    // through the listing, the session's paths and the log line.
    const TempDir dir("open-folder", TempStorage::Memory);
    const DebugOn debug;
    TestApp t(dir / "data");
    const fs::path folder = dir / "F";
    // Three names are to be listed, and the WebP, GIF and JPEG XL files are to be counted as
    // unlisted. notes.txt and ._x.jpg must be in neither group, which is why the count below is 3
    // and not 5.
    for (const char* name :
         {"a.jpg", "B.jpg", "c.png", "notes.txt", "._x.jpg", "d.webp", "e.GIF", "f.jxl"}) {
        write_text(folder / name, "bytes");
    }
    // Of these two folders just "sub" may come back; the one whose name begins with a dot is left
    // out.
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / ".git");
    auto listing = app::open_folder_body(*t.hooks, folder.string(), 0);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->name, "F");
    EXPECT_EQ(listing->path, folder.string());
    // The WebP, GIF and JPEG XL files are not listed, and the listing says how many there are.
    EXPECT_EQ(listing->unlisted, 3u);
    // The closing brace is part of the match, so this also fixes "unlisted" as the last key of the
    // listing.
    EXPECT_NE(app::write_folder_listing(*listing).find(R"(,"unlisted":3})"), std::string::npos);
    ASSERT_EQ(listing->images.size(), 3u);
    // The capital B comes before the small a, so the names are not sorted as if letter case did
    // not matter.
    EXPECT_EQ(listing->images[0].name, "B.jpg");
    EXPECT_EQ(listing->images[1].name, "a.jpg");
    ASSERT_EQ(listing->subfolders.size(), 1u);
    EXPECT_EQ(listing->subfolders[0].name, "sub");
    // Opening the folder put the listed paths into the session, so the path is found there and not
    // through the catalog.
    const auto entry = app::photo_source_path(*t.hooks, listing->images[1].id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, (folder / "a.jpg").string());
    EXPECT_FALSE(entry->from_catalog);
    // The catalog still knows a.jpg after the file is gone, so the second opening counts 3 images:
    // 2 on disk and 1 missing.
    fs::remove(folder / "a.jpg");
    ASSERT_TRUE(app::open_folder_body(*t.hooks, folder.string(), 0));
    const auto lines = t.logged();
    ASSERT_FALSE(lines.empty());
    // The line is matched in two pieces because the scan time between them differs from run to
    // run. The last line belongs to the second opening.
    EXPECT_NE(lines.back().find("open folder: " + folder.string() +
                                " (tree), 3 images, 1 subfolders, scanned in "),
              std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("ms (2 on disk: 0 new, 0 healed, 0 untrashed; 0 hidden skipped, "
                                "1 missing)"),
              std::string::npos)
        << lines.back();
}

// The photographs are read once the catalog lock is held: a file that appears while it is held
// and before the reading is synchronised with the rest.
void add_late_photo(const fs::path& folder) {
    write_text(folder / "late.jpg", "bytes");
}

TEST(OpenFolderBody, ThePhotographsAreReadWithTheCatalogLockHeld) {
    const TempDir dir("open-folder-late", TempStorage::Memory);
    TestApp t(dir / "data");
    const fs::path folder = dir / "F";
    write_text(folder / "a.jpg", "bytes");
    app::set_folder_sync_hook(&add_late_photo);
    auto listing = app::open_folder_body(*t.hooks, folder.string(), 0);
    // The hook is set for the program and not for this TestApp. It is cleared before the first
    // ASSERT, because a failing ASSERT leaves the test at once and would leave the hook set for
    // later tests.
    app::set_folder_sync_hook(nullptr);
    ASSERT_TRUE(listing) << listing.error();
    // The folder held one file when the opening began. The second name can be here only if the
    // folder was read after the hook ran.
    ASSERT_EQ(listing->images.size(), 2u);
    EXPECT_EQ(listing->images[0].name, "a.jpg");
    EXPECT_EQ(listing->images[1].name, "late.jpg");
    // The late file went through the whole opening: its id leads to a path as well.
    EXPECT_TRUE(app::photo_source_path(*t.hooks, listing->images[1].id));
}

TEST(OpenFolderBody, ACancelledPickAnswersAnEmptyListingAndAPickedFolderIsRemembered) {
    const TempDir dir("open-picked", TempStorage::Memory);
    TestApp t(dir / "data");
    // An empty optional in the queue stands for a dialog closed without a choice. Passing
    // std::nullopt as the path is what makes the command ask the dialog.
    t.dialogs.push(std::optional<std::string>());
    auto cancelled = app::open_folder_body(*t.hooks, std::nullopt, 0);
    ASSERT_TRUE(cancelled);
    // A cancel is a success with an empty listing, in which every key is still present, not an
    // error.
    EXPECT_EQ(app::write_folder_listing(*cancelled),
              R"({"name":"","path":"","images":[],"subfolders":[],"unlisted":0})");
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));
    // An empty path, sent or picked, is a cancel too: no catalog is made, nothing is listed.
    t.dialogs.push(std::optional<std::string>(""));
    // The first turn sends an empty path itself. The second sends none, so the dialog is asked and
    // gives the empty path queued above.
    for (std::optional<std::string> sent :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        auto empty = app::open_folder_body(*t.hooks, sent, 0);
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_EQ(app::write_folder_listing(*empty), app::write_folder_listing(*cancelled));
    }
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));
    fs::create_directories(dir / "P");
    t.dialogs.push(std::optional<std::string>((dir / "P").string()));
    ASSERT_TRUE(app::open_folder_body(*t.hooks, std::nullopt, 0));
    // Exactly one folder is known, so the cancelled and empty attempts before it entered nothing.
    auto picked = app::list_folders_body(*t.hooks, 0);
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_EQ(picked->size(), 1u);
    EXPECT_EQ((*picked)[0].name, "P");
}

TEST(OpenFolderBody, AFolderGoneFromDiskIsListedFromTheCatalogOrIsNotThere) {
    const TempDir dir("open-missing", TempStorage::Memory);
    TestApp t(dir / "data");
    const fs::path folder = dir / "Gone";
    write_text(folder / "x.jpg", "bytes");
    // The first opening enters the folder and its photograph in the catalog, which is the source
    // of the listing once the folder is removed.
    ASSERT_TRUE(app::open_folder_body(*t.hooks, folder.string(), 0));
    fs::remove_all(folder);
    // Counted before the second opening, to show below that a listing made from the catalog adds
    // no line to the log.
    const auto lines_before = t.logged().size();
    auto listing = app::open_folder_body(*t.hooks, folder.string(), 0);
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->images.size(), 1u);
    // The photograph stays in the listing, marked as missing. The subfolders are not kept this
    // way, so their list is empty.
    EXPECT_TRUE(listing->images[0].missing);
    EXPECT_TRUE(listing->subfolders.empty());
    EXPECT_EQ(t.logged().size(), lines_before);
    // This folder was neither on disk nor opened before, so there is nothing to fall back on and
    // the answer is an error.
    const std::string nowhere = (dir / "Nowhere").string();
    auto absent = app::open_folder_body(*t.hooks, nowhere, 0);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), nowhere + " is not there");
}

TEST(FolderCommandBodies, RefuseTheWrongKindOfPath) {
    const TempDir dir("reveal");
    write_text(dir / "f.jpg", "x");
    const TestApp t(dir / "data");
    // The calls run while this table is built and their results are stored in it; the loop below
    // just compares them. Each command is given the other kind of path, a file for the folder
    // command and a folder for the file command.
    const struct {
        std::expected<void, std::string> got;
        std::string text;
    } cases[] = {
        {app::open_folder_in_explorer((dir / "f.jpg").string()),
         (dir / "f.jpg").string() + " is not a folder"},
        {app::reveal_file_body(dir.path().string()), dir.path().string() + " is not a file"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error(), c.text);
    }
    // Listing subfolders words its refusal differently: an existing file given as the folder is
    // reported as "not there".
    auto sub = app::list_subfolders_body(*t.hooks, (dir / "f.jpg").string());
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error(), (dir / "f.jpg").string() + " is not there");
}

TEST(SessionPaths, AListingStoredAfterACatalogSwitchIsDropped) {
    const TempDir dir("session-paths", TempStorage::Memory);
    TestApp t(dir / "data");
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_1", "/p/1.jpg"}}));
    // Raising the catalog's generation plays the part of a switch to another catalog. The next
    // listing still carries generation 0, so it was made for the catalog before.
    t.hooks->catalog->generation = 1;
    // The late listing is dropped without an error, so the caller cannot tell from the result that
    // nothing was stored.
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_2", "/p/2.jpg"}}));
    auto session = t.hooks->session->session.lock();
    ASSERT_TRUE(session);
    // The paths stored before the switch are still there; the late listing neither replaced nor
    // joined them.
    EXPECT_EQ(app::session_find_named_text(**session, "img_1"), "/p/1.jpg");
    EXPECT_EQ(app::session_find_named_text(**session, "img_2"), std::nullopt);
}

// ---- listings and the stored session ----

TEST(StoredSession, LoadsOnlyWithARootAndAFolder) {
    // The two values are added one at a time. With none or just the root the answer is a success
    // without a session, and with both it is a session whose missing image is written as an empty
    // text.
    const TempDir dir("ui-session", TempStorage::Memory);
    auto c = catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(c);
    EXPECT_EQ(app::load_ui_session(*c).value(), std::nullopt);
    ASSERT_TRUE(c->set_meta("tree_root", "/p"));
    EXPECT_EQ(app::load_ui_session(*c).value(), std::nullopt);
    ASSERT_TRUE(c->set_meta("active_folder", "/p/2024"));
    EXPECT_EQ(app::write_ui_session(app::load_ui_session(*c).value()),
              R"({"tree_root":"/p","active_folder":"/p/2024","active_image":""})");
    EXPECT_EQ(app::write_ui_session(std::nullopt), "null");
}

// The sources are added from the weakest to the strongest: a recent folder, the global active
// folder, then the root's own record. Each new one must take over from the one before, so the
// order of the steps is what shows the precedence.
TEST(StoredSession, TheReopenPlaceComesFromTheRootRecordTheGlobalFolderOrARecentFolder) {
    const TempDir dir("session-location", TempStorage::Memory);
    auto c = catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(c);
    // Turns each answer into one text: "ERR" for a failure, "none" for no place, or the folder and
    // the image joined by a bar.
    const auto folder_of = [&](std::string_view root) -> std::string {
        auto found = app::last_session_location(*c, root);
        if (!found) return "ERR";
        return *found ? (*found)->active_folder + "|" + (*found)->active_image : "none";
    };
    // An empty catalog has no place to offer, and that is not an error.
    EXPECT_EQ(folder_of("/p"), "none");
    // A folder with photographs that was never opened is no place to go back to.
    auto unopened = c->upsert_folder("/p/2022");
    ASSERT_TRUE(unopened);
    ASSERT_TRUE(c->insert_image("img_0", "/p/2022/z.jpg", *unopened));
    EXPECT_EQ(folder_of("/p"), "none");
    // A recent folder strictly inside the root, with photographs.
    auto inside = c->upsert_folder("/p/2023");
    ASSERT_TRUE(inside);
    ASSERT_TRUE(c->insert_image("img_1", "/p/2023/a.jpg", *inside));
    ASSERT_TRUE(c->set_folder_last_opened(*inside));
    // Nothing follows the bar because a recent folder gives a folder but no image.
    EXPECT_EQ(folder_of("/p"), "/p/2023|");
    EXPECT_EQ(folder_of("/p/2023"), "none");  // the root itself does not count
    // The global active folder, compared by bytes after trimming separators.
    ASSERT_TRUE(c->set_meta("active_folder", "/p/2024"));
    ASSERT_TRUE(c->set_meta("active_image", "img_9"));
    // The global folder now wins over the recent one, and the slash at the end of the root does
    // not stop it from being found.
    EXPECT_EQ(folder_of("/p/"), "/p/2024|img_9");
    EXPECT_EQ(folder_of("/p2"), "none");
    // Letter case counts: "/P" is not the root "/p", neither for the global folder nor for the
    // recent one.
    EXPECT_EQ(folder_of("/P"), "none");
    // The per-root record wins; one whose folder is not text is passed over.
    ASSERT_TRUE(c->set_meta("session:/p", R"({"active_folder":"/p/x","active_image":"img_2"})"));
    EXPECT_EQ(folder_of("/p"), "/p/x|img_2");
    // The record is found under the root without its trailing separators ...
    EXPECT_EQ(folder_of("/p/"), "/p/x|img_2");
    EXPECT_EQ(folder_of("/p\\"), "/p/x|img_2");
    // A number in place of the folder makes the record useless, so the search goes on to the
    // global folder instead of failing.
    ASSERT_TRUE(c->set_meta("session:/p", R"({"active_folder":5})"));
    EXPECT_EQ(folder_of("/p"), "/p/2024|img_9");
    EXPECT_TRUE(app::session_path_at_or_below("/p/2024/", "/p"));
    // "/p2024" begins with the text "/p", but no separator follows it, so it is a neighbour of the
    // root and not inside it.
    EXPECT_FALSE(app::session_path_at_or_below("/p2024", "/p"));
}

TEST(StoredSession, ARootsRecordIsFoundUnderEveryFormOfTheRootItWasSavedUnder) {
    const TempDir dir("session-forms", TempStorage::Memory);
    auto c = catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(c);
    // Each row gives the root as it was saved, the forms it is then asked for under, and the one
    // key they share. Separators at the end are cut off, slashes and backslashes alike, except
    // that a root made of slashes alone keeps one: "//" leads to "session:/".
    const struct {
        std::string saved;
        std::vector<std::string> asked;
        std::string key;
    } cases[] = {
        {"/photos/", {"/photos/", "/photos", "/photos//"}, "session:/photos"},
        {"/trip", {"/trip", "/trip/", "/trip\\"}, "session:/trip"},
        {"/", {"/", "//"}, "session:/"},
        {"C:\\Pics\\", {"C:\\Pics", "C:\\Pics\\"}, "session:C:\\Pics"},
    };
    int n = 0;
    for (const auto& k : cases) {
        // Adds a slash only where the root does not end in one, so "/photos/" gives "/photos/in"
        // and "/trip" gives "/trip/in".
        const std::string folder = k.saved + (k.saved.ends_with('/') ? "" : "/") + "in";
        // Each root gets its own image, so a record found under the wrong root would show.
        const std::string image = fmt::format("img_{}", n++);
        ASSERT_TRUE(app::store_ui_session(*c, k.saved, folder, std::string_view(image)));
        EXPECT_EQ(app::session_record_key(k.saved), k.key);
        EXPECT_EQ(c->get_meta(k.key).value(), app::session_record_text(folder, image)) << k.saved;
        for (const std::string& root : k.asked) {
            auto found = app::last_session_location(*c, root);
            ASSERT_TRUE(found) << root;
            ASSERT_TRUE(*found) << root;
            // The answer repeats the root in the form it was asked for, not the form it was saved
            // under.
            EXPECT_EQ((*found)->tree_root, root);
            EXPECT_EQ((*found)->active_folder, folder) << root;
            EXPECT_EQ((*found)->active_image, image) << root;
        }
    }
    // The per-root keys are the ones above and no other.
    EXPECT_EQ(c->meta_keys(app::kSessionRecordPrefix).value().size(), std::size(cases));
}

TEST(Listings, FolderBriefsMatchByStoredTextOrByResolvedPath) {
    const TempDir dir("briefs", TempStorage::Memory);
    auto c = catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(c);
    fs::create_directories(dir / "real");
    // The folder is entered under the link's path and then asked for under the real one. The texts
    // differ, so the match can come only from resolving both paths.
    fs::create_symlink(dir / "real", dir / "link");
    auto folder = c->upsert_folder(dir / "link");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(c->insert_image("img_b", dir / "link" / "b.jpg", *folder));
    ASSERT_TRUE(c->insert_image("img_a", dir / "link" / "a.jpg", *folder));
    ASSERT_TRUE(c->set_keywords("img_b", {"sea"}));
    const auto by_resolved =
        app::folder_image_briefs(*c, fs::canonical(dir / "real"), (dir / "real").string());
    ASSERT_TRUE(by_resolved);
    ASSERT_TRUE(*by_resolved);
    // img_a comes first although img_b was entered first. In the format the doubled braces are
    // literal ones, and {0} puts the same folder id in both places.
    EXPECT_EQ(app::write_command_result(**by_resolved),
              fmt::format(R"([{{"id":"img_a","name":"a.jpg","folder_id":{0},"edited":false}},)"
                          R"({{"id":"img_b","name":"b.jpg","folder_id":{0},"edited":false}}])",
                          *folder));
    // A path that matches no folder gives no list at all, while an unknown folder id, two lines
    // below, gives an empty list.
    EXPECT_EQ(app::folder_image_briefs(*c, "/nowhere", "/nowhere").value(), std::nullopt);
    EXPECT_EQ(app::keyword_image_ids(*c, "sea").value(), std::vector<std::string>{"img_b"});
    EXPECT_EQ(app::image_briefs(*c, 999).value().size(), 0u);
    // Entering a folder and its photographs does not count as opening it. It becomes the last
    // opened folder once its time is set, and its name is the last part of the stored path.
    EXPECT_EQ(app::last_opened_folder(*c).value(), std::nullopt);
    ASSERT_TRUE(c->set_folder_last_opened(*folder));
    EXPECT_EQ(app::last_opened_folder(*c).value().value().name, "link");
}

// ---- path keys and small rules ----

TEST(PathKeys, NormaliseAndLowerCaseOnlyWhenAsked) {
    const std::string decomposed = "/p/e\xcc\x81t\xc3\xa9.JPG";  // e + combining acute, then é
    const std::string precomposed = "/p/\xc3\x89t\xc3\xa9.jpg";  // É
    // Both spellings of the accented letter and both cases of the extension end in one key, so
    // either form of the name finds the same file.
    EXPECT_EQ(app::normalize_path_key(decomposed, true, true),
              app::normalize_path_key(precomposed, true, true));
    // With both switches off the key is the path itself, with the accent still split in two.
    EXPECT_EQ(app::normalize_path_key(decomposed, false, false), decomposed);
    // A byte that is not valid UTF-8 is replaced by the replacement character, even with both
    // switches off.
    EXPECT_EQ(app::normalize_path_key("/p/\xff.jpg", false, false), "/p/\xef\xbf\xbd.jpg");
    EXPECT_EQ(app::normalize_path_key("/P/STRASSE", true, false), "/p/strasse");
}

TEST(PathKeys, MapsCaseAndFormsAsUnicodeSays) {
    struct Case {
        std::string path;
        bool lower_case;
        bool normalize;
        std::string key;
    };
    const std::string dotted_i = "\xc4\xb0";  // capital I with dot above
    const std::string i_dot = "i\xcc\x87";    // i + combining dot above
    std::string many_dotted;
    std::string many_i_dot;
    // Each capital takes 2 bytes and its lower-case form 3, so 6000 bytes grow to 9000 and the
    // result does not fit in a buffer sized by the input.
    for (int i = 0; i < 3000; ++i) {
        many_dotted += dotted_i;
        many_i_dot += i_dot;
    }
    const std::vector<Case> cases = {
        // German sharp s has no single lower-case change; the capital form lowers to it.
        {"/Stra\xc3\x9f"
         "e/\xe1\xba\x9e",
         true, false,
         "/stra\xc3\x9f"
         "e/\xc3\x9f"},
        // Final sigma: the last capital sigma of a word lowers to the final form.
        {"/\xce\x9f\xce\x94\xce\x9f\xce\xa3", true, false, "/\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},
        // The root locale: a dotted capital I keeps its dot as a combining mark.
        {"/" + dotted_i, true, false, "/" + i_dot},
        // Lower-casing that grows the text past the first buffer.
        {many_dotted, true, false, many_i_dot},
        // NFC composes; a lone combining mark after a slash stays.
        {"/A\xcc\x8a/\xcc\x81", false, true, "/\xc3\x85/\xcc\x81"},
        // Characters outside the basic plane pass through both steps.
        {"/\xf0\x9f\x93\xb7.JPG", true, true, "/\xf0\x9f\x93\xb7.jpg"},
        {"", true, true, ""},
    };
    for (const Case& c : cases) {
        // The message shows just the first 40 bytes, since one of the paths is 6000 bytes long.
        EXPECT_EQ(app::normalize_path_key(c.path, c.lower_case, c.normalize), c.key)
            << c.path.substr(0, 40);
    }
}

TEST(PathKeys, ParameterRenamesAndColourTypesAreTables) {
    // The node type and the name decide together. "sharpening" becomes "amount" on a sharpen node
    // and is dropped from a standard colour node, which an empty optional stands for, while
    // "grain_amount" on an exposure node keeps its name.
    const struct {
        const char* type;
        const char* name;
        std::optional<std::string> renamed;
    } cases[] = {
        {"tervix.grain", "grain_amount", "intensity"},
        {"tervix.grain", "grain_size", "size"},
        {"tervix.sharpen", "sharpening", "amount"},
        {"tervix.standard_color", "noise", std::nullopt},
        {"tervix.standard_color", "sharpening", std::nullopt},
        {"tervix.standard_color", "exposure", "exposure"},
        {"tervix.exposure", "grain_amount", "grain_amount"},
    };
    for (const auto& c : cases) {
        const auto got = app::upgrade_param_name(c.type, c.name, 0.5);
        // An ASSERT, because the lines below read the expected name and may do so only if both
        // sides have one.
        ASSERT_EQ(got.has_value(), c.renamed.has_value()) << c.type << " " << c.name;
        if (got) {
            EXPECT_EQ(got->first, *c.renamed);
            // The value passes through unchanged; just the name is translated.
            EXPECT_EQ(got->second, 0.5);
        }
    }
    EXPECT_TRUE(app::is_color_node_type("tervix.tone_profile"));
    EXPECT_FALSE(app::is_color_node_type("tervix.gradient_map"));
}

TEST(ColorNodes, EnabledColourNodesOfTheListedIds) {
    tervix::graph::Graph engine("g");
    // The lambda returns nothing because ASSERT_TRUE leaves its function with a plain return.
    const auto add = [&](std::string id, std::string type, bool enabled) {
        tervix::graph::Node node;
        node.id = std::move(id);
        node.type_id = std::move(type);
        node.enabled = enabled;
        ASSERT_TRUE(engine.add_node(std::move(node)));
    };
    add("tp", "tervix.tone_profile", true);
    add("off", "tervix.tone_profile", false);
    add("gm", "tervix.gradient_map", true);
    add("tp2", "tervix.tone_profile", true);
    // The ids are in another order than the nodes were added. Of the five, "missing" is not in the
    // graph, "off" is disabled and "gm" is not a colour node, so tp2 and tp remain.
    const std::vector<std::string> ids = {"tp2", "missing", "off", "gm", "tp"};
    const auto nodes = app::enabled_color_nodes(ids, engine);
    ASSERT_EQ(nodes.size(), 2u);
    // The result follows the order of the ids asked for, not the order in the graph.
    EXPECT_EQ(nodes[0], engine.node("tp2"));
    EXPECT_EQ(nodes[1], engine.node("tp"));
    EXPECT_TRUE(app::enabled_color_nodes({}, engine).empty());
}

// ---- the session's photograph paths ----

TEST(SessionPaths, ListedPathsAreFoundMovedAndReportedPerId) {
    const TempDir dir("session-ops", TempStorage::Memory);
    TestApp t(dir / "data");
    // The two folders are "/p/2024" and "/p/2024x", one name being the beginning of the other. The
    // move further down depends on this to show that it compares whole folder names.
    ASSERT_TRUE(app::store_folder_listing(
        *t.hooks, 0, {{"img_a", "/p/2024/a.jpg"}, {"img_b", "/p/2024x/b.jpg"}}));
    auto done = app::with_session(*t.hooks, [](app::Session& s) {
        // Here an unknown id is left out and the rest keep the order they were asked in.
        EXPECT_EQ(app::document_member_paths_step(s, {"img_b", "img_none", "img_a"}),
                  (std::vector<std::string>{"/p/2024x/b.jpg", "/p/2024/a.jpg"}));
        // Unlike the member paths, the frame paths have one entry for each id asked for. An
        // unknown id keeps its place with an empty path, so the caller can tell which frame is
        // missing.
        const auto matches = app::stack_frame_paths_step(s, {"img_none", "img_a"});
        EXPECT_EQ(matches[0].second, std::nullopt);
        EXPECT_EQ(matches[1].second, "/p/2024/a.jpg");
        // An id asked for twice is answered twice, not merged.
        const auto twice = app::stack_frame_paths_step(s, {"img_b", "img_b"});
        EXPECT_EQ(twice.size(), 2u);
        for (const auto& [id, path] : twice) {
            EXPECT_EQ(id, "img_b");
            EXPECT_EQ(path, "/p/2024x/b.jpg");
        }
        EXPECT_TRUE(app::stack_frame_paths_step(s, {}).empty());
        EXPECT_EQ(app::folder_metadata_paths_step(s, {"img_none", "img_b"}).size(), 1u);
        EXPECT_TRUE(app::path_unknown_step(s, "img_c"));
        app::enter_photo_path(s, "img_c", "/q/c.jpg");
        EXPECT_FALSE(app::path_unknown_step(s, "img_c"));
        // Moves what lies inside "/p/2024" to "/p/2025". A plain comparison of beginnings would
        // also turn "/p/2024x/b.jpg" into "/p/2025x/b.jpg".
        app::repoint_photo_paths_step(s, "/p/2024", "/p/2025");
        EXPECT_EQ(app::session_find_named_text(s, "img_a"), "/p/2025/a.jpg");
        EXPECT_EQ(app::session_find_named_text(s, "img_b"), "/p/2024x/b.jpg");
        return 0;
    });
    EXPECT_TRUE(done);
    // img_c was entered on its own and not by a listing, so its path is reported as coming from
    // the catalog, in contrast to the photographs of an opened folder.
    const auto from_catalog = app::photo_source_path(*t.hooks, "img_c");
    ASSERT_TRUE(from_catalog);
    EXPECT_TRUE(from_catalog->from_catalog);
}

TEST(SessionPaths, AMemoryRefusalInsideTheLockBecomesTextAndLeavesTheLockUsable) {
    const TempDir dir("session-refusal", TempStorage::Memory);
    TestApp t(dir / "data");
    // The exception does not leave with_session: it is caught there and its message becomes the
    // error text.
    auto refused = app::with_session(
        *t.hooks, [](app::Session&) -> int { throw tervix::engine::MemoryError{}; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), tervix::engine::MemoryError{}.message());
    // Storing a listing needs the same session again, so its success shows that the lock was
    // released after the exception.
    EXPECT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_1", "/p/1.jpg"}}));
}

// What an operation puts into the session's caches is registered with the memory budget before
// the lock is released, also when the operation ends in a memory refusal.
TEST(SessionPaths, BuffersCachedInsideTheLockAreRegisteredWithTheBudget) {
    const TempDir dir("session-retain", TempStorage::Memory);
    TestApp t(dir / "data");
    const auto budget = tervix::engine::current_memory_budget();
    // The first turn ends normally and the second in a refusal. In both the image is already in
    // the cache by then, so it must be counted either way.
    for (const bool refuse : {false, true}) {
        const auto image = std::make_shared<const tervix::engine::RgbaImage>(
            tervix::engine::RgbaImage::create(8, 8));
        // Checks the starting point: a new image is not counted yet, so a later yes must come from
        // with_session.
        ASSERT_FALSE(budget->counts_retained(image));
        const std::string key = refuse ? "refused" : "kept";
        auto done = app::with_session(*t.hooks, [&](app::Session& session) -> int {
            // Stored before the throw on purpose, since a refusal does not take back what is
            // already in the cache.
            session.render_cache_a[key] = image;
            if (refuse) throw tervix::engine::MemoryError{};
            return 1;
        });
        EXPECT_EQ(done.has_value(), !refuse);
        EXPECT_TRUE(budget->counts_retained(image)) << key;
    }
    // Drops the cache's references to both images; the loop's own ended with each turn.
    EXPECT_TRUE(
        app::with_session(*t.hooks, [](app::Session& session) { session.render_cache_a.clear(); }));
}

// ---- source identities ----

TEST(SourceIdentity, HeadHashCoversTheFirst64KiBAndIsRememberedPerRevision) {
    const TempDir dir("head-hash");
    const fs::path small = dir / "small.bin";
    write_text(small, "0123456789");
    // The file is shorter than the window, so the hash covers all 10 bytes. The length and the
    // time are passed in by the caller.
    EXPECT_EQ(app::file_head_hash(small, 10, 1), tervix::base::fnv1a64("0123456789"));
    const fs::path big = dir / "big.bin";
    std::string bytes(100'000, 'a');
    write_text(big, bytes);
    // Of the 100,000 bytes the first 65,536 are hashed, so the expected value is taken over that
    // part alone.
    EXPECT_EQ(app::file_head_hash(big, 100'000, 7),
              tervix::base::fnv1a64(std::string_view(bytes).substr(0, 65'536)));
    write_text(big, std::string(100'000, 'b'));  // same length and (claimed) time: remembered
    // Still the hash of the letters a, although the file now holds the letters b. A caller has to
    // pass the file's current length and time, or it gets the remembered answer.
    EXPECT_EQ(app::file_head_hash(big, 100'000, 7),
              tervix::base::fnv1a64(std::string_view(bytes).substr(0, 65'536)));
    EXPECT_EQ(app::file_head_hash(dir / "absent.bin", 0, 0), std::nullopt);
}

TEST(SourceIdentity, FingerprintAndIdentityFollowTheFileAndTheDevelopOptions) {
    const TempDir dir("identity");
    const fs::path photo = dir / "a.jpg";
    write_text(photo, "bytes");
    // A file that is absent and an empty path both give 0, not an error.
    EXPECT_EQ(app::source_fingerprint(dir / "absent.jpg"), 0u);
    EXPECT_EQ(app::source_fingerprint(""), 0u);
    const std::uint64_t before = app::source_fingerprint(photo);
    const std::string identity = app::source_identity("img_1", photo, {});
    EXPECT_TRUE(identity.starts_with("img_1|wb1|mat1|hl2|dq-1|cs60|")) << identity;
    // Moves the time without touching the bytes, so the length and content stay equal and the new
    // fingerprint comes from the time alone.
    fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::seconds(5));
    EXPECT_NE(app::source_fingerprint(photo), before);
    EXPECT_NE(app::source_identity("img_1", photo, {}), identity);
    app::SourceDevelopOptions clip;
    clip.highlights = 0;
    // The file is the same in both calls and just one develop option differs, so the options are
    // part of the identity too.
    EXPECT_NE(app::source_identity("img_1", photo, clip), app::source_identity("img_1", photo, {}));
    // Without a path the options are still written out, and a fixed word takes the place of the
    // file's part.
    EXPECT_EQ(app::source_identity("img_1", std::nullopt, {}),
              "img_1|wb1|mat1|hl2|dq-1|cs60|no-source");
}

// A stack whose manifest reads (in any letter case of its extension) is identified by its
// members, so touching a frame changes it; a broken manifest is identified as a plain file.
TEST(SourceIdentity, ADocumentIsIdentifiedByItsMembers) {
    const TempDir dir("identity-document");
    write_text(dir / "a.jpg", "frame a");
    write_text(dir / "b.jpg", "frame b");
    const fs::path stack = dir / "s.STACK";
    app::StackManifest manifest;
    manifest.mode = "mean";
    // The members are given by bare names, and both files lie in the same folder as the manifest.
    manifest.members = {"a.jpg", "b.jpg"};
    ASSERT_TRUE(app::write_stack_manifest(stack, manifest));
    const std::string options = "img_s|wb1|mat1|hl2|dq-1|cs60|";
    const std::string identity = app::source_identity("img_s", stack, {});
    ASSERT_TRUE(identity.starts_with(options)) << identity;
    // What follows the options is 16 lower-case hexadecimal digits, the length of a 64-bit number,
    // however many members the stack has.
    const std::string members = identity.substr(options.size());
    EXPECT_EQ(members.size(), 16u) << identity;
    EXPECT_EQ(members.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
    // The manifest itself is not touched here, so the change of identity can come only from the
    // member.
    fs::last_write_time(dir / "b.jpg", fs::last_write_time(dir / "b.jpg") + std::chrono::seconds(5));
    EXPECT_NE(app::source_identity("img_s", stack, {}), identity);
    // This text can no longer be read as a manifest. The identity then takes the form used for a
    // plain file, recognised by its "revision=" part.
    write_text(stack, "members: [");
    EXPECT_NE(app::source_identity("img_s", stack, {}).find("|revision="), std::string::npos);
}

TEST(SourceIdentity, TheKeyFindsTheListedFileAndCarriesTheSessionGeneration) {
    const TempDir dir("identity-key", TempStorage::Memory);
    TestApp t(dir / "data");
    write_text(dir / "a.jpg", "bytes");
    // The photograph is not listed yet, so the key has no source. It still ends in a generation,
    // which is 0 for an id that is not in the table.
    EXPECT_EQ(app::source_identity_key(*t.hooks, "img_a", {}),
              "img_a|wb1|mat1|hl2|dq-1|cs60|no-source|g0");
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_a", (dir / "a.jpg").string()}}));
    (*t.hooks->session->session.lock())->source_generation_table["img_a"] = 3;
    const std::string key = app::source_identity_key(*t.hooks, "img_a", {});
    // The key is the identity of the listed file with the generation added, so raising the number
    // gives a new key even when the file has not changed.
    EXPECT_EQ(key, app::source_identity("img_a", dir / "a.jpg", {}) + "|g3");
}

// ---- decoded dimensions ----

const fs::path kFlower =
    fs::path(TERVIX_TESTDATA_DIR) / "photos" / "flower_small.q85_420_non_interleaved.jpg";

TEST(DecodedDimensions, ProbesTheListedFileHeadAndRemembersTheSizeInTheImagesRow) {
    const TempDir dir("decoded-dims");
    TestApp t(dir / "data");
    const fs::path photo = dir / "flower.jpg";
    fs::copy_file(kFlower, photo);
    ASSERT_TRUE(app::with_catalog(*t.hooks, [&](catalog::Catalog& c) {
        // The row is entered without a size, so the first answer has to come from the file.
        return c.insert_image("img_f", photo, std::nullopt);
    }));
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_f", photo.string()}}));
    // The answer is the shorter side, here the width.
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", {}), 510.0f);  // 510 x 532
    auto row =
        app::with_catalog(*t.hooks, [](catalog::Catalog& c) { return c.image_by_id("img_f"); });
    ASSERT_TRUE(row) << row.error();
    // Both sides are stored in the row, not just the one that was answered.
    EXPECT_EQ(row->width, 510u);
    EXPECT_EQ(row->height, 532u);
    // Remembered: the file going away no longer matters.
    fs::remove(photo);
    // With the file gone, the row's 510 by 532 is the source of the same answer.
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", {}), 510.0f);
}

TEST(DecodedDimensions, AFullDecodeRecordForTheCurrentSourceWinsOverTheImagesRow) {
    const TempDir dir("decoded-dims-record");
    TestApp t(dir / "data");
    const fs::path photo = dir / "flower.jpg";
    fs::copy_file(kFlower, photo);
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_f", photo.string()}}));
    app::SourceDevelopOptions clip;
    clip.highlights = 0;
    // The record of a full decode is stored under this identity, so it counts for this state of
    // the file and these options and for no other.
    const std::string identity = app::source_identity("img_f", photo, {});
    ASSERT_TRUE(
        app::with_catalog(*t.hooks, [&](catalog::Catalog& c) -> tervix::catalog::CatalogResult<> {
            if (auto in = c.insert_image("img_f", photo, std::nullopt); !in) return in;
            // The row's size. The record in the next line has the same two sides turned, so the
            // shorter one is 4000 in both.
            if (auto dims = c.set_dimensions("img_f", 6000, 4000); !dims) return dims;
            return c.put_decoded_dims("img_f", identity, 4000, 6000);
        }));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", {}), 4000.0f);
    // Other develop options: another source identity, so the images row answers.
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", clip), 4000.0f);
    // The new record's shorter side is 200 and the row's is 4000, so the two answers below show
    // which source was used.
    ASSERT_TRUE(app::with_catalog(*t.hooks, [&](catalog::Catalog& c) {
        return c.put_decoded_dims("img_f", identity, 300, 200);
    }));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", {}), 200.0f);
    // The clipped options give another identity, for which there is no record, so the row's 4000
    // is still the answer.
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", clip), 4000.0f);
}

TEST(DecodedDimensions, NoAnswerForACatalogOnlyPhotographWithoutASizeOrAnUnreadableFile) {
    const TempDir dir("decoded-dims-none");
    TestApp t(dir / "data");
    const fs::path photo = dir / "flower.jpg";
    fs::copy_file(kFlower, photo);
    // The file exists and is a good JPEG, but the photograph is not in a listing and its row has
    // no size. The file is not probed in that case, so there is no answer.
    ASSERT_TRUE(app::with_catalog(*t.hooks, [&](catalog::Catalog& c) {
        return c.insert_image("img_c", photo, std::nullopt);
    }));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_c", {}), std::nullopt);
    write_text(dir / "junk.jpg", "not an image");
    // Both photographs are listed, so here the file is tried: one is not an image and the other
    // does not exist. Neither is reported as an error; there is just no size.
    ASSERT_TRUE(app::store_folder_listing(
        *t.hooks, 0,
        {{"img_j", (dir / "junk.jpg").string()}, {"img_gone", (dir / "gone.jpg").string()}}));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_j", {}), std::nullopt);
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_gone", {}), std::nullopt);
}

TEST(DecodedDimensions, TheProbeReadsTheHeadOfAFileLargerThanItsWindow) {
    const TempDir dir("decoded-dims-probe");
    struct Case {
        fs::path file;
        std::optional<tervix::io::ImageSize> size;
    };
    // A real JPEG followed by more bytes than the probe window: the size comes from the head.
    const fs::path padded = dir / "padded.jpg";
    fs::copy_file(kFlower, padded);
    {
        std::ofstream out(padded, std::ios::binary | std::ios::app);
        // One block is 1 MiB. The loop runs once more than the window has whole MiB, so the
        // padding alone is longer than the window.
        const std::string block(1 << 20, '\0');
        for (std::uint64_t i = 0; i <= app::kDimensionProbeBytes >> 20; ++i) out << block;
    }
    // Checks the premise of the padded case: in a file that fitted into the window, a probe of the
    // whole file would pass as well.
    ASSERT_GT(fs::file_size(padded), app::kDimensionProbeBytes);
    // Sizes are width by height. The padded copy must give the same 510 by 532 as the plain file,
    // and an absent file gives no size.
    const Case cases[] = {
        {kFlower, tervix::io::ImageSize{510, 532}},
        {padded, tervix::io::ImageSize{510, 532}},
        // Orientation 6: the displayed size is turned.
        {fs::path(TERVIX_TESTDATA_DIR) / "io" / "jpg_o6.jpg", tervix::io::ImageSize{160, 240}},
        {dir / "absent.jpg", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(app::probe_file_dimensions(c.file), c.size) << c.file;
}

}  // namespace
}  // namespace library_paths_test
