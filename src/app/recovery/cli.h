// The console mode "recovery": "verify BUNDLE" prints the bundle's summary and exits 0 when it is
// complete, 1 when not; "restore BUNDLE EMPTY_APP_DATA" rebuilds an app-data folder and prints its
// summary; a failure prints its text on standard error and exits 1; any other form prints the
// usage text and exits 2. Nothing of the windowed program is started.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app::recovery {

inline constexpr std::string_view kRecoveryUsageText =
    "Usage: tervix-desktop recovery verify BUNDLE | recovery restore BUNDLE EMPTY_APP_DATA";

// The exit code; the summary goes to `out`, usage and failures to `err`.
int run_recovery_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tervix::app::recovery
