// The user guide's commands: the list of pages, one page's Markdown and one picture's bytes in
// base64. Names are checked as text first (docs_pages.h), then the file they name must still lie
// inside the guide's folder once links are resolved. Nothing is cached: every call reads anew.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

// The largest picture answered.
inline constexpr std::uint64_t kDocAssetMaxBytes = 8'388'608;
// The largest page read (a page is text; a bigger file is refused with the reader's size text).
inline constexpr std::uint64_t kDocPageMaxBytes = 4u << 20;

// The page's text from `folder` (none: "no docs directory found"). Refusals: "not a doc: {file}"
// for a name outside the rules or a file whose real path leaves the folder; "{reason}: {path}"
// when it cannot be read as UTF-8 text.
std::expected<std::string, std::string> read_doc_text(
    const std::optional<std::filesystem::path>& folder, std::string_view file);
// The picture's bytes as standard base64 from `folder`. Refusals: "not a doc asset: {file}",
// "no docs directory found", "{reason}: {path}", and "doc asset too large: {path}" over
// kDocAssetMaxBytes (decided by its size before anything is read).
std::expected<std::string, std::string> read_doc_asset_base64(
    const std::optional<std::filesystem::path>& folder, std::string_view file);

// The commands (rows in the Services group).
CommandTask task_list_docs(CallMessage message);
// read_doc and read_doc_asset read one argument.
using DocFileArgs = ArgList<Arg<"file", &command_arg_path>>;
CommandTask task_read_doc(CallMessage message);
CommandTask task_read_doc_asset(CallMessage message);

}  // namespace tervix::app
