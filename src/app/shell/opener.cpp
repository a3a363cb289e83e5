#include "app/shell/opener.h"

#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <fmt/core.h>

extern char** environ;

namespace tervix::shell {

namespace {

constexpr std::string_view kAllowedSchemes[] = {"http://", "https://", "mailto:"};
constexpr std::size_t kMaxLinkBytes = 8192;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Starts xdg-open with the one argument; not waited for (a thread reaps it).
std::expected<void, std::string> start_opener(std::string argument) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0)
        return std::unexpected(fmt::format("xdg-open could not start: {}", std::strerror(rc)));
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

// No control characters (a line break could start a second line in whatever the opener
// passes the link to) and at most kMaxLinkBytes.
bool link_text_plain(std::string_view url) {
    if (url.size() > kMaxLinkBytes) return false;
    for (const char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

bool external_link_allowed(std::string_view url) {
    if (!link_text_plain(url)) return false;
    for (std::string_view scheme : kAllowedSchemes) {
        if (starts_with_ignoring_case(url, scheme) && url.size() > scheme.size()) return true;
    }
    return false;
}

std::expected<void, std::string> open_external(std::string_view url) {
    if (!external_link_allowed(url)) {
        return std::unexpected(
            fmt::format("only http, https and mailto links are opened: {}", url));
    }
    return start_opener(std::string(url));
}

std::expected<void, std::string> open_web_link(std::string_view url) {
    if (!link_text_plain(url)) {
        return std::unexpected(fmt::format("a link with control characters or over {} bytes is "
                                           "not opened",
                                           kMaxLinkBytes));
    }
    return start_opener(std::string(url));
}

std::expected<void, std::string> open_with_desktop(std::string_view target) {
    return start_opener(target.starts_with('-') ? "./" + std::string(target) : std::string(target));
}

}  // namespace tervix::shell
