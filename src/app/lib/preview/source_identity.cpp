/*
 * Builds the text and numeric keys under which decoded pictures of a photograph are cached. The
 * develop options come out of the edit graph, are written as text with the image id, and are
 * joined to a description of the source: its members for a stack or panorama document, otherwise
 * its colour key, length, write time and a hash of its head. Head hashes go through one
 * process-wide memo guarded by a mutex, keyed by normalised path, length and write time, so an
 * unchanged file is read once while its entry stays. Failures to examine a file become fixed words
 * in the identity rather than errors. The session is entered just for looking up a cached picture
 * or the generation number.
 */
#include "app/lib/preview/source_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/proxy_files.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "base/fnv.h"
#include "catalog/scan.h"
#include "io/color/input_color_key.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Must equal the node's type text exactly, because source_develop_options finds the node by
// comparing the two.
constexpr std::string_view kIdentityImageSourceType = "tervix.image_source";

// Texts of the image-source node's choices and the values they give.
struct DevelopChoice {
    std::string_view text;
    std::uint8_t value;
};
constexpr DevelopChoice kHighlightChoices[] = {{"clip", 0}, {"rebuild", 0}};
constexpr std::uint8_t kHighlightDefault = 2;
// The default below is a fourth value that no text here selects: a missing or unknown text gives
// 60, while "low" gives 30.
constexpr DevelopChoice kSharpeningChoices[] = {{"off", 0}, {"low", 30}, {"high", 100}};
constexpr std::uint8_t kSharpeningDefault = 60;

// The value of the parameter's text among the choices, else the default (also for a missing
// parameter or one of another kind).
std::uint8_t develop_choice(const json::JsonValue& params, std::string_view key,
                            std::span<const DevelopChoice> choices, std::uint8_t fallback) {
    const json::JsonValue* value = ui_param(params, key);
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    if (text == nullptr) return fallback;
    for (const DevelopChoice& choice : choices) {
        if (choice.text == *text) return choice.value;
    }
    return fallback;
}

// 0 only for a JSON number equal to zero; 1 otherwise.
std::uint8_t develop_switch(const json::JsonValue& params, std::string_view key) {
    const json::JsonValue* value = ui_param(params, key);
    const json::JsonNumber* number = value != nullptr ? value->if_number() : nullptr;
    if (number == nullptr) return 1;
    return number->as_f64() != 0.0 ? 1 : 0;
}

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochFrom1601 = 11'644'473'600;

// The mutex guards every access to the map, including reading its size. The keys are the texts
// made by memo_key.
struct HeadHashMemo {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t> hashes;
};

// A function-local static is built on first use, and the language makes that thread-safe, so
// callers need no set-up before taking the lock.
HeadHashMemo& head_hash_memo() {
    static HeadHashMemo memo;
    return memo;
}

// Must tell keys apart just as file_keys_equal does, so a change to one belongs in the other. The
// unit separator keeps the fields from running together, and "-" for an absent time cannot equal a
// printed number, which has at least one digit.
std::string memo_key(const fs::path& path, std::uint64_t length,
                     std::optional<std::int64_t> write_ticks) {
    return fmt::format("{}\x1f{}\x1f{}", head_key_path_text(path), length,
                       write_ticks ? std::to_string(*write_ticks) : std::string("-"));
}

// Reads up to kHeadHashBytes and hashes just the bytes obtained. A 10-byte file hashes 10 bytes,
// and an empty file still gives a value, so none means that opening or reading failed.
std::optional<std::uint64_t> hash_file_head(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<char> head(kHeadHashBytes);
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so the loop continues until the buffer is
    // full or the file ends. Hashing after a short read would make the value depend on how the
    // reads were split.
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The length must be passed explicitly: the buffer is zero-filled past the bytes read, and
    // those zeros must not enter the hash.
    return base::fnv1a64(std::string_view(head.data(), got));
}

}  // namespace

