/*
 * Copies twenty photographs into a temporary folder, has the real program open, rate and keyword
 * them over its page connection, and quits it. The checks then bypass the program: they read the
 * catalog with SQL, the trash index with the application's own reader, and the files themselves.
 * Each run starts a new program on the same home and ends it before returning, so the state passed
 * between steps is what lies on disk.
 */
#include "trash_world.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/lib/library/trash.h"
#include "support/fault_run.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace trash_faults {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

std::string call(tervix::ipc::PageClient& page, std::string_view command, const std::string& args) {
    return ts::call(page, command, args, ts::kHangLimit);
}

std::string ids_args(const std::vector<std::string>& ids) {
    // The request is assembled as text, with JsonPiece turning each id into JSON. An empty list
    // gives {"imageIds":[]}, since the comma goes only before the second id and later ones.
    std::string text = R"({"imageIds":[)";
    for (std::size_t i = 0; i < ids.size(); ++i)
        text += (i ? "," : "") + ts::JsonPiece(ids[i]).text;
    return text + "]}";
}

std::string relink_args(const std::vector<std::string>& ids, const fs::path& root) {
    std::string text = ids_args(ids);
    // Drops the closing brace so that root can follow as a second member: {"imageIds":["x"]}
    // becomes {"imageIds":["x"] before the append. This relies on ids_args ending in exactly that
    // brace.
    text.pop_back();
    return text + R"(,"root":)" + ts::JsonPiece(root).text + "}";
}

World::World() {
    const fs::path samples = fs::path(TERVIX_TEST_DATA) / "orientation";
    std::vector<fs::path> made;
    for (int k = 0; k < kPhotos; ++k) {
        const fs::path to = f / fmt::format("p{:02}.jpg", k);
        fs::create_directories(f);
        fs::copy_file(samples / fmt::format("jpg_o{}.jpg", 1 + k % 4), to);
        // Only four samples serve twenty files, so p00 and p04 start as the same picture. The
        // appended text gives each file its own bytes, without which a check by content could not
        // tell them apart.
        std::ofstream(to, std::ios::app | std::ios::binary) << fmt::format("copy {}", k);
        made.push_back(to);
    }
    // Taken before the program first runs, so the sums describe the files as they were made.
    sums = ts::photo_sums(made);
    auto running = ts::start_program(TERVIX_EXE, home);
    // A constructor cannot return a failure: ids stays empty here, and a test has to check its
    // size before indexing into it.
    if (!running.page) return;
    auto& page = *running.page;
    const json listing =
        json::parse(call(page, "open_folder", ts::json_text_from(R"({"path": $f})", {{"f", f}})),
                    nullptr, false);
    // Parsing without exceptions turns malformed text into a discarded value, which is no object.
    // The ids then stay empty and the size check below reports it.
    if (listing.is_object()) {
        for (const json& image : listing["images"]) ids.push_back(image["id"]);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPhotos));
    for (const std::string& id : ids) {
        EXPECT_EQ(call(page, "set_image_rating",
                       ts::json_text_from(R"({"imageId": $id, "stars": 3})", {{"id", id}})),
                  "null");
        EXPECT_EQ(
            call(page, "set_image_keywords",
                 ts::json_text_from(R"({"imageId": $id, "keywords": ["sea"]})", {{"id", id}})),
            "null");
    }
    ts::quit_program(running);
}

// The inner ORDER BY clauses keep the text comparable between two calls, in the form "a:3,b:3 /
// a:sea,b:sea". If either table has no rows, its group_concat is NULL and so is the whole
// expression.
std::string World::work() const {
    return ts::sqlite_query_text(
        catalog,
        "SELECT (SELECT group_concat(id || ':' || rating, ',') FROM (SELECT id, rating FROM "
        "images ORDER BY id)) || ' / ' || (SELECT group_concat(image_id || ':' || keyword, "
        "',') FROM (SELECT image_id, keyword FROM keywords ORDER BY image_id, keyword))");
}

std::string World::trashed_count() const {
    return ts::sqlite_query_text(catalog, "SELECT count(*) FROM images WHERE trashed = 1");
}

std::size_t World::pending() const {
    std::size_t n = 0;
    for (const auto& entry : tervix::app::read_trash_manifest_or_empty(trash).items)
        n += entry.pending ? 1 : 0;
    return n;
}

void World::expect_sound() const {
    // The trash folder lies inside f, so a photograph that was moved there still counts as found.
    EXPECT_EQ(ts::each_photo_once(sums, {f}), "");
    EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
}

std::string World::run(const std::string& command, const std::string& args) const {
    auto running = ts::start_program(TERVIX_EXE, home);
    if (!running.page) return "NO PROGRAM";
    std::string answer = call(*running.page, command, args);
    ts::quit_program(running);
    return answer;
}

}  // namespace trash_faults
