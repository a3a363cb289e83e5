#include "app/lib/recipes/recipe_folder.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/core.h>

#include "app/lib/frame/picked_paths.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/list_orders.h"
#include "app/lib/recipes/recipe_write.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Numbered names are tried this far before an operation gives up on a stem.
constexpr std::uint64_t kMaxNumberedName = 100000;

std::string lossy(const fs::path& path) {
    return base::utf8_lossy(path.native());
}

std::string os_text(const std::error_code& ec) {
    return os_error_text(ec.value());
}

// A claim's failure: "{path}: {reason}", or the reason alone when the path was cleared.
std::string fs_text(const base::FsError& error) {
    std::string reason = error.code == 0 ? error.message : os_error_text(error.code);
    if (error.path.empty()) return reason;
    return error.path + ": " + reason;
}

fs::path numbered_recipe_path(const fs::path& folder, std::string_view stem, std::uint64_t n) {
    if (n < 2) return folder / fmt::format("{}.{}", stem, kRecipeExtension);
    return folder / fmt::format("{} {}.{}", stem, n, kRecipeExtension);
}

// Claims the first free numbered name of the stem with `claim` (a create or move that fails with
// EEXIST when the name was taken meanwhile, then the next name is tried).
template <class Claim>
std::expected<fs::path, std::string> claim_free_recipe_path(const fs::path& folder,
                                                            std::string_view stem, Claim claim) {
    for (std::uint64_t n = 1; n <= kMaxNumberedName; ++n) {
        fs::path candidate = numbered_recipe_path(folder, stem, n);
        if (file_name_taken(candidate)) continue;
        base::FsResult<> made = claim(candidate);
        if (made) return candidate;
        if (made.error().code != EEXIST) return std::unexpected(fs_text(made.error()));
    }
    return std::unexpected(fmt::format("no free name for {} in {}", stem, lossy(folder)));
}

// Writes a new file under the first free name of the stem, creating the folders first.
std::expected<fs::path, std::string> write_new_recipe_file(const fs::path& folder,
                                                           std::string_view stem,
                                                           std::string_view text) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_text(ec));
    return claim_free_recipe_path(folder, stem, [&](const fs::path& candidate) {
        base::FsResult<> made = base::write_file_new(candidate, text);
        // The failure names the file the user asked for, never its temporary.
        if (!made) made.error().path = candidate.string();
        return made;
    });
}

// Moves without replacing; a failure is reported by the system's reason alone.
base::FsResult<> move_reporting_reason(const fs::path& from, const fs::path& to) {
    base::FsResult<> moved = base::move_no_replace(from, to);
    if (!moved) moved.error().path.clear();
    return moved;
}

std::unexpected<std::string> not_a_recipe_file() {
    return std::unexpected(std::string(kNotARecipeFileText));
}

const std::string* doc_text(const json::JsonValue& doc, std::string_view key) {
    const json::JsonValue* value = doc.find(key);
    return value == nullptr ? nullptr : value->if_string();
}

// The category of a file's folder: relative to the recipes folder, "/"-joined, empty at the top.
std::string category_of(const fs::path& folder, const fs::path& recipes_folder) {
    const fs::path relative = folder.lexically_relative(recipes_folder);
    if (relative.empty() || relative == ".") return {};
    std::string category = lossy(relative);
    std::ranges::replace(category, '\\', '/');
    return category;
}

RecipeFileEntry listed_entry(const fs::path& path, const fs::path& recipes_folder) {
    RecipeFileEntry entry;
    entry.path = lossy(path);
    entry.category = category_of(path.parent_path(), recipes_folder);
    entry.file = lossy(path.stem());
    auto text = read_recipe_text(path);
    if (!text) {
        entry.error = std::move(text.error());
        return entry;
    }
    auto parsed = read_recipe(*text);
    if (!parsed) {
        entry.error = parsed.error().text();
        return entry;
    }
    entry.parsed = std::move(*parsed);
    return entry;
}

}  // namespace

// ---- names ----

std::vector<std::string> collect_recipe_folder_segments(std::string_view category) {
    std::vector<std::string> names;
    for (const std::string& part : recipe_category_segments(category)) {
        names.push_back(recipe_file_stem(part));
    }
    return names;
}

fs::path recipe_category_folder(const fs::path& recipes_folder, std::string_view category) {
    const std::vector<std::string> names = collect_recipe_folder_segments(category);
    if (names.empty()) return recipes_folder / kRecipeDefaultCategory;
    fs::path folder = recipes_folder;
    for (const std::string& name : names) folder /= name;
    return folder;
}

fs::path free_recipe_path(const fs::path& folder, std::string_view stem) {
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = numbered_recipe_path(folder, stem, n);
        if (!file_name_taken(candidate) || n >= kMaxNumberedName) return candidate;
    }
}

std::expected<fs::path, std::string> resolve_recipe_path(const fs::path& recipes_folder,
                                                         const fs::path& path) {
    const auto resolved = canonical_path_inside(recipes_folder, path);
    if (!resolved) return not_a_recipe_file();
    if (resolved->file.extension().native() != fmt::format(".{}", kRecipeExtension)) {
        return not_a_recipe_file();
    }
    std::error_code ec;
    if (!fs::is_regular_file(resolved->file, ec) || ec) return not_a_recipe_file();
    return recipes_folder / resolved->file.lexically_relative(resolved->folder);
}

// ---- operations ----

