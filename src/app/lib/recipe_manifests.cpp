#include "app/lib/recipe_manifests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "app/lib/yaml_dialect.h"
#include "base/json_write.h"
#include "base/text.h"
#include "io/io_error.h"

namespace tervix::app {

const json::JsonRecordDesc& json_description(StackManifest*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&StackManifest::version>("version"),
        json::json_field<&StackManifest::mode>("mode", json::FieldNeed::Required),
        json::json_field<&StackManifest::align>("align"),
        json::json_field<&StackManifest::members>("members", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct StackManifest", kFields, 4};
    return kDesc;
}

const json::JsonRecordDesc& json_description(PanoManifest*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&PanoManifest::version>("version"),
        json::json_field<&PanoManifest::surface>("surface"),
        json::json_field<&PanoManifest::gain_compensation>("gain_compensation"),
        json::json_field<&PanoManifest::straighten>("straighten"),
        json::json_field<&PanoManifest::bands>("bands"),
        json::json_field<&PanoManifest::members>("members", json::FieldNeed::Required),
        json::json_field<&PanoManifest::lens_correction>("lens_correction"),
        json::json_field<&PanoManifest::auto_crop>("auto_crop"),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct PanoManifest", kFields, 8};
    return kDesc;
}

namespace {

constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

std::string system_text(int code) {
    return io::IoError::from_errno(code).message;
}

// Closes the descriptor when it goes.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A manifest's text as its record: JSON when it starts with "{" after white space, else the line
// form under the kind's limits. Every refusal is "bad {kind}: {cause}".
template <class Manifest>
std::expected<Manifest, std::string> manifest_from_text(std::string_view text,
                                                        const YamlLimits& limits) {
    const auto bad = [&](const std::string& cause) {
        return std::unexpected(fmt::format("bad {}: {}", limits.kind, cause));
    };
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && text[start] == '{') {
        auto record = json::parse_json_as<Manifest>(text);
        if (!record) return bad(record.error().text());
        return std::move(*record);
    }
    auto tree = load_yaml_document(text, limits);
    if (!tree) return bad(tree.error().text());
    auto value = yaml_node_to_json(*tree);
    if (!value) return bad(value.error().text());
    // Positions inside the JSON text built here would mean nothing to the file's editor.
    auto record = json::parse_json_as<Manifest>(json::to_json_text(*value));
    if (!record) return bad(record.error().message);
    return std::move(*record);
}

}  // namespace

std::expected<std::string, std::string> read_text_file_bounded(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes,
                                                               std::string_view kind) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return std::unexpected(system_text(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(system_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(system_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(system_text(EINVAL));
    const auto too_big = [&](std::uint64_t size) {
        return std::unexpected(fmt::format("the file is {} KB; a {} file may be at most {} KB",
                                           size / 1024, kind, max_bytes / 1024));
    };
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) return too_big(size);
    std::string text;
    text.resize(static_cast<std::size_t>(size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            // The file grew while it was read: take one more chunk, within the bound.
            if (have > max_bytes) return too_big(have);
            text.resize(std::min<std::uint64_t>(have + 65536, max_bytes + 1));
        }
        const ssize_t n = ::read(file.fd, text.data() + have, text.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text(errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > max_bytes) return too_big(have);
    text.resize(have);
    if (!base::is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8Text));
    return text;
}

std::expected<StackManifest, std::string> stack_manifest_from_text(std::string_view text) {
    return manifest_from_text<StackManifest>(text, kStackManifestLimits);
}

std::expected<StackManifest, std::string> read_stack_manifest(const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, kManifestFileMaxBytes, kStackManifestLimits.kind);
    if (!text) return std::unexpected(std::move(text.error()));
    return stack_manifest_from_text(*text);
}

std::expected<PanoManifest, std::string> read_pano_manifest(std::string_view text) {
    return manifest_from_text<PanoManifest>(text, kPanoramaManifestLimits);
}

std::expected<PanoManifest, std::string> load_pano_manifest_file(
    const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, kManifestFileMaxBytes, kPanoramaManifestLimits.kind);
    if (!text) return std::unexpected(std::move(text.error()));
    return read_pano_manifest(*text);
}

}  // namespace tervix::app
