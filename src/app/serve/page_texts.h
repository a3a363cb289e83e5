// The share's page templates (pages/*.html, embedded at configure time). Each holds one
// "/*CONFIG*/" where the page's settings go as a JavaScript object literal.
#pragma once

#include <string_view>

namespace tervix::app::serve {

inline constexpr std::string_view kPageConfigMark = "/*CONFIG*/";

std::string_view gallery_page_template();
std::string_view live_page_template();
std::string_view view_page_template();

}  // namespace tervix::app::serve
