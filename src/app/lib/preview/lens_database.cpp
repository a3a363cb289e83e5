/*
 * Picks one of two folders, loads the lens records from it and keeps the result for the whole
 * process. Both process-wide accessors go through one function-local static, so the database and
 * the folder they answer belong to the same load and the references stay valid. Loading from
 * explicit folders does not touch that static and can be repeated with other paths.
 */
#include "app/lib/preview/lens_database.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/lib/frame/app_paths.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

#ifndef TERVIX_LENS_DATA_DIR
#error "TERVIX_LENS_DATA_DIR names the lens database folder of the build"
#endif

const LoadedLensDatabase& process_load() {
    // Built once and kept until the process ends (never destroyed: threads may read it late).
    static const LoadedLensDatabase* loaded = [] {
        auto* built = new LoadedLensDatabase(
            load_lens_database_from(lens_database_beside_program(), lens_database_build_folder()));
        // Printed inside the initializer, so the line appears at most once however many callers
        // ask; the load itself only records the text.
        if (built->missing) std::fprintf(stderr, "%s\n", built->missing->c_str());
        return built;
    }();
    return *loaded;
}

}  // namespace

fs::path lens_database_beside_program() {
    const auto exe = executable_path();
    return (exe ? exe->parent_path() : fs::current_path()) / "lensfun-db" / "db";
}

fs::path lens_database_build_folder() {
    return fs::path(TERVIX_LENS_DATA_DIR);
}

LoadedLensDatabase load_lens_database_from(const fs::path& beside, const fs::path& fallback) {
    std::error_code ec;
    // Presence decides, not content: an existing folder without records is still chosen and
    // `fallback` is not tried. An error from status, such as a denied path, counts as absent.
    const bool there = fs::status(beside, ec).type() != fs::file_type::not_found && !ec;
    LoadedLensDatabase loaded;
    loaded.folder = there ? beside : fallback;
    loaded.database = io::load_lens_database(loaded.folder);
    if (loaded.database.records.empty()) {
        loaded.missing = there ? fmt::format(
                                     "No lens database found: {} holds no lens records; lens "
                                     "corrections find no lens",
                                     beside.string())
                               : fmt::format(
                                     "No lens database found: {} is missing and {} holds no lens "
                                     "records; lens corrections find no lens",
                                     beside.string(), fallback.string());
    }
    return loaded;
}

const io::LensDatabase& process_lens_database() {
    return process_load().database;
}

const fs::path& process_lens_database_folder() {
    return process_load().folder;
}

}  // namespace tervix::app
