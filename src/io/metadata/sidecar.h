#pragma once
// XMP sidecars beside photographs: rating, pick/reject label, keywords, the edit's takes and the
// active take. The writer fills one fixed template and never replaces a sidecar that another
// application wrote; the reader finds fixed texts by substring search and never fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervix::io {

// Namespace URI of the `tervix` prefix in sidecars (outputs use another one).
inline constexpr std::string_view kSidecarXmpNamespace =
    "http://ns.zorvane.com/tervix/sidecar/1.0/";
// Reading stops once more than this many keywords / takes were taken (so one more is kept).
inline constexpr std::size_t kSidecarKeywordLimit = 512;
inline constexpr std::size_t kSidecarTakeLimit = 256;
// A sidecar is read only when it is a regular file of at most this size (ours are a few KiB).
inline constexpr std::uint64_t kSidecarMaxBytes = 16ull << 20;

struct SidecarTake {
    std::string id;
    std::string name;
    std::string note;
    std::uint8_t rating = 0;  // 0 = unrated
    bool operator==(const SidecarTake&) const = default;
};

struct SidecarRecord {
    std::uint8_t rating = 0;  // stars, 0 = none
    std::string label;        // "pick", "reject" or empty
    std::string active_take;
    std::vector<std::string> keywords;
    std::vector<SidecarTake> takes;
    bool operator==(const SidecarRecord&) const = default;
};

// A refused sidecar write; text() gives the user-facing sentence.
struct SidecarError {
    enum class Kind { Io, Foreign };
    Kind kind = Kind::Io;
    std::string detail;  // Io: the system error text; Foreign: the sidecar path as displayed
    std::string text() const;
};

// --- Files ---------------------------------------------------------------------------------------

// The photograph's path with its last extension replaced by "xmp" (a.b.tif -> a.b.xmp; "x" and
// ".hidden" get ".xmp" appended).
std::filesystem::path sidecar_path(const std::filesystem::path& image);
// The record of the photograph's sidecar; none when missing, unreadable (not a regular file, over
// kSidecarMaxBytes) or not UTF-8.
std::optional<SidecarRecord> read_sidecar(const std::filesystem::path& image);
// Writes the sidecar atomically, through a link to its target and keeping an existing file's
// permission bits. An existing sidecar whose x:xmptk does not name Tervix is refused as Foreign
// and left byte-identical; one that cannot be read (not a regular file, over kSidecarMaxBytes)
// or may not be written is refused as Io.
std::expected<void, SidecarError> write_sidecar(const std::filesystem::path& image,
                                                const SidecarRecord& record);

// --- Packet text ---------------------------------------------------------------------------------

std::string build_sidecar_packet(const SidecarRecord& record);
SidecarRecord parse_sidecar_packet(std::string_view text);

// "&" "<" ">" and double quote to their entities; everything else unchanged.
std::string escape_xmp_text(std::string_view text);
// "&lt;" "&gt;" "&quot;" then "&amp;", one pass each.
std::string unescape_xmp_text(std::string_view text);
// Value of the first NAME="..." in the text, unescaped.
std::optional<std::string> sidecar_attribute_value(std::string_view text, std::string_view name);
// Text between the first "<NAME>" at or after `from` and the next "</NAME>", unescaped, with the
// position just after the end tag.
std::optional<std::pair<std::string, std::size_t>> sidecar_element_text(std::string_view text,
                                                                        std::string_view name,
                                                                        std::size_t from);
// Appends "\n      <rdf:li>escaped</rdf:li>" for each keyword.
void append_sidecar_keyword_items(std::string& out, const std::vector<std::string>& keywords);

}  // namespace tervix::io
