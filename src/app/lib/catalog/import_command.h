// Importing another catalog file into the open one ("Import into this one…"): its folders,
// photographs, collections and their members, link groups, keywords and thumbnails are added in
// one transaction under the catalog lock, records already here left as they are. The other file
// is only read (nothing is ever created beside it); progress events of op "import" carry the
// operation token, with which `cancel_operation` rolls the whole import back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_library.h"

namespace tervix::app {

inline constexpr std::string_view kImportItselfText =
    "That is the catalog itself; choose another catalog to import.";

// The merge of the catalog at `path` into the active catalog (blocking pool; `queued` the
// generation read when the command arrived).
std::expected<ImportSummary, std::string> import_catalog_body(const AppHooks& app,
                                                              std::uint64_t queued,
                                                              const std::string& path,
                                                              const std::string& token);

using ImportCatalogArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_import_catalog(CallMessage message);

}  // namespace tervix::app
