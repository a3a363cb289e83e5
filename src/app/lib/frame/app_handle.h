// The application-handle cell: the shell's handle for code with no handle of its own (the window
// commands, the hooks start-up wires). Apart from start-up, so that the commands link without it.
#pragma once

#include "app/shell/handle.h"

namespace tervix::app {

// Keeps the first handle stored (later ones are dropped).
void store_global_app_handle(shell::AppHandle app);
// The stored handle, or null before the shell has started.
shell::AppHandle global_app_handle();

}  // namespace tervix::app
