// Banded rendering at scale.
//
// BM_Banded16000x12000: a 192-megapixel frame (3 GB as RGBA floats) streamed from a synthetic row
// source through the export chain into a sink that writes 16-bit rows to a file, under a 2 GiB
// budget. Counters: band_rows (the road's choice), budget_peak_bytes (the budget's allocation
// high-water mark), reserved_bytes (the "banded render" reservation), rss_over_budget (peak
// resident bytes above those after a 1 x 1 render, over the budget; bar <= 1),
// per_pixel_over_full_24mp (its seconds per pixel over those of the chain full frame at 24
// megapixels in the same run; bar <= 2).
// BM_BandedOverFull24MP: the same chain at 24 megapixels, banded at the preferred band height
// against full frame, in one run; banded_over_full is the ratio of the best times (bar <= 2).
// BM_BandedOverFullPerStep: each step of that chain alone, banded against full frame.
// BM_DetailBandedOverFull: the export road's sharpen and blur alone, banded against full frame.
// Both also count the minor page faults of one render on each road (full_faults, banded_faults):
// the pages fresh from the kernel that the render touches, cleared by the kernel on first touch.
// BM_BandEstimateOverPeak: each operation alone, its banded estimate over the budget's peak.
// BM_ChooseBandRows30Nodes100MP: the road choice for a 30-node graph at 100 megapixels (bar:
// 50 ms).
//
// Every step of the chain changes the picture: the curves take a real curve, the LUT a real
// 33 x 33 x 33 .cube file written beside the benchmark's output, and every render's result is
// checked (a failed render ends the benchmark with its error, never with a time).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process_memory.h"
#include "bench/smoke.h"
#include "engine/band_estimate.h"
#include "engine/band_state.h"
#include "engine/banded.h"
#include "engine/dispatch.h"
#include "engine/executor.h"
#include "engine/frame_pool.h"
#include "engine/parallel.h"

namespace tervix::engine {
namespace {

using graph::ParamValue;

constexpr std::uint64_t kGiB = 1ull << 30;
// The renders' sizes: a smoke run's are a tenth a side (its banded frame's budget a hundredth, so
// that the road still bands), and its best-of runs one.
const std::uint64_t kDown = tervix::bench::full_or_smoke<std::uint64_t>(1, 10);
const std::uint64_t kFullW = tervix::bench::kPhotoWidth;
const std::uint64_t kFullH = tervix::bench::kPhotoHeight;
const int kBestOf = tervix::bench::rounds(3);

// The allocator as the application sets it up at start-up, so that the buffers freed band after
// band stay mapped as they do there.
[[maybe_unused]] const bool kAllocatorKept = keep_freed_heap_memory();

// ---- the chain ----

struct ChainStep {
    std::string_view id;
    graph::ParamMap params;
};

graph::ParamMap numbers(std::initializer_list<std::pair<std::string, double>> list) {
    graph::ParamMap p;
    for (const auto& [name, v] : list) p.insert_or_assign(name, ParamValue::Number(v));
    return p;
}

// A 33-point .cube of a mild warm, contrasty look, written once per process.
const std::filesystem::path& cube_path() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "tervix_banded_bench_look.cube";
        std::ofstream out(p);
        constexpr int kN = 33;
        out << "TITLE \"bench look\"\nLUT_3D_SIZE " << kN << "\n";
        for (int b = 0; b < kN; ++b)
            for (int g = 0; g < kN; ++g)
                for (int r = 0; r < kN; ++r) {
                    const auto shape = [](float v) { return v * v * (3.0f - 2.0f * v); };
                    const float x = static_cast<float>(r) / (kN - 1);
                    const float y = static_cast<float>(g) / (kN - 1);
                    const float z = static_cast<float>(b) / (kN - 1);
                    out << std::min(1.0f, 0.9f * shape(x) + 0.1f * x + 0.02f) << ' '
                        << 0.95f * shape(y) + 0.05f * y << ' ' << 0.85f * shape(z) + 0.1f * z
                        << '\n';
                }
        return p;
    }();
    return path;
}

std::vector<ChainStep> export_chain() {
    graph::ParamMap lut = numbers({{"amount", 80}});
    lut.insert_or_assign("path", ParamValue::Text(cube_path().string()));
    return {
        {"tervix.exposure", numbers({{"exposure", 0.4}, {"contrast", 10}})},
        {"tervix.tone_eq", numbers({{"smoothing", 50}, {"ev_m2", 0.4}, {"ev_p2", -0.3}})},
        {"tervix.black_white", numbers({{"amount", 80}})},
        {"tervix.detail_eq", numbers({{"fine", 20}, {"small", 15}, {"medium", 10}})},
        {"tervix.curves", {{"points", ParamValue::Text(R"({"rgb":[[0,0],[0.5,0.6],[1,1]]})")}}},
        {"tervix.lut", std::move(lut)},
    };
}

