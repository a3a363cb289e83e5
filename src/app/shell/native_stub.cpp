// Built when GTK 3 and WebKitGTK 4.1 are not available: browser mode only.
#include "app/shell/shell_internal.h"

namespace tervix::shell {

bool native_mode_available() {
    return false;
}

std::expected<int, std::string> run_native_shell(ShellConfig) {
    return std::unexpected(std::string("this build has no native windows; run it in browser mode"));
}

}  // namespace tervix::shell
