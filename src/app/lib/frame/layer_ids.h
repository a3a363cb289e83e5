// The node ids reserved for a photograph's own layers: "layer_", the layer number in ASCII digits,
// "_" and a role ("layer_2_mask"); the layer's adjustment node is the role "adj" ("layer_2_adj").
// Both tests are case-sensitive and take no signs, spaces or other digits.
#pragma once

#include <string_view>

namespace tervix::app {

// "layer_", one or more digits, "_" and any role, also an empty one ("layer_3_").
bool is_layer_node_id(std::string_view id);

// "layer_", one or more digits, then exactly "_adj" at the end.
bool is_layer_adjustment_id(std::string_view id);

}  // namespace tervix::app
