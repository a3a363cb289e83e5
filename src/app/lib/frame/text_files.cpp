#include "app/lib/frame/text_files.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"

namespace tervix::app {

namespace {

constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
// The recipe kind's largest text (the dialect's recipe limit).
constexpr std::uint64_t kRecipeFileMaxBytes = 1048576;

}  // namespace

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::expected<void, std::string> write_text_file_atomic(const std::filesystem::path& path,
                                                        std::string_view bytes) {
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
    }
    auto written = base::write_file_atomic(path, bytes);
    if (!written) {
        return std::unexpected(
            fmt::format("{}: {}", path.string(), os_error_text(written.error().code)));
    }
    base::remove_stale_temp_siblings(path, "tmp");
    return {};
}

namespace {

std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes, std::string_view kind,
                                                     std::string_view not_utf8) {
    auto text = base::read_regular_file_limited(path, max_bytes);
    if (!text && text.error().code == EFBIG) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        return std::unexpected(fmt::format("the file is {} KB; a {} file may be at most {} KB",
                                           (ec ? max_bytes + 1 : size) / 1024, kind,
                                           max_bytes / 1024));
    }
    if (!text) return std::unexpected(os_error_text(text.error().code));
    if (!base::is_valid_utf8(*text)) return std::unexpected(std::string(not_utf8));
    return std::move(*text);
}

}  // namespace

std::expected<std::string, std::string> read_text_file_bounded(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes,
                                                               std::string_view kind) {
    return read_bounded(path, max_bytes, kind, kNotUtf8Text);
}

std::expected<std::string, std::string> read_recipe_text(const std::filesystem::path& path) {
    return read_bounded(path, kRecipeFileMaxBytes, "recipe", "the file is not UTF-8 text");
}

}  // namespace tervix::app
