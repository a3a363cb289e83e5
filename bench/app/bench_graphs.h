#pragma once
// Small helpers of the app benches that build UI graphs and run peer commands.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "app/lib/graph/ui_graph.h"
#include "base/json.h"

namespace tervix::bench {

// The exit status of a shell command, -1 when it did not exit.
inline int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An enabled node with its parameters given as JSON text (an empty object when they do not read).
inline app::UiNode ui_node(std::string id, std::string type, std::string_view params) {
    auto parsed = json::parse_json_value(params);
    return app::UiNode{std::move(id), std::move(type), true,
                       parsed ? std::move(*parsed) : json::JsonValue{json::JsonValue::Object{}}};
}

}  // namespace tervix::bench
