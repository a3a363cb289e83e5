// Saving a photograph's edits, as every change in the editor does: the record the pages send for a
// 50-node graph with three takes in its history (about 120 KB), stored over the previous one in a
// graphs folder in memory, so that the store's own work is timed rather than the disk's syncs.
// Changed saves alternate two records (a slider moved) at rising revisions and write the document
// and its last-good copy; an unchanged save sends the stored record again and writes nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/graphstore/graph_store.h"
#include "support/temp_dir.h"

namespace {

namespace gs = tervix::graphstore;
using tervix::test_support::TempDir;
using tervix::test_support::TempStorage;

constexpr int kNodes = 50;
constexpr int kTakes = 3;

// One node as the pages write it (their member order, not the store's), `shift` moving the
// exposure slider of every exposure node.
std::string ui_node(int i, int shift) {
    switch (i % 5) {
        case 0:
            return fmt::format(
                R"({{"id":"sel_{0}","type":"tervix.selection_mask","label":"Selection {0}",)"
                R"("enabled":true,"params":{{"regions":"[[0.1,0.1,0.5,0.5],[0.2,0.3,0.4,0.9]]",)"
                R"("feather":12.5,"invert":false}},"x":{1},"y":{2}}})",
                i, 24 + i * 40, 96 + (i % 7) * 30);
        case 1:
            return fmt::format(
                R"({{"id":"exp_{0}","type":"tervix.exposure","label":"Exposure {0}",)"
                R"("enabled":true,"params":{{"exposure":{3},"contrast":0.12,"color_contrast":0,)"
                R"("highlights":-35,"shadows":22,"whites":4,"blacks":-6,"opacity":80}},)"
                R"("x":{1},"y":{2}}})",
                i, 24 + i * 40, 96 + (i % 7) * 30, 0.25 + 0.05 * shift);
        case 2:
            return fmt::format(
                R"({{"id":"curve_{0}","type":"tervix.curves","label":"Curves {0}","enabled":true,)"
                R"("params":{{"points":"[[0,0],[0.18,0.14],[0.5,0.56],[0.82,0.9],[1,1]]",)"
                R"("channel":"rgb"}},"x":{1},"y":{2}}})",
                i, 24 + i * 40, 96 + (i % 7) * 30);
        case 3:
            return fmt::format(
                R"({{"id":"paint_{0}","type":"tervix.paint","label":"Paint {0}","enabled":true,)"
                R"("params":{{"heal":false,"strokes":"[{3}]"}},"x":{1},"y":{2}}})",
                i, 24 + i * 40, 96 + (i % 7) * 30,
                fmt::format("{}",
                            fmt::join(std::vector<std::string>(
                                          40, R"({\"r\":14,\"pts\":[[0.31,0.42],[0.33,0.45]]})"),
                                      ",")));
        default:
            return fmt::format(
                R"({{"id":"blend_{0}","type":"tervix.blend","label":"Layer {0}","enabled":true,)"
                R"("params":{{"mode":"normal","opacity":75.5,"clip":false}},"x":{1},"y":{2}}})",
                i, 24 + i * 40, 96 + (i % 7) * 30);
    }
}

// The nodes and wires of one take as the members text `"nodes":[..],"wires":[..]`.
std::string take_body(int shift) {
    std::vector<std::string> nodes;
    std::vector<std::string> wires;
    for (int i = 0; i < kNodes; ++i) {
        nodes.push_back(ui_node(i, shift));
        if (i > 0)
            wires.push_back(fmt::format(R"({{"from":"n{}","to":"n{}","fromPort":"out",)"
                                        R"("toPort":"in"}})",
                                        i - 1, i));
    }
    return fmt::format(R"("nodes":[{}],"wires":[{}])", fmt::join(nodes, ","),
                       fmt::join(wires, ","));
}

// The saved record: the active take's graph, the takes (each its own graph), backdrops and the
// photograph's line width.
std::string saved_record(int shift) {
    const std::string active = take_body(shift);
    std::vector<std::string> takes;
    for (int t = 1; t <= kTakes; ++t)
        takes.push_back(fmt::format(R"({{"id":"take_{}","name":"Take {}",{}}})", t, t,
                                    t == 1 ? active : take_body(t)));
    return fmt::format(
        R"({{{},"backdrops":[{{"id":"bd_1","x":0,"y":0,"w":600,"h":300,"title":"Colour"}}],)"
        R"("versions":[{}],"activeVersion":"take_1","linkOverrides":{{}},"lineWidth":1.5}})",
        active, fmt::join(takes, ","));
}

struct Room {
    TempDir dir{"graph-store-bench", TempStorage::Memory};
    std::string records[2] = {saved_record(0), saved_record(1)};
    std::uint64_t revision = 1;

    Room() {
        if (auto saved = gs::graph_store_save(dir.path(), "img_bench", records[0], revision, false);
            !saved) {
            std::fprintf(stderr, "the first save failed: %s\n", saved.error().c_str());
            std::abort();
        }
    }
};

// Changed saves send the other record at the next revision each time; unchanged ones the stored
// record at its own revision.
void BM_SaveGraph(benchmark::State& state, bool changed) {
    Room room;
    int turn = 0;
    for (auto _ : state) {
        if (changed) {
            turn ^= 1;
            ++room.revision;
        }
        auto saved = gs::graph_store_save(room.dir.path(), "img_bench", room.records[turn],
                                          room.revision, false);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(room.records[0].size()));
    state.counters["record_bytes"] = static_cast<double>(room.records[0].size());
}
BENCHMARK_CAPTURE(BM_SaveGraph, changed, true)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_SaveGraph, unchanged, false)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

}  // namespace
