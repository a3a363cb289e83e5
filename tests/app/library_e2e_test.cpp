// The library road through the real program (browser mode, a fresh HOME, driven with the
// tervix-ipc client): opening a folder creates and fills the catalog on first use, ids are the
// path keys and survive a restart, a re-open reports its counts in the debug log, the dialog and
// missing-folder answers, the console log file, the schema-upgrade gate, and the settings stores.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "catalog/catalog.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace library_e2e_test {
namespace {

namespace fs = std::filesystem;
using tervix::ipc::PageClient;
using tervix::ipc::Program;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

using tervix::test_support::quit_program;
using tervix::test_support::RunningProgram;

// The tests read the program's debug lines through next_log_line, so debug output is switched on
// for every start. Starting twice with the same home gives the second run the first one's data.
RunningProgram start_program(const fs::path& home) {
    return tervix::test_support::start_program(TERVIX_EXE, home, {{"TERVIX_DEBUG", "1"}});
}

// The answer's JSON, or "ERR " + the failure.
std::string call(PageClient& page, std::string_view command, std::string_view args) {
    return tervix::test_support::call(page, command, args, tervix::test_support::kHangLimit);
}

// The next debug line that begins with `prefix` (earlier lines are passed over).
std::string next_log_line(PageClient& page, std::string_view prefix) {
    // Events are consumed as they are read, so calls must follow the order of the actions: after
    // two folder openings, the second call returns the second line. The limit applies to each
    // wait, not to the whole search. A failed wait ends the loop with a text that matches no
    // expected line.
    for (;;) {
        auto event = page.wait_event("tervix:log", tervix::test_support::kHangLimit);
        if (!event) return "NO LINE " + event.error();
        const auto payload = nlohmann::json::parse(event->payload);
        const std::string message = payload.value("message", "");
        if (message.starts_with(prefix)) return message;
    }
}

std::string expected_key(const std::string& path) {
    // The key is the low 48 bits of the path's hash as 12 hex digits, padded with zeros. A hash of
    // 0x0123456789abcdef would give img_456789abcdef.
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path) & 0xffffffffffffull);
}

