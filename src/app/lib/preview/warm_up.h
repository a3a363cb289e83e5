// Warming the full-resolution decode of the photograph being edited, ahead of a 1:1 view: one
// warm-up at a time in the whole process (a flag claimed by an atomic exchange), stack and
// panorama documents never, and a decode that fails is only a warm-up that did not happen.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

// The process's one warm-up claim: cleared when the last holder lets it go, whether or not its
// body ran and however it ended.
class FullSourceWarmUp {
public:
    // The claim, or null when a warm-up is already running.
    static std::shared_ptr<FullSourceWarmUp> claim();
    // Whether a warm-up holds the claim now.
    static bool running();
    FullSourceWarmUp(const FullSourceWarmUp&) = delete;
    FullSourceWarmUp& operator=(const FullSourceWarmUp&) = delete;
    ~FullSourceWarmUp();

private:
    FullSourceWarmUp() = default;
};

// The warm-up's body: true when it decoded the photograph at full resolution into the session's
// decoded cache now; false for a photograph the session lists no file for, a stack or panorama
// document, a decode already cached, or a decode that failed (its text is dropped). Fails only
// with the session's text. Lets the claim go before it answers.
std::expected<bool, std::string> warm_full_source_blocking(const AppHooks& app,
                                                           std::string_view image_id,
                                                           const UiGraphWire& graph,
                                                           std::shared_ptr<FullSourceWarmUp> claim);

// warm_full_source {imageId, graph}: false at once while another warm-up runs.
using WarmFullSourceArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"graph", &parse_graph_arg>>;
CommandTask task_warm_full_source(CallMessage message);

}  // namespace tervix::app
