// The native mode's library: frameless GTK 3 windows with a WebKitGTK web view on the loopback
// pages. Only the program links it; it installs the mode with install_native_shell(native_shell()).
#pragma once

#include "app/shell/shell.h"

namespace tervix::shell {

// The native mode's entry, or null in a build without GTK 3 and WebKitGTK 4.1.
NativeShellRun native_shell();

}  // namespace tervix::shell