std::expected<std::string, std::string> save_recipe(const fs::path& recipes_folder,
                                                    std::string_view category,
                                                    const json::JsonValue& doc) {
    auto text = checked_recipe_text(doc, RecipeWriteKind::Save);
    if (!text) return std::unexpected(std::move(text.error()));
    const std::string* name = doc_text(doc, "name");
    const std::string stem = recipe_file_stem(name != nullptr ? *name : "Recipe");
    auto written =
        write_new_recipe_file(recipe_category_folder(recipes_folder, category), stem, *text);
    if (!written) return std::unexpected(std::move(written.error()));
    return lossy(*written);
}

std::expected<std::string, std::string> rename_recipe(const fs::path& recipes_folder,
                                                      const fs::path& path,
                                                      std::string_view new_name) {
    auto current = resolve_recipe_path(recipes_folder, path);
    if (!current) return std::unexpected(std::move(current.error()));
    const std::string name(base::trim_white_space(new_name));
    if (name.empty()) return std::unexpected(std::string("a recipe needs a name"));
    auto old_text = read_recipe_text(*current);
    if (!old_text) return std::unexpected(std::move(old_text.error()));
    auto parsed = read_recipe(*old_text);
    if (!parsed) return std::unexpected(parsed.error().text());
    json::JsonValue doc = std::move(parsed->doc);
    if (auto* members = std::get_if<json::JsonValue::Object>(&doc.data)) {
        for (auto& [key, value] : *members) {
            if (key == "name") value = json::JsonValue{name};
        }
    }
    // A read recipe always writes back readable; the check still guards the file.
    auto text = checked_recipe_text(doc, RecipeWriteKind::Save);
    if (!text) return std::unexpected(std::move(text.error()));
    const fs::path folder = current->parent_path();
    if (folder.empty()) return not_a_recipe_file();

    const std::string stem = recipe_file_stem(name);
    fs::path target = *current;
    if (lossy(current->stem()) != stem) {
        auto moved = claim_free_recipe_path(folder, stem, [&](const fs::path& candidate) {
            return move_reporting_reason(*current, candidate);
        });
        if (!moved) return std::unexpected(std::move(moved.error()));
        target = std::move(*moved);
    }
    if (auto written = write_text_file_atomic(target, *text); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return lossy(target);
}

RecipeImportReport import_recipes(const fs::path& recipes_folder, std::span<const fs::path> files) {
    RecipeImportReport report;
    for (const fs::path& file : files) {
        const std::string label = file.has_filename() ? lossy(file.filename()) : lossy(file);
        auto text = read_recipe_text(file);
        if (!text) {
            report.failed.push_back({label, std::move(text.error())});
            continue;
        }
        auto parsed = read_recipe(*text);
        if (!parsed) {
            report.failed.push_back({label, parsed.error().text()});
            continue;
        }
        const std::string* name = doc_text(parsed->doc, "name");
        const std::string* category = doc_text(parsed->doc, "category");
        auto written = write_new_recipe_file(
            recipe_category_folder(recipes_folder, category != nullptr ? *category : ""),
            recipe_file_stem(name != nullptr ? *name : "Recipe"), *text);
        if (!written) {
            report.failed.push_back({label, std::move(written.error())});
            continue;
        }
        report.imported.push_back(lossy(*written));
    }
    return report;
}

std::expected<std::string, std::string> trash_recipe(const fs::path& recipes_folder,
                                                     const fs::path& path) {
    auto file = resolve_recipe_path(recipes_folder, path);
    if (!file) return std::unexpected(std::move(file.error()));
    fs::path trash = recipes_folder / kRecipeTrashFolder;
    const fs::path relative = file->parent_path().lexically_relative(recipes_folder);
    if (!relative.empty() && relative != ".") trash /= relative;
    std::error_code ec;
    fs::create_directories(trash, ec);
    if (ec) return std::unexpected(os_text(ec));
    auto moved = claim_free_recipe_path(trash, lossy(file->stem()), [&](const fs::path& target) {
        return move_reporting_reason(*file, target);
    });
    if (!moved) return std::unexpected(std::move(moved.error()));
    return lossy(*moved);
}

std::vector<RecipeFileEntry> list_recipes(const fs::path& recipes_folder) {
    std::vector<RecipeFileEntry> entries;
    const std::string extension = fmt::format(".{}", kRecipeExtension);
    walk_user_folder(
        recipes_folder,
        [](const fs::path& path) { return !lossy(path.filename()).starts_with('.'); },
        [&](const fs::path& path) {
            if (path.extension().native() == extension)
                entries.push_back(listed_entry(path, recipes_folder));
        });
    sort_recipe_entries(entries);
    return entries;
}

// ---- answers ----

std::string parsed_recipe_json(const ParsedRecipe& parsed) {
    std::string out = "{\"doc\":";
    json::append_json(out, parsed.doc);
    out += ",\"lines\":{";
    bool first = true;
    for (const auto& [path, line] : parsed.lines) {
        if (!first) out += ',';
        first = false;
        json::append_json_string(out, path);
        out += ':';
        json::append_json(out, static_cast<std::uint64_t>(line));
    }
    out += "}}";
    return out;
}

void append_recipe_file_entry(std::string& out, const RecipeFileEntry& entry) {
    out += "{\"path\":";
    json::append_json_string(out, entry.path);
    out += ",\"category\":";
    json::append_json_string(out, entry.category);
    out += ",\"file\":";
    json::append_json_string(out, entry.file);
    out += ",\"parsed\":";
    out += entry.parsed ? parsed_recipe_json(*entry.parsed) : std::string("null");
    out += ",\"error\":";
    if (entry.error) {
        json::append_json_string(out, *entry.error);
    } else {
        out += "null";
    }
    out += '}';
}

std::string recipe_list_json(std::span<const RecipeFileEntry> entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ',';
        append_recipe_file_entry(out, entries[i]);
    }
    out += ']';
    return out;
}

}  // namespace tervix::app
