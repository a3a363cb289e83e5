// A recipe of 500 nodes (settings, a curve, inputs, 499 wires, 200 controls): write_recipe and
// the read-back through read_recipe, against Python's yaml module (Debian python3-yaml) loading the
// same file in the same run, both its default safe_load and the libyaml-backed CSafeLoader
// (processor time, medians of 5 each, alternating).
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/lib/recipes/recipe_read.h"
#include "app/lib/recipes/recipe_write.h"
#include "base/json.h"
#include "bench/smoke.h"
#include "bench/timing.h"

namespace {

using tervix::json::JsonValue;

// The recipe's nodes: 500 (a smoke run's 20).
const int kNodes = tervix::bench::full_or_smoke(500, 20);

// Counts the processor time of all threads in this process but not of child processes, so the
// Python runs add nothing for their own work. 1 s and 500,000,000 ns give 1000 + 500 = 1500 ms.
double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The node editor's document for a chain of `count` nodes.
JsonValue big_recipe(int count) {
    std::string nodes;
    std::string wires;
    std::string controls;
    for (int i = 0; i < count; ++i) {
        // Node 0 has no predecessor, so 500 nodes give 499 wires. The first wire is written at i =
        // 1 without a comma, and those from i = 2 on have one in front.
        if (i > 0) {
            nodes += ',';
            wires += i > 1 ? "," : "";
            wires += fmt::format(R"({{"from":"n{}.out","to":"n{}.in"}})", i - 1, i);
        }
        // The numbers vary with i so that the nodes differ. Node 9 sits at [1920,161], since 9 % 7
        // = 2 and 80 + 2 * 40.5 = 161; its amount is 0.09, and its middle curve point is 0.29, the
        // last digit being appended to "0.2".
        nodes += fmt::format(
            R"({{"id":"n{0}","type":"tervix.curves","name":"Tone {0}","at":[{1},{2}],)"
            R"("params":{{"amount":{3},"mode":"soft light","radius":{0},"soft":true}},)"
            R"("curve_interp":"smooth","curves":{{"rgb":[[0,0],[0.25,0.2{4}],[1,1]]}}}})",
            i, 120 + i * 200, 80 + (i % 7) * 40.5, 0.01 * (i % 101), i % 10);
        // The first 200 nodes get one control each, or all of them when there are fewer. Odd nodes
        // get a numeric range on their amount, even ones a list of options that sets their mode.
        if (i < 200) {
            if (i > 0) controls += ',';
            controls += i % 2 ? fmt::format(R"({{"label":"Amount {0}","drives":["n{0}.amount"],)"
                                            R"("range":[0,1],"default":0.5}})",
                                            i)
                              : fmt::format(R"({{"label":"Mode {0}","reads":"n{0}.mode","options":)"
                                            R"([{{"label":"Soft","set":[{{"target":"n{0}.mode",)"
                                            R"("value":"soft light"}}]}}]}})",
                                            i);
        }
    }
    // The result is taken without a check, so the pieces above must join into valid JSON. The
    // count must be at least 1, because the output is the last node: n499 for 500.
    return tervix::json::parse_json_value(
               fmt::format(R"({{"name":"Big chain","category":"Bench","output":"n{}",)"
                           R"("inputs":[{{"port":"in","to":["n0.in"]}}],"nodes":[{}],)"
                           R"("wires":[{}],"controls":[{}]}})",
                           count - 1, nodes, wires, controls))
        .value();
}

// Python's yaml load of the file with `loader`, the median of `rounds` in processor ms.
double python_ms(const std::filesystem::path& file, const char* loader, int rounds) {
    // The script sits inside double quotes for the shell, so it must not contain double quotes,
    // dollar signs or backticks of its own. Starting the interpreter and reading the file fall
    // outside the process_time window; only yaml.load is measured.
    const std::string command = fmt::format(
        "python3 -c \"import yaml,time,statistics,sys\n"
        "text=open(sys.argv[1]).read()\n"
        "t=[]\n"
        "for _ in range({}):\n"
        "  s=time.process_time(); yaml.load(text, Loader=yaml.{}); "
        "t.append(time.process_time()-s)\n"
        "print(statistics.median(t)*1000)\" '{}'",
        rounds, loader, file.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double ms = -1;
    // popen can succeed even when python3 cannot run, because it is the shell that starts. No
    // number then arrives, and -1 is returned.
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    ::pclose(pipe);
    return ms;
}

void BM_Recipe500WriteAndReadBackAgainstPythonYaml(benchmark::State& state) {
    const JsonValue doc = big_recipe(kNodes);
    const std::string text = tervix::app::write_recipe(doc).value();
    const auto file = std::filesystem::temp_directory_path() / "tervix-recipes-bench.tervixrecipe";
    // The temporary stream closes at the end of this statement, which flushes the text before
    // Python opens the file.
    std::ofstream(file) << text;
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> python;
        std::vector<double> python_c;
        // Each round runs all three loaders once, which is why python_ms is asked for a single
        // load: the medians are taken here, across rounds, and not inside the script.
        for (int round = 0; round < tervix::bench::rounds(5); ++round) {
            const double start = cpu_ms();
            // Our figure covers writing and reading back together, while Python's covers loading
            // alone.
            auto written = tervix::app::write_recipe(doc);
            auto back = tervix::app::read_recipe(written.value());
            if (!back) state.SkipWithError(back.error().text().c_str());
            benchmark::DoNotOptimize(back);
            ours.push_back(cpu_ms() - start);
            python.push_back(python_ms(file, "SafeLoader", 1));
            python_c.push_back(python_ms(file, "CSafeLoader", 1));
        }
        const double ours_ms = tervix::bench::median(ours);
        // The counters are set inside the loop, which the registration limits to one iteration;
        // with more, the last one's values would replace the earlier ones.
        state.counters["ours_ms"] = ours_ms;
        state.counters["py_safe_ms"] = tervix::bench::median(python);
        state.counters["py_csafe_ms"] = tervix::bench::median(python_c);
        state.counters["ratio_safe"] = ours_ms / tervix::bench::median(python);
        state.counters["ratio_csafe"] = ours_ms / tervix::bench::median(python_c);
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    std::filesystem::remove(file);
}
BENCHMARK(BM_Recipe500WriteAndReadBackAgainstPythonYaml)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The two halves alone.
void BM_WriteRecipe500(benchmark::State& state) {
    const JsonValue doc = big_recipe(kNodes);
    for (auto _ : state) {
        auto text = tervix::app::write_recipe(doc);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteRecipe500)->Unit(benchmark::kMillisecond);

void BM_ReadRecipe500(benchmark::State& state) {
    // The text is prepared before the loop, so writing it does not count towards the reading time.
    const std::string text = tervix::app::write_recipe(big_recipe(kNodes)).value();
    for (auto _ : state) {
        auto parsed = tervix::app::read_recipe(text);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ReadRecipe500)->Unit(benchmark::kMillisecond);

}  // namespace
