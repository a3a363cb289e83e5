// The application's update check: the release list ("latest.json") names the newest release,
// its notes and a download per platform; the check compares it with this build and offers the
// download only when the release is newer and its address is https.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tervix::app {

// Where the release list is fetched from: TERVIX_RELEASE_LIST_URL when set, else the default.
inline constexpr const char* kReleaseListUrlVariable = "TERVIX_RELEASE_LIST_URL";
inline constexpr std::string_view kDefaultReleaseListUrl =
    "https://releases.tervix.app/releases/latest/download/latest.json";
// The page shown when a release names no download for this platform.
inline constexpr std::string_view kReleasePageUrl = "https://releases.tervix.app/releases/latest";
// This build's key under the release list's "platforms".
inline constexpr std::string_view kReleasePlatformKey = "linux-x86_64";
std::string release_list_url();

// update_check's answer.
struct UpdateInfo {
    bool available = false;
    std::string current;  // display forms ("2026.7")
    std::string latest;
    std::string url;
    std::string notes;
};
std::string write_result(const UpdateInfo& info);

// (major, minor, patch) of "26.7.0", " v26.7 ", "+26.+7.+1"; nothing for anything else.
std::optional<std::array<std::uint32_t, 3>> parse_release_version(std::string_view text);
// Reads a release list against this build's version and platform key.
std::expected<UpdateInfo, std::string> parse_release_list(std::string_view text,
                                                          std::string_view build_version,
                                                          std::string_view platform_key);
// Fetches the release list and reads it against this build.
std::expected<UpdateInfo, std::string> fetch_release_list();

}  // namespace tervix::app
