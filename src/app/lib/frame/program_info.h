// The program's identity as the about line shows it.
#pragma once

#include <string>
#include <string_view>

namespace tervix::app {

inline constexpr unsigned kBuildNumber = 468;
// The short source revision fixed at build time ("unknown" outside a checkout).
std::string_view build_revision();
// "2026.7 build 468 (<revision>)".
std::string build_info_text();

}  // namespace tervix::app
