// Names sent by the interface for the user guide and lines sent for the console log. A page or
// picture name that passes its check must stay inside the guide once joined and normalised; a
// console line, escaped, must be one line that reads back as the line sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/lib/services/console_log_cmd.h"
#include "app/lib/services/docs_pages.h"

namespace {

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) std::abort();  // a lone trailing backslash cannot be written
        const char c = text[i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == '\\' ? '\\' : (std::abort(), '\0');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (is_safe_doc_path(name) || is_safe_doc_asset_path(name)) {
        if (!is_safe_doc_relative_path(name)) std::abort();
        const std::filesystem::path guide("/guide");
        const std::string joined = (guide / std::string(name)).lexically_normal().string();
        if (!joined.starts_with("/guide/") || joined.size() <= 7) std::abort();
    }
    const std::string escaped = escape_console_line(name);
    if (escaped.find_first_of("\r\n") != std::string::npos) std::abort();
    if (unescape(escaped) != name) std::abort();
    return 0;
}
