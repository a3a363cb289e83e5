// Restoring a verified recovery bundle into an empty application-data folder: every file copied
// and checked again, the smart-mask rasters moved to where the program keeps them
// ("vision/smartinputs"), the old computer's model-store folder preference cleared, and edits and
// catalog images pointed at the restored layer pictures. No rollback: a failure leaves what was
// copied, and because the target must be empty a second attempt needs it emptied first. Until the
// restore has finished, the target holds a marker naming the bundle, and the program refuses to
// open an application-data folder that holds one.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/lib/catalog/leftovers.h"
#include "app/lib/frame/records/results_services.h"
#include "base/json.h"

namespace tervix::app::recovery {

inline constexpr std::string_view kNotEmptyText = "Restore requires an empty app-data directory";
// Replaces the "path" of "params" and of "textParams" in every "tervix.file" node that names a
// key of `map` by its value; true when anything changed. Iterative.
bool rewrite_layer_copy_paths(json::JsonValue& document,
                              const std::map<std::string, std::string>& map);

std::expected<RecoverySummary, std::string> restore_recovery_bundle_impl(
    const std::filesystem::path& bundle, const std::filesystem::path& target);

}  // namespace tervix::app::recovery
