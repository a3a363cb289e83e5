// Opening outside web pages in the user's browser: only "https://" links, handed to the
// desktop's opener as one argument with no shell in between, not waited for.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tervix::app {

inline constexpr std::string_view kNotHttpsLink = "the link must be an https URL";

// true when the opener was started, false when the system refused to start it; kNotHttpsLink
// for a link that does not begin with "https://" (exactly, in lower case).
std::expected<bool, std::string> open_https_link(std::string_view link);

}  // namespace tervix::app
