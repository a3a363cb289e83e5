// Built when GTK 3 and WebKitGTK 4.1 are not available: browser mode only.
#include "app/shell/native.h"

namespace tervix::shell {

NativeShellRun native_shell() {
    return nullptr;
}

}  // namespace tervix::shell
