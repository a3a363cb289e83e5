// Library upkeep against the shell tools that do the same walk, in alternating rounds (medians:
// the machine is shared and noisy):
// - build_file_index over a tree of 100,000 files in 1,000 folders (with dot entries and a link
//   back into the tree) against `find ROOT -type f -not -name '.*'`;
// - missing_photos_in_folders for 100,000 catalog photographs in 100 folders (70 deleted)
//   against `ls -f` of the 100 folders.
// The peers run as processes whose output goes to /dev/null; their start-up is part of their time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/library/missing_photos.h"
#include "app/lib/library/relink.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::bench::median;
using tervix::bench::ms_since;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(7);

void touch(const fs::path& path) {
    std::ofstream(path, std::ios::binary);
}

// The tree's folders and files: 10 top folders of 100 folders of 100 files each (a smoke run's
// hold 2 of 5 of 10), and the missing-photographs folders: 100 of 1,000 files (10 of 100).
const int kTopFolders = tervix::bench::full_or_smoke(10, 2);
const int kSubFolders = tervix::bench::full_or_smoke(100, 5);
const int kFilesPerFolder = tervix::bench::full_or_smoke(100, 10);
const int kPhotoFolders = tervix::bench::full_or_smoke(100, 10);
const int kPhotosPerFolder = tervix::bench::full_or_smoke(1000, 100);

// kTopFolders top folders of kSubFolders folders of kFilesPerFolder files each; every folder also
// holds a dot file, and one dot folder and a link back to the root sit at the top.
bool make_index_tree(const fs::path& root) {
    for (int top = 0; top < kTopFolders; ++top) {
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const fs::path folder =
                root / fmt::format("shoot{:02}", top) / fmt::format("day{:03}", sub);
            fs::create_directories(folder);
            for (int k = 0; k < kFilesPerFolder; ++k)
                touch(folder / fmt::format("IMG_{:05}.CR3", k));
            touch(folder / ".xmp-cache");
        }
    }
    fs::create_directories(root / ".thumbnails");
    touch(root / ".thumbnails" / "x.jpg");
    std::error_code ec;
    fs::create_directory_symlink(root, root / "shoot00" / "back-to-root", ec);
    return !ec;
}

void BM_FileIndexAgainstFind(benchmark::State& state) {
    const tervix::test_support::TempDir dir("upkeep-index-bench",
                                            tervix::test_support::TempStorage::Memory);
    const fs::path root = dir / "tree";
    if (!make_index_tree(root)) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    const std::string find =
        fmt::format("find '{}' -type f -not -name '.*' > /dev/null", root.string());
    std::vector<double> ours;
    std::vector<double> peers;
    std::size_t files = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const auto peer_start = Clock::now();
            if (std::system(find.c_str()) != 0) {
                state.SkipWithError("find failed");
                return;
            }
            peers.push_back(ms_since(peer_start));
            const auto start = Clock::now();
            auto index = app::build_file_index(root);
            ours.push_back(ms_since(start));
            files = index->files;
            benchmark::DoNotOptimize(index);
        }
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["index_ms"] = median(ours);
    state.counters["find_ms"] = median(peers);
    state.counters["index_vs_find"] = median(ours) / median(peers);
}
BENCHMARK(BM_FileIndexAgainstFind)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MissingPhotosAgainstLs(benchmark::State& state) {
    const tervix::test_support::TempDir dir("upkeep-missing-bench",
                                            tervix::test_support::TempStorage::Memory);
    std::vector<app::FolderPhotos> groups;
    std::string ls = "ls -f";
    for (int f = 0; f < kPhotoFolders; ++f) {
        const fs::path folder = dir / fmt::format("folder{:03}", f);
        fs::create_directories(folder);
        ls += fmt::format(" '{}'", folder.string());
        app::FolderPhotos group{folder.string(), {}};
        for (int k = 0; k < kPhotosPerFolder; ++k) {
            const fs::path photo = folder / fmt::format("DSC_{:05}.NEF", k);
            if (k % 1000 >= 7 || f % 10 != 0) touch(photo);  // 7 deleted in every tenth folder
            group.photos.emplace_back(fmt::format("img_{:03}_{:04}", f, k), photo.string());
        }
        groups.push_back(std::move(group));
    }
    ls += " > /dev/null";
    std::vector<double> ours;
    std::vector<double> peers;
    std::size_t missing = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const auto peer_start = Clock::now();
            if (std::system(ls.c_str()) != 0) {
                state.SkipWithError("ls failed");
                return;
            }
            peers.push_back(ms_since(peer_start));
            std::vector<app::FolderPhotos> input = groups;  // consumed by the call
            const auto start = Clock::now();
            const app::MissingPhotos report = app::missing_photos_in_folders(std::move(input));
            ours.push_back(ms_since(start));
            missing = 0;
            for (const app::FolderMissing& folder : report.missing) missing += folder.ids.size();
        }
    }
    state.counters["missing"] = static_cast<double>(missing);
    state.counters["missing_ms"] = median(ours);
    state.counters["ls_ms"] = median(peers);
    state.counters["missing_vs_ls"] = median(ours) / median(peers);
}
BENCHMARK(BM_MissingPhotosAgainstLs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
