// Reading speed of the parameter records: a stroke list of 10,000 points and a 1 MB selection.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "engine/params/regions.h"
#include "engine/params/stroke.h"

namespace {

using tervix::engine::parse_regions_json;
using tervix::engine::parse_strokes_json;

// 100 strokes of 100 points each, written the way the UI writes them.
std::string stroke_list_text() {
    std::string text = "[";
    for (int s = 0; s < 100; ++s) {
        if (s) text += ',';
        text += "{\"points\":[";
        for (int p = 0; p < 100; ++p) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s[%.6f,%.6f]", p ? "," : "", 0.001 * p + 0.0001 * s,
                          0.5 - 0.002 * p);
            text += buf;
        }
        text +=
            "],\"radius\":0.035,\"hardness\":0.8,\"flow\":0.6,\"erase\":false,"
            "\"brush\":\"\",\"color\":\"#ff8800\",\"clip\":null}";
    }
    return text + "]";
}

// Selection regions of every kind, repeated up to about 1 MB.
std::string selection_text() {
    std::string text = "[";
    int n = 0;
    while (text.size() < (1u << 20)) {
        if (n++) text += ',';
        switch (n % 4) {
            case 0: {
                text +=
                    "{\"kind\":\"path\",\"op\":\"add\",\"via\":\"lasso\",\"smooth\":0.3,\"points\":"
                    "[";
                for (int p = 0; p < 64; ++p) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%s[%.5f,%.5f]", p ? "," : "", 0.01 * p,
                                  0.3 + 0.004 * p);
                    text += buf;
                }
                text += "]}";
                break;
            }
            case 1:
                text +=
                    "{\"kind\":\"brush\",\"op\":\"subtract\",\"radius\":0.02,"
                    "\"points\":[[0.1,0.2],[0.12,0.22],[0.15,0.25],[0.2,0.3]]}";
                break;
            case 2:
                text +=
                    "{\"kind\":\"marquee\",\"op\":\"intersect\",\"x0\":0.1,\"y0\":0.1,"
                    "\"x1\":0.9,\"y1\":0.8,\"shape\":\"ellipse\"}";
                break;
            default:
                text += "[\"key\",\"add\",0.5,0.25,0.12,\"color\"]";
                break;
        }
    }
    return text + "]";
}

void BM_StrokeList10kPoints(benchmark::State& state) {
    const std::string text = stroke_list_text();
    for (auto _ : state) {
        auto r = parse_strokes_json(text);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_StrokeList10kPoints);

void BM_Selection1MB(benchmark::State& state) {
    const std::string text = selection_text();
    for (auto _ : state) {
        auto r = parse_regions_json(text);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Selection1MB);

// The same megabyte as a generic value, for comparison with the typed reader.
void BM_Selection1MBGenericValue(benchmark::State& state) {
    const std::string text = selection_text();
    for (auto _ : state) {
        auto r = tervix::json::parse_json_value(text);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Selection1MBGenericValue);

}  // namespace