graph::Node catalogue_node(std::string_view type, std::string id, const graph::ParamMap& params) {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type, std::move(id), false);
    for (const auto& [name, v] : params) n->params.insert_or_assign(name, v);
    return std::move(*n);
}

// source "src" -> the chain; answers the last node's id and the label of the steps used.
std::pair<std::string, std::string> build_chain(graph::Graph& g) {
    (void)g.add_node(catalogue_node("tervix.image_source", "src", {}));
    std::string prev = "src";
    std::string label;
    int i = 0;
    for (const ChainStep& step : export_chain()) {
        std::string id = "n";  // appended, not "n" + ...: g++ 12 warns falsely on that at -O2
        id += std::to_string(i++);
        (void)g.add_node(catalogue_node(step.id, id, step.params));
        (void)g.connect(prev, "out", id, "in");
        prev = id;
        if (!label.empty()) label += ", ";
        label += step.id.substr(step.id.find('.') + 1);
    }
    return {prev, label};
}

// source "src" -> "op", the step of `steps` the benchmark's argument names, labelled with its
// id; false (the benchmark skipped with an error) when there is no such step.
bool one_step_graph(benchmark::State& state, const std::vector<ChainStep>& steps, graph::Graph& g) {
    const auto which = static_cast<std::size_t>(state.range(0));
    if (which >= steps.size()) {
        state.SkipWithError("no such step");
        return false;
    }
    (void)g.add_node(catalogue_node("tervix.image_source", "src", {}));
    (void)g.add_node(catalogue_node(steps[which].id, "op", steps[which].params));
    (void)g.connect("src", "out", "op", "in");
    state.SetLabel(std::string(steps[which].id));
    return true;
}

// ---- a streamed source ----

// A gradient picture made on demand, a row at a time.
class GradientRows : public RowSource {
public:
    GradientRows(std::uint64_t w, std::uint64_t h) : w_(w), h_(h) {}
    std::pair<std::uint64_t, std::uint64_t> oriented_size() const override { return {w_, h_}; }
    std::uint64_t held_bytes() const override { return 0; }
    std::expected<std::uint64_t, MemoryError> read_working_bytes() const override { return 0; }
    std::expected<RgbaImage, EngineError> read_rows(std::uint64_t first,
                                                    std::uint64_t end) const override {
        RgbaImage img = RgbaImage::create_uninit(w_, end - first);
        const float sx = 1.0f / static_cast<float>(w_);
        const float sy = 1.0f / static_cast<float>(h_);
        parallel_rows(img.height, 4, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                float* row = img.row(y);
                const float v = static_cast<float>(first + y) * sy;
                for (std::uint64_t x = 0; x < w_; ++x) {
                    const float u = static_cast<float>(x) * sx;
                    row[x * 4 + 0] = u;
                    row[x * 4 + 1] = v;
                    row[x * 4 + 2] = 0.5f * (u + v);
                    row[x * 4 + 3] = 1.0f;
                }
            }
        });
        return img;
    }

private:
    std::uint64_t w_;
    std::uint64_t h_;
};

SharedImage gradient_image(std::uint64_t w, std::uint64_t h) {
    return std::make_shared<const RgbaImage>(*GradientRows(w, h).read_rows(0, h));
}

// ---- a 16-bit file sink ----