std::optional<FileRevision> file_revision(const fs::path& path) {
    // stat follows symbolic links, so the length and time are those of the file a link points to.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileRevision revision;
    revision.length = static_cast<std::uint64_t>(st.st_size);
    // Seconds are shifted to the 1601 epoch before scaling to 100 ns units, and the nanoseconds
    // are truncated. A time of 0 s and 250 ns after 1970 gives 116444736000000000 + 2.
    revision.write_ticks =
        (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kUnixEpochFrom1601) * 10'000'000 +
        st.st_mtim.tv_nsec / 100;
    return revision;
}

// Works on the text alone, without touching the disk: links are not resolved and ".." stays.
// "/a//b/" becomes "/a/b", while "./a" keeps its leading "." and so differs from "a".
std::string head_key_path_text(const fs::path& path) {
    std::string text;
    bool first = true;
    for (const fs::path& part : path) {
        const std::string& name = part.native();
        if (name.empty()) continue;  // the empty name a trailing separator leaves
        if (!first && name == ".") continue;
        // The root component already ends in "/", so adding another would turn "/a" into "//a".
        if (!first && !text.ends_with('/')) text += '/';
        text += name;
        first = false;
    }
    return text;
}

bool file_keys_equal(const FileHeadKey& a, const FileHeadKey& b) {
    return a.length == b.length && a.modified == b.modified &&
           head_key_path_text(a.path) == head_key_path_text(b.path);
}

// The length and time are taken from the caller and not checked against the file, so they must
// come from a fresh file_revision. Outdated values would find, or store, a hash under the key of
// another version.
std::optional<std::uint64_t> file_head_hash(const fs::path& path, std::uint64_t length,
                                            std::optional<std::int64_t> write_ticks) {
    HeadHashMemo& memo = head_hash_memo();
    const std::string key = memo_key(path, length, write_ticks);
    {
        // The lock covers just the lookup, so a slow disk read does not hold up other threads. Two
        // threads may then hash the same file at once; both store under the same key, leaving one
        // entry.
        std::lock_guard lock(memo.mutex);
        if (auto it = memo.hashes.find(key); it != memo.hashes.end()) return it->second;
    }
    const auto hash = hash_file_head(path);
    // Failures are not memoised, so a file that was unreadable is tried again on the next call.
    if (!hash) return std::nullopt;
    std::lock_guard lock(memo.mutex);
    if (memo.hashes.size() >= kHeadHashMemoLimit + 1) memo.hashes.clear();
    memo.hashes[key] = *hash;
    return hash;
}

std::size_t file_head_hash_memo_size() {
    HeadHashMemo& memo = head_hash_memo();
    std::lock_guard lock(memo.mutex);
    return memo.hashes.size();
}

std::uint64_t source_fingerprint(const fs::path& path) {
    if (path.empty()) return 0;
    const auto revision = file_revision(path);
    if (!revision) return 0;
    // An unreadable head does not give 0: the length and time still tell versions apart, with
    // "none" in the place of the hash.
    const auto head = file_head_hash(path, revision->length, revision->write_ticks);
    const std::string text = fmt::format("{}|{}|{}", revision->length, revision->write_ticks,
                                         head ? std::to_string(*head) : std::string("none"));
    return base::fnv1a64(text);
}

std::string develop_text(std::string_view image_id, const SourceDevelopOptions& options) {
    // The defaults for an id "p7" give "p7|wb1|mat1|hl2|dq-1|cs60". The 8-bit fields print as
    // numbers because fmt formats std::uint8_t as an integer, not a character.
    return fmt::format("{}|wb{}|mat{}|hl{}|dq{}|cs{}", image_id, options.camera_wb,
                       options.camera_matrix, options.highlights, options.demosaic,
                       options.sharpening);
}

