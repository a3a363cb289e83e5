/*
 * Converts a rating, label, keywords and takes to XMP text and back, and stores that text beside
 * the photograph. Writing checks the file already there, builds the packet and then hands it to an
 * atomic write; reading loads the file and parses its text. The parser looks for the same
 * attribute names and bare tags that the builder writes, in the same order, so the two must change
 * together. Text is escaped once on the way out and unescaped once on the way in. No state is kept
 * between calls.
 */
#include "io/metadata/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "io/lensdb.h"
#include "io/metadata/render_xmp.h"

namespace tervix::io {
namespace {

// Optional "+", then ASCII digits only, at most 255; anything else is 0. Clamped to 5.
std::uint8_t read_stars(std::string_view v) {
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 0;
    unsigned n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so n never passes 2559 and a long run of digits cannot wrap
        // round to a small rating. "7" ends as 5, while "256" gives 0.
        if (n > 255) return 0;
    }
    return static_cast<std::uint8_t>(std::min(n, 5u));
}

// Applies the same cap as read_stars, so a record holding 9 is written as 5 and reads back as 5.
std::string stars_text(std::uint8_t rating) {
    return std::to_string(std::min<int>(rating, 5));
}

}  // namespace

std::string SidecarError::text() const {
    if (kind == Kind::Foreign)
        return fmt::format("{} was written by another application; Tervix will not overwrite it",
                           detail);
    return fmt::format("io error: {}", detail);
}

std::filesystem::path sidecar_path(const std::filesystem::path& image) {
    const std::string name = image.filename().string();
    // Only the last extension is dropped, so a.tif and a.jpg in one folder share the sidecar
    // a.xmp.
    const auto dot = name.rfind('.');
    std::string side =
        (dot == std::string::npos || dot == 0) ? name + ".xmp" : name.substr(0, dot) + ".xmp";
    return image.parent_path() / side;
}

std::string escape_xmp_text(std::string_view text) {
    std::string s(text);
    // The ampersand must go first: done later, it would escape the entities made by the other
    // passes, turning "<" into "&amp;lt;".
    base::replace_all(s, "&", "&amp;");
    base::replace_all(s, "<", "&lt;");
    base::replace_all(s, ">", "&gt;");
    base::replace_all(s, "\"", "&quot;");
    return s;
}

std::string unescape_xmp_text(std::string_view text) {
    std::string s(text);
    base::replace_all(s, "&lt;", "<");
    base::replace_all(s, "&gt;", ">");
    base::replace_all(s, "&quot;", "\"");
    // The ampersand comes last, so the escaped form of a literal "&lt;", which is "&amp;lt;",
    // comes back as "&lt;" and not as "<".
    base::replace_all(s, "&amp;", "&");
    return s;
}

std::optional<std::string> sidecar_attribute_value(std::string_view text, std::string_view name) {
    const auto value = xml_attribute(text, name);
    if (!value) return std::nullopt;
    return unescape_xmp_text(*value);
}

std::optional<std::pair<std::string, std::size_t>> sidecar_element_text(std::string_view text,
                                                                        std::string_view name,
                                                                        std::size_t from) {
    if (from > text.size()) return std::nullopt;
    // Tags are matched as exact text without attributes. The list items of takes carry
    // rdf:parseType and so do not match a search for "rdf:li".
    std::string open = "<";
    open.append(name).append(">");
    std::string close = "</";
    close.append(name).append(">");
    const auto start = text.find(open, from);
    if (start == std::string_view::npos) return std::nullopt;
    const auto content = start + open.size();
    const auto end = text.find(close, content);
    if (end == std::string_view::npos) return std::nullopt;
    // For "<a>x</a>" and the name "a", content is 3 and end is 4, so the result is "x" with
    // position 8, where the caller's next search can start.
    return std::pair{unescape_xmp_text(text.substr(content, end - content)), end + close.size()};
}

void append_sidecar_keyword_items(std::string& out, const std::vector<std::string>& keywords) {
    for (const auto& k : keywords) {
        out += "\n      <rdf:li>";
        out += escape_xmp_text(k);
        out += "</rdf:li>";
    }
}

