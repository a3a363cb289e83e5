#include "support/fault_run.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::test_support {

namespace fs = std::filesystem;

namespace {

// The text as one single-quoted word of the shell.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

bool is_photograph(const fs::path& path) {
    std::string ext = path.extension().string();
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg";
}

// Sets the room up, runs the program (its path the script's first argument) and, for a full disk,
// brings the catalog folder's final contents back to the real disk. Ends with the program's code.
constexpr std::string_view kFullDiskScript = R"(#!/bin/sh
exec unshare -m --propagation private /bin/sh -c '
dir="$1"; exe="$2"; size="$3"; free="$4"
stage="$dir.fault-stage"
rm -rf "$stage" && mkdir -p "$stage" "$dir" && cp -a "$dir/." "$stage/" || exit 90
mount -t tmpfs -o size="$size" tervix-fault-disk "$dir" || exit 91
cp -a "$stage/." "$dir/" || exit 92
avail=$(df -B1 --output=avail "$dir" | tail -n 1)
fill=$((avail - free))
if [ "$fill" -gt 0 ]; then head -c "$fill" /dev/zero > "$dir/.fault-ballast" 2>/dev/null; fi
"$exe"
rc=$?
rm -f "$dir/.fault-ballast"
rm -rf "$stage" && mkdir "$stage" && cp -a "$dir/." "$stage/" || exit 93
umount "$dir" || exit 94
find "$dir" -mindepth 1 -delete && cp -a "$stage/." "$dir/" && rm -rf "$stage" || exit 95
exit $rc
' fault-room "$@"
)";

constexpr std::string_view kReadOnlyScript = R"(#!/bin/sh
exec unshare -m --propagation private /bin/sh -c '
mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" || exit 91
exec "$2"
' fault-room "$@"
)";

// A script in `home` that runs the room with its arguments fixed.
fs::path room_script(const FaultPlan& plan, const fs::path& exe, const fs::path& home) {
    const bool full = plan.room == FaultRoom::FullCatalogDisk;
    std::string script(full ? kFullDiskScript : kReadOnlyScript);
    // The arguments become the last line's "$@".
    std::string args = quoted(plan.folder.string()) + " " + quoted(exe.string());
    if (full)
        args += " " + std::to_string(plan.tmpfs_bytes) + " " + std::to_string(plan.free_bytes);
    const std::string marker = "fault-room \"$@\"";
    script.replace(script.rfind(marker), marker.size(), "fault-room " + args);
    const fs::path path = home / (full ? "fault-full-disk.sh" : "fault-read-only.sh");
    fs::create_directories(home);
    std::ofstream(path, std::ios::trunc) << script;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::string column_text(sqlite3_stmt* st, int i) {
    const unsigned char* text = sqlite3_column_text(st, i);
    return text ? reinterpret_cast<const char*>(text) : "NULL";
}

// Each row of the statement as its columns joined by '|', one a line.
std::string rows_of(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        return "<" + sql + ": " + sqlite3_errmsg(db) + ">\n";
    }
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (i > 0) out += '|';
            out += column_text(st, i);
        }
        out += '\n';
    }
    sqlite3_finalize(st);
    return out;
}

// The first line where the two texts differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
    std::istringstream ia(a);
    std::istringstream ib(b);
    std::string la;
    std::string lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(ia, la));
        const bool more_b = static_cast<bool>(std::getline(ib, lb));
        if (!more_a && !more_b) return "no difference";
        if (!more_a) la = "<end>";
        if (!more_b) lb = "<end>";
        if (la != lb || !more_a || !more_b) {
            return "line " + std::to_string(line) + ": now \"" + la + "\", there \"" + lb + "\"";
        }
    }
}

}  // namespace

std::optional<std::string> mount_namespace_unavailable() {
    const TempDir probe("fault-probe");
    const ShellOutcome out =
        run_shell("unshare -m --propagation private /bin/sh -c 'mount -t tmpfs -o size=64k probe " +
                  quoted(probe.path().string()) + "' 2>&1");
    if (out.code == 0) return std::nullopt;
    return "no private mount namespace here: " + out.output;
}

