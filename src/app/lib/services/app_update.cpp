#include "app/lib/services/app_update.h"

#include <cstdlib>
#include <tuple>
#include <utility>

#include <fmt/core.h>

#include "app/lib/frame/progress.h"
#include "app/lib/services/model_list_checks.h"
#include "net/http_client.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/text.h"
#include "base/version.h"

namespace tervix::app {

constexpr auto json_fields(std::type_identity<UpdateInfo>) {
    return std::tuple{json::field("available", &UpdateInfo::available),
                      json::field("current", &UpdateInfo::current),
                      json::field("latest", &UpdateInfo::latest),
                      json::field("url", &UpdateInfo::url),
                      json::field("notes", &UpdateInfo::notes)};
}

namespace {

std::string_view without_leading_v(std::string_view text) {
    text = base::trim_white_space(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

}  // namespace

std::string write_result(const UpdateInfo& info) {
    return json::write_json_text(info);
}

std::string release_list_url() {
    const char* set = std::getenv(kReleaseListUrlVariable);
    return set != nullptr && *set != '\0' ? std::string(set) : std::string(kDefaultReleaseListUrl);
}

std::optional<std::array<std::uint32_t, 3>> parse_release_version(std::string_view text) {
    const std::string_view bare = without_leading_v(text);
    // White space inside ("v 26.7") is no version, though the version form trims its ends.
    if (bare != base::trim_white_space(bare)) return std::nullopt;
    return version_triple(bare);
}

std::expected<UpdateInfo, std::string> parse_release_list(std::string_view text,
                                                          std::string_view build_version,
                                                          std::string_view platform_key) {
    auto list = json::parse_json_value(text);
    if (!list) return std::unexpected(std::string("the release list could not be read"));
    const json::JsonValue* version =
        list->if_object() != nullptr ? list->find("version") : nullptr;
    if (version == nullptr || version->if_string() == nullptr) {
        return std::unexpected(std::string("the release list names no version"));
    }
    const std::string& offered = *version->if_string();
    const auto release = parse_release_version(offered);
    if (!release) {
        return std::unexpected("the release list carries an unreadable version: " + offered);
    }
    const auto build = parse_release_version(build_version);
    if (!build) {
        return std::unexpected("this build carries an unreadable version: " +
                               std::string(build_version));
    }
    std::optional<std::string> download;
    if (const json::JsonValue* platforms = list->find("platforms")) {
        if (const json::JsonValue* platform = platforms->find(platform_key)) {
            const json::JsonValue* url = platform->find("url");
            if (url != nullptr && url->if_string() != nullptr &&
                url->if_string()->starts_with("https://")) {
                download = *url->if_string();
            }
        }
    }
    UpdateInfo info;
    if (const json::JsonValue* notes = list->find("notes"); notes && notes->if_string()) {
        info.notes = std::string(base::trim_white_space(*notes->if_string()));
    }
    info.current = display_version(build_version);
    info.latest = display_version(without_leading_v(offered));
    info.available = *release > *build && download.has_value();
    info.url = download ? *download : std::string(kReleasePageUrl);
    return info;
}

std::expected<UpdateInfo, std::string> fetch_release_list() {
    auto answer = net::http_fetch(net::list_request(release_list_url()));
    if (!answer) {
        return std::unexpected("could not reach the release list: " + answer.error().text);
    }
    if (answer->status >= 400) {
        return std::unexpected(
            fmt::format("could not reach the release list: HTTP {}", answer->status));
    }
    auto text = net::utf8_body(*answer);
    if (!text) return std::unexpected("could not reach the release list: " + text.error());
    return parse_release_list(*text, base::kProgramVersion, kReleasePlatformKey);
}

}  // namespace tervix::app
