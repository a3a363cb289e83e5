// The stack and panorama document tests' room.
#include "stack_documents_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/lib/library/session_access.h"
#include "app/lib/render/document_sources.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/render/stack_documents.h"

namespace tervix::app::documents_testing {

namespace fs = std::filesystem;

// add_photo supplies the id that the listing step then needs, so the order of the two calls is
// fixed. The returned id names the photo in the catalog and in the session alike.
std::string Room::listed(const fs::path& path, std::string_view bytes) {
    std::string id = add_photo(path, bytes);
    list(id, path);
    return id;
}

void Room::list(const std::string& id, const fs::path& path) {
    auto done = with_session(
        app(), [&](Session& session) { session_add_listed_photo(session, id, path.string()); });
    EXPECT_TRUE(done.has_value());
}

std::uint64_t Room::generation(const std::string& id) {
    return *with_session(app(), [&](Session& session) { return document_generation(session, id); });
}

// Keeps whole payloads, in the order they were sent. The level is matched as the exact text
// "level":"warn" with no space after the colon, so it relies on the payload being compact JSON.
std::vector<std::string> Room::logs(std::string_view level) const {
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

// Finds a substring, so a test may give just the start of a message. The search runs on raw JSON,
// where a quote mark or backslash stands in its escaped form.
bool Room::logged(std::string_view level, std::string_view text) const {
    for (const std::string& line : logs(level)) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> Room::three_frames() {
    // A braced list is evaluated left to right, so the photos are added in this order and ids[0]
    // is IMG_1.jpg.
    return {listed(shots / "IMG_1.jpg"), listed(shots / "IMG_2.jpg"), listed(shots / "IMG_3.jpg")};
}

std::string Room::stack_of(const std::vector<std::string>& ids, const std::string& mode) {
    auto row = create_stack_document(app(), ids, mode, std::nullopt);
    // A refusal is recorded as a failed expectation and yields an empty id, so the calling test
    // runs on.
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error());
    return row ? row->id : std::string();
}

fs::path Room::path_of(const std::string& id) {
    return **with_session_lookup_entry(app(), id);
}

}  // namespace tervix::app::documents_testing
