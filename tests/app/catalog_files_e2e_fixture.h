#pragma once
// Helpers of the end-to-end tests of catalog files: the real program in browser mode with a fresh
// HOME, driven with the tervix-ipc client, and sqlite3 to make and inspect catalog files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace tervix::catalog_files_e2e {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::ipc::PageClient;
using tervix::test_support::names_in;
using tervix::test_support::quit_program;
using tervix::test_support::RunningProgram;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

using Env = std::vector<std::pair<std::string, std::string>>;

inline RunningProgram start_program(const fs::path& home, Env env = {}) {
    return tervix::test_support::start_program(TERVIX_EXE, home, std::move(env));
}

inline std::string call(PageClient& page, std::string_view command,
                        const json& args = json::object()) {
    return tervix::test_support::call(page, command, args.dump(), tervix::test_support::kHangLimit);
}

inline fs::path data_folder(const fs::path& home) {
    return home / "data" / "com.zorvane.tervix";
}

inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A closed catalog with `images` photographs in one folder and `thumb_kib` KiB of thumbnail data
// on each of the first `thumbs` of them.
inline void make_catalog(const fs::path& file, int images, int thumbs = 0, int thumb_kib = 30) {
    fs::create_directories(file.parent_path());
    {
        auto opened = tervix::catalog::Catalog::open(file);
        ASSERT_TRUE(opened);
    }
    ASSERT_EQ(tervix::test_support::sqlite_exec(
                  file, tervix::test_support::catalog_fill_sql(images, thumbs, thumb_kib * 1024)),
              "");
}

inline std::string rows_signature(const fs::path& file) {
    return tervix::test_support::sqlite_query_text(
        file, "SELECT count(*) || ':' || total(rating) FROM images");
}

inline std::string error_of(const std::string& answer) {
    return answer.starts_with("ERR ") ? answer.substr(4) : "<not an error: " + answer + ">";
}

}  // namespace tervix::catalog_files_e2e
