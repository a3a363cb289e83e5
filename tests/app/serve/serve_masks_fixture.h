// What the share's smart-mask end-to-end test uses: the graph with a smart mask, its parameters,
// pictures decoded and compared, a `tervix serve` run over the collection "trip" with the pictures
// it shared, and the program's own exports of the same graphs. Compiled once, in
// serve_masks_fixture.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/nlohmann.h"

namespace tervix::test_support::serve_masks {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr int kServeQuality = 85;

// Two stops more where the smart mask of `params` is.
json masked_graph(const json& params);

// A smart mask's parameters: a click at the centre with `model`.
json click_params(const std::string& model);

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<float> data;
    bool operator==(const Picture&) const = default;
};

// The largest difference of two pictures' samples (infinite for pictures of other sizes).
float largest_difference(const Picture& a, const Picture& b);

// The picture of a file, decoded; a test failure and an empty picture when it does not decode.
Picture decoded_file(const fs::path& path);

struct ServeRun {
    std::vector<std::string> lines;
    std::map<std::string, Picture> pictures;
};

// `tervix serve` on the collection "trip" of the program's catalog under `home`, with its
// rendition cache at `cache`: the lines it printed and the pictures it shared, by image key.
ServeRun serve_collection(const fs::path& home, const fs::path& cache,
                          const std::vector<std::string>& ids);

// The program's WebP export of each graph at the share's quality, decoded, by image key.
std::map<std::string, Picture> program_exports(const fs::path& home, const fs::path& out,
                                               const std::map<std::string, json>& graphs);

}  // namespace tervix::test_support::serve_masks
