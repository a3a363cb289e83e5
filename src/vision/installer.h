// The model installer: downloads a model's main file (unpacking it when it is a ZIP archive) and
// its extra files into the staging folder, checks every file against its pin, writes the install
// record and swaps the finished folder in, so that a model is complete or absent. Downloads go
// through the program's HTTP client (http and https only, redirects to https only, with its
// connect, low-speed and overall limits), are hashed while written in 64 KiB blocks and stop once
// they pass their announced size by more than a small margin; only the ZIP entries the plan names
// are unpacked, and nothing is written outside the staging folder. One install runs at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vision/catalog.h"
#include "vision/errors.h"

namespace tervix::vision {

// Bytes counted so far and the expected total (the plan's sizes, saturating).
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Called at the named steps of the swap (crash tests kill the process there).
using InstallStep = std::function<void(std::string_view step)>;

inline constexpr std::string_view kStepModelStaged = "model-staged";
inline constexpr std::string_view kStepModelOldRenamed = "model-old-renamed";

struct InstallHooks {
    DownloadProgress progress;  // none: no progress is reported
    InstallStep step;
};

// A body may pass its announced size by this much before the download is stopped.
std::uint64_t download_limit(std::uint64_t announced);

// Installs a catalogue record (its plan checked first; a refused plan touches nothing).
VisionResult<> install_model_archive(const std::filesystem::path& base, const ModelSource& source,
                                     const InstallHooks& hooks = {});
VisionResult<> install_model_plan(const std::filesystem::path& base, const ModelDownloadPlan& plan,
                                  const InstallHooks& hooks = {});

// The whole percentage of a download (0 when the total is 0; at most 100).
std::uint64_t download_percent(std::uint64_t done, std::uint64_t total);

// Passes on a report only when its whole percentage differs from the last one passed on (the
// first report always; with a total of 0 only the first).
class ProgressThrottle {
public:
    bool should_report(std::uint64_t done, std::uint64_t total);

private:
    std::optional<std::uint64_t> last_;
};

// ---- ZIP archives ----

// Archives with more entries than this are refused unread.
inline constexpr std::uint64_t kMaxZipEntries = 65536;

// The entry names of a ZIP archive held in memory, in directory order; the reader's text on
// failure.
std::expected<std::vector<std::string>, std::string> zip_entry_names(std::string_view bytes);

}  // namespace tervix::vision
