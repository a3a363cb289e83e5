// What the node-picture end-to-end tests share: the channel means of a decoded picture, a graph
// showing one node's picture, and the warnings the program logs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/preview_e2e_fixture.h"

namespace tervix::node_pictures_e2e {

using preview_e2e::json;
using preview_e2e::PageClient;

// The linear mean of each of R, G and B over a decoded picture.
std::array<double, 3> channel_means(const std::vector<std::uint8_t>& bytes);

// A graph that shows one node's picture: that node -> output (beside the photograph's source).
json showing(json shown);

std::vector<std::string> warn_lines(PageClient& page);

}  // namespace tervix::node_pictures_e2e
