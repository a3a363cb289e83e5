// The lens database and the metadata inspector: loading Debian's lens folder, finding a lens by
// name (every call walks all records), and the inspector's rows of a real iPhone JPEG's first
// 1,048,576 bytes. The whole-process comparison with exiftool is made by running
// `tervix-dev image metadata FILE` and `exiftool -a -G FILE` in the same session.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "io/lensdb.h"
#include "io/metadata/metadata.h"

namespace {

using namespace tervix;

const io::LensDatabase& database() {
    static const io::LensDatabase db = io::load_lens_database(TERVIX_LENS_DATA_DIR);
    return db;
}

void BM_LoadLensDatabase(benchmark::State& state) {
    for (auto _ : state) {
        const io::LensDatabase db = io::load_lens_database(TERVIX_LENS_DATA_DIR);
        benchmark::DoNotOptimize(db.records.data());
    }
    state.counters["records"] = static_cast<double>(database().records.size());
}
BENCHMARK(BM_LoadLensDatabase)->Unit(benchmark::kMillisecond);

void BM_FindLens(benchmark::State& state) {
    constexpr const char* kNames[] = {"NIKKOR Z 24-70mm f/4 S", "Canon EF 24-105mm f/4L IS USM",
                                      "24-70mm", "Fisheye", "Unknown 17-50mm F2.8"};
    const char* name = kNames[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(database().find_lens(name));
    state.SetLabel(name);
}
BENCHMARK(BM_FindLens)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_ReadMetadataRows(benchmark::State& state) {
    std::ifstream file(TERVIX_SOURCE_DIR "/tests/data/io/jpg_iphone_p3_o6.jpg", std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    bytes.resize(std::min(bytes.size(), io::kMetadataLeadingBytes));
    for (auto _ : state) benchmark::DoNotOptimize(io::read_metadata_rows(bytes));
}
BENCHMARK(BM_ReadMetadataRows)->Unit(benchmark::kMicrosecond);

}  // namespace
