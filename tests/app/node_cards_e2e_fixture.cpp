// The explaining-picture end-to-end fixture (see node_cards_e2e_fixture.h).
#include "node_cards_e2e_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "base/fnv.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/json_from.h"
#include "support/wait.h"

namespace tervix::test_support::node_cards_e2e {

using namespace std::chrono_literals;

namespace {

// The port names are fixed, so a node can stand between two others only if its input is called
// "in" and its output "out".
json wire(const std::string& from, const std::string& to) {
    return ordered_json_from(R"({"from": [$from, "out"], "to": [$to, "in"]})",
                             {{"from", from}, {"to", to}});
}

}  // namespace

// The mask keeps the low 48 bits of the hash, which fill exactly twelve hex digits, and the
// padding keeps small values that long too. The hash is of the path's text, so another spelling of
// the same file gives another key.
std::string image_key(const fs::path& path) {
    return fmt::format("img_{:012x}", base::fnv1a64(path.string()) & 0xffffffffffffull);
}

json node(const std::string& id, const std::string& type, const json& params) {
    return ordered_json_from(R"({"id": $id, "type": $type, "enabled": true, "params": $params})",
                             {{"id", id}, {"type", type}, {"params", params}});
}
json chain(const std::vector<json>& nodes) {
    json listed = json::array();
    json wires = json::array();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        listed.push_back(nodes[i]);
        // The first node has nothing before it, so n nodes give n - 1 wires, and one node or none
        // gives an empty list.
        if (i > 0)
            wires.push_back(
                wire(nodes[i - 1]["id"].get<std::string>(), nodes[i]["id"].get<std::string>()));
    }
    return ordered_json_from(R"({"graph_id": "g", "nodes": $nodes, "connections": $wires})",
                             {{"nodes", listed}, {"wires", wires}});
}

Program::Program() {
    fs::create_directories(photos);
    // The "!" makes ImageMagick take 3000x2000 as it is, whatever the proportions of the source.
    const auto made =
        io::test::run_tool({"convert", (io::test::kJxlTestdata / "flower/flower.png").string(),
                            "-resize", "3000x2000!", "-quality", "92", photo.string()});
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // conversion is recorded and the test runs on.
    EXPECT_EQ(made.exit_code, 0) << made.output;
}

bool Program::start(const fs::path& folder) {
    running = start_program(TERVIX_EXE, dir / "home", {{"TERVIX_DEBUG", "1"}});
    if (!running.page) return false;
    const std::string listed =
        call(page(), "open_folder", json_text_from(R"({"path": $path})", {{"path", folder}}),
             tervix::test_support::kHangLimit);
    // The answer is judged by its first character only: a JSON object counts as a listing, other
    // text as a failure.
    return listed.starts_with("{");
}

}  // namespace tervix::test_support::node_cards_e2e
