/*
 * Exports a list of catalog photographs into one folder, one after another on the calling thread.
 * The call's parameters are checked and settled once into a RunSettings, and a refusal at that
 * stage ends the call before any photograph is touched. Each photograph then goes through
 * export_one, which copies what it needs under short locks, names the file, opens the original,
 * has the request prepared and hands it to the export job. The set of used names is the only state
 * carried from one photograph to the next. Session and catalog locks are taken in turn here, never
 * one inside the other.
 */
#include "app/batch/export.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/api/views.h"
#include "app/batch/dispatch.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/export/export_inputs.h"
#include "app/lib/export/export_job.h"
#include "app/lib/export/export_scopes.h"
#include "app/lib/export/export_stream.h"
#include "app/lib/frame/args.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "engine/memory.h"

namespace tervix::app::batch {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameChars = 120;

// Two words may share an extension, as "png" and "png16" do, so the word goes on to the export job
// while the extension names the file and selects the capabilities the request is prepared for.
struct FormatRow {
    std::string_view word;
    std::string_view extension;
};
constexpr FormatRow kFormats[] = {{"jpeg", "jpg"},  {"webp", "webp"}, {"png", "png"},
                                  {"png16", "png"}, {"tiff", "tif"},  {"tiff32", "tif"},
                                  {"dng", "dng"},   {"exr", "exr"}};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string stem_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, dot));
}

// Expects a name without its extension. Port names count only with a digit from 1 to 9: "COM1"
// matches, "com0" and "com10" do not.
bool reserved_device_name(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
           lower[3] >= '1' && lower[3] <= '9';
}

// Keeps at most `max` characters (UTF-8 sequences kept whole).
std::string first_chars(std::string text, std::size_t max) {
    // Counts lead bytes and cuts just before the first one past the limit. With max 2, "aéb" is
    // four bytes; the cut falls at "b" and keeps three, so "é" is not split.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

std::uint32_t resolved_dpi(const json::JsonValue& params) {
    const json::JsonValue* member = params.find("dpi");
    const json::JsonNumber* number = member ? member->if_number() : nullptr;
    if (!number) return kDefaultExportDpi;
    const double value = number->as_f64();
    if (!std::isfinite(value)) return kDefaultExportDpi;
    // Clamped while still a double, because converting an out-of-range double to an integer is
    // undefined. 0.4 rounds to 0 and becomes 1; 70000 becomes 65535.
    return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, 65535.0));
}

std::string_view flag_word(catalog::ImageFlag flag) {
    switch (flag) {
        case catalog::ImageFlag::Pick:
            return "pick";
        case catalog::ImageFlag::Reject:
            return "reject";
        default:
            return "none";
    }
}

// The settings shared by all photographs of one run, fixed before the first is exported. The
// extension is a view into kFormats, which lives as long as the program.
struct RunSettings {
    std::string dest;
    char separator = '/';
    std::string format;
    std::string_view extension;
    std::string tmpl;
    ExportJobSettings job;
};

