/*
 * Maps the two console forms onto the bundle code and turns the result into output and an exit
 * code. Both branches end in the same `summary`, so reporting is written once.
 */
#include "app/recovery/cli.h"

#include <filesystem>

#include <fmt/core.h>

#include "app/recovery/restore.h"
#include "app/recovery/verify.h"

namespace tervix::app::recovery {

int run_recovery_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::expected<RecoverySummary, std::string> summary;
    if (args.size() == 3 && args[0] == "restore") {
        summary = restore_recovery_bundle_impl(args[1], args[2]);
    } else if (args.size() == 2 && args[0] == "verify") {
        auto report = verify_recovery_bundle_impl(args[1]);
        if (report) {
            summary =
                recovery_summary(args[1], report->manifest, std::move(report->problems),
                                 std::move(report->notes), std::move(report->missing_originals));
        } else {
            summary = std::unexpected(std::move(report.error()));
        }
    } else {
        fmt::print(err, "{}\n", kRecoveryUsageText);
        return 2;
    }
    if (!summary) {
        fmt::print(err, "{}\n", summary.error());
        return 1;
    }
    fmt::print(out, "{}\n", recovery_summary_text(*summary));
    // An incomplete bundle still prints its summary on `out`, so exit code 1 there means "read,
    // but incomplete", while 1 with text on `err` means no summary was produced.
    return summary->complete ? 0 : 1;
}

}  // namespace tervix::app::recovery
