// What the probes' end-to-end tests share: a 3000 x 2000 test chart that vips writes from flat
// patches of known sRGB values (a 10 % grey ramp, a mid grey, a saturated red and a blue patch
// on a dark ground), the running program with that chart's folder open, and small graph makers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace probes_e2e {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

struct Patch {
    int x0, y0, x1, y1;
    std::uint8_t r, g, b;
};
// The grey ramp's eleven steps (0 %, 10 %, ... 100 %) across the top, then the big patches.
std::vector<Patch> chart_patches();
inline const Patch kRed = chart_patches()[11];
inline const Patch kGrey = chart_patches()[12];
inline const Patch kBlue = chart_patches()[13];

// An sRGB code value as linear light; a patch's centre as a fraction of the chart's size.
double linear(std::uint8_t v);
double centre_x(const Patch& p);
double centre_y(const Patch& p);

// The catalog id the program gives the photograph at `path`.
std::string image_key(const fs::path& path);

// Graph makers: a node, a wire, the nodes wired in a chain, the photograph through an exposure.
json node(const std::string& id, const std::string& type, json params = json::object(),
          bool enabled = true);
json wire(const std::string& from, const std::string& to, const std::string& port = "in");
json chain(std::vector<json> nodes);
json exposure_graph(double ev);

struct Program {
    test::TempDir dir{"probes-e2e"};
    fs::path photos = dir / "photos";
    fs::path chart = photos / "chart.png";
    std::string chart_id = image_key(chart);
    test::RunningProgram running;

    // Without `with_chart` the folder starts empty.
    explicit Program(bool with_chart = true);
    // The program started on a fresh home with the photographs' folder open, with `env` beside
    // TERVIX_DEBUG in its environment.
    bool start(std::vector<std::pair<std::string, std::string>> env = {});
    PageClient& page() { return *running.page; }
    // The answer as JSON, or the failure's text as a JSON string prefixed "ERR ".
    json ask(const std::string& command, json args);
};

// The "tervix:log" lines sent so far: each waited for at most 200 ms.
std::vector<std::string> debug_lines(PageClient& page);

// sample_image at the centre of `at` through `graph`, with `extra` arguments over the usual ones.
json sample(Program& program, const json& graph, const Patch& at, json extra = json::object());

// A reading within a code value of the patch's linear value times `gain` (clipped at 1).
void expect_linear(const json& reading, const Patch& patch, double gain);

}  // namespace probes_e2e
