// The model store's pin checks: a cold check of a 1 GiB file (its pages dropped from the page
// cache and its last-write time moved, so the table of verified files does not answer) against
// sha256sum of the same file in the same run, and the warm install check of a four-file model
// (every file in the table of verified files).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/smoke.h"
#include "support/temp_dir.h"
#include "vision/store.h"

namespace {

namespace fs = std::filesystem;
using namespace tervix;

// A smoke run's model file is 4 MiB.
const std::uint64_t kBigBytes = tervix::bench::full_or_smoke<std::uint64_t>(1ull << 30, 4ull << 20);

struct BigFile {
    test_support::TempDir dir{"vision-bench"};
    fs::path path = dir / "model.onnx";
    std::string pin;
    BigFile() {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(path, std::ios::binary);
        vision::Sha256 hash;
        for (std::uint64_t done = 0; done < kBigBytes; done += block.size()) {
            block[0] = static_cast<char>(done >> 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            hash.update(std::string_view(block.data(), block.size()));
        }
        pin = hash.finish_hex();
    }
    // Drops the file's pages from the page cache (this file only).
    void make_cold() const {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
};

BigFile& big_file() {
    static BigFile file;
    return file;
}

void BM_PinCheckCold(benchmark::State& state) {
    BigFile& file = big_file();
    long tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        file.make_cold();
        const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000 + ++tick, 0}};
        ::utimensat(AT_FDCWD, file.path.c_str(), times, 0);
        state.ResumeTiming();
        auto matches = vision::file_matches_pin(file.path, file.pin);
        if (!matches || !*matches) state.SkipWithError("the pin does not match");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_PinCheckCold)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(tervix::bench::rounds(3));

void BM_Sha256sumCold(benchmark::State& state) {
    BigFile& file = big_file();
    const std::string command = "sha256sum '" + file.path.string() + "' > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        file.make_cold();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_Sha256sumCold)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(tervix::bench::rounds(3));

void BM_InstalledWarm(benchmark::State& state) {
    test_support::TempDir dir("vision-bench-store");
    vision::ModelSource source;
    source.id = "sam2_1_hiera_tiny";
    source.version = "2024.09";
    for (const char* name :
         {"vision_encoder.onnx", "vision_encoder.onnx_data", "prompt_encoder_mask_decoder.onnx",
          "prompt_encoder_mask_decoder.onnx_data"}) {
        const std::string bytes(1 << 20, name[0]);
        fs::create_directories(vision::model_dir(dir.path(), source));
        std::ofstream(vision::model_dir(dir.path(), source) / name, std::ios::binary) << bytes;
        source.files.push_back({name, vision::sha256_of(bytes)});
    }
    if (!vision::is_model_installed(dir.path(), source)) state.SkipWithError("not installed");
    for (auto _ : state) benchmark::DoNotOptimize(vision::is_model_installed(dir.path(), source));
}
BENCHMARK(BM_InstalledWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
