// tervix-dev profile write CURVE.json: a tone curve's JSON text (as the UI sends it), checked,
// rounded to four decimals and printed as the text of a tone-profile file.
// tervix-dev profile read FILE: a tone-profile file read as the profile menu reads it, printed as
// the curve's compact JSON, or its refusal with exit 1.
// tervix-dev profile import FILE: the curve of any file the import reads (.tervixprofile, .yaml,
// .cube, .txt, .csv, .dng, .dcp), rounded, printed as compact JSON, or its refusal with exit 1.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/presets/tone_curve_import.h"
#include "app/lib/services/tone_profile_files.h"
#include "engine/tone_curve.h"

namespace tervix::dev {

namespace {

int usage() {
    std::fputs(
        "usage: tervix-dev profile write CURVE.json | profile read FILE | profile import FILE\n",
        stderr);
    return 2;
}

int fail(std::string_view path, const std::string& message) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(path.size()), path.data(), message.c_str());
    return 1;
}

int write_profile(std::string_view path) {
    auto text = app::read_text_file_bounded(std::string(path), app::kToneProfileLimits.max_bytes,
                                            "tone curve");
    if (!text) return fail(path, text.error());
    auto curve = engine::parse_tone_curve(*text);
    if (!curve) return fail(path, curve.error());
    const std::string out = app::format_tone_profile(app::round_curve_values(std::move(*curve)));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int read_profile(std::string_view path) {
    auto text = app::read_text_file_bounded(std::string(path), app::kToneProfileLimits.max_bytes,
                                            app::kToneProfileLimits.kind);
    if (!text) return fail(path, text.error());
    auto curve = app::parse_tone_profile(*text);
    if (!curve) return fail(path, curve.error());
    std::puts(engine::tone_curve_to_json(*curve).c_str());
    return 0;
}

int import_curve(std::string_view path) {
    auto curve = app::read_tone_curve_file(std::string(path));
    if (!curve) return fail(path, curve.error());
    std::puts(engine::tone_curve_to_json(*curve).c_str());
    return 0;
}

}  // namespace

int run_profile(std::span<char*> args) {
    const std::string_view verb = args.empty() ? "" : args[0];
    if (verb == "read" && args.size() == 2) return read_profile(args[1]);
    if (verb == "write" && args.size() == 2) return write_profile(args[1]);
    if (verb == "import" && args.size() == 2) return import_curve(args[1]);
    return usage();
}

}  // namespace tervix::dev
