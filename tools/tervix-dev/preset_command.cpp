// tervix-dev preset ... and docs ...: the preset files and the user guide's pages on real folders.
//
//   preset list [--dir DIR]            the built-in presets, then DIR's preset files (one array)
//   preset read ID|FILE [--dir DIR]    a preset's graph as accepted JSON (ID: a built-in index;
//                                      FILE: a file inside DIR, by default the file's own folder)
//   preset save DIR CATEGORY NAME FILE saves FILE's graph (JSON or the preset text) under DIR
//   preset export ID|FILE TARGET [--dir DIR]
//   preset import DIR FILE...          copies preset files into DIR's "Imported"
//   preset trash DIR FILE              moves one preset file into DIR's ".trash"
//   docs list DIR                      the guide's pages with their titles
//   docs check PATH...                 whether each page path may be opened
//   docs read DIR FILE                 one page's Markdown, as read_doc answers it
//   docs asset DIR FILE                one picture's bytes in base64, as read_doc_asset answers it
//
// Each prints one JSON line: the result, or {"error": text} with exit status 1; 2 on a bad
// command line.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/presets/preset_files.h"
#include "app/lib/services/docs.h"
#include "app/lib/services/docs_pages.h"
#include "base/json_write.h"

namespace tervix::dev {

namespace {

int print_line(const std::string& line, int status = 0) {
    std::puts(line.c_str());
    return status;
}

int print_error(std::string_view text) {
    return print_line("{\"error\":" + json::json_string_literal(text) + "}", 1);
}

int preset_usage() {
    std::fputs(
        "usage: tervix-dev preset list [--dir DIR] | read ID|FILE [--dir DIR] | save DIR CATEGORY "
        "NAME FILE | export ID|FILE TARGET [--dir DIR] | import DIR FILE... | trash DIR FILE\n",
        stderr);
    return 2;
}

// Removes "--dir DIR" from the arguments; none when it is not there, an empty path when DIR is
// missing.
std::optional<std::filesystem::path> take_dir_option(std::vector<std::string_view>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--dir") continue;
        if (i + 1 == args.size()) return std::filesystem::path();
        std::filesystem::path dir(std::string(args[i + 1]));
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        return dir;
    }
    return std::nullopt;
}

// A built-in index ("+" and digits) or a file.
bool is_builtin_address(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The presets folder a user file is read in: the one given, else the file's own folder.
std::filesystem::path folder_for(const std::optional<std::filesystem::path>& dir,
                                 std::string_view file) {
    if (dir) return *dir;
    const std::filesystem::path parent = std::filesystem::path(std::string(file)).parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

int preset_list(const std::optional<std::filesystem::path>& dir) {
    auto entries = app::list_builtin_presets();
    if (!entries) return print_error(entries.error());
    if (dir) {
        for (app::PresetEntry& entry : app::list_preset_files(*dir)) {
            entries->push_back(std::move(entry));
        }
    }
    return print_line(app::write_command_result(std::move(*entries)));
}

}  // namespace

int run_preset(std::span<char*> raw) {
    std::vector<std::string_view> args(raw.begin(), raw.end());
    const std::optional<std::filesystem::path> dir = take_dir_option(args);
    if (dir && dir->empty()) return preset_usage();
    if (args.empty()) return preset_usage();
    const std::string_view verb = args[0];
    if (verb == "list" && args.size() == 1) return preset_list(dir);
    if (verb == "read" && args.size() == 2) {
        const bool builtin = is_builtin_address(args[1]);
        auto text = app::read_preset_text(folder_for(dir, args[1]), builtin, args[1]);
        return text ? print_line(*text) : print_error(text.error());
    }
    if (verb == "export" && args.size() == 3) {
        const bool builtin = is_builtin_address(args[1]);
        auto done = app::export_preset_file(folder_for(dir, args[1]), builtin, args[1],
                                            std::filesystem::path(std::string(args[2])));
        return done ? print_line("null") : print_error(done.error());
    }
    if (verb == "save" && args.size() == 5) {
        auto graph = app::read_text_file_bounded(std::string(args[4]), app::kPresetLimits.max_bytes,
                                                 app::kPresetLimits.kind);
        if (!graph) return print_error(graph.error());
        auto saved = app::save_preset_file(std::filesystem::path(std::string(args[1])), args[2],
                                           args[3], *graph);
        return saved ? print_line(json::json_string_literal(*saved)) : print_error(saved.error());
    }
    if (verb == "import" && args.size() >= 2) {
        std::vector<std::filesystem::path> files;
        for (std::size_t i = 2; i < args.size(); ++i) files.emplace_back(std::string(args[i]));
        return print_line(app::write_result(
            app::import_preset_files(std::filesystem::path(std::string(args[1])), files)));
    }
    if (verb == "trash" && args.size() == 3) {
        auto done = app::trash_preset_file(std::filesystem::path(std::string(args[1])),
                                           std::filesystem::path(std::string(args[2])));
        return done ? print_line("null") : print_error(done.error());
    }
    return preset_usage();
}

int run_docs(std::span<char*> raw) {
    const std::vector<std::string_view> args(raw.begin(), raw.end());
    if (args.size() == 2 && args[0] == "list") {
        std::vector<app::DocEntry> pages;
        app::list_doc_pages(std::filesystem::path(std::string(args[1])), "", pages);
        return print_line(app::write_command_result(std::move(pages)));
    }
    if (args.size() >= 2 && args[0] == "check") {
        std::string out = "[";
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (i > 1) out += ',';
            out += app::is_safe_doc_path(args[i]) ? "true" : "false";
        }
        return print_line(out + "]");
    }
    if (args.size() == 3 && (args[0] == "read" || args[0] == "asset")) {
        const std::filesystem::path folder{std::string(args[1])};
        auto text = args[0] == "read" ? app::read_doc_text(folder, args[2])
                                      : app::read_doc_asset_base64(folder, args[2]);
        return text ? print_line(json::json_string_literal(*text)) : print_error(text.error());
    }
    std::fputs("usage: tervix-dev docs list DIR | check PATH... | read DIR FILE | asset DIR FILE\n",
               stderr);
    return 2;
}

}  // namespace tervix::dev
