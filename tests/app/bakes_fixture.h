// What the composite bake tests share: the progress reports a bake sends, recorded in order, and
// UI graphs written as lists of nodes and wires.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/graph/ui_graph.h"

namespace tervix::app::bakes_testing {

struct Report {
    std::string token;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string message;
};

struct Recorded {
    std::vector<Report> reports;
    // A reporter that appends to `reports`; it must not outlive this record.
    BakeReporter reporter();
};

// A wire from the "out" of `from` into `port` of `to`.
struct Wire {
    std::string from;
    std::string to;
    std::string port;
};

// Nodes as (id, type, params as JSON text, empty for none).
using Nodes = std::vector<std::tuple<std::string, std::string, std::string>>;

// A graph of those nodes and wires; a graph that does not parse is a test failure.
UiGraphWire graph_of(const Nodes& nodes, const std::vector<Wire>& wires);

}  // namespace tervix::app::bakes_testing