// One photograph: the written path or the failure's text.
std::expected<std::string, std::string> export_one(BatchState& state, const RunSettings& run,
                                                   const std::string& id, std::size_t position,
                                                   std::size_t count, std::set<std::string>& used) {
    // The row is copied out so that the catalog lock ends with this block. The session lock comes
    // next, and it must not be taken while the catalog lock is held.
    catalog::CatalogImage row;
    {
        auto catalog = lock_run_catalog(state.catalog);
        if (!catalog) return std::unexpected(catalog.error());
        auto found = (*catalog)->image_by_id(id);
        if (!found)
            return std::unexpected(fmt::format("not in this catalog: {}", found.error().message()));
        row = std::move(*found);
    }
    json::JsonValue document;
    {
        auto session = lock_open_image(state);
        if (!session) return std::unexpected(session.error());
        if (**session && (**session)->id == id) {
            // A copy, so the render works on the edits as they stood here and the session lock is
            // not held while it runs.
            document = (**session)->document;  // with its unsaved edits
        } else {
            auto loaded = load_batch_graph(state.graphs_folder, id, row.file_name);
            if (!loaded) return std::unexpected(loaded.error());
            document = std::move(*loaded);
        }
    }
    auto graph = document_render_graph(document);
    if (!graph) return std::unexpected(std::string(kPredatesRenderText));
    struct stat st {};
    if (::stat(row.path.c_str(), &st) != 0) {
        return std::unexpected(fmt::format("the original is missing or moved: {}", row.path));
    }
    // The rating is capped at 5, so {stars} never expands to a larger number.
    NameFields fields{row.file_name, position, count, std::min<unsigned>(row.rating, 5),
                      std::string(flag_word(row.flag))};
    // The name is reserved here, before the original is opened. A photograph that fails later
    // still keeps its name, and a namesake after it gets "-2"; one whose original is missing has
    // already returned and reserves nothing.
    const std::string name = unique_file_name(expand_name_template(run.tmpl, fields), used);
    const std::string output =
        fmt::format("{}{}{}.{}", run.dest, run.separator, name, run.extension);
    // Opened as the program's export opens it: rows on demand where the file has them, so that
    // the export can stream its bands.
    ExportRequest request;
    // Reads the develop options from the graph, so it has to come before the graph is moved into
    // the request below.
    if (auto opened = open_windowless_source(state.app_data_folder, id, fs::path(row.path),
                                             source_develop_options(*graph), request);
        !opened)
        return std::unexpected(std::move(opened.error()));
    std::vector<std::string> keywords;
    // Keywords are looked up only when metadata is kept. A failed look-up leaves the list empty
    // and the export goes on, whereas a poisoned catalog lock fails the photograph. The block also
    // releases the lock before prepare_batch_request, which takes it again itself.
    if (run.job.keep_metadata) {
        auto catalog = lock_run_catalog(state.catalog);
        if (!catalog) return std::unexpected(catalog.error());
        auto found = (*catalog)->keywords_of(id);
        if (found) keywords = std::move(*found);
        std::sort(keywords.begin(), keywords.end());
    }
    request.graph = std::make_shared<const UiGraphWire>(std::move(*graph));
    request.keywords = std::move(keywords);
    const ExtensionCaps caps = extension_capabilities(run.extension);
    if (auto prepared = prepare_batch_request(state, id, caps, request); !prepared)
        return std::unexpected(std::move(prepared.error()));
    // A photograph decoded whole (its file has no row source, or a step needed it all) counts
    // against the thread's memory budget while it renders.
    if (request.source) engine::current_memory_budget()->retain_image(request.source);
    export_render_note().mode.clear();
    auto written = run_export_job(std::move(request), output, run.job, {}, {});
    if (!written) return std::unexpected(written.error());
    return written->path.string();
}

}  // namespace

std::optional<std::string_view> batch_export_extension(std::string_view format) {
    for (const FormatRow& row : kFormats) {
        if (row.word == format) return row.extension;
    }
    return std::nullopt;
}

// Copies the template from left to right, replacing known tokens. For "IMG.7.raw", third of 12,
// "{name}_{n}" gives "IMG.7_03". Replacement text is not scanned again, so braces inside a
// photograph's name stay as they are.
std::string expand_name_template(std::string_view tmpl, const NameFields& fields) {
    std::string out;
    std::size_t i = 0;
    const std::size_t digits = std::to_string(fields.count).size();
    while (i < tmpl.size()) {
        if (tmpl[i] == '{') {
            std::size_t end = i + 1;
            while (end < tmpl.size() && token_char(tmpl[end])) ++end;
            // Needs a closing brace and at least one token character. Otherwise only the "{" is
            // copied and scanning resumes right after it, so "{{n}" gives "{" followed by the
            // number.
            if (end < tmpl.size() && tmpl[end] == '}' && end > i + 1) {
                const std::string_view token = tmpl.substr(i + 1, end - i - 1);
                bool known = true;
                if (token == "name") {
                    out += stem_of(fields.name);
                } else if (token == "n") {
                    out += fmt::format("{:0{}}", fields.position, digits);
                } else if (token == "stars") {
                    out += std::to_string(fields.stars);
                } else if (token == "flag") {
                    out += fields.flag;
                } else {
                    known = false;
                }
                if (known) {
                    i = end + 1;
                    continue;
                }
            }
        }
        out += tmpl[i++];
    }
    return out;
}

// The order of steps matters: trailing dots go before the device-name check, so "con." is caught
// as "con", and the number is added after shortening, so the cut cannot remove it.
std::string unique_file_name(std::string name, std::set<std::string>& used_lower) {
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (reserved_device_name(name)) name.insert(name.begin(), '_');
    name = first_chars(std::move(name), kMaxNameChars);
    if (name.empty()) name = "untitled";
    std::string chosen = name;
    // Counts up from the unnumbered name until one is free: with "a" and "a-2" taken, "A" becomes
    // "A-3". The set holds lower-case names, since some file systems treat "A" and "a" as one
    // file.
    for (std::size_t n = 2; used_lower.contains(ascii_lower(chosen)); ++n) {
        chosen = fmt::format("{}-{}", name, n);
    }
    used_lower.insert(ascii_lower(chosen));
    return chosen;
}

