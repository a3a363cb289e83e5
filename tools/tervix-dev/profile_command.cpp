// tervix-dev profile write CURVE.json: a tone curve's JSON text (as the UI sends it), checked,
// rounded to four decimals and printed as the text of a tone-profile file.
// tervix-dev profile read FILE: a tone-profile file read as the profile menu reads it, printed as
// the curve's compact JSON, or its refusal with exit 1.
// tervix-dev profile import FILE: the curve of any file the import reads (.tervixprofile, .yaml,
// .cube, .txt, .csv, .dng, .dcp), rounded, printed as compact JSON, or its refusal with exit 1.
//
// tervix-dev tone-profile save DIR NAME CURVE.json | list DIR | import DIR FILE: the profile
// store as the tone_profile_save, _list and _import commands run it on the profiles folder DIR,
// printing their answers (the saved path, the entries, the import record) as the UI gets them.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/records/results_services.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/presets/tone_profile_files.h"
#include "app/lib/presets/tone_profiles.h"
#include "engine/tone_curve.h"

namespace tervix::dev {

namespace {

int profile_usage() {
    std::fputs(
        "usage: tervix-dev profile write CURVE.json | profile read FILE | profile import FILE\n",
        stderr);
    return 2;
}

int profile_fail(std::string_view path, const std::string& message) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(path.size()), path.data(), message.c_str());
    return 1;
}

int write_profile(std::string_view path) {
    auto text = app::read_text_file_bounded(std::string(path), app::kToneProfileLimits.max_bytes,
                                            "tone curve");
    if (!text) return profile_fail(path, text.error());
    auto curve = engine::parse_tone_curve(*text);
    if (!curve) return profile_fail(path, curve.error());
    const std::string out = app::format_tone_profile(app::round_curve_values(std::move(*curve)));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int read_profile(std::string_view path) {
    auto text = app::read_text_file_bounded(std::string(path), app::kToneProfileLimits.max_bytes,
                                            app::kToneProfileLimits.kind);
    if (!text) return profile_fail(path, text.error());
    auto curve = app::parse_tone_profile(*text);
    if (!curve) return profile_fail(path, curve.error());
    std::puts(engine::tone_curve_to_json(*curve).c_str());
    return 0;
}

int import_curve(std::string_view path) {
    auto curve = app::read_profile_tone_curve(std::string(path));
    if (!curve) return profile_fail(path, curve.error());
    std::puts(engine::tone_curve_to_json(*curve).c_str());
    return 0;
}

int store_usage() {
    std::fputs(
        "usage: tervix-dev tone-profile save DIR NAME CURVE.json | list DIR | import DIR FILE\n",
        stderr);
    return 2;
}

int save_profile(std::string_view folder, std::string_view name, std::string_view curve_file) {
    auto text = app::read_text_file_bounded(std::string(curve_file), app::kMaxCurveFileBytes,
                                            "tone curve");
    if (!text) return profile_fail(curve_file, text.error());
    auto saved = app::save_tone_profile(std::string(folder), *text, name);
    if (!saved) return profile_fail(name, saved.error());
    std::puts(saved->c_str());
    return 0;
}

int import_profile(std::string_view folder, std::string_view picked) {
    auto imported = app::import_tone_profile(std::string(folder), std::string(picked));
    if (!imported) return profile_fail(picked, imported.error());
    std::puts(app::write_result(*imported).c_str());
    return 0;
}

}  // namespace

int run_tone_profile(std::span<char*> args) {
    const std::string_view verb = args.empty() ? "" : args[0];
    if (verb == "save" && args.size() == 4) return save_profile(args[1], args[2], args[3]);
    if (verb == "list" && args.size() == 2) {
        std::puts(app::write_command_result(app::list_tone_profiles(std::string(args[1]))).c_str());
        return 0;
    }
    if (verb == "import" && args.size() == 3) return import_profile(args[1], args[2]);
    return store_usage();
}

int run_profile(std::span<char*> args) {
    const std::string_view verb = args.empty() ? "" : args[0];
    if (verb == "read" && args.size() == 2) return read_profile(args[1]);
    if (verb == "write" && args.size() == 2) return write_profile(args[1]);
    if (verb == "import" && args.size() == 2) return import_curve(args[1]);
    return profile_usage();
}

}  // namespace tervix::dev
