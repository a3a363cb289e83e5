// What the retouching commands' end-to-end tests share: the test pictures, PNG writing and
// reading through vips, the graphs they send, and a program with a copy of the mock model store
// and the pictures' folder listed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"

namespace tervix::app::retouch_e2e_testing {

using json = nlohmann::ordered_json;

inline constexpr int kWidth = 1000;
inline constexpr int kHeight = 600;

// The test picture: red rising left to right, green top to bottom, blue constant.
int gradient(int x, int y, int channel);

// A binary PPM of the given pixels made into a PNG by vips.
void write_png(const std::filesystem::path& png, int width, int height,
               const std::function<int(int, int, int)>& pixel);

// The red, green and blue bytes of a picture file, read back through vips as a PPM.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    int at(int x, int y, int c) const {
        return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c];
    }
};

Pixels read_pixels(const std::filesystem::path& file);

std::string fnv_hex(const std::string& text);

json node(const std::string& id, const std::string& type, json params = json::object());
json link(const std::string& from, const std::string& to, const std::string& port = "in");

// The square the selection paints: 0.4 to 0.6 of the width and height; and a square of no area.
extern const std::string kSquare;
extern const std::string kNothing;

json inpaint_graph(const std::string& regions, bool wire_mask);
json polish_graph();
json flare_graph(bool wired);

std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& part);

class RetouchCommandsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A program with a copy of the mock store (without `removed`) and the folder listed.
    test_support::RunningProgram start(const std::string& name,
                                       const std::vector<std::string>& removed);

    static inline test_support::TempDir* dir_ = nullptr;
    test_support::TempDir work_{"retouch-commands-e2e-run"};
    std::filesystem::path store_;
    std::map<std::string, std::string> ids_;
};

}  // namespace tervix::app::retouch_e2e_testing
