#pragma once
// Helpers of the end-to-end tests of saved edits, ratings, thumbnails, metadata and the UI session:
// the real program in browser mode with a fresh HOME, driven with the tervix-ipc client, with
// sqlite3 on the catalog file and exiftool as the reference reader and writer of camera data.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace tervix::library_edits_e2e {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::ipc::PageClient;
using tervix::test_support::quit_program;
using tervix::test_support::RunningProgram;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

inline const fs::path kTestData = fs::path(TERVIX_TESTDATA_DIR);

inline RunningProgram start_program(const fs::path& home) {
    return tervix::test_support::start_program(TERVIX_EXE, home, {{"TERVIX_DEBUG", "1"}});
}

inline std::string call(PageClient& page, std::string_view command, const json& args) {
    return tervix::test_support::call(page, command, args.dump(), tervix::test_support::kHangLimit);
}

// The next debug line that begins with `prefix` (earlier lines are passed over).
inline std::string next_log_line(PageClient& page, std::string_view prefix) {
    for (;;) {
        auto event = page.wait_event("tervix:log", tervix::test_support::kHangLimit);
        if (!event) return "NO LINE " + event.error();
        const std::string message = json::parse(event->payload).value("message", "");
        if (message.starts_with(prefix)) return message;
    }
}

inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Output of a shell command (standard error folded in).
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

inline bool have_tool(const char* name) {
    return !run(fmt::format("command -v {}", name)).empty();
}

// The first column of the first row of a query on the catalog file, or "<none>".
inline std::string sql_text(const fs::path& file, const std::string& query) {
    sqlite3* db = nullptr;
    std::string out = "<none>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

inline std::vector<std::uint8_t> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(group >> bits));
        }
    }
    return out;
}

// The JPEG of a data URL answer (a JSON string), or nothing.
inline std::vector<std::uint8_t> thumbnail_bytes(const std::string& answer) {
    constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
    const json parsed = json::parse(answer, nullptr, false);
    if (!parsed.is_string()) return {};
    const std::string url = parsed.get<std::string>();
    if (!url.starts_with(kPrefix)) return {};
    return base64_decode(std::string_view(url).substr(kPrefix.size()));
}

// Width and height from a JPEG's first start-of-frame marker.
inline std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        if (jpeg[at] != 0xff) return {0, 0};
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
        if (marker >= 0xc0 && marker <= 0xc2)
            return {(jpeg[at + 7] << 8) | jpeg[at + 8], (jpeg[at + 5] << 8) | jpeg[at + 6]};
        at += 2 + length;
    }
    return {0, 0};
}

struct Library {
    TempDir dir{"library-edits-e2e"};
    fs::path home = dir / "home";
    fs::path folder = dir / "F";
    fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    fs::path graphs = home / "data" / "com.zorvane.tervix" / "graphs";

    // The id of a listed photograph.
    std::string id_of(const std::string& listing, const std::string& name) const {
        const json parsed = json::parse(listing, nullptr, false);
        if (!parsed.is_object()) return "";
        for (const auto& image : parsed["images"])
            if (image["name"] == name) return image["id"];
        return "";
    }
};

inline std::string graph_with(const std::string& node_id) {
    return json{
        {"nodes",
         json::array(
             {{{"id", node_id}, {"type", "tervix.exposure"}, {"params", {{"exposure", 0.5}}}}})},
        {"wires", json::array()},
        {"render", {{"kept", true}}}}
        .dump();
}

}  // namespace tervix::library_edits_e2e
