// tervix-dev recovery ...: recovery bundles from a shell.
//
//   recovery create CATALOG APP_DATA DEST
//        writes a bundle of the catalog file (opened directly, as the only user) and the edits of
//        APP_DATA to DEST and prints its summary.
//   recovery verify BUNDLE | recovery restore BUNDLE EMPTY_APP_DATA
//        as the program's console mode "recovery".
//   recovery copies CATALOG [HOME]
//        the backups and recovery bundles of CATALOG that Catalogs and recovery offers when the
//        catalog does not open, as recovery_copies answers them (HOME in place of the user's).
//
// Errors print their text on standard error with exit status 1; 2 on a bad command line.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/recovery/cli.h"
#include "app/recovery/copies.h"
#include "app/recovery/create.h"
#include "app/recovery/verify.h"
#include "catalog/catalog.h"

namespace tervix::dev {

int run_recovery(std::span<char*> args) {
    const std::vector<std::string> words(args.begin(), args.end());
    if (!words.empty() && words[0] == "copies") {
        if (words.size() < 2 || words.size() > 3) {
            fmt::print(stderr, "usage: tervix-dev recovery copies CATALOG [HOME]\n");
            return 2;
        }
        const std::filesystem::path catalog_file = words[1];
        const auto places = app::recovery::recovery_places(
            catalog_file, words.size() == 3 ? std::optional<std::filesystem::path>(words[2])
                                            : std::nullopt);
        fmt::print("{}\n", app::recovery::write_recovery_copies(
                               app::recovery::find_recovery_copies(catalog_file, places)));
        return 0;
    }
    if (words.empty() || words[0] != "create") {
        return app::recovery::run_recovery_cli(words, stdout, stderr);
    }
    if (words.size() != 4) {
        fmt::print(stderr, "usage: tervix-dev recovery create CATALOG APP_DATA DEST\n");
        return 2;
    }
    const std::filesystem::path catalog_file = words[1];
    const app::recovery::WithCatalog with =
        [&](const app::recovery::CatalogBody& body) -> std::expected<void, std::string> {
        auto open = catalog::Catalog::open(catalog_file);
        if (!open) return std::unexpected(open.error().message());
        return body(*open);
    };
    auto summary =
        app::recovery::create_recovery_bundle_impl(with, catalog_file, words[2], words[3]);
    if (!summary) {
        fmt::print(stderr, "{}\n", summary.error());
        return 1;
    }
    fmt::print("{}\n", app::recovery::recovery_summary_text(*summary));
    return summary->complete ? 0 : 1;
}

}  // namespace tervix::dev