std::string build_sidecar_packet(const SidecarRecord& r) {
    std::string x;
    x += fmt::format("{}\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tervix\">\n",
                     kXmpPacketHeader);
    x += fmt::format(" <rdf:RDF xmlns:rdf=\"{}\">\n  <rdf:Description rdf:about=\"\"\n",
                     kRdfNamespace);
    x += fmt::format("    xmlns:xmp=\"{}\"\n    xmlns:dc=\"{}\"\n", kXmpBasicNamespace,
                     kDcNamespace);
    x += fmt::format("    xmlns:tervix=\"{}\"\n", kSidecarXmpNamespace);
    x += fmt::format("    xmp:Rating=\"{}\"\n", stars_text(r.rating));
    // Any label other than the two known ones is written as an empty attribute, which the parser
    // reads back as no label.
    const std::string_view label = r.label == "pick" ? "Pick" : r.label == "reject" ? "Reject" : "";
    x += fmt::format("    xmp:Label=\"{}\"\n", label);
    x += fmt::format("    tervix:ActiveTake=\"{}\">", escape_xmp_text(r.active_take));
    if (!r.keywords.empty()) {
        x += "\n    <dc:subject>\n     <rdf:Bag>";
        append_sidecar_keyword_items(x, r.keywords);
        x += "\n     </rdf:Bag>\n    </dc:subject>";
    }
    if (!r.takes.empty()) {
        x += "\n    <tervix:Takes>\n     <rdf:Seq>";
        // The order id, name, note, rating matters to the parser, which searches forward through
        // each take. Name and note are written even when empty; a zero rating is left out.
        for (const auto& t : r.takes) {
            x += "\n     <rdf:li rdf:parseType=\"Resource\">";
            x += fmt::format("\n      <tervix:id>{}</tervix:id>", escape_xmp_text(t.id));
            x += fmt::format("\n      <tervix:name>{}</tervix:name>", escape_xmp_text(t.name));
            x += fmt::format("\n      <tervix:note>{}</tervix:note>", escape_xmp_text(t.note));
            if (t.rating != 0)
                x += fmt::format("\n      <tervix:rating>{}</tervix:rating>", stars_text(t.rating));
            x += "\n     </rdf:li>";
        }
        x += "\n     </rdf:Seq>\n    </tervix:Takes>";
    }
    x += fmt::format("\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n{}\n", kXmpPacketTrailer);
    return x;
}

// A field whose text is not found keeps its default, so text with none of these names gives an
// empty record.
SidecarRecord parse_sidecar_packet(std::string_view text) {
    SidecarRecord r;
    if (auto v = sidecar_attribute_value(text, "xmp:Rating")) r.rating = read_stars(*v);
    if (auto v = sidecar_attribute_value(text, "xmp:Label")) {
        // The builder writes "Pick" and "Reject" while the record holds lower case, so the case is
        // folded here. Other labels are dropped.
        const std::string lower = base::ascii_lower(*v);
        if (lower == "pick" || lower == "reject") r.label = lower;
    }
    if (auto v = sidecar_attribute_value(text, "tervix:ActiveTake")) r.active_take = std::move(*v);

    // Keywords: the items inside the first dc:subject, each searched from the previous one's end.
    // The subject's content is kept escaped so that each item is unescaped exactly once.
    if (const auto open = text.find("<dc:subject>"); open != std::string_view::npos) {
        // 12 is the length of "<dc:subject>".
        const auto content = open + 12;
        if (const auto close = text.find("</dc:subject>", content);
            close != std::string_view::npos) {
            const std::string_view subject = text.substr(content, close - content);
            std::size_t pos = 0;
            // The limit counts kept keywords, so blank items do not use it up.
            while (r.keywords.size() <= kSidecarKeywordLimit) {
                auto item = sidecar_element_text(subject, "rdf:li", pos);
                if (!item) break;
                pos = item->second;
                const std::string_view trimmed = base::trim_white_space(item->first);
                if (!trimmed.empty()) r.keywords.emplace_back(trimmed);
            }
        }
    }

    std::size_t pos = 0;
    while (r.takes.size() <= kSidecarTakeLimit) {
        auto id = sidecar_element_text(text, "tervix:id", pos);
        if (!id) break;
        SidecarTake take;
        take.id = std::move(id->first);
        // Each search starts where the last match ended; this moves the loop on to the next take
        // and ends it when no id is left.
        pos = id->second;
        if (auto name = sidecar_element_text(text, "tervix:name", pos)) {
            take.name = std::move(name->first);
            pos = name->second;
        }
        if (auto note = sidecar_element_text(text, "tervix:note", pos)) {
            take.note = std::move(note->first);
            pos = note->second;
        }
        // An unrated take has no rating element, so its search must stop at the next id.
        // Otherwise, with takes A (unrated) and B (4 stars), A would pick up B's 4. The view is
        // cut only at its end, so pos is the same offset in both.
        const auto next_id = text.find("<tervix:id>", pos);
        const std::string_view bounded =
            text.substr(0, next_id == std::string_view::npos ? text.size() : next_id);
        if (auto rating = sidecar_element_text(bounded, "tervix:rating", pos))
            take.rating = read_stars(base::trim_white_space(rating->first));
        r.takes.push_back(std::move(take));
    }
    return r;
}

