#include "app/serve/pages.h"

#include <fmt/format.h>

#include "app/lib/frame/text_files.h"
#include "app/serve/page_texts.h"
#include "base/fs.h"
#include "base/json_write.h"

namespace tervix::app::serve {

std::string escape_html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

// In JSON text "<" can stand only inside a string, where \u003c means the same character; so
// the text can sit inside a <script> element without ending it or opening a comment.
std::string script_safe(std::string json) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

void append_items(std::string& out, const std::vector<ServeItem>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"id\":";
        json::append_json_string(out, items[i].id);
        out += ",\"name\":";
        json::append_json_string(out, items[i].name);
        out += fmt::format(",\"v\":{}}}", items[i].v);
    }
    out += ']';
}

std::string fill(std::string_view page, const std::string& config) {
    std::string out(page);
    const std::size_t at = out.find(kPageConfigMark);
    if (at != std::string::npos) out.replace(at, kPageConfigMark.size(), config);
    return out;
}

std::string token_prefix(std::string_view token) {
    return fmt::format("/t/{}/", token);
}

}  // namespace

std::string script_string_literal(std::string_view text) {
    return script_safe(json::json_string_literal(text));
}

std::string share_manifest_json(std::string_view name, const std::vector<ServeItem>& items,
                                const std::optional<std::string>& live) {
    std::string out = "{\"items\":";
    append_items(out, items);
    out += ",\"live\":";
    out += live ? json::json_string_literal(*live) : std::string("null");
    out += ",\"name\":";
    json::append_json_string(out, name);
    out += '}';
    return out;
}

std::string folder_manifest_json(std::string_view name, const std::vector<ServeItem>& items) {
    std::string out = "{\"items\":";
    append_items(out, items);
    out += ",\"name\":";
    json::append_json_string(out, name);
    out += '}';
    return out;
}

std::string render_share_page(std::string_view name, const std::optional<std::string>& token) {
    if (token) {
        return fill(
            gallery_page_template(),
            fmt::format("{{\"name\":{},\"prefix\":{},\"server\":true}}",
                        script_string_literal(name), script_string_literal(token_prefix(*token))));
    }
    return fill(gallery_page_template(),
                fmt::format("{{\"name\":{},\"prefix\":\"\",\"server\":false}}",
                            script_string_literal(name)));
}

// The folder form with its items, so the page also works where it cannot fetch its manifest
// (opened from the disk).
std::string render_folder_page(std::string_view name, const std::vector<ServeItem>& items) {
    std::string items_json;
    append_items(items_json, items);
    return fill(gallery_page_template(),
                fmt::format("{{\"items\":{},\"name\":{},\"prefix\":\"\",\"server\":false}}",
                            script_safe(std::move(items_json)), script_string_literal(name)));
}

std::string render_live_page(std::string_view name, std::string_view token) {
    return fill(live_page_template(),
                fmt::format("{{\"name\":{},\"prefix\":{}}}", script_string_literal(name),
                            script_string_literal(token_prefix(token))));
}

std::string render_view_page(std::string_view name, std::string_view token, std::string_view id) {
    return fill(
        view_page_template(),
        fmt::format("{{\"id\":{},\"name\":{},\"prefix\":{}}}", script_string_literal(id),
                    script_string_literal(name), script_string_literal(token_prefix(token))));
}

std::expected<void, std::string> write_gallery_folder(const std::filesystem::path& folder,
                                                      std::string_view name,
                                                      const std::vector<ServeItem>& items) {
    const std::pair<std::string_view, std::string> files[] = {
        {"manifest.json", folder_manifest_json(name, items)},
        {"index.html", render_folder_page(name, items)},
    };
    for (const auto& [file, text] : files) {
        // A failure names the gallery's file, never the temporary it was written to first.
        if (auto written = base::write_file_atomic(folder / file, text); !written) {
            return std::unexpected(
                file_write_failure_text("The gallery file", folder / file, written.error().code));
        }
    }
    return {};
}

}  // namespace tervix::app::serve