RunningProgram start_under(const FaultPlan& plan, const fs::path& exe, const fs::path& home,
                           std::vector<std::pair<std::string, std::string>> env) {
    if (!plan.kill_at.empty()) env.emplace_back("TERVIX_TEST_KILL_AT", plan.kill_at);
    if (plan.room == FaultRoom::Plain) return start_program(exe, home, std::move(env));
    return start_program(room_script(plan, exe, home), home, std::move(env));
}

std::string expect_killed(RunningProgram& running, const std::string& answer) {
    if (!answer.starts_with("NO ANSWER")) return "the command answered: " + answer;
    auto report = running.program->wait_exit(kHangLimit);
    if (!report) return "the program still runs";
    if (report->code != 128 + SIGKILL) {
        return "the program ended with " + std::to_string(report->code) + ", not on SIGKILL";
    }
    return {};
}

std::map<std::filesystem::path, std::string> photo_sums(const std::vector<fs::path>& files) {
    std::map<fs::path, std::string> out;
    if (files.empty()) return out;
    std::string line = "sha256sum --";
    for (const fs::path& file : files) line += " " + quoted(file.string());
    const ShellOutcome run = run_shell(line);
    std::istringstream lines(run.output);
    for (std::string row; std::getline(lines, row);) {
        if (row.size() < 67) continue;
        out[fs::path(row.substr(66))] = row.substr(0, 64);
    }
    return out;
}

std::map<std::string, std::vector<fs::path>> photo_places(const std::vector<fs::path>& roots) {
    std::vector<fs::path> files;
    for (const fs::path& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file() && is_photograph(it->path())) files.push_back(it->path());
        }
    }
    std::map<std::string, std::vector<fs::path>> out;
    for (auto& [file, sum] : photo_sums(files)) out[sum].push_back(file);
    return out;
}

std::string each_photo_once(const std::map<fs::path, std::string>& sums,
                            const std::vector<fs::path>& roots) {
    const auto places = photo_places(roots);
    std::string problems;
    for (const auto& [file, sum] : sums) {
        const auto found = places.find(sum);
        const std::size_t n = found == places.end() ? 0 : found->second.size();
        if (n != 1) {
            problems += file.string() + " is found " + std::to_string(n) + " times; ";
        }
    }
    return problems;
}

std::string catalog_rows(const fs::path& catalog) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "<unreadable " + catalog.string() + ">";
    }
    static const char* const kQueries[] = {
        "SELECT 'folder', id, path, hidden FROM folders ORDER BY id",
        "SELECT 'image', id, path, file_name, folder_id, rating, flag, edited, trashed, hidden, "
        "link_group FROM images ORDER BY id",
        "SELECT 'keyword', image_id, keyword FROM keywords ORDER BY image_id, keyword",
        "SELECT 'collection', id, name, graph_id FROM collections ORDER BY id",
        "SELECT 'member', collection_id, image_id FROM collection_members ORDER BY 2, 3",
        "SELECT 'thumbnail', image_id, length(data) FROM thumbnails ORDER BY image_id",
        "SELECT 'meta', key, value FROM meta WHERE key IN ('flushed_ids', 'tree_root', "
        "'active_folder', 'active_image') OR key LIKE 'session:%' OR key LIKE "
        "'pending_folder_rename:%' ORDER BY key",
    };
    std::string out;
    for (const char* sql : kQueries) out += rows_of(db, sql);
    sqlite3_close(db);
    return out;
}

std::string catalog_integrity(const fs::path& catalog) {
    sqlite3* db = nullptr;
    std::string out = "<unreadable>";
    if (sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        out = rows_of(db, "PRAGMA integrity_check");
        if (!out.empty() && out.back() == '\n') out.pop_back();
    }
    sqlite3_close(db);
    return out;
}

std::string catalog_state_is(const fs::path& catalog, const std::string& before,
                             const std::string& after) {
    const std::string now = catalog_rows(catalog);
    if (now == before) return "before";
    if (now == after) return "after";
    return "a mix: against before " + first_difference(now, before) + "; against after " +
           first_difference(now, after);
}

}  // namespace tervix::test_support
