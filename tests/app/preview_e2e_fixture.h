#pragma once
// Helpers of the editor preview's end-to-end tests: the real program in browser mode with a fresh
// HOME, driven with the tervix-ipc client, on a JPEG made from the flower photograph (6000 x 4000
// unless a test asks for another size), and the preview envelope's header and picture read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "io/color/srgb.h"
#include "io/decode.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "tervix-ipc/client.h"

namespace tervix::preview_e2e {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
namespace io_test = tervix::io::test;
using Env = std::vector<std::pair<std::string, std::string>>;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

struct PhotoSize {
    std::uint64_t width = 6000;
    std::uint64_t height = 4000;
};

// A JPEG of the flower photograph at `size` (3:2, like the original), darkened so that no channel
// passes sRGB 180: twice its linear light still fits below 1.
fs::path big_flower(const test::TempDir& dir, PhotoSize size = {});

// The catalog id the program gives the photograph at `path`.
std::string image_key(const fs::path& path);

// A UI node and a wire.
json node(const std::string& id, const std::string& type, json params = json::object());
json wire(const std::string& from, const std::string& to);

// source -> [white balance ->] exposure -> output.
json exposure_graph(double ev, std::optional<double> temperature = std::nullopt);

struct Preview {
    std::string error;  // empty on success
    json header;
    std::vector<std::string> keys;
    std::vector<std::uint8_t> image;
};

// A render_preview answer read: the envelope's header, its keys in order and the picture's bytes;
// or what went wrong.
Preview read_answer(const std::expected<tervix::ipc::Answer, std::string>& answer);
// render_preview with `args`, waited for at most 120 s.
Preview render(PageClient& page, json args);

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double linear_mean = 0;
};

// An encoded picture's size and the mean linear light of its colour samples.
Picture decode(const std::vector<std::uint8_t>& bytes);

// The debug lines sent so far, in order.
std::vector<std::string> drain_log(PageClient& page);

// Whether one of `lines` starts with `prefix`.
bool has_line(const std::vector<std::string>& lines, const std::string& prefix);

struct PreviewProgram {
    test::TempDir dir{"preview-e2e"};
    fs::path photo;
    std::string id;
    test::RunningProgram running;

    // The program started on a fresh home with `env`, the photograph at `size` in the folder it
    // has open.
    explicit PreviewProgram(Env env, PhotoSize size = {});
    PageClient& page() { return *running.page; }
    // A command's arguments: `graph` on the photograph.
    json args(json graph) const;
    fs::path console_log() const;
    // Quits the program and checks that it ended with 0.
    void quit();
};

}  // namespace tervix::preview_e2e
