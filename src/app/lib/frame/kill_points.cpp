#include "app/lib/frame/kill_points.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace tervix::app {

void kill_point(std::string_view step) {
    static const std::string named = [] {
        const char* value = std::getenv(kKillAtVariable);
        return std::string(value ? value : "");
    }();
    if (!named.empty() && named == step) std::raise(SIGKILL);
}

}  // namespace tervix::app
