// Batch mode, `tervix -x <script> [--catalog PATH]`: one Python script run against one catalog
// without a window. The catalog is opened by path and never created or migrated; the script
// drives the program through a private local API (its own port and token, no discovery file)
// whose methods batch_dispatch answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tervix::app::batch {

inline constexpr std::string_view kBatchUsageText =
    "usage: tervix -x <script.tervix or .py> [--catalog PATH]";

// The script: the first argument shorter than two characters or not beginning with "--" (the
// value after "--catalog" included, except when it is the last argument: then there is none).
std::optional<std::string> batch_script_argument(const std::vector<std::string>& args);
// The catalog named after "--catalog" (a folder meaning its "catalog.sqlite"), else the active
// catalog of the application-data folder.
std::filesystem::path batch_catalog_path(const std::vector<std::string>& args,
                                         const std::filesystem::path& app_data);
// Where the catalog's edits are: the "graphs" folder beside the catalog when there is one (the
// catalog of an application-data folder, whoever's it is), else the one of this user's
// application-data folder, where the window keeps the edits of every catalog it opens.
std::filesystem::path batch_graphs_folder(const std::filesystem::path& catalog,
                                          const std::filesystem::path& app_data);

// The run: the exit code (0 only when the script finished and wrote nothing to its standard
// error); every failure is printed as "tervix -x: {reason}". What the script prints goes to this
// program's standard output and standard error as it is written, whatever its size.
int run_batch(const std::vector<std::string>& args);

}  // namespace tervix::app::batch
