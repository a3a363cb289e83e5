// The folder tether: a watch on a folder that another program saves into, handing each new file
// on once it stopped growing, placing it by the name pattern and importing it.
#include <filesystem>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/session_access.h"
#include "app/lib/tether/camera_commands.h"
#include "app/lib/tether/tether_files.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Each field stays empty when the caller leaves the argument out, and the poll gives each absence
// its own meaning.
struct PollArgs {
    std::optional<std::string> dest;
    std::optional<std::string> pattern;
    std::optional<std::int64_t> collection;
};

}  // namespace

CommandTask task_tether_start(CallMessage message) {
    auto folder = TetherStartArgs::read<"folder">(message);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto body = [app = message.app, folder = std::move(*folder)]() -> CommandResult {
        std::error_code ec;
        const fs::path path(folder);
        // With the error code overload a path that is missing or cannot be examined gives false
        // instead of throwing, so it gets this message too. The disk is asked before the session
        // lock is taken.
        if (!fs::is_directory(path, ec))
            return std::unexpected(fmt::format("{} is not a folder", folder));
        // Files already in the folder are recorded as seen, so only later names are handed on, and
        // the capture counter returns to 0. If the folder cannot be listed, an earlier watch stays
        // as it was.
        auto started = with_session(*app, [&](Session& session) {
            return start_tether_watch(session.folder_tether, path);
        });
        if (!started) return std::unexpected(std::move(started.error()));
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Forgets the folder, the seen names, the pending sizes and the counter together. Stopping when no
// watch runs succeeds as well.
CommandTask task_tether_stop(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto stopped =
            with_session(*app, [](Session& session) { stop_tether_watch(session.folder_tether); });
        if (!stopped) return std::unexpected(std::move(stopped.error()));
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

namespace {

// One table serves both the declared argument specs and the reading of a call, so the two cannot
// drift apart.
constexpr ArgField<PollArgs> kPollFields[] = {
    optional_arg_field<&PollArgs::dest, &command_arg_path>("dest"),
    optional_arg_field<&PollArgs::pattern, &command_arg_path>("pattern"),
    optional_arg_field<&PollArgs::collection, &command_arg_i64>("collection"),
};

}  // namespace

ArgSpecs tether_poll_args() {
    return table_arg_specs<kPollFields>();
}

CommandTask task_tether_poll(CallMessage message) {
    auto args = read_command_args<PollArgs>(message, kPollFields);
    if (!args) co_return std::unexpected(std::move(args.error()));
    // Read when queued: a catalog switched meanwhile refuses the poll before anything moves.
    const std::uint64_t generation = queued_catalog_generation(*message.app);
    auto body = [app = message.app, args = std::move(*args), generation]() -> CommandResult {
        const std::string date = tether_date_text();
        // The callback does nothing; the call is made only for its refusal, while the files still
        // lie in the watched folder.
        auto open = with_catalog_queued(*app, generation, [](catalog::Catalog&) { return 0; });
        if (!open) return std::unexpected(std::move(open.error()));
        std::optional<fs::path> dest;
        // An empty destination counts as none, and the files then stay where they were saved.
        if (args.dest && !args.dest->empty()) dest = fs::path(*args.dest);
        const std::string pattern = args.pattern.value_or("");
        struct Polled {
            std::vector<fs::path> placed;
            std::uint32_t count = 0;
        };
        auto polled =
            with_session(*app, [&](Session& session) -> std::expected<Polled, std::string> {
                // A file is handed on when two polls in a row see the same size above zero. Seen
                // at 4 MB, then 9 MB, then 9 MB, it comes with the third poll. Without a watch the
                // list is empty.
                auto ready = poll_tether_watch(session.folder_tether);
                if (!ready) return std::unexpected(std::move(ready.error()));
                Polled out;
                for (const fs::path& file : *ready) {
                    // Raised before the placing, so numbering starts at 1: with a destination and
                    // the pattern "{name}_{seq}", the first file A.JPG becomes A_0001.JPG.
                    ++session.folder_tether.captures;
                    auto placed = place_captured_file(
                        file, dest, pattern,
                        static_cast<std::uint32_t>(session.folder_tether.captures), date);
                    if (!placed) return std::unexpected(std::move(placed.error()));
                    out.placed.push_back(std::move(*placed));
                }
                out.count = static_cast<std::uint32_t>(session.folder_tether.captures);
                return out;
            });
        if (!polled) return std::unexpected(std::move(polled.error()));
        // With nothing new the import and its catalog work are skipped, but the answer still
        // carries the running count.
        if (polled->placed.empty())
            return CommandValue::json(write_result(CaptureBatch{{}, polled->count}));
        // Runs after the session lock is released and with the generation read at queueing, so a
        // catalog switched during the placing refuses the rows; files already moved stay in their
        // new place.
        auto rows = import_tethered_files(*app, generation, polled->placed, args.collection);
        if (!rows) return std::unexpected(std::move(rows.error()));
        return CommandValue::json(write_result(CaptureBatch{std::move(*rows), polled->count}));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
