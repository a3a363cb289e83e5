// Command result writers against nlohmann::json in the same run: a load_collection answer of
// 100,000 photograph rows. The rows are checked to give the same bytes both ways before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/lib/frame/result_writers.h"
#include "bench/smoke.h"

namespace {

using tervix::app::ImageRow;

// A smoke run's answer is 1,000 rows.
const std::size_t kRows = tervix::bench::full_or_smoke<std::size_t>(100'000, 1'000);

std::vector<ImageRow> collection_rows() {
    static const char* kFlags[] = {"none", "pick", "reject"};
    std::vector<ImageRow> rows(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        ImageRow& r = rows[i];
        r.rendered_bake = i % 97 == 0;
        r.phone_rendered = i % 89 == 0;
        r.rendered_frames = false;
        if (i % 50 == 0) r.baked_from = fmt::format("img_{:012x}", i * 7919);
        r.id = fmt::format("img_{:012x}", i * 2654435761u % 0xffffffffffffu);
        r.name = fmt::format("{}_{:05}.{}", i % 3 == 0 ? "DSC" : "IMG", i, i % 2 ? "NEF" : "jpg");
        r.stars = static_cast<std::uint8_t>(i % 6);
        if (i % 3 != 0) r.flag = kFlags[i % 3];
        r.edited = i % 4 == 0;
        r.missing = i % 1000 == 0;
        if (i % 10 == 0) r.link_group = fmt::format("grp_{}", i / 10);
    }
    return rows;
}

nlohmann::ordered_json as_nlohmann(const std::vector<ImageRow>& rows) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ImageRow& r : rows) {
        nlohmann::ordered_json o;
        o["renderedBake"] = r.rendered_bake;
        o["phoneRendered"] = r.phone_rendered;
        o["renderedFrames"] = r.rendered_frames;
        o["bakedFrom"] = r.baked_from ? nlohmann::ordered_json(*r.baked_from) : nullptr;
        o["id"] = r.id;
        o["name"] = r.name;
        o["stars"] = r.stars;
        o["flag"] = r.flag ? nlohmann::ordered_json(*r.flag) : nullptr;
        o["edited"] = r.edited;
        o["missing"] = r.missing;
        o["link_group"] = r.link_group ? nlohmann::ordered_json(*r.link_group) : nullptr;
        array.push_back(std::move(o));
    }
    return array;
}

const std::vector<ImageRow>& rows() {
    static const std::vector<ImageRow> built = [] {
        std::vector<ImageRow> r = collection_rows();
        if (tervix::app::write_command_result(r) != as_nlohmann(r).dump()) {
            std::fputs("the two writers disagree on the rows' bytes\n", stderr);
            std::abort();
        }
        return r;
    }();
    return built;
}

// write_command_result as a command calls it: the rows moved in and released after writing.
void BM_WriteCommandResultImageRows(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ImageRow> copy = rows();
        state.ResumeTiming();
        benchmark::DoNotOptimize(tervix::app::write_command_result(std::move(copy)));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_WriteCommandResultImageRows)->Unit(benchmark::kMillisecond);

// nlohmann::json's dump of the same rows, already built as a JSON value.
void BM_NlohmannDumpImageRows(benchmark::State& state) {
    const nlohmann::ordered_json value = as_nlohmann(rows());
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_NlohmannDumpImageRows)->Unit(benchmark::kMillisecond);

// nlohmann::json building the value from the rows and dumping it (what a command would do with it).
void BM_NlohmannBuildAndDumpImageRows(benchmark::State& state) {
    const auto& r = rows();
    for (auto _ : state) benchmark::DoNotOptimize(as_nlohmann(r).dump());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_NlohmannBuildAndDumpImageRows)->Unit(benchmark::kMillisecond);

}  // namespace
