/*
 * Turns paths and names into comparable text and holds small filters over folder entries, graph
 * nodes and catalog rows. Text goes from lossy UTF-8 to UTF-16, through ICU's normalisation and
 * lower-casing, and back; where ICU refuses a step, the text from before it is used, so callers
 * get a string and not an error. Nothing here keeps state between calls.
 */
#include "app/lib/library/path_keys.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <climits>

#include "app/lib/graph/ui_params.h"
#include "app/lib/library/folder_sync.h"
#include "base/text.h"
#include "engine/op_table.h"
#include "graph/graph.h"
#include "graph/node.h"

namespace tervix::app {

namespace {

// ICU's C functions that fill a buffer of UTF-16 units: run once with a buffer, and again with one
// of the size asked when it was too small. False on any other failure.
template <class Fill>
bool fill_utf16(std::u16string& out, Fill&& fill) {
    // Two rounds are enough because an overflowing call still reports the full length: a 10-unit
    // buffer for a 12-unit result gives n = 12, is resized, and is filled on the second round.
    for (int round = 0; round < 2; ++round) {
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t n = fill(out.data(), static_cast<std::int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && round == 0) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(status)) return false;
        // Cuts off the spare units, which would otherwise stay in the text as trailing NULs.
        out.resize(static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

}  // namespace

namespace {

// The text as UTF-16, or none when ICU cannot take it.
std::optional<std::u16string> to_utf16(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    // UTF-8 never has fewer bytes than UTF-16 has units (four bytes give two), so the first round
    // fits.
    std::u16string unicode(text.size() + 1, u'\0');
    const bool decoded = fill_utf16(unicode, [&](char16_t* dst, std::int32_t cap, UErrorCode* st) {
        std::int32_t n = 0;
        u_strFromUTF8(reinterpret_cast<UChar*>(dst), cap, &n, text.data(),
                      static_cast<std::int32_t>(text.size()), st);
        return n;
    });
    if (!decoded) return std::nullopt;
    return unicode;
}

std::optional<std::string> from_utf16(const std::u16string& unicode) {
    // A unit gives at most three bytes, and a surrogate pair four for its two units, so no retry
    // is needed.
    std::string out(unicode.size() * 3 + 1, '\0');
    std::int32_t n = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &n,
                reinterpret_cast<const UChar*>(unicode.data()),
                static_cast<std::int32_t>(unicode.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Brings the text to a normal form in place; unchanged when ICU cannot.
void normalize_utf16(std::u16string& unicode, bool decomposed) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns these shared instances; they must not be closed here.
    const UNormalizer2* form =
        decomposed ? unorm2_getNFDInstance(&status) : unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || form == nullptr) return;
    // A first guess at the size, which fill_utf16 corrects when it is short. ICU needs a
    // destination separate from the source.
    std::u16string normalized(unicode.size() * (decomposed ? 3 : 1) + 16, u'\0');
    if (fill_utf16(normalized, [&](char16_t* dst, std::int32_t cap, UErrorCode* st) {
            return unorm2_normalize(form, reinterpret_cast<const UChar*>(unicode.data()),
                                    static_cast<std::int32_t>(unicode.size()),
                                    reinterpret_cast<UChar*>(dst), cap, st);
        })) {
        unicode = std::move(normalized);
    }
}

}  // namespace

// Normalising comes before lower-casing, so both spellings of a letter meet: E followed by U+0301
// becomes U+00C9 and then U+00E9. Keys can be compared only when made with the same two flags.
std::string normalize_path_key(std::string_view path, bool lower_case, bool normalize) {
    std::string text = base::utf8_lossy(path);
    if (!lower_case && !normalize) return text;
    // ICU's C interface (not its classes), so the library can be opened on first use.
    std::optional<std::u16string> unicode = to_utf16(text);
    if (!unicode) return text;
    if (normalize) normalize_utf16(*unicode, false);
    if (lower_case) {
        // The root locale: the full Unicode mapping without any language's rules.
        std::u16string lowered(unicode->size() + 16, u'\0');
        // Lower-casing can lengthen the text (U+0130 becomes i and U+0307), hence the spare room.
        // On failure the key keeps its capitals.
        if (fill_utf16(lowered, [&](char16_t* dst, std::int32_t cap, UErrorCode* st) {
                return u_strToLower(reinterpret_cast<UChar*>(dst), cap,
                                    reinterpret_cast<const UChar*>(unicode->data()),
                                    static_cast<std::int32_t>(unicode->size()), "", st);
            })) {
            *unicode = std::move(lowered);
        }
    }
    return from_utf16(*unicode).value_or(text);
}

std::string unicode_normal_form(std::string_view text, bool decomposed) {
    std::string lossy = base::utf8_lossy(text);
    std::optional<std::u16string> unicode = to_utf16(lossy);
    if (!unicode) return lossy;
    normalize_utf16(*unicode, decomposed);
    return from_utf16(*unicode).value_or(lossy);
}

std::optional<std::pair<std::string, double>> upgrade_param_name(std::string_view node_type,
                                                                 std::string_view name,
                                                                 double value) {
    // One rename table serves here and where a saved graph is built (ui_params.h).
    const std::string_view current = current_param_name(node_type, name);
    if (current.empty()) return std::nullopt;
    return std::pair{std::string(current), value};
}

bool is_color_node_type(std::string_view node_type) {
    return (engine::op_traits(node_type) & engine::kColorAdjustment) != 0;
}

// An id listed twice gives its node twice.
std::vector<const graph::Node*> enabled_color_nodes(std::span<const std::string> ids,
                                                    const graph::Graph& graph) {
    std::vector<const graph::Node*> nodes;
    for (const std::string& id : ids) {
        const graph::Node* node = graph.node(id);
        if (node != nullptr && node->enabled && is_color_node_type(node->type_id))
            nodes.push_back(node);
    }
    return nodes;
}

// The name should be relative: joining an absolute one drops the folder, and an empty one asks
// about the folder itself.
bool member_file_exists(const std::filesystem::path& folder, std::string_view name) {
    return path_can_stat(folder / std::filesystem::path(std::string(name)));
}

std::optional<std::string> member_file_name(const std::filesystem::path& path) {
    // The last normal component: a trailing "/" or "." does not hide the name before it.
    std::filesystem::path name;
    for (const std::filesystem::path& part : path.relative_path()) {
        // ".." is not skipped as "." is: "a/.." ends with it and gives none, while "a/../b/." ends
        // with "b".
        if (!part.empty() && part != ".") name = part;
    }
    if (name.empty() || name == "..") return std::nullopt;
    return base::utf8_lossy(name.string());
}

// The text test comes first and spares the disk queries for entries with another key. `key` must
// itself come from normalize_path_key with both flags on. "A.jpg" and "a.jpg" share a key, so
// `sought` is also queried in its own spelling.
bool same_folder_entry(const std::filesystem::path& entry_path,
                       const std::filesystem::path& entry_other_path, std::string_view key,
                       const std::filesystem::path& sought) {
    return normalize_path_key(entry_path.string(), true, true) == key &&
           path_can_stat(entry_other_path) && path_can_stat(sought);
}

std::vector<catalog::CatalogImage> catalog_records_of(catalog::Catalog& catalog,
                                                      std::span<const std::string> ids) {
    std::vector<catalog::CatalogImage> out;
    for (const std::string& id : ids) {
        // An id whose look-up fails is skipped silently, so the answer can be shorter than `ids`:
        // pair records by id, not by position.
        if (auto row = catalog.image_by_id(id)) out.push_back(std::move(*row));
    }
    return out;
}

}  // namespace tervix::app
