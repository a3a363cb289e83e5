// What the bake command tests share: the photograph and the budget they bake with, the graphs
// they send, the stored mask levels, and the fixture of a program with the photograph listed
// (its calls, progress reports and console log).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"

namespace tervix::app::bake_commands_testing {

using Json = nlohmann::ordered_json;

// The photograph's size: everything here bakes at it.
inline constexpr std::uint64_t kW = 510;
inline constexpr std::uint64_t kH = 532;
// A budget that holds a 4000 x 3000 photograph's decode (192 MB) and a preview's bake, but not a
// full-size bake's working set (624 MB) beside the decode.
inline constexpr std::uint64_t kBudget = 400ull << 20;
// The middle half of the frame in each direction.
extern const std::string kMarquee;

Json node(const std::string& id, const std::string& type, Json params = Json::object());
Json wire(const std::string& from, const std::string& to, const std::string& port = "in");

// The photograph, a selection "sel" drawn as a box, a second selection "old" over the left half,
// a brush mask "brush" (its matte id when given) and the output.
Json mask_graph(const std::string& brush_matte = "");
// A Warp layer over the photograph, its mask wired when asked.
Json warp_graph(bool masked);

struct Levels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

Levels read_levels(const std::filesystem::path& file);

// The token the next operation of the process will get.
std::string next_token(std::string_view prefix);

class BakeCommandsTest : public ::testing::Test {
protected:
    BakeCommandsTest();
    std::filesystem::path vision() const;

    std::string call(const std::string& command, const Json& args);
    std::string version(const Json& args, const std::string& command = "bake_layer_mask");
    Json layer_mask(const std::string& selection, Json op, const std::string& wearer = "layer",
                    Json mask = nullptr);
    void register_matte(const std::string& key);
    void forget_matte(const std::string& key);
    std::string console() const;
    std::vector<Json> progress_of(const std::string& token);
    // Waits until the token has sent a report with that message.
    bool wait_for_report(const std::string& token, const std::string& message);

    test_support::TempDir dir_;
    testing::FakeShell shell_;
};

}  // namespace tervix::app::bake_commands_testing
