// The photographs and the latency figures of the thumbnail benchmarks: numbered copies of one
// 6000 x 4000 JPEG (a smoke run's are small) made once with vips and kept for later runs, and
// percentiles of call times.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace tervix::bench {

inline double percentile(std::vector<double> values, int p) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

// `count` photographs IMG_0000.jpg... in `root`/photos, upscaled from `sample_photo` and cropped
// to 6000 x 4000; the folder, or empty when vips could not make them. A smoke run keeps its
// photographs (cropped from the sample at kPhotoWidth x kPhotoHeight) beside `root`, in
// `root`-smoke, so that a measuring run never takes them for its own.
inline std::filesystem::path numbered_photo_folder(const std::filesystem::path& given, int count,
                                                   const std::string& sample_photo) {
    namespace fs = std::filesystem;
    const fs::path root = smoke_run() ? fs::path(given.string() + "-smoke") : given;
    const fs::path folder = root / "photos";
    if (fs::exists(folder / fmt::format("IMG_{:04}.jpg", count - 1))) return folder;
    fs::create_directories(folder);
    const fs::path sample = root / "sample.jpg";
    const std::string make = fmt::format(
        "vips resize {0} {1}/big.v {3} && vips crop {1}/big.v {2}[Q=85] 0 0 {4} {5} && "
        "rm {1}/big.v",
        sample_photo, root.string(), sample.string(), full_or_smoke(10, 1), kPhotoWidth,
        kPhotoHeight);
    if (std::system(make.c_str()) != 0) return {};
    for (int k = 0; k < count; ++k)
        fs::copy_file(sample, folder / fmt::format("IMG_{:04}.jpg", k),
                      fs::copy_options::overwrite_existing);
    return folder;
}

// The time of `vipsthumbnail DIR/*.jpg -s EDGE -o OUT/%s.jpg[Q=80]` in one process, -1 when it
// fails.
inline double vipsthumbnail_ms(const std::filesystem::path& folder, int edge) {
    const test_support::TempDir out("tervix-bench-vips");
    const std::string command = fmt::format("vipsthumbnail {}/*.jpg -s {} -o '{}/%s.jpg[Q=80]'",
                                            folder.string(), edge, out.path().string());
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    return status == 0 ? ms_since(start) : -1;
}

// One call of `command` per argument text, `in_flight` sent at a time and answered in order: the
// whole time, each call's time from its send to its answer, and the first failure.
struct CallPass {
    double total_ms = 0;
    std::vector<double> latencies;
    std::string error;
};
inline CallPass calls_in_flight(ipc::PageClient& page, const std::string& command,
                                const std::vector<std::string>& args, std::size_t in_flight) {
    using Clock = std::chrono::steady_clock;
    CallPass pass;
    std::deque<std::pair<std::uint32_t, Clock::time_point>> pending;
    const auto start = Clock::now();
    std::size_t next = 0;
    while (next < args.size() || !pending.empty()) {
        while (pending.size() < in_flight && next < args.size()) {
            auto sent = page.send(command, args[next++]);
            if (!sent) return {0, {}, sent.error()};
            pending.emplace_back(*sent, Clock::now());
        }
        auto [id, sent_at] = pending.front();
        pending.pop_front();
        auto answer = page.wait_answer(id, std::chrono::seconds(60));
        if ((!answer || !answer->ok) && pass.error.empty())
            pass.error = answer ? answer->error : answer.error();
        pass.latencies.push_back(ms_since(sent_at));
    }
    pass.total_ms = ms_since(start);
    return pass;
}

}  // namespace tervix::bench
