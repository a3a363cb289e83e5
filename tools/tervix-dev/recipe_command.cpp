// tervix-dev recipe read FILE [--lines]: a recipe file through the recipe reader, printed as its
// document in compact JSON (with --lines, {"doc": ..., "lines": {...}}), or the reader's refusal
// ("line N: ...") with exit 1.
// tervix-dev recipe write FILE.json: a recipe document as the text of a recipe file, after the
// read-back check that every saved recipe passes, or the refusal with exit 1. Together they let a
// user check a hand-edited recipe from the shell.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/text_files.h"
#include "app/lib/recipes/recipe_folder.h"
#include "app/lib/recipes/recipe_read.h"
#include "app/lib/recipes/recipe_write.h"
#include "base/json.h"
#include "base/json_write.h"

namespace tervix::dev {

namespace {

// The largest recipe document `recipe write` reads (its file is at most 1 MiB).
constexpr std::uint64_t kRecipeJsonMaxBytes = 16ull << 20;

int recipe_usage() {
    std::fputs("usage: tervix-dev recipe read FILE [--lines] | recipe write FILE.json\n", stderr);
    return 2;
}

int failed(std::string_view path, const std::string& message) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(path.size()), path.data(), message.c_str());
    return 1;
}

int read_recipe_file(std::string_view path, bool with_lines) {
    auto text = app::read_recipe_text(std::string(path));
    if (!text) return failed(path, text.error());
    auto parsed = app::read_recipe(*text);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().text().c_str());
        return 1;
    }
    const std::string out =
        with_lines ? app::parsed_recipe_json(*parsed) : json::to_json_text(parsed->doc);
    std::puts(out.c_str());
    return 0;
}

int write_recipe_file(std::string_view path) {
    auto text = app::read_text_file_bounded(std::string(path), kRecipeJsonMaxBytes, "JSON");
    if (!text) return failed(path, text.error());
    auto doc = json::parse_json_value(*text);
    if (!doc) return failed(path, doc.error().text());
    auto recipe = app::checked_recipe_text(*doc, app::RecipeWriteKind::Save);
    if (!recipe) {
        std::fprintf(stderr, "%s\n", recipe.error().c_str());
        return 1;
    }
    std::fwrite(recipe->data(), 1, recipe->size(), stdout);
    return 0;
}

}  // namespace

int run_recipe(std::span<char*> args) {
    const std::string_view verb = args.empty() ? "" : args[0];
    if (verb == "read" && args.size() == 2) return read_recipe_file(args[1], false);
    if (verb == "read" && args.size() == 3 && std::string_view(args[2]) == "--lines")
        return read_recipe_file(args[1], true);
    if (verb == "write" && args.size() == 2) return write_recipe_file(args[1]);
    return recipe_usage();
}

}  // namespace tervix::dev