// Opens the file read-only, so looking at the catalog neither creates nor changes it. A failure to
// open, prepare or step leaves the "<unreadable>" text, which then shows up in the failed
// comparison.
std::string pragma_text(const fs::path& file, const char* pragma) {
    sqlite3* db = nullptr;
    std::string out = "<unreadable>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, pragma, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            // The text belongs to the statement and is copied here, before finalize makes the
            // pointer invalid.
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    // SQLite can hand back a handle even when opening fails, so the close stands outside the
    // success branch. Closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

std::string read_all(const fs::path& path) {
    // Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// (name, id) of each listed photograph, in answer order.
std::vector<std::pair<std::string, std::string>> listed(const std::string& answer) {
    std::vector<std::pair<std::string, std::string>> out;
    // Parsing without exceptions lets an "ERR ..." answer through as a discarded value. That is
    // not an object, so the result is an empty list and the comparison fails with the answer
    // printed.
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    if (!json.is_object()) return out;
    for (const auto& image : json["images"]) out.emplace_back(image["name"], image["id"]);
    return out;
}

TEST(LibraryEndToEnd, OpeningAFolderFillsTheCatalogOnFirstUseAndKeepsIdsAcrossARestart) {
    const TempDir dir("library-e2e");
    const fs::path home = dir / "home";
    const fs::path folder = dir / "F";
    // Three of the five names should be listed: notes.txt is no photograph and ._x.jpg is a dot
    // file. The contents are not real images, so listing must work without decoding them.
    for (const char* name : {"a.jpg", "B.jpg", "c.png", "notes.txt", "._x.jpg"}) {
        fs::create_directories(folder);
        std::ofstream(folder / name) << "bytes";
    }
    fs::create_directories(folder / "sub");
    // Must not be counted: the answer and the log line both report "sub" as the single subfolder.
    fs::create_directories(folder / ".git");
    const std::string f = folder.string();
    // Capital B sorts before small a here, as in byte order (0x42 before 0x61), so a listing that
    // ignored case would fail.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"B.jpg", expected_key(f + "/B.jpg")},
        {"a.jpg", expected_key(f + "/a.jpg")},
        {"c.png", expected_key(f + "/c.png")}};
    const std::string args = nlohmann::json{{"path", f}}.dump();

    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string first = call(page, "open_folder", args);
    EXPECT_EQ(listed(first), expected) << first;
    const auto json = nlohmann::json::parse(first, nullptr, false);
    EXPECT_EQ(json.value("subfolders", nlohmann::json()).dump(),
              nlohmann::json::array({{{"name", "sub"}, {"path", f + "/sub"}}}).dump());
    const std::string first_line = next_log_line(page, "open folder:");
    EXPECT_TRUE(first_line.starts_with("open folder: " + f + " (tree), 3 images, 1 subfolders, "))
        << first_line;
    // All three photographs are new to the empty catalog. The same folder opened again further
    // down must report 0 new.
    EXPECT_NE(first_line.find("(3 on disk: 3 new, 0 healed,"), std::string::npos) << first_line;

    const fs::path data = home / "data" / "com.zorvane.tervix";
    const fs::path catalog = data / "catalog.sqlite";
    EXPECT_EQ(pragma_text(catalog, "PRAGMA user_version"), "18");
    EXPECT_EQ(pragma_text(catalog, "PRAGMA integrity_check"), "ok");
    // The file is compared as a whole: a JSON array with the one catalog this home has opened.
    EXPECT_EQ(read_all(data / "recent-catalogs.json"), "[\"" + catalog.string() + "\"]");

    EXPECT_EQ(listed(call(page, "open_folder", args)), expected);
    // The whole line is matched, with digits left open for the scan time alone, as that differs
    // from run to run.
    EXPECT_TRUE(tervix::test_support::full_match(
        next_log_line(page, "open folder:"),
        "open folder: " + f +
            R"( \(tree\), 3 images, 1 subfolders, scanned in \d+ms \(3 on disk: 0 new, 0 healed, )"
            R"(0 untrashed; 0 hidden skipped, 0 missing\))"));

    // A photograph that vanishes from disk keeps its catalog row: the listing still has all three
    // names and ids, while the log counts 2 on disk and 1 missing.
    fs::remove(folder / "a.jpg");
    EXPECT_EQ(listed(call(page, "open_folder", args)), expected);
    EXPECT_NE(next_log_line(page, "open folder:")
                  .find("(2 on disk: 0 new, 0 healed, 0 untrashed; "
                        "0 hidden skipped, 1 missing)"),
              std::string::npos);

    // No path: the folder dialog; cancelled, an empty listing.
    auto sent = page.send("open_folder", "{\"path\":null}");
    // The command is sent without waiting, because its answer comes after the dialog is closed. A
    // blocking call here would never get as far as answering the dialog.
    ASSERT_TRUE(sent);
    auto dialog = page.wait_dialog(tervix::test_support::kHangLimit);
    ASSERT_TRUE(dialog) << dialog.error();
    EXPECT_EQ(dialog->kind, "open_folder");
    // No path in the reply stands for a cancelled dialog, which is a normal outcome with an empty
    // listing and not an error.
    ASSERT_TRUE(page.answer_dialog(dialog->id, std::nullopt));
    auto cancelled = page.wait_answer(*sent, tervix::test_support::kHangLimit);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->json, R"({"name":"","path":"","images":[],"subfolders":[],"unlisted":0})");

    // The listings and the stored session through their commands.
    EXPECT_EQ(call(page, "load_ui_session", "{}"), "null");
    const std::string session = call(page, "folder_session", nlohmann::json{{"root", f}}.dump());
    EXPECT_EQ(session, "null");  // the root itself is not a folder inside it
    const std::string briefs = call(page, "catalog_folder_images", args);
    const auto briefs_json = nlohmann::json::parse(briefs, nullptr, false);
    ASSERT_TRUE(briefs_json.is_array()) << briefs;
    // a.jpg was deleted above but still counts, as these rows come from the catalog.
    EXPECT_EQ(briefs_json.size(), 3u);
    // A null folder asks for the whole catalog. That equals the folder's own listing just because
    // a single folder has been opened so far.
    EXPECT_EQ(call(page, "catalog_images", "{\"folderId\":null}"), briefs);
    // A page of the listing and its filters: the second and third rows, nothing picked, nothing
    // rated 1 or more; a page argument of the wrong kind is refused.
    const auto paged = nlohmann::json::parse(
        call(page, "catalog_images", "{\"folderId\":null,\"offset\":1,\"limit\":5}"), nullptr,
        false);
    // Offset 1 with limit 5 on three rows gives the last two: a limit that reaches past the end is
    // cut short, not refused.
    EXPECT_EQ(paged, nlohmann::json(std::vector<nlohmann::json>(briefs_json.begin() + 1,
                                                                briefs_json.end())));
    EXPECT_EQ(nlohmann::json::parse(call(page, "catalog_images", "{\"limit\":1}"), nullptr, false),
              nlohmann::json::array({briefs_json[0]}));
    EXPECT_EQ(call(page, "catalog_images", "{\"flag\":\"pick\"}"), "[]");
    EXPECT_EQ(call(page, "catalog_images", "{\"minRating\":1}"), "[]");
    // A minimum rating of 0 and a null flag are the same as no filter, so the text must equal the
    // unfiltered listing.
    EXPECT_EQ(call(page, "catalog_images", "{\"minRating\":0,\"flag\":null}"), briefs);
    EXPECT_TRUE(call(page, "catalog_images", "{\"offset\":\"2\"}").starts_with("ERR "));
    // As columns: the same photographs in the same order, each key written once; false or null
    // asks for the records.
    const auto columns = nlohmann::json::parse(
        call(page, "catalog_images", "{\"columns\":true,\"offset\":1}"), nullptr, false);
    ASSERT_TRUE(columns.is_object()) << columns;
    // With offset 1 and no limit, all rows but the first are expected, which is why the loop
    // compares column entry i with record i + 1.
    ASSERT_EQ(columns["ids"].size(), briefs_json.size() - 1);
    for (std::size_t i = 0; i + 1 < briefs_json.size(); ++i) {
        const nlohmann::json& brief = briefs_json[i + 1];
        EXPECT_EQ(columns["ids"][i], brief["id"]);
        EXPECT_EQ(columns["names"][i], brief["name"]);
        EXPECT_EQ(columns["folder_ids"][i], brief["folder_id"]);
        // The records hold true or false here, the columns 1 or 0.
        EXPECT_EQ(columns["edited"][i], brief["edited"].get<bool>() ? 1 : 0);
    }
    EXPECT_EQ(call(page, "catalog_images", "{\"columns\":false}"), briefs);
    EXPECT_EQ(call(page, "catalog_images", "{\"columns\":null}"), briefs);
    EXPECT_TRUE(call(page, "catalog_images", "{\"columns\":1}").starts_with("ERR "));
    // An unknown folder is answered with null, whereas an argument of the wrong type gives an "ERR
    // " answer.
    EXPECT_EQ(call(page, "catalog_folder_images", "{\"path\":\"/no/such/folder\"}"), "null");
    const std::string last = call(page, "last_session_folder", "{}");
    // The path goes through the JSON writer so that it is quoted and escaped as in the answer. The
    // cancelled dialog in between must not have replaced the stored folder.
    EXPECT_NE(last.find("\"path\":" + nlohmann::json(f).dump()), std::string::npos) << last;
    EXPECT_TRUE(call(page, "catalog_images", "{\"folderId\":\"x\"}").starts_with("ERR "));

    const std::string nowhere = (dir / "nowhere").string();
    EXPECT_EQ(call(page, "open_folder", nlohmann::json{{"path", nowhere}}.dump()),
              "ERR " + nowhere + " is not there");
    // The program is ended before its log is read, and before a second one starts on the same
    // home.
    quit_program(running);

    const std::string log = read_all(data / "tervix-console.log");
    EXPECT_TRUE(tervix::test_support::search_groups(
        log, R"((^|\n)\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] NATV === app start ===\n)"))
        << log;

    auto again = start_program(home);
    ASSERT_TRUE(again.page);
    // The ids are compared with the same expected keys as before the restart. The deleted a.jpg
    // must be there too, so it can't have come from the disk scan.
    EXPECT_EQ(listed(call(*again.page, "open_folder", args)), expected);
    quit_program(again);
}

