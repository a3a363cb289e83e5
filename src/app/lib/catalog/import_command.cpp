/*
 * Runs the import of another catalog file as a cancellable command on the blocking pool. The task
 * reads the path, begins an operation token and records the catalog generation before anything is
 * queued; the body then takes the open catalog under that generation and merges into it. One token
 * ties together the cancel check, the progress events and the end of the operation.
 */
#include "app/lib/catalog/import_command.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/catalog/command_bodies.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/progress.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// True when both names lead to one file (links followed).
bool same_file(const fs::path& a, const fs::path& b) {
    // Device and inode decide, so a symbolic or hard link to the active catalog is recognised
    // under another name. When either file cannot be examined the answer is false.
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

std::expected<ImportSummary, std::string> import_catalog_body(const AppHooks& app,
                                                              std::uint64_t queued,
                                                              const std::string& path,
                                                              const std::string& token) {
    using Answer = std::expected<ImportSummary, std::string>;
    return with_catalog_queued(app, queued, [&](catalog::Catalog& open) -> Answer {
        // Attaching the open file to itself can add nothing; it is refused before it is tried.
        if (auto active = active_catalog_path(app); active && same_file(path, *active)) {
            return std::unexpected(std::string(kImportItselfText));
        }
        // This check answers true once the token is cancelled, the reverse of the copy's check
        // from byte_progress_callback, which answers false then. The two must not be swapped.
        const catalog::MergeCancelCheck cancel = [&token] { return is_operation_canceled(token); };
        const catalog::MergeProgress progress = [&](std::int64_t read, std::int64_t added,
                                                    std::int64_t total) {
            // The progress counts rows read, not rows added, so it advances even when the records
            // are already here and get skipped.
            emit_progress(app, "import", token, static_cast<std::uint64_t>(read),
                          static_cast<std::uint64_t>(total),
                          fmt::format("Merging the catalogs: {} of {} rows read, {} added", read,
                                      total, added));
        };
        auto merged = open.merge_from(fs::path(path), cancel, progress,
                                      [] { kill_point(kKillImportBeforeCommit); });
        if (!merged) return std::unexpected(db_error_to_string(std::move(merged.error())));
        return ImportSummary{merged->folders_added, merged->images_added, merged->collections_added,
                             merged->images_skipped};
    });
}

CommandTask task_import_catalog(CallMessage message) {
    auto path = ImportCatalogArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // The token is begun only after the path has been read, so a call with a bad argument leaves
    // no operation to end.
    const std::string token = begin_operation("import");
    // The generation is taken now rather than on the pool, so it stands for the catalog that was
    // active when the command arrived. It must also be read before the message is moved into the
    // call below.
    const std::uint64_t queued = queued_catalog_generation(*message.app);
    auto running = pool_command(
        std::move(message),
        [queued, token, path = std::move(*path)](const AppHooks& app) {
            auto summary = import_catalog_body(app, queued, path, token);
            // Ended as soon as the merge returns, whether it succeeded or failed, before the
            // answer is written.
            end_operation(token);
            return summary;
        },
        [](ImportSummary summary) { return write_result(summary); });
    CommandResult result = co_await std::move(running);
    end_operation(token);  // also when the body never got to end it
    co_return result;
}

}  // namespace tervix::app