// Writes each band's rows as 16-bit RGBA to a file, a strip of rows at a time as an exporter
// does: the conversion buffer is a few megabytes whatever the band height, so the resident peak
// measures the render rather than a band-sized copy of the sink's own.
class Sixteen {
public:
    explicit Sixteen(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~Sixteen() {
        if (file_) std::fclose(file_);
    }
    Sixteen(const Sixteen&) = delete;
    Sixteen& operator=(const Sixteen&) = delete;

    BandSink sink() {
        return [this](std::uint64_t, std::uint64_t,
                      const NodeValue& band) -> std::expected<void, EngineError> {
            const RgbaImage& img = **as_image(band);
            const std::uint64_t w = img.width * 4;
            for (std::uint64_t r0 = 0; r0 < img.height; r0 += kStripRows) {
                const std::uint64_t rows = std::min(kStripRows, img.height - r0);
                const std::uint64_t n = rows * w;
                if (buffer_.size() < n) buffer_.resize(n);
                const float* src = img.row(r0);
                std::uint16_t* dst = buffer_.data();
                parallel_rows(rows, 1, [&](std::uint64_t y0, std::uint64_t y1) {
                    for (std::uint64_t i = y0 * w; i < y1 * w; ++i) {
                        const float v = std::clamp(src[i], 0.0f, 1.0f) * 65535.0f + 0.5f;
                        dst[i] = static_cast<std::uint16_t>(v);
                    }
                });
                if (std::fwrite(dst, sizeof(std::uint16_t), n, file_) != n)
                    return std::unexpected(EngineError::canceled());
            }
            return {};
        };
    }

private:
    static constexpr std::uint64_t kStripRows = 32;
    std::FILE* file_;
    std::vector<std::uint16_t> buffer_;
};

// ---- benchmarks ----

// Minor page faults of the process so far.
double minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_minflt);
}

