/*
 * Runs a full-resolution decode on a pool thread while one process-wide flag keeps a second one
 * from starting. The command reads both arguments, takes the claim and moves it into the pooled
 * body, which holds it until it returns. The body rules out the cheap cases first, from the
 * session's path to the cache look-up, so the decode comes last.
 */
#include "app/lib/preview/warm_up.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/lib/frame/args.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "engine/memory.h"

namespace tervix::app {
namespace {

std::atomic<bool> g_warming{false};

}  // namespace

std::shared_ptr<FullSourceWarmUp> FullSourceWarmUp::claim() {
    // The exchange sets the flag and reads its old value in one step: of two callers arriving
    // together, one sees false and wins, the other sees true and changes nothing.
    if (g_warming.exchange(true, std::memory_order_acq_rel)) return nullptr;
    return std::shared_ptr<FullSourceWarmUp>(new FullSourceWarmUp());
}

bool FullSourceWarmUp::running() {
    return g_warming.load(std::memory_order_acquire);
}

FullSourceWarmUp::~FullSourceWarmUp() {
    g_warming.store(false, std::memory_order_release);
}

std::expected<bool, std::string> warm_full_source_blocking(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& graph,
    std::shared_ptr<FullSourceWarmUp> claim) {
    // Taking the claim out of the parameter ties it to this scope, so every return clears the
    // flag, the early ones included.
    const std::shared_ptr<FullSourceWarmUp> held = std::move(claim);
    const SourceDevelopOptions options = source_develop_options(graph);
    auto path = with_session(app, [&](Session& session) -> std::optional<std::filesystem::path> {
        auto found = session_find_named_text(session, image_id);
        if (!found) return std::nullopt;
        return std::filesystem::path(std::move(*found));
    });
    if (!path) return std::unexpected(std::move(path.error()));
    if (!*path || is_composite_document(**path)) return false;
    // With an error code the check does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code missing;
    if (!std::filesystem::exists(**path, missing)) return false;
    auto cached = source_identity_for_image(app, image_id, options);
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return false;
    try {
        return decode_full_source(app, image_id, options).has_value();
    } catch (const engine::MemoryError&) {
        return false;
    }
}

CommandTask task_warm_full_source(CallMessage message) {
    auto id = WarmFullSourceArgs::read<"imageId">(message);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto graph = WarmFullSourceArgs::read<"graph">(message);
    if (!graph) co_return std::unexpected(std::move(graph.error()));
    // Claimed before the work is queued, so a warm-up still waiting for a thread already turns
    // others away. Bad arguments have returned by now and never take the claim.
    auto claim = FullSourceWarmUp::claim();
    if (!claim) co_return CommandValue::json("false");
    auto running = pool_command(
        std::move(message),
        [id = std::move(*id), graph = std::move(*graph),
         claim = std::move(claim)](const AppHooks& app) mutable {
            return warm_full_source_blocking(app, id, graph, std::move(claim));
        },
        [](bool warmed) { return std::string(warmed ? "true" : "false"); });
    co_return co_await std::move(running);
}

}  // namespace tervix::app