// The toolkit name is not checked here, so a sidecar from another application is still read; only
// write_sidecar refuses it.
std::optional<SidecarRecord> read_sidecar(const std::filesystem::path& image) {
    auto bytes = base::read_regular_file_limited(sidecar_path(image), kSidecarMaxBytes);
    if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
    return parse_sidecar_packet(*bytes);
}

std::expected<void, SidecarError> write_sidecar(const std::filesystem::path& image,
                                                const SidecarRecord& record) {
    const auto path = sidecar_path(image);
    // The new packet replaces the file as a rewrite in place would: through a link to its target,
    // only when that file may be written, and keeping its permission bits. The replacement is a
    // synced temporary moved over it, so a failed write leaves the old sidecar whole.
    std::filesystem::path target = path;
    std::error_code ec;
    // If the link cannot be resolved, for example because its target does not exist, target stays
    // the link's own path.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        if (auto resolved = std::filesystem::canonical(path, ec); !ec) target = std::move(resolved);
    // Also records whether a file was found: it stays empty when stat fails, and the packet is
    // then written without a mode to keep.
    std::optional<unsigned> mode;
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0) {
        auto existing = base::read_regular_file_limited(target, kSidecarMaxBytes);
        if (!existing)
            return std::unexpected(SidecarError{SidecarError::Kind::Io, existing.error().message});
        if (!base::is_valid_utf8(*existing))
            return std::unexpected(
                SidecarError{SidecarError::Kind::Io, "stream did not contain valid UTF-8"});
        // A file without the attribute counts as foreign too. The error names the sidecar path the
        // caller would recognise, not the link's target.
        const auto toolkit = sidecar_attribute_value(*existing, "x:xmptk");
        if (!toolkit || toolkit->find("Tervix") == std::string::npos)
            return std::unexpected(SidecarError{SidecarError::Kind::Foreign, path.string()});
        // Opened only to test write permission, since moving a file over another needs rights on
        // the directory, not on the old file. Without O_TRUNC the content stays as it is, and
        // O_NONBLOCK keeps the open from waiting if the path has become a pipe.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(SidecarError{SidecarError::Kind::Io, std::strerror(errno)});
        ::close(fd);
        // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
        // 0644.
        mode = static_cast<unsigned>(st.st_mode & 07777);
    }
    const std::string packet = build_sidecar_packet(record);
    auto written = mode ? base::write_file_atomic_with_mode(target, packet, *mode)
                        : base::write_file_atomic(target, packet);
    if (!written)
        return std::unexpected(SidecarError{SidecarError::Kind::Io, written.error().message});
    return {};
}

}  // namespace tervix::io
