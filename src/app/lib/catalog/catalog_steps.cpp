#include "app/lib/catalog/catalog_steps.h"

#include <fmt/core.h>

#include "app/lib/frame/console_log.h"

namespace tervix::app {

std::string db_error_to_string(catalog::CatalogError error) {
    std::string sentence = error.message();
    if (!error.disk_full()) return sentence;
    // A full disk in the user's words; the database layer's own sentence goes to the console log.
    console_log_default(error.file.empty() ? sentence
                                           : fmt::format("{} ({})", sentence, error.file));
    if (error.file.empty()) {
        return "A catalog file could not be written: its disk is full, so nothing was saved. "
               "Free some space on that disk, then try again.";
    }
    return fmt::format(
        "{} could not be written: its disk is full, so nothing was saved there. Free some space "
        "on that disk, then try again.",
        error.file);
}

}  // namespace tervix::app
