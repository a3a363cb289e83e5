/*
 * Checks the link's scheme before handing it on, and reduces the opener's result to started or
 * not.
 */
#include "app/lib/services/web_links.h"

#include "app/shell/opener.h"

namespace tervix::app {

std::expected<bool, std::string> open_https_link(std::string_view link) {
    if (!link.starts_with("https://")) return std::unexpected(std::string(kNotHttpsLink));
    return shell::open_web_link(link).has_value();
}

}  // namespace tervix::app
