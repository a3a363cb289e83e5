// Opening links and folders with the desktop's opener: xdg-open started with an argument list
// (never a shell), not waited for.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tervix::shell {

// True for the links a page may hand to the desktop: http, https and mailto addresses without
// control characters.
bool external_link_allowed(std::string_view url);

// Starts "xdg-open <url>" for an allowed link; the child is reaped in the background.
std::expected<void, std::string> open_external(std::string_view url);

// Starts "xdg-open <url>" for a link whose scheme the caller has checked, as long as it holds no
// control character and is at most 8 KiB long; the child is reaped in the background.
std::expected<void, std::string> open_web_link(std::string_view url);

// Starts "xdg-open <target>" (a file or folder path; one beginning with "-" is passed as
// "./<target>" so it cannot read as an option); the child is reaped in the background.
std::expected<void, std::string> open_with_desktop(std::string_view target);

}  // namespace tervix::shell
