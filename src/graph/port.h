// Ports of node types and nodes: the kind of value a port carries and its declaration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tervix::graph {

// The kind of value a port carries. Image outputs feed only Image inputs; Mask and Channel ports
// connect to each other in either direction.
enum class PortKind : std::uint8_t { Image = 0, Mask = 1, Channel = 2 };

// "Image", "Mask" or "Channel": the kind as shown in messages.
std::string_view port_kind_display(PortKind kind);
// "image", "mask" or "channel": the kind as written in JSON port records.
std::string_view port_kind_json(PortKind kind);
// True when an output of kind `out` may feed an input of kind `in`.
bool port_kinds_compatible(PortKind out, PortKind in);

// One port of a node type or node. `optional` marks an input that may stay unconnected; it is
// never set on an output and plays no part in connecting.
struct PortSpec {
    std::string name{};
    PortKind kind = PortKind::Image;
    bool optional = false;

    bool operator==(const PortSpec&) const = default;
};

}  // namespace tervix::graph
