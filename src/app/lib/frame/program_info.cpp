#include "app/lib/frame/program_info.h"

#include <fmt/format.h>

#include "app/lib/frame/progress.h"
#include "base/version.h"

#ifndef TERVIX_REVISION
#define TERVIX_REVISION "unknown"
#endif

namespace tervix::app {

std::string_view build_revision() {
    return TERVIX_REVISION;
}

std::string build_info_text() {
    return fmt::format("{} build {} ({})", display_version(base::kProgramVersion), kBuildNumber,
                       build_revision());
}

}  // namespace tervix::app
