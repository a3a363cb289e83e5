// The share's pages and manifests. The gallery page has two modes: served by the LAN share under
// its token (polls the manifest and reloads changed pictures), or written as a static file beside
// a manifest into a folder. Names reach a page only as JSON inside its script ("<" written as
// \u003c) and are put into the document as text by the script, never as markup or attributes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/serve/server.h"

namespace tervix::app::serve {

// "&" → "&amp;", "<" → "&lt;", ">" → "&gt;"; quotation marks stay.
std::string escape_html_text(std::string_view text);
// A JSON string literal safe inside a <script> element: "<" also written as \u003c.
std::string script_string_literal(std::string_view text);

// The gallery page: with a token the served form, without one the folder form.
std::string render_share_page(std::string_view name, const std::optional<std::string>& token);
// The folder form carrying its items too, for a page opened from the disk (no manifest fetch).
std::string render_folder_page(std::string_view name, const std::vector<ServeItem>& items);
// The page that shows whichever photograph is live.
std::string render_live_page(std::string_view name, std::string_view token);
// The page of one photograph, with a link back to the gallery.
std::string render_view_page(std::string_view name, std::string_view token, std::string_view id);

// {"items":[{"id":..,"name":..,"v":..},..],"live":..|null,"name":..}, compact.
std::string share_manifest_json(std::string_view name, const std::vector<ServeItem>& items,
                                const std::optional<std::string>& live);
// {"items":[..],"name":..}, the folder form.
std::string folder_manifest_json(std::string_view name, const std::vector<ServeItem>& items);

// Writes "manifest.json", then "index.html", into an existing folder (each replaced atomically);
// the first failure answers file_write_failure_text for that gallery file and stops.
std::expected<void, std::string> write_gallery_folder(const std::filesystem::path& folder,
                                                      std::string_view name,
                                                      const std::vector<ServeItem>& items);

}  // namespace tervix::app::serve
