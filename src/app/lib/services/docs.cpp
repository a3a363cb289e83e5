/*
 * Serves the user guide from disk: one command lists the pages, and two others each read one file.
 * Both readers check the name as text, look for the folder, resolve the name to a real path inside
 * it and read that path under a size limit. The commands around them read the argument, move the
 * work to the blocking pool and wrap the text as JSON.
 */
#include "app/lib/services/docs.h"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/args.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/frame/task.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/services/docs_pages.h"
#include "base/base64.h"
#include "base/fs.h"
#include "base/json_write.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// A guide file: the folder joined with the name's segments, which every message names, and its
// real path, which is read.
struct GuideFile {
    fs::path joined;
    fs::path real;
};

// The folder joined with the name's segments, then its real path, which must stay inside the
// folder's real path. A missing file answers the system's text with the joined path.
std::expected<GuideFile, std::string> resolve_inside(const fs::path& folder, std::string_view file,
                                                     std::string_view refusal) {
    fs::path joined = folder;
    // Appends one segment per round, "a/b.md" as "a" and then "b.md". A segment holds no slash, so
    // it cannot replace the folder the way appending an absolute path would.
    for (std::string_view rest = file;;) {
        const std::size_t slash = rest.find('/');
        joined /= std::string(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::error_code ec;
    // canonical() follows links and fails for a path that does not exist, so a missing file ends
    // here, before the containment test.
    const fs::path real = fs::canonical(joined, ec);
    if (ec)
        return std::unexpected(fmt::format("{}: {}", os_error_text(ec.value()), joined.string()));
    // The folder may itself be reached through a link, so it is resolved too; otherwise a file
    // inside it could look as if it lay elsewhere.
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        return std::unexpected(fmt::format("{}: {}", os_error_text(ec.value()), folder.string()));
    // Compares whole path components, not characters: with the root /x/guide, the file
    // /x/guide2/a.md is refused at "guide2", although its text begins with the root's.
    auto inside = real.begin();
    for (auto part = root.begin(); part != root.end(); ++part, ++inside) {
        if (inside == real.end() || *inside != *part) {
            return std::unexpected(fmt::format("{}{}", refusal, file));
        }
    }
    // All of the root matched and nothing follows, so the name resolved to the folder itself,
    // which is not a file inside it.
    if (inside == real.end()) return std::unexpected(fmt::format("{}{}", refusal, file));
    return GuideFile{std::move(joined), real};
}

}  // namespace

std::expected<std::string, std::string> read_doc_text(const std::optional<fs::path>& folder,
                                                      std::string_view file) {
    constexpr std::string_view kRefusal = "not a doc: ";
    // The name is checked before the folder, so a bad name gets its own refusal even when there is
    // no guide at all.
    if (!is_safe_doc_path(file)) return std::unexpected(fmt::format("{}{}", kRefusal, file));
    if (!folder) return std::unexpected(std::string(kNoDocsFolderText));
    auto path = resolve_inside(*folder, file, kRefusal);
    if (!path) return std::unexpected(std::move(path.error()));
    auto text = read_text_file_bounded(path->real, kDocPageMaxBytes, "doc page");
    if (!text) return std::unexpected(fmt::format("{}: {}", text.error(), path->joined.string()));
    return std::move(*text);
}

std::expected<std::string, std::string> read_doc_asset_base64(const std::optional<fs::path>& folder,
                                                              std::string_view file) {
    constexpr std::string_view kRefusal = "not a doc asset: ";
    if (!is_safe_doc_asset_path(file)) {
        return std::unexpected(fmt::format("{}{}", kRefusal, file));
    }
    if (!folder) return std::unexpected(std::string(kNoDocsFolderText));
    auto path = resolve_inside(*folder, file, kRefusal);
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = base::read_regular_file_limited(path->real, kDocAssetMaxBytes);
    // EFBIG is picked out first because the size limit has its own message; other errors answer
    // the system's text.
    if (!bytes && bytes.error().code == EFBIG) {
        return std::unexpected(fmt::format("doc asset too large: {}", path->joined.string()));
    }
    if (!bytes) {
        return std::unexpected(
            fmt::format("{}: {}", os_error_text(bytes.error().code), path->joined.string()));
    }
    std::string encoded;
    // Base64 writes 4 characters for every 3 bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    encoded.reserve((bytes->size() + 2) / 3 * 4);
    base::append_base64(
        encoded, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    return encoded;
}

CommandTask task_list_docs(CallMessage message) {
    auto folder = docs_folder_path(*message.app);
    if (!folder) co_return std::unexpected(std::string(kNoDocsFolderText));
    std::vector<DocEntry> pages;
    // The empty prefix makes the page names relative to the guide's top, the form that read_doc
    // takes back as "file".
    list_doc_pages(*folder, "", pages);
    co_return CommandValue::json(write_command_result(std::move(pages)));
}

namespace {

using GuideReader = std::expected<std::string, std::string> (*)(
    const std::optional<fs::path>& folder, std::string_view file);

// Reads the "file" argument, runs the reader on the blocking pool and answers its text as a JSON
// string.
CommandTask answer_from_guide(CallMessage message, GuideReader reader) {
    auto file = DocFileArgs::read<"file">(message);
    if (!file) co_return std::unexpected(file.error());
    // A named body: g++ 12 mishandles temporaries inside a co_await expression.
    auto body = [app = message.app, file = std::move(*file), reader] {
        // The folder is looked up inside the body, so that its file checks run on the blocking
        // pool as well. The body owns `file`, which keeps the view given to the reader valid.
        return reader(docs_folder_path(*app), file);
    };
    auto text = co_await run_blocking(std::move(body));
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return CommandValue::json(json::json_string_literal(*text));
}

}  // namespace

// The message is moved into the coroutine's own parameter, so it outlives this plain function,
// which returns the task at once.
CommandTask task_read_doc(CallMessage message) {
    return answer_from_guide(std::move(message), &read_doc_text);
}

CommandTask task_read_doc_asset(CallMessage message) {
    return answer_from_guide(std::move(message), &read_doc_asset_base64);
}

}  // namespace tervix::app