std::vector<std::string> collect_string_values(std::span<const json::JsonValue> values) {
    std::vector<std::string> texts;
    for (const json::JsonValue& value : values) {
        if (const std::string* text = value.if_string()) texts.push_back(*text);
    }
    return texts;
}

ApiResult batch_export_run(BatchState& state, const json::JsonValue& params) {
    const std::string* dir = text_member(params, "dir");
    if (!dir || dir->empty()) return std::unexpected(std::string("export.run needs { dir }"));
    const std::string* tmpl = text_member(params, "template");
    // A C path call would stop at the zero byte and use a shorter path than the one given. The
    // template is checked too, as its text becomes part of the path.
    for (const std::string* path : {dir, tmpl}) {
        if (path && path->find('\0') != std::string::npos)
            return std::unexpected(fmt::format("export.run: {}", kNulInPathText));
    }
    std::string format = "jpeg";
    if (const std::string* given = text_member(params, "format")) {
        if (!batch_export_extension(*given)) {
            return std::unexpected(fmt::format(
                "export.run: format must be one of jpeg, webp, png, png16, tiff, tiff32, dng, exr "
                "(got \"{}\")",
                *given));
        }
        format = *given;
    }
    RunSettings run;
    run.extension = *batch_export_extension(format);
    run.tmpl = tmpl ? *tmpl : "{name}";
    run.job.format = format;
    // Limited before it is narrowed to eight bits: 300 becomes 100, where a bare cast would give
    // 44. Zero becomes 1.
    run.job.quality = static_cast<std::uint8_t>(
        std::clamp<std::uint64_t>(unsigned_member(params, "quality").value_or(92), 1, 100));
    if (auto edge = unsigned_member(params, "maxEdge")) {
        // Values above 32 bits are held at the maximum; a plain cast would turn 4294967296 into 0.
        run.job.max_edge = static_cast<std::uint32_t>(std::min<std::uint64_t>(*edge, UINT32_MAX));
    }
    const bool* keep = bool_member(params, "keepMetadata");
    run.job.keep_metadata = keep ? *keep : true;
    const bool* matte = bool_member(params, "matte");
    run.job.matte = matte ? *matte : false;
    run.job.dpi = resolved_dpi(params);
    run.job.allow_overwrite = false;

    std::vector<std::string> ids;
    // An empty array counts as given and exports nothing. If "ids" is missing or not an array, the
    // open photograph is used.
    if (const json::JsonValue* given = params.find("ids"); given && given->if_array()) {
        ids = collect_string_values(*given->if_array());
    } else {
        // The lock must end with this block, because export_one takes it again for each
        // photograph.
        auto session = lock_open_image(state);
        if (!session) return std::unexpected(session.error());
        if (!**session) {
            return std::unexpected(
                std::string("no image open; pass ids or call tervix.open_image(id) first"));
        }
        ids.push_back((**session)->id);
    }
    // The folder's own style is followed: "D:\out" is joined with a backslash, while a path
    // holding any "/" is joined with "/".
    const bool backslash =
        dir->find('\\') != std::string::npos && dir->find('/') == std::string::npos;
    run.separator = backslash ? '\\' : '/';
    run.dest = *dir;
    // The separator is put back when the path is joined, so "/out//" becomes "/out", and "/"
    // becomes empty but still gives "/name.jpg".
    while (!run.dest.empty() && (run.dest.back() == '/' || run.dest.back() == '\\')) {
        run.dest.pop_back();
    }

    // A kill while a file is written leaves its temporary beside it: the program's next start
    // looks for such leftovers in the folders exports wrote to.
    if (state.app_data_folder && !ids.empty()) {
        remember_export_folder(*state.app_data_folder, std::filesystem::path(run.dest));
    }
    json::JsonValue::Array written;
    json::JsonValue::Array failed;
    std::set<std::string> used;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The position is the place in the list, so a failed photograph leaves a gap in the {n}
        // numbers. An id listed twice is exported twice, under different names.
        auto one = export_one(state, run, ids[i], i + 1, ids.size(), used);
        if (one) {
            written.push_back(json_text(std::move(*one)));
        } else {
            failed.push_back(json_object(
                {{"name", json_text(ids[i])}, {"error", json_text(std::move(one.error()))}}));
        }
    }
    return json_object({{"written", json::JsonValue{std::move(written)}},
                        {"failed", json::JsonValue{std::move(failed)}}});
}

}  // namespace tervix::app::batch
