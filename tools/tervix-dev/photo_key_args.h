// The command line the stored-raster key commands share: GRAPH.json IMAGE, the positional
// arguments after them, and the options --id ID (the photograph's id; the catalog's key of the
// path without it) and --vision DIR (the model store's folder; the default one without it).
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/lib/graph/ui_graph.h"

namespace tervix::dev {

struct PhotoKeyArgs {
    app::UiGraphWire graph;
    std::filesystem::path image;  // absolute
    std::string id;
    std::filesystem::path vision;
    std::vector<std::string> positional;  // what follows GRAPH.json IMAGE
    // The identity a freshly started program gives the photograph's source ("|g0" included).
    std::string identity;
};

// Reads GRAPH.json IMAGE, `extra` positional arguments and the options. A bad command line is
// an empty error text; a failure reading the graph or finding the data folder is its text.
std::expected<PhotoKeyArgs, std::string> read_photo_key_args(std::span<char*> args,
                                                             std::size_t extra);

}  // namespace tervix::dev
