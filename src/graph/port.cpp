/*
 * Gives port kinds their names for messages and JSON, and decides which kinds may be wired
 * together.
 */
#include "graph/port.h"

#include <array>

namespace tervix::graph {

namespace {

struct PortKindNames {
    std::string_view display;
    std::string_view json;
};

// Indexed by the kind's value.
constexpr std::array<PortKindNames, 3> kPortKindNames{{
    {"Image", "image"},
    {"Mask", "mask"},
    {"Channel", "channel"},
}};

}  // namespace

std::string_view port_kind_display(PortKind kind) {
    return kPortKindNames[static_cast<std::size_t>(kind)].display;
}

std::string_view port_kind_json(PortKind kind) {
    return kPortKindNames[static_cast<std::size_t>(kind)].json;
}

bool port_kinds_compatible(PortKind out, PortKind in) {
    // Mask to Channel compares false with false and is allowed; Image to Mask compares true with
    // false and is refused.
    return (out == PortKind::Image) == (in == PortKind::Image);
}

}  // namespace tervix::graph
