// The lens-calibration database of the process: read once, on first use, from "lensfun-db/db"
// beside the program, or, when that folder is not there, from the folder fixed when the program
// was built (the lens data the build links to), so that a program copied or moved elsewhere still
// finds its lenses. A database that holds no lens is said once on standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "io/lensdb.h"

namespace tervix::app {

// "lensfun-db/db" in the folder of the running executable (the working folder when that is
// unknown).
std::filesystem::path lens_database_beside_program();
// The folder named when the program was built.
std::filesystem::path lens_database_build_folder();

struct LoadedLensDatabase {
    io::LensDatabase database;
    std::filesystem::path folder;        // the folder read
    std::optional<std::string> missing;  // the line saying the database holds no lens
};
// Reads `beside` when the file system can report on it (a link to a missing folder cannot), else
// `fallback`; `missing` names where it looked when the folder read holds no lens record.
LoadedLensDatabase load_lens_database_from(const std::filesystem::path& beside,
                                           const std::filesystem::path& fallback);

// The database of the process and the folder it was read from, loaded on the first call of either
// (concurrent first callers wait for one load, which writes `missing` to standard error).
const io::LensDatabase& process_lens_database();
const std::filesystem::path& process_lens_database_folder();

}  // namespace tervix::app
