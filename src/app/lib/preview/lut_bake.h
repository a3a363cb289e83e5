// Cube LUT bakes and descriptions. A bake proves that a branch of the edit graph (the chosen node
// and everything wired into it) is a pure per-pixel colour transform, renders one lattice picture
// of N x N x N display-encoded colours through it and writes the rendered colours as a 3D .cube
// text; the command writes it where the user chose, through a temporary sibling, so a failed
// write leaves no half file. A description reads a picked .cube file through the LUT node's own
// reader and answers its title and size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

inline constexpr std::uint64_t kMinBakeLutSize = 5;
inline constexpr std::uint64_t kMaxBakeLutSize = 65;
inline constexpr std::uint64_t kDefaultBakeLutSize = 33;
// Bytes reserved per lattice line of the text (a line is 27 bytes).
inline constexpr std::uint64_t kBakeLineBytes = 30;
inline constexpr std::string_view kBakeTextLabel = "LUT bake text";
inline constexpr std::string_view kBakeDefaultName = "tervix-bake.cube";
inline constexpr std::string_view kBakeFilterName = "Cube LUT";

// The sRGB curve in 32-bit floats: display value to linear, and linear (negative and NaN as 0)
// to display value clamped to 0..1.
float bake_decode(float v);
float bake_encode(float x);

// The node ids of the branch ending at `node_id`: that id and every node from which wires lead
// to it, whatever the ports.
std::vector<std::string> bake_branch(const UiGraphWire& graph, std::string_view node_id);

// The first refusal of the branch's nodes in graph order, then of a wire into a "mask" port of
// the branch; none when the branch may be baked.
std::optional<std::string> bake_refusal(const UiGraphWire& graph, std::string_view node_id);

// The .cube text of the branch at lattice size N: "TITLE \"Tervix bake: {type}\"",
// "LUT_3D_SIZE {N}" and N^3 lines of three six-decimal values, red fastest. Refusals:
// "unreasonable LUT size {}", the branch's node and mask texts, "no such node", the engine
// graph's, the File loader's and the render's texts, "the branch ends in a mask, not an image",
// "the branch changes the frame's geometry; a LUT carries color only".
std::expected<std::string, std::string> bake_lut_text(const UiGraphWire& graph,
                                                      std::string_view node_id, std::uint64_t size);

// The title and size (`LutInfo`) of a .cube file read through the LUT node's reader (its bounds
// and texts).
std::expected<LutInfo, std::string> lut_info_blocking(const std::filesystem::path& path);
std::string lut_info_json(const LutInfo& info);

// The body after the dialog: the bake written to `path` (created or replaced whole); the path, or
// a refusal of bake_lut_text, or the system's description of a write error.
std::expected<std::string, std::string> bake_lut_blocking(const UiGraphWire& graph,
                                                          std::string_view node_id,
                                                          std::optional<std::uint64_t> size,
                                                          const std::filesystem::path& path);

using LutInfoArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_lut_info(CallMessage message);
using BakeLutArgs = ArgList<Arg<"graph", &parse_graph_arg>, Arg<"nodeId", &command_arg_string>,
                            Arg<"size", &optional_arg<&command_arg_u64>>>;
CommandTask task_bake_lut(CallMessage message);

}  // namespace tervix::app