// The best of `runs` timings of fn, which answers its failure's text (empty: it succeeded); the
// first failure is kept in `failure` and ends the runs.
template <class Fn>
double best_seconds(int runs, std::string& failure, Fn&& fn) {
    double best = 1e30;
    for (int i = 0; i < runs && failure.empty(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        failure = fn();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Renders the graph's output full frame; the failure's text, or empty when the render made a
// w x h image.
std::string full_frame_failure(const graph::Graph& g, const std::string& output,
                               const SourceTable& sources, std::uint64_t w, std::uint64_t h) {
    Executor ex;
    auto r = render_graph(ex, g, output, sources);
    if (!r) return "full frame: " + r.error().message();
    const SharedImage* image = as_image(r->value);
    if (!image || (*image)->width != w || (*image)->height != h)
        return "full frame: not a " + std::to_string(w) + " x " + std::to_string(h) + " image";
    return {};
}

void BM_Banded16000x12000(benchmark::State& state) {
    const std::uint64_t kW = 16000 / kDown;
    const std::uint64_t kH = 12000 / kDown;
    const std::uint64_t kBudget = 2 * kGiB / (kDown * kDown);
    graph::Graph g;
    const auto [output, label] = build_chain(g);
    const std::vector<std::string> outputs = {output};
    state.SetLabel(label);
    const auto path = std::filesystem::temp_directory_path() / "tervix_banded_bench.rgba16";
    double banded_seconds = 0;

    for (auto _ : state) {
        state.PauseTiming();
        std::uint64_t baseline = 0;
        {
            SourceTable tiny;
            tiny["src"] = RegisteredSource{gradient_image(1, 1), 1, false};
            Executor ex;
            auto warm = render_graph(ex, g, output, tiny);
            if (!warm) {
                state.SkipWithError(("the 1 x 1 render failed: " + warm.error().message()).c_str());
                break;
            }
            baseline = base::status_bytes("VmRSS");
        }
        auto budget = MemoryBudget::create(kBudget);
        MemoryBudgetOverride installed(budget);
        BandSourcesGuard registered({{"src", std::make_shared<GradientRows>(kW, kH)}});
        const SourceTable none;
        auto rows =
            choose_band_rows(g, outputs, none, 0, {kBandedAllowance, kPreferredBandRows, false});
        if (!rows || !*rows) {
            state.SkipWithError(rows ? "the road choice answered full frame"
                                     : rows.error().message().c_str());
            break;
        }
        base::reset_peak_resident();
        std::uint64_t reserved = 0;
        std::uint64_t written = 0;
        Sixteen file(path);
        BandSink write = file.sink();
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();

        auto report = render_banded(g, outputs, none, **rows,
                                    [&](std::uint64_t o, std::uint64_t first,
                                        const NodeValue& band) -> std::expected<void, EngineError> {
                                        reserved = std::max(reserved, budget->reserved_bytes());
                                        written += value_height(band);
                                        return write(o, first, band);
                                    });

        state.PauseTiming();
        if (!report) {
            state.SkipWithError(report.error().message().c_str());
            break;
        }
        if (written != kH) {
            state.SkipWithError("the bands did not cover the frame");
            break;
        }
        const std::uint64_t peak = base::status_bytes("VmHWM");
        state.counters["band_rows"] = static_cast<double>(**rows);
        state.counters["budget_peak_bytes"] = static_cast<double>(budget->allocation_high_water());
        state.counters["reserved_bytes"] = static_cast<double>(reserved);
        state.counters["rss_over_budget"] =
            static_cast<double>(peak > baseline ? peak - baseline : 0) /
            static_cast<double>(kBudget);
        banded_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kW * kH));
    if (banded_seconds == 0) return;

    // The same chain full frame at 24 megapixels under the default budget, after the banded
    // render so that its memory is not in the resident baseline: seconds per pixel banded over
    // seconds per pixel full frame (bar <= 2).
    SourceTable sources;
    sources["src"] = RegisteredSource{gradient_image(kFullW, kFullH), 1, false};
    std::string failure;
    const double full = best_seconds(tervix::bench::rounds(2), failure, [&] {
        return full_frame_failure(g, output, sources, kFullW, kFullH);
    });
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["full_24mp_seconds"] = full;
    state.counters["per_pixel_over_full_24mp"] = (banded_seconds / static_cast<double>(kW * kH)) /
                                                 (full / static_cast<double>(kFullW * kFullH));
}
BENCHMARK(BM_Banded16000x12000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The best full-frame and banded (preferred band height) times of the graph's output over a
// w x h gradient, each of `runs` renders; a failed render ends the benchmark with its error.
void banded_against_full(benchmark::State& state, const graph::Graph& g, const std::string& output,
                         std::uint64_t w, std::uint64_t h, int runs) {
    const std::vector<std::string> outputs = {output};
    SourceTable sources;
    sources["src"] = RegisteredSource{gradient_image(w, h), 1, false};

    double full = 0;
    double banded = 0;
    std::string failure;
    double full_faults = 0;
    double banded_faults = 0;
    for (auto _ : state) {
        full_faults = minor_faults();
        full = best_seconds(runs, failure,
                            [&] { return full_frame_failure(g, output, sources, w, h); });
        full_faults = minor_faults() - full_faults;
        std::uint64_t rows = 0;
        banded_faults = minor_faults();
        banded = best_seconds(runs, failure, [&]() -> std::string {
            rows = 0;
            auto r = render_banded(g, outputs, sources, kPreferredBandRows,
                                   [&](std::uint64_t, std::uint64_t,
                                       const NodeValue& band) -> std::expected<void, EngineError> {
                                       rows += value_height(band);
                                       return {};
                                   });
            if (!r) return "banded: " + r.error().message();
            if (rows != h) return "banded: the bands did not cover the frame";
            return {};
        });
        banded_faults = minor_faults() - banded_faults;
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["full_seconds"] = full;
    state.counters["banded_seconds"] = banded;
    state.counters["banded_over_full"] = banded / full;
    state.counters["full_faults"] = full_faults / runs;
    state.counters["banded_faults"] = banded_faults / runs;
}

void BM_BandedOverFull24MP(benchmark::State& state) {
    graph::Graph g;
    const auto [output, label] = build_chain(g);
    state.SetLabel(label);
    banded_against_full(state, g, output, kFullW, kFullH, kBestOf);
}
BENCHMARK(BM_BandedOverFull24MP)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Each step of the chain alone at 24 megapixels, banded against full frame as above: where the
// banded chain loses its time.
void BM_BandedOverFullPerStep(benchmark::State& state) {
    graph::Graph g;
    if (!one_step_graph(state, export_chain(), g)) return;
    banded_against_full(state, g, "op", kFullW, kFullH, kBestOf);
}
BENCHMARK(BM_BandedOverFullPerStep)
    ->DenseRange(0, 5)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The export road's detail operations alone at 24 megapixels, banded against full frame as above:
// the sharpen of radius 1 and amount 100, and the blur of radius 5.
void BM_DetailBandedOverFull(benchmark::State& state) {
    const std::vector<ChainStep> steps = {
        {"tervix.sharpen", numbers({{"amount", 100}, {"radius", 1}})},
        {"tervix.blur", numbers({{"radius", 5}})},
    };
    graph::Graph g;
    if (!one_step_graph(state, steps, g)) return;
    banded_against_full(state, g, "op", kFullW, kFullH, kBestOf);
}
BENCHMARK(BM_DetailBandedOverFull)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Each operation of the chain and a few neighbourhood operations alone over a streamed
// 4000 x 3000 source at the preferred band height: the banded estimate (what the render
// reserves) against the budget's allocation high-water mark of the render itself. Counters:
// estimate_bytes, peak_bytes, estimate_over_peak (the estimate is meant to be at least the peak
// and at most 1.25 times it).
void BM_BandEstimateOverPeak(benchmark::State& state) {
    const std::uint64_t kW = 4000 / kDown;
    const std::uint64_t kH = 3000 / kDown;
    std::vector<ChainStep> steps = export_chain();
    steps.push_back({"tervix.blur", numbers({{"radius", 40}})});
    steps.push_back({"tervix.sharpen", numbers({{"amount", 50}})});
    steps.push_back({"tervix.nlm_denoise", numbers({{"strength", 50}})});
    graph::Graph g;
    if (!one_step_graph(state, steps, g)) return;
    const std::vector<std::string> outputs = {"op"};
    BandSourcesGuard registered({{"src", std::make_shared<GradientRows>(kW, kH)}});
    const SourceTable none;
    auto budget = MemoryBudget::create(16 * kGiB);
    MemoryBudgetOverride installed(budget);
    std::uint64_t estimate = 0;
    std::uint64_t peak = 0;
    for (auto _ : state) {
        BandedEstimator estimator(g, outputs, none);
        auto set = estimator.choose_full_frame_set(kPreferredBandRows);
        if (!set) {
            state.SkipWithError(set.error().message().c_str());
            break;
        }
        auto bytes = estimator.estimate(kPreferredBandRows, *set);
        if (!bytes) {
            state.SkipWithError(bytes.error().message().c_str());
            break;
        }
        estimate = *bytes;
        budget->reset_allocation_high_water();
        const std::uint64_t before = budget->allocated_bytes();
        std::uint64_t rows = 0;
        auto report = render_banded(g, outputs, none, kPreferredBandRows,
                                    [&](std::uint64_t, std::uint64_t,
                                        const NodeValue& band) -> std::expected<void, EngineError> {
                                        rows += value_height(band);
                                        return {};
                                    });
        if (!report) {
            state.SkipWithError(report.error().message().c_str());
            break;
        }
        if (rows != kH) {
            state.SkipWithError("the bands did not cover the frame");
            break;
        }
        peak = budget->allocation_high_water() - before;
    }
    state.counters["estimate_bytes"] = static_cast<double>(estimate);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["estimate_over_peak"] =
        peak == 0 ? 0.0 : static_cast<double>(estimate) / static_cast<double>(peak);
}
BENCHMARK(BM_BandEstimateOverPeak)
    ->DenseRange(0, 8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 30 nodes of assorted band classes (per-pixel, carried, a wide blur, neighbourhoods) over a
// streamed 100-megapixel source, whose preferred band height fits the allowance so the search
// bisects upward; the estimates never touch pixels.
void BM_ChooseBandRows30Nodes100MP(benchmark::State& state) {
    static const std::pair<std::string_view, graph::ParamMap> kKinds[] = {
        {"tervix.exposure", numbers({{"exposure", 0.3}})},
        {"tervix.tone_eq", numbers({{"smoothing", 10}})},
        {"tervix.levels", numbers({{"gamma", 1.1}})},
        {"tervix.sharpen", numbers({{"amount", 50}})},
        {"tervix.blur", numbers({{"radius", 40}})},
        {"tervix.channel_mixer", numbers({{"mix_rg", 10}})},
        {"tervix.hot_pixel", {}},
        {"tervix.white_balance", numbers({{"temperature", 5200}})},
        {"tervix.nlm_denoise", {}},
        {"tervix.color_balance", numbers({{"midtones_sat", 10}})},
    };
    graph::Graph g;
    (void)g.add_node(catalogue_node("tervix.image_source", "src", {}));
    std::string prev = "src";
    for (int i = 0; i < 30; ++i) {
        const auto& [type, params] = kKinds[i % std::size(kKinds)];
        std::string id = "n";
        id += std::to_string(i);
        (void)g.add_node(catalogue_node(type, id, params));
        (void)g.connect(prev, "out", id, "in");
        prev = id;
    }
    const std::vector<std::string> outputs = {prev};
    BandSourcesGuard registered({{"src", std::make_shared<GradientRows>(12000, 8400)}});
    const SourceTable none;
    std::uint64_t rows = 0;
    for (auto _ : state) {
        auto r =
            choose_band_rows(g, outputs, none, 0, {kBandedAllowance, kPreferredBandRows, false});
        if (!r || !*r) {
            state.SkipWithError(r ? "no band height" : r.error().message().c_str());
            break;
        }
        rows = **r;
    }
    state.counters["band_rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ChooseBandRows30Nodes100MP)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervix::engine
