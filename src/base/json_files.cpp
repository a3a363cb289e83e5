#include "base/json_files.h"

#include <cerrno>
#include <optional>
#include <string>

#include "base/json.h"

namespace tervix::base {
namespace fs = std::filesystem;

namespace {

// The reader's complaint about a text that is not one JSON document, or none.
std::optional<std::string> json_document_error(std::string_view text) {
    json::JsonReader reader(text);
    if (auto skipped = reader.skip_value(); !skipped) return skipped.error().text();
    if (auto finished = reader.finish(); !finished) return finished.error().text();
    return std::nullopt;
}

// write_file_atomic under the name of the file it replaces: a failure names `path`, not the
// temporary sibling the write went through.
FsResult<> write_atomic_named(const fs::path& path, std::string_view bytes) {
    auto written = write_file_atomic(path, bytes);
    if (!written) written.error().path = path.string();
    return written;
}

}  // namespace

bool is_json_document(std::string_view text) {
    return !json_document_error(text).has_value();
}

fs::path last_good_path(const fs::path& file) {
    fs::path good = file;
    good += ".good";
    return good;
}

FsResult<> write_json_atomic(const fs::path& path, std::string_view bytes) {
    if (auto error = json_document_error(bytes))
        return std::unexpected(FsError{path.string(), EINVAL, std::move(*error)});
    return write_atomic_named(path, bytes);
}

FsResult<> save_json_keeping_good(const fs::path& path, std::string_view bytes) {
    auto existing = read_file(path);
    const bool json = existing && is_json_document(*existing);
    return save_json_keeping_good(path, bytes, existing, json);
}

FsResult<> save_json_keeping_good(const fs::path& path, std::string_view bytes,
                                  const FsResult<std::string>& present, bool present_is_json) {
    if (present) {
        // Content known to be one JSON document is copied as it is, without reading it again.
        if (present_is_json) {
            if (auto kept = write_atomic_named(last_good_path(path), *present); !kept)
                return kept;
        } else if (auto kept = preserve_damaged_copy(path); !kept) {
            return std::unexpected(kept.error());
        }
    } else if (present.error().code != ENOENT) {
        return std::unexpected(present.error());
    }
    return write_json_atomic(path, bytes);
}

}  // namespace tervix::base
