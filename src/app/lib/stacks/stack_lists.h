// Lists built from the members of stack and panorama documents and from the layer export's
// inputs. Every helper reads its input once, in order, changes nothing, never fails, and answers
// a new list in input order; member names are joined onto the document's folder by the platform's
// path rules (an absolute name stands for itself).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/lib/graph/ui_graph.h"

namespace tervix::io {
struct LensDatabase;
}

namespace tervix::app {

// The members whose file the file system cannot look at (missing or unreachable), as written.
std::vector<std::string> collect_missing_member_names(const std::filesystem::path& folder,
                                                      std::span<const std::string> members);
// The members a merge can read: not ".exr" (any case), not camera data unless a DNG bake.
std::vector<std::string> collect_readable_stack_members(const std::filesystem::path& folder,
                                                        std::span<const std::string> members);
// The display name of each member's lens profile; members without one add nothing.
std::vector<std::string> collect_member_lens_texts(const io::LensDatabase& database,
                                                   const std::filesystem::path& folder,
                                                   std::span<const std::string> members);
// The file name of each path (none for a path ending in a root or ".."), invalid UTF-8 replaced.
std::vector<std::string> collect_file_names(std::span<const std::string> paths);
// The nodes of type exactly "tervix.export_layer" that are enabled.
std::vector<const UiNode*> collect_enabled_export_layer_nodes(std::span<const UiNode> nodes);
// Sample `channel` of every whole group of four interleaved samples; a partial group adds nothing.
std::vector<float> collect_channel_plane(std::span<const float> samples, std::size_t channel);

}  // namespace tervix::app
