// The web UI's page set, compressed into the executable at build time (the tervix_ui_assets
// library, generated from the Vite build of ui/).
#pragma once

#include "app/shell/assets.h"

namespace tervix::shell {

AssetTable embedded_ui_assets();

}  // namespace tervix::shell
