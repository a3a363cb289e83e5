#pragma once
// The fault harness of the library's crash and refusal tests: the real program run with a kill
// point, or inside a private mount namespace where its catalog lies on a small tmpfs (a full disk)
// or a photo folder is bind-mounted read-only, and the checks that every such run must pass once
// the program has been started again: each photograph exactly once (by sha256, in its folder or
// its ".trash"), `PRAGMA integrity_check` answering "ok", and the catalog's rows equal to the
// state before the operation or the state after it, never a mix.
//
// Namespaces need privileges: where `unshare -m` cannot mount, the namespace rooms are
// unavailable and the tests that need them skip with the reason.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/program_page.h"

namespace tervix::test_support {

// ---- how the program runs ----

enum class FaultRoom {
    Plain,            // as it is
    FullCatalogDisk,  // the catalog's folder on a tmpfs of `tmpfs_bytes`, filled to `free_bytes`
    ReadOnlyFolder,   // `folder` bind-mounted read-only
};

struct FaultPlan {
    FaultRoom room = FaultRoom::Plain;
    std::string kill_at;  // the kill point's step, or empty
    std::filesystem::path
        folder;  // FullCatalogDisk: the catalog's folder; ReadOnlyFolder: the folder
    std::size_t tmpfs_bytes = 2 * 1024 * 1024;
    std::size_t free_bytes = 0;  // left free on the tmpfs once the program starts
};

// Why the namespace rooms cannot be used here, or none when they can.
std::optional<std::string> mount_namespace_unavailable();

// Starts `exe` under the plan with `home` as HOME. A namespace room runs the program through a
// wrapper script (kept in `home`) that sets the room up, runs the program, and for a full disk
// copies the catalog folder back to the real disk when the program ends.
RunningProgram start_under(const FaultPlan& plan, const std::filesystem::path& exe,
                           const std::filesystem::path& home,
                           std::vector<std::pair<std::string, std::string>> env = {});

// The program was killed at its kill point: the answer never came and the process ended on
// SIGKILL. Answers what went otherwise, empty when it went so.
std::string expect_killed(RunningProgram& running, const std::string& answer);

// ---- the checks ----

// sha256 -> every place a file with those bytes lies below the roots (".trash" folders included).
std::map<std::string, std::vector<std::filesystem::path>> photo_places(
    const std::vector<std::filesystem::path>& roots);

// The sha256 of each file.
std::map<std::filesystem::path, std::string> photo_sums(
    const std::vector<std::filesystem::path>& files);

// Empty when each of the sums is found exactly once below the roots; else what is wrong.
std::string each_photo_once(const std::map<std::filesystem::path, std::string>& sums,
                            const std::vector<std::filesystem::path>& roots);

// The rows that matter of a catalog file, one table after the other in a fixed order (folders,
// images, keywords, collections, memberships, thumbnails by id, the meta keys of the library).
std::string catalog_rows(const std::filesystem::path& catalog);
// `PRAGMA integrity_check` of the file through a connection of its own.
std::string catalog_integrity(const std::filesystem::path& catalog);

// Which of the states the catalog's rows equal now: "before", "after", or a text showing the
// mix (the first differing line against each).
std::string catalog_state_is(const std::filesystem::path& catalog, const std::string& before,
                             const std::string& after);

}  // namespace tervix::test_support
