// Full-resolution mattes as render inputs: once a selection's raster exists, renders plant it
// (at the size they work at) in place of the preview matte. The session keeps the last two
// rasters by matte id and the last three planes made from them by size, so that repeated renders
// neither re-read the PNG nor re-scale it. The cache steps run with the session lock held.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/full_matte_files.h"
#include "engine/node_value.h"

namespace tervix::app {

inline constexpr std::size_t kFullMatteRastersKept = 2;
inline constexpr std::size_t kFullMattePlanesKept = 3;

// What size a render wants the plane at: 0 the target when it is smaller with the same aspect
// (else capped), 1 the raster's own size, any other the capped size (at most 2048 a side).
struct FullMatteSizing {
    std::uint32_t sizing = 2;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> target;
};
inline constexpr std::uint32_t kFullMatteSizingTarget = 0;
inline constexpr std::uint32_t kFullMatteSizingFull = 1;
inline constexpr std::uint32_t kFullMatteSizingCapped = 2;

// The plane size for a raster of rw x rh.
std::pair<std::uint64_t, std::uint64_t> full_matte_plane_size(std::uint64_t rw, std::uint64_t rh,
                                                              const FullMatteSizing& sizing);
// FNV-1a 64 of "fullmatte|<matte id hex16>|<w>x<h>".
std::uint64_t full_matte_plane_key(std::uint64_t matte_id, std::uint64_t width,
                                   std::uint64_t height);

// Stores a raster as the newest of the raster cache (an older entry of the id goes; the oldest
// beyond two are dropped).
void remember_full_matte(Session& session, std::uint64_t matte_id,
                         std::shared_ptr<const MatteRaster> raster);

// Plants the matte id's full-resolution plane under the node id (stamp: the plane key): the
// raster from the cache or, with a vision folder, from its file; the plane from the cache or made
// (grey, opaque). False when there is no usable raster or the plane cannot be allocated (the
// render keeps the preview matte).
bool full_matte_input(Session& session, const std::optional<std::filesystem::path>& vision,
                      std::string_view node_id, std::uint64_t matte_id,
                      const FullMatteSizing& sizing, engine::SourceTable& table);

// The session's plane kept for "<image id>|<node id>" (a smart selection's mask), whatever its
// stamp; none when there is none.
SharedImage session_find_plane(const Session& session, std::string_view image_id,
                               std::string_view node_id);

// Plants the full-resolution matte of every enabled selection with a matte (in node order) that
// has one, over a session of the caller's, for renders without the application (batch and share
// renders keep nothing between photographs); the selections without one keep what the table
// holds.
void plant_full_mattes_in(Session& session, const UiGraphWire& graph, std::string_view image_key,
                          const std::optional<std::filesystem::path>& vision,
                          const FullMatteSizing& sizing, engine::SourceTable& table);

// Whether the node's full-resolution raster file exists: a selection with a "matte_id" text, or
// a brush mask that needs a vision result, under its mask fingerprint for `image_key`.
bool find_matte_node(const std::filesystem::path& vision, const UiGraphWire& graph,
                     std::string_view image_key, std::string_view node_id);

// The matte id of a selection or brush mask node: its mask fingerprint with the graph's depth
// settings.
std::uint64_t full_matte_id(const UiGraphWire& graph, std::string_view image_key,
                            const UiNode& node);

}  // namespace tervix::app
