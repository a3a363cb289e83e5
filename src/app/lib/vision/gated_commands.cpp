/*
 * Answers the small questions the retouching commands put to a graph, a rendered value or the
 * model store. The argument reader takes the message's arguments one at a time and stops at the
 * first that fails, so its text is the answer. The other functions work only on what they are
 * passed and share no state.
 */
#include "app/lib/vision/gated_commands.h"

#include <algorithm>

#include "app/lib/graph/graph_arg.h"
#include "app/lib/preview/depth_inputs.h"
#include "vision/catalog.h"
#include "vision/prepare.h"
#include "vision/store.h"

namespace tervix::app {

ArgResult<GraphNodeArgs> read_graph_node_args(const CallMessage& message) {
    auto graph = GraphNodeArgList::read<"graph">(message);
    if (!graph) return std::unexpected(std::move(graph.error()));
    auto image_id = GraphNodeArgList::read<"imageId">(message);
    if (!image_id) return std::unexpected(std::move(image_id.error()));
    auto node_id = GraphNodeArgList::read<"nodeId">(message);
    if (!node_id) return std::unexpected(std::move(node_id.error()));
    return GraphNodeArgs{std::move(*graph), std::move(*image_id), std::move(*node_id)};
}

const UiConnection* first_wire_into(const UiGraphWire& graph, std::string_view node,
                                    std::string_view port) {
    // Wires are tried in list order, so with two into the same port the earlier one counts. The
    // pointer leads into `graph` and lasts no longer than its connections.
    const auto it = std::ranges::find_if(graph.connections, [&](const UiConnection& c) {
        return c.to_node() == node && c.to_port() == port;
    });
    return it == graph.connections.end() ? nullptr : &*it;
}

std::vector<float> value_plane_at(const engine::NodeValue& value, std::uint64_t width,
                                  std::uint64_t height) {
    std::vector<float> plane;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    if (const auto* mask = std::get_if<engine::SharedMask>(&value)) {
        plane.assign((*mask)->data.begin(), (*mask)->data.end());
        w = (*mask)->width;
        h = (*mask)->height;
    } else {
        // Whatever is not a mask has to be a picture here, since std::get throws for any other
        // kind of value.
        const engine::RgbaImage& picture = *std::get<engine::SharedImage>(value);
        plane = red_plane(picture);
        w = picture.width;
        h = picture.height;
    }
    if (w == width && h == height) return plane;
    return vision::resize_plane(plane, w, h, width, height);
}

bool vision_model_installed(const std::filesystem::path& vision, std::string_view model) {
    const vision::ModelSource* source = vision::find_model_source(model);
    return source != nullptr && vision::is_model_installed(vision, *source);
}

}  // namespace tervix::app
