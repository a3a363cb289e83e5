// The backup and storage end-to-end tests' shared helpers.
#include "backup_commands_e2e_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "support/sqlite_file.h"
#include "support/wait.h"

namespace tervix::backup_e2e_testing {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using tervix::ipc::PageClient;
using ts::RunningProgram;
using namespace std::chrono_literals;

// End-to-end tests use these helpers to run the built program on a home folder of their own and
// talk to it through a page client. Commands go out as JSON arguments and come back as text, which
// can then be parsed. Two further helpers prepare data: one opens a small folder of photographs
// through the program, the other fills a catalog file directly.
RunningProgram start_program(const fs::path& home, Env env) {
    return ts::start_program(TERVIX_EXE, home, std::move(env));
}

std::string call(PageClient& page, std::string_view command, const json& args) {
    return ts::call(page, command, args.dump(), ts::kHangLimit);
}

json parsed(const std::string& answer) {
    // Text that is not JSON gives a discarded value instead of an exception.
    return json::parse(answer, nullptr, false);
}

fs::path data_folder(const fs::path& home) {
    return home / "data" / "com.zorvane.tervix";
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> open_three_photographs(PageClient& page, const fs::path& f) {
    fs::create_directories(f);
    for (int k = 1; k <= 3; ++k) {
        fs::copy_file(fs::path(TERVIX_TEST_DATA) / "orientation" / fmt::format("jpg_o{}.jpg", k),
                      f / fmt::format("p{}.jpg", k));
    }
    std::vector<std::string> ids;
    const json listing = parsed(call(page, "open_folder", {{"path", f.string()}}));
    for (const json& image : listing.value("images", json::array())) ids.push_back(image["id"]);
    // Each thumbnail is requested and checked before the ids are returned.
    for (const std::string& id : ids) {
        EXPECT_TRUE(call(page, "load_thumbnail", {{"imageId", id}}).starts_with("\"data:image/"));
    }
    return ids;
}

void make_catalog(const fs::path& file, int images, int thumbs) {
    fs::create_directories(file.parent_path());
    // Opening the catalog first creates the file that the SQL then fills.
    ASSERT_TRUE(tervix::catalog::Catalog::open(file));
    ASSERT_EQ(ts::sqlite_exec(file, ts::catalog_fill_sql(images, thumbs, 30 * 1024)), "");
}

}  // namespace tervix::backup_e2e_testing
