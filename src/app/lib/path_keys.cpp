/*
 * Folds path text into comparison keys, maps older parameter names to current ones through a fixed
 * table, and answers small questions about files, node types and catalog rows. The folder-entry
 * test builds its key with the same folding function and both switches on, so a key handed to it
 * has to be made that way too. Nothing is kept between calls: the two tables are constants, and
 * the file checks ask the disk afresh.
 */
#include "app/lib/path_keys.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>

#include "app/lib/folder_sync.h"
#include "base/text.h"

namespace tervix::app {

namespace {

struct ParamRename {
    std::string_view node_type;
    std::string_view from;
    std::optional<std::string_view> to;  // none: dropped
};

constexpr std::array<ParamRename, 5> kParamRenames = {{
    {"tervix.grain", "grain_amount", "intensity"},
    {"tervix.grain", "grain_size", "size"},
    {"tervix.sharpen", "sharpening", "amount"},
    {"tervix.standard_color", "noise", std::nullopt},
    {"tervix.standard_color", "sharpening", std::nullopt},
}};

constexpr std::array<std::string_view, 7> kColorNodeTypes = {
    "tervix.levels",       "tervix.exposure",      "tervix.split_tone",   "tervix.black_white",
    "tervix.tone_profile", "tervix.white_balance", "tervix.color_balance"};

}  // namespace

std::string normalize_path_key(std::string_view path, bool lower_case, bool normalize) {
    std::string text = base::utf8_lossy(path);
    // Without either switch the text skips the round trip through UTF-16.
    if (!lower_case && !normalize) return text;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // If ICU can't supply or apply the normalizer, the text goes on unnormalized; the caller isn't
    // told.
    if (normalize) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status) && nfc != nullptr) {
            icu::UnicodeString normalized = nfc->normalize(unicode, status);
            if (U_SUCCESS(status)) unicode = std::move(normalized);
        }
    }
    // The root locale keeps keys independent of the system language; under Turkish rules "I" would
    // lower to a dotless i and keys would differ between machines.
    if (lower_case) unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// Returns at the first matching row. ("tervix.grain", "grain_amount", 0.3) gives ("intensity",
// 0.3); a name without a row comes back unchanged, so none always means dropped, not unknown.
std::optional<std::pair<std::string, double>> upgrade_param_name(std::string_view node_type,
                                                                 std::string_view name,
                                                                 double value) {
    for (const ParamRename& rename : kParamRenames) {
        if (rename.node_type != node_type || rename.from != name) continue;
        if (!rename.to) return std::nullopt;
        return std::pair{std::string(*rename.to), value};
    }
    return std::pair{std::string(name), value};
}

bool is_color_node_type(std::string_view node_type) {
    for (std::string_view type : kColorNodeTypes) {
        if (type == node_type) return true;
    }
    return false;
}

bool member_file_exists(const std::filesystem::path& folder, std::string_view name) {
    return path_can_stat(folder / std::filesystem::path(std::string(name)));
}

std::optional<std::string> member_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // A path that ends in a separator has an empty filename, so "photos/" gives none, as "." and
    // ".." do.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return base::utf8_lossy(name);
}

// Only the entry's text is folded here; `key` is compared as given. The text comparison comes
// first, so the disk is asked only for entries whose names already agree.
bool same_folder_entry(const std::filesystem::path& entry_path,
                       const std::filesystem::path& entry_other_path, std::string_view key,
                       const std::filesystem::path& sought) {
    return normalize_path_key(entry_path.string(), true, true) == key &&
           path_can_stat(entry_other_path) && path_can_stat(sought);
}

// Rows follow the order of `ids`. An id without a row is skipped, so the result can be shorter and
// its positions need not match those of `ids`.
std::vector<catalog::CatalogImage> catalog_records_of(catalog::Catalog& catalog,
                                                      std::span<const std::string> ids) {
    std::vector<catalog::CatalogImage> out;
    for (const std::string& id : ids) {
        if (auto row = catalog.image_by_id(id)) out.push_back(std::move(*row));
    }
    return out;
}

}  // namespace tervix::app
