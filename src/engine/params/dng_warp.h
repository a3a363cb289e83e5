// The lens warp record of a DNG photograph ("dng_warp" of the lens correction).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::engine {

// One plane's coefficients: kr0, kr1, kr2, kr3 (radial), kt0, kt1 (tangential).
using WarpPlane = std::array<double, 6>;

// Every field required, none takes null; values are not checked here.
struct DngWarp {
    double cx = 0.0;  // optical centre, normalised
    double cy = 0.0;
    std::vector<WarpPlane> planes;

    bool operator==(const DngWarp&) const = default;
};

json::JsonResult<DngWarp> deserialize_dng_warp(json::JsonReader& reader);
// A whole text: one DngWarp, {"cx", "cy", "planes"} or [cx, cy, planes].
json::JsonResult<DngWarp> parse_dng_warp_json(std::string_view text);

// The warp of a "dng_warp" text as the lens correction uses it: white space trimmed, read, and
// kept only when cx, cy and every coefficient are finite and there is at least one plane.
// Anything else (a read error included) gives none, without a report.
std::optional<DngWarp> usable_dng_warp(std::string_view text);
// The text the reader above takes back: {"cx":..,"cy":..,"planes":[[kr0,kr1,kr2,kr3,kt0,kt1],..]},
// every number a float in its shortest form (1.0, not 1), a non-finite one null.
std::string dng_warp_json(const DngWarp& warp);

const json::JsonRecordDesc& json_description(DngWarp*);

}  // namespace tervix::engine