// A little-endian TIFF whose first directory holds ASCII entries (tag, text), texts behind it.
std::string tiff_with_texts(const std::vector<std::pair<std::uint16_t, std::string>>& entries) {
    // The length is given because the literal holds a zero byte, at which a plain C string would
    // end.
    std::string out = std::string("II*\0", 4);
    const auto put = [&](std::uint64_t value, int bytes) {
        // Writes the lowest byte first, as the "II" mark promises: put(8, 4) gives 08 00 00 00.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(8, 4);
    put(entries.size(), 2);
    // Texts start behind the 8-byte header, the 2-byte count, 12 bytes per entry and the 4-byte
    // link to the next directory. Two entries give 8 + 2 + 24 + 4 = 38; a first text of 20
    // characters takes 21 bytes with its zero, so the second starts at 59.
    std::uint64_t text_at = 8 + 2 + 12 * entries.size() + 4;
    for (const auto& [tag, text] : entries) {
        put(tag, 2);
        put(2, 2);  // ASCII
        // The count includes the closing zero byte. TIFF keeps values of up to four bytes inside
        // the entry itself, so texts passed in need at least four characters for the offset below
        // to be right.
        put(text.size() + 1, 4);
        put(text_at, 4);
        text_at += text.size() + 1;
    }
    // A link of 0 says that no further directory follows.
    put(0, 4);
    // The texts must be written in the order of the entries, each with its zero byte, or the
    // offsets computed above would point to the wrong places.
    for (const auto& entry : entries) out += entry.second + std::string(1, '\0');
    return out;
}

TEST(LibraryEndToEnd, PhotographRowsFlagRenderedBakesAndDocumentsOfRenderedFrames) {
    const TempDir dir("library-e2e-rendered");
    const fs::path folder = dir / "G";
    fs::create_directories(folder);
    for (const char* name : {"a.jpg", "b.jpg"}) std::ofstream(folder / name) << "bytes";
    // The first text makes the file count as a rendered bake, and the second is the name that
    // comes back as bakedFrom.
    std::ofstream(folder / "bake.dng", std::ios::binary)
        << tiff_with_texts({{305, "Tervix Rendered Bake"}, {50827, "IMG_0001.CR2"}});
    // Both members are JPEGs, so this document counts as made of rendered frames. The next one has
    // a raw file among its members, and that one member is enough to make the flag false.
    std::ofstream(folder / "merge.stack") << "mode: mean\nmembers: [a.jpg, b.jpg]\n";
    std::ofstream(folder / "raw.stack") << "mode: mean\nmembers: [a.jpg, IMG_0001.CR2]\n";

    auto running = start_program(dir / "home");
    ASSERT_TRUE(running.page);
    const std::string answer =
        call(*running.page, "open_folder", nlohmann::json{{"path", folder.string()}}.dump());
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(json.is_object()) << answer;
    // Keyed by name, so the comparison doesn't depend on the order of the listing.
    std::map<std::string, std::string> flags;
    for (const auto& image : json["images"]) {
        flags[image["name"]] =
            fmt::format("{} {} {} {}", image["renderedBake"].dump(), image["phoneRendered"].dump(),
                        image["renderedFrames"].dump(), image["bakedFrom"].dump());
    }
    const std::map<std::string, std::string> expected = {
        {"a.jpg", "false false false null"},
        {"b.jpg", "false false false null"},
        {"bake.dng", "true false false \"IMG_0001.CR2\""},
        {"merge.stack", "false false true null"},
        {"raw.stack", "false false false null"}};
    EXPECT_EQ(flags, expected) << answer;
    // The raw text is searched because parsing would lose the order of the keys: the four flags
    // have to stand together in front of the id.
    EXPECT_NE(answer.find(R"({"renderedBake":true,"phoneRendered":false,"renderedFrames":false,)"
                          R"("bakedFrom":"IMG_0001.CR2","id":)"),
              std::string::npos)
        << answer;
    quit_program(running);
}

TEST(LibraryEndToEnd, AnOlderCatalogWaitsForApprovalAndStaysAsItWas) {
    const TempDir dir("library-e2e-gate");
    const fs::path home = dir / "home";
    const fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    fs::create_directories(catalog.parent_path());
    // Creates a catalog with the current schema. The returned value is a temporary that is gone at
    // the end of the statement, before the file is opened again below.
    ASSERT_TRUE(tervix::catalog::Catalog::open(catalog));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(catalog.c_str(), &db), SQLITE_OK);
        // Turns the new catalog into an older one by dropping a table and setting the version from
        // 18 back to 17.
        EXPECT_EQ(sqlite3_exec(db, "DROP TABLE decoded_dims; PRAGMA user_version = 17", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    fs::create_directories(dir / "F");
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    const std::string answer =
        call(*running.page, "open_folder", nlohmann::json{{"path", (dir / "F").string()}}.dump());
    EXPECT_TRUE(answer.starts_with("ERR upgrade-pending:{")) << answer;
    EXPECT_NE(answer.find("\"from\":17"), std::string::npos) << answer;
    quit_program(running);
    // Read after the program has ended: the version is still 17, so neither the refused opening
    // nor the shutdown upgraded the file.
    EXPECT_EQ(pragma_text(catalog, "PRAGMA user_version"), "17");
}

}  // namespace

namespace {

TEST(LibraryEndToEnd, SettingsStoresAnswerTheirTextsAsJsonStringsAndKeepThemInTheCatalog) {
    const TempDir dir("settings-e2e");
    const fs::path home = dir / "home";
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    // A new catalog: the empty documents, as JSON strings.
    EXPECT_EQ(call(page, "load_ui_settings", "{}"), R"("{}")");
    // The answer is a JSON string whose text is itself JSON, so the empty list arrives as "[]"
    // with its quotes and not as an array.
    for (const char* load : {"load_export_presets", "load_lens_presets", "load_node_recipes"}) {
        EXPECT_EQ(call(page, load, "{}"), R"("[]")") << load;
    }
    // Any text travels unread: quotes, a non-ASCII letter, a line break and text that is not JSON.
    const std::string text = "not JSON \"q\" \xC3\xBC\nnext";
    EXPECT_EQ(call(page, "save_ui_settings", nlohmann::json{{"json", text}}.dump()), "null");
    // Parsing removes the one layer of JSON quoting, after which the text must equal what was
    // saved.
    EXPECT_EQ(nlohmann::json::parse(call(page, "load_ui_settings", "{}")), text);
    // The argument must be a JSON string; an object is refused and the row keeps its text.
    const std::string refused = call(page, "save_ui_settings", R"({"json":{"prefs":{}}})");
    EXPECT_TRUE(refused.starts_with("ERR ")) << refused;
    EXPECT_NE(refused.find("json"), std::string::npos) << refused;
    EXPECT_EQ(nlohmann::json::parse(call(page, "load_ui_settings", "{}")), text);
    EXPECT_EQ(call(page, "save_lens_presets", R"({"json":"[1]"})"), "null");
    // The lens presets were just saved, and the export presets must still be empty: the stores
    // don't share a row.
    EXPECT_EQ(call(page, "load_export_presets", "{}"), R"("[]")");
    quit_program(running);
    // The rows live in the catalog file, byte for byte.
    const fs::path catalog_file = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    ASSERT_TRUE(fs::exists(catalog_file));
    sqlite3* db = nullptr;
    // Read directly through SQLite, past the program's own commands, to show that the text is
    // stored without the JSON quoting used on the way in and out.
    ASSERT_EQ(sqlite3_open_v2(catalog_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'ui_settings'", -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), text);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
}  // namespace library_e2e_test