namespace {

// A stack or panorama document whose manifest reads is identified by its members: the key of the
// document, each member's colour key, length and write time. None for any other file.
std::optional<std::string> document_source_part(const fs::path& source) {
    std::string extension = source.extension().string();
    // extension() keeps the leading dot, while the catalog tests are given the bare extension.
    if (!extension.empty()) extension.erase(0, 1);
    constexpr std::string_view kExtra = "source-color";
    if (catalog::is_stack_extension(extension)) {
        if (auto manifest = read_stack_manifest(source))
            return make_proxy_key(source, manifest->members, kExtra);
    }
    if (catalog::is_pano_extension(extension)) {
        if (auto manifest = load_pano_manifest_file(source))
            return make_proxy_key(source, manifest->members, kExtra);
    }
    return std::nullopt;
}

}  // namespace

std::string source_identity(std::string_view image_id, const std::optional<fs::path>& source,
                            const SourceDevelopOptions& options) {
    std::string identity = develop_text(image_id, options) + "|";
    if (!source) return identity + "no-source";
    // Checked before the file's own revision, because a document's pixels come from its members
    // and those can change while the document does not. If the manifest cannot be read, the
    // document goes on to be identified like an ordinary file.
    if (auto document = document_source_part(*source)) return identity + *document;
    const auto revision = file_revision(*source);
    // These words remain when a step fails: a file that stat cannot examine has both "unknown",
    // and one that can be examined but not read has just its head "unknown".
    std::string revision_text = "unknown";
    std::string head_text = "unknown";
    if (revision) {
        revision_text = fmt::format("{}@{}", revision->length, revision->write_ticks);
        if (auto head = file_head_hash(*source, revision->length, revision->write_ticks)) {
            head_text = std::to_string(*head);
        }
    }
    identity += fmt::format("{}|revision={}|head={}", io::input_color_cache_key(*source),
                            revision_text, head_text);
    return identity;
}

// A photograph for which no path is found still gets an identity, ending in "no-source".
std::string photo_source_identity(const AppHooks& app, std::string_view image_id,
                                  const SourceDevelopOptions& options) {
    const auto entry = photo_source_path(app, image_id);
    return source_identity(image_id, entry ? std::optional<fs::path>(entry->path) : std::nullopt,
                           options);
}

std::expected<std::optional<SharedImage>, std::string> source_identity_for_image(
    const AppHooks& app, std::string_view image_id, const SourceDevelopOptions& options) {
    // Computed before entering the session, so the file examination and hashing do not run inside
    // the session callback.
    const std::string identity = photo_source_identity(app, image_id, options);
    return with_session(app, [&](Session& session) {
        return cache_get_and_mark_used(full_source_cache(session), identity);
    });
}

std::string source_identity_key(const AppHooks& app, std::string_view image_id,
                                const SourceDevelopOptions& options) {
    const auto entry = photo_source_path(app, image_id);
    // Stays 0 when the session cannot be read, so the key ends in "|g0" and the caller gets no
    // error.
    std::uint64_t generation = 0;
    auto read = with_session(
        app, [&](Session& session) { return session_find_named_value(session, image_id); });
    if (read) generation = *read;
    const std::optional<fs::path> source =
        entry ? std::optional<fs::path>(entry->path) : std::nullopt;
    return fmt::format("{}|g{}", source_identity(image_id, source, options), generation);
}

// The demosaic choice is not read from the graph and keeps its default of -1. A parameter absent
// from a non-empty set gives the same value as the struct's default, so leaving a setting out and
// having no parameters at all lead to the same identity.
SourceDevelopOptions source_develop_options(const UiGraphWire& graph) {
    SourceDevelopOptions options;
    const auto node = std::ranges::find(graph.nodes, kIdentityImageSourceType, &UiNode::type);
    if (node == graph.nodes.end() || ui_params_empty(node->params)) return options;
    options.camera_wb = develop_switch(node->params, "camera_wb");
    options.camera_matrix = develop_switch(node->params, "camera_matrix");
    options.highlights =
        develop_choice(node->params, "highlights", kHighlightChoices, kHighlightDefault);
    options.sharpening =
        develop_choice(node->params, "sharpening", kSharpeningChoices, kSharpeningDefault);
    return options;
}

}  // namespace tervix::app
