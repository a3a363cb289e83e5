// The hand-edited text format on a 1 MiB preset-shaped document: write_yaml_text, then
// load_yaml_document + yaml_node_to_json, against Python's json.dumps + json.loads of the same
// value measured in the same run (processor time, medians of 5 each, alternating).
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "base/json.h"
#include "base/json_write.h"
#include "bench/smoke.h"
#include "bench/timing.h"

namespace {

using tervix::json::JsonValue;

// The preset's size: 1 MiB (a smoke run's 16 KiB).
const std::size_t kPresetBytes = tervix::bench::full_or_smoke<std::size_t>(1 << 20, 16 << 10);

// Processor time of this process over all its threads: 2 s and 500,000,000 ns give 2500. Child
// processes are not in it, so running Python between two rounds doesn't add to ours.
double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A preset of many nodes, each with numeric, text and curve parameters, and the wires between
// them, grown to about `bytes` of compact JSON.
std::string preset_json(std::size_t bytes) {
    std::string nodes;
    std::string wires;
    // The size is checked before each node, so the text passes `bytes` by at most one node and its
    // wire, plus the envelope added at the end.
    for (int i = 0; nodes.size() + wires.size() < bytes; ++i) {
        // Node 0 has neither a comma nor a wire. Wires start at node 1 and their commas at node 2,
        // so n nodes get n - 1 wires.
        if (i > 0) {
            nodes += ',';
            wires += i > 1 ? "," : "";
            wires += fmt::format(R"({{"from":["n{}","out"],"to":["n{}","in"]}})", i - 1, i);
        }
        // The values vary with the index: node 7 is enabled, has x 1520, contrast -0.7, a curve
        // point of 0.27 and seed 7000021. The strings are awkward for YAML on purpose of the
        // format: a bare `yes` can read as a boolean and a colon with a space can read as a key,
        // so both must come back as text.
        nodes += fmt::format(
            R"({{"id":"n{0}","type":"tervix.curves","enabled":{1},"x":{2},"y":{3},"params":{{)"
            R"("exposure":{4},"contrast":-0.{5},"mode":"Luma blend","label":"Node {0}: warm",)"
            R"("note":"yes","points":[[0,0],[0.25,0.2{5}],[0.5,0.5],[0.75,0.8],[1,1]],)"
            R"("seed":{6},"path":"/Users/me/LUTs/Film {0}.cube"}}}})",
            i, i % 3 ? "true" : "false", 120 + i * 200, 80 + (i % 7) * 40.5, 0.1 * (i % 11), i % 10,
            1000003ull * static_cast<unsigned long long>(i));
    }
    return fmt::format(R"({{"schema":1,"name":"Big look","cat":"Colour","nodes":[{}],)"
                       R"("wires":[{}]}})",
                       nodes, wires);
}

// Python's dumps + loads of the JSON file, medians of `rounds` in processor milliseconds.
double python_ms(const std::filesystem::path& file, int rounds) {
    // Only dumps and loads lie between the two clock readings; the interpreter's start and the
    // first load of the file are left out. `process_time` counts processor time, as cpu_ms does.
    // The script stands in double quotes for the shell, so it must not contain any itself.
    const std::string command = fmt::format(
        "python3 -c \"import json,time,statistics,sys\n"
        "v=json.load(open(sys.argv[1]))\n"
        "t=[]\n"
        "for _ in range({}):\n"
        "  s=time.process_time(); json.loads(json.dumps(v)); t.append(time.process_time()-s)\n"
        "print(statistics.median(t)*1000)\" '{}'",
        rounds, file.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double ms = -1;
    // -1 stands for no measurement, whether Python could not be started or printed no number.
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    ::pclose(pipe);
    return ms;
}

void BM_TextFormatRoundTripAgainstPythonJson(benchmark::State& state) {
    const std::string json_text = preset_json(kPresetBytes);
    const JsonValue value = tervix::json::parse_json_value(json_text).value();
    const auto file = std::filesystem::temp_directory_path() / "tervix-text-format-bench.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(file) << json_text;
    std::size_t text_bytes = 0;
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> python;
        for (int round = 0; round < tervix::bench::rounds(5); ++round) {
            const double start = cpu_ms();
            std::string text;
            tervix::app::write_yaml_text(text, value, 0, tervix::app::kPresetKeyOrder);
            auto tree = tervix::app::load_yaml_document(text, tervix::app::kPresetLimits);
            auto back = tervix::app::yaml_node_to_json(std::move(tree.value()));
            benchmark::DoNotOptimize(back);
            // The clock is read while `text`, `tree` and `back` are still alive, so freeing them
            // is not counted.
            ours.push_back(cpu_ms() - start);
            text_bytes = text.size();
            // One measurement from a new interpreter each round, which keeps the two sides
            // alternating; the median over the rounds is taken below.
            python.push_back(python_ms(file, 1));
        }
        const double ours_ms = tervix::bench::median(ours);
        const double python_median = tervix::bench::median(python);
        state.counters["ours_ms"] = ours_ms;
        state.counters["python_ms"] = python_median;
        // Below 1, our round trip uses less processor time than Python's.
        state.counters["ratio"] = ours_ms / python_median;
    }
    state.counters["json_bytes"] = static_cast<double>(json_text.size());
    state.counters["yaml_bytes"] = static_cast<double>(text_bytes);
    std::filesystem::remove(file);
}
// A single iteration is enough, since the rounds are repeated inside it and the result is in the
// counters.
BENCHMARK(BM_TextFormatRoundTripAgainstPythonJson)->Iterations(1)->Unit(benchmark::kMillisecond);

// The two halves alone.
void BM_WriteYamlText(benchmark::State& state) {
    // The preset is built and parsed before the loop, so only the writing is timed.
    const JsonValue value = tervix::json::parse_json_value(preset_json(kPresetBytes)).value();
    for (auto _ : state) {
        // A new string each time, so growing it from empty is part of the cost.
        std::string text;
        tervix::app::write_yaml_text(text, value, 0, tervix::app::kPresetKeyOrder);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteYamlText)->Unit(benchmark::kMillisecond);

void BM_LoadYamlToJson(benchmark::State& state) {
    const JsonValue value = tervix::json::parse_json_value(preset_json(kPresetBytes)).value();
    std::string text;
    // The text is written once, outside the loop, and each iteration reads the same bytes.
    tervix::app::write_yaml_text(text, value, 0, tervix::app::kPresetKeyOrder);
    for (auto _ : state) {
        // The conversion takes the tree by move, so each iteration has to load a new one.
        auto tree = tervix::app::load_yaml_document(text, tervix::app::kPresetLimits);
        auto back = tervix::app::yaml_node_to_json(std::move(tree.value()));
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_LoadYamlToJson)->Unit(benchmark::kMillisecond);

}  // namespace
