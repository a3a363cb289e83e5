// A 200 MiB model download and install (https from a local server, hashed while written, the
// staged folder swapped in) against `curl -o` of the same file followed by `sha256sum`, in
// alternating rounds; medians of 5 and their ratio, with the load average.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/services/models_manifest.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/release_site.h"
#include "support/temp_dir.h"
#include "vision/store.h"

namespace {

using namespace tervix;

// A smoke run's model is 2 MiB.
const std::size_t kBytes = tervix::bench::full_or_smoke<std::size_t>(200u << 20, 2u << 20);
const int kRounds = tervix::bench::rounds(5);

// Gives the first three fields of /proc/loadavg as text. If the file can't be read the fields stay
// empty and only the two spaces come back.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

// Exits with 1 when an install or the peer command fails, with 2 when a full run's ratio is above
// 1.2, and with 0 otherwise.
int main() {
    test_support::ReleaseSite site;
    test_support::TempDir store("download-bench-store");
    const std::filesystem::path model = site.folder() / "model.onnx";
    {
        // The enclosing scope closes this stream, so buffered bytes are flushed before the file is
        // read back for its hash.
        std::ofstream out(model, std::ios::binary);
        std::string block(1u << 20, '\0');
        // The fixed seed gives the same model bytes on every run, and the state carries over
        // between blocks so that they differ.
        std::uint32_t state = 7;
        // Whole 1 MiB blocks are written, so kBytes has to be a multiple of 1 MiB for the file to
        // match plan.archive_bytes: 200 blocks in a full run, 2 in a smoke run.
        for (std::size_t done = 0; done < kBytes; done += block.size()) {
            for (char& c : block) {
                state = state * 1664525u + 1013904223u;
                // The top byte is taken because the low bits of such a generator repeat after
                // short periods.
                c = static_cast<char>(state >> 24);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    std::ifstream whole(model, std::ios::binary);
    const std::string pin =
        vision::sha256_of(std::string(std::istreambuf_iterator<char>(whole), {}));
    vision::ModelDownloadPlan plan;
    plan.id = "lama";
    plan.version = "2026.1";
    plan.urls = {site.url("model.onnx")};
    plan.archive_sha256 = pin;
    // One digest serves for both the download and the installed file, since the download is the
    // model itself.
    plan.files = {{"lama_fp32.onnx", pin}};
    plan.archive_bytes = kBytes;
    plan.kind = vision::ModelKind::File;

    // The && makes a curl failure the result of the whole command, so hashing never hides it.
    const std::string peer = fmt::format(
        "curl -s --cacert '{}' -o '{}' '{}' && sha256sum '{}' > /dev/null", site.ca_file().string(),
        (store / "peer.bin").string(), site.url("model.onnx"), (store / "peer.bin").string());
    std::vector<double> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto installed = app::install_model_update(store.path(), plan);
        ours.push_back(bench::ms_since(start));
        if (!installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().text().c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        if (std::system(peer.c_str()) != 0) {
            std::fprintf(stderr, "the peer failed: %s\n", peer.c_str());
            return 1;
        }
        theirs.push_back(bench::ms_since(start));
        // Removed after the clock is read, so the deletion isn't timed and curl starts without an
        // old file.
        std::filesystem::remove(store / "peer.bin");
    }
    // With medians of 230 ms and 200 ms the ratio is 1.15 and passes; 250 ms against 200 ms gives
    // 1.25 and fails a full run.
    const double a = bench::median(ours);
    const double b = bench::median(theirs);
    std::printf(
        "download+install %zu MiB: %.0f ms; curl -o + sha256sum: %.0f ms; ratio %.2fx "
        "(bar 1.2x); medians of %d alternating rounds; load %s\n",
        kBytes >> 20, a, b, a / b, kRounds, load_average().c_str());
    // A smoke run's figures mean nothing: it judges no bar.
    return a / b <= 1.2 || tervix::bench::smoke_run() ? 0 : 2;
}
