// tervix-dev lens: the lens database as lens correction sees it.
//
//   tervix-dev lens find "NAME" [--focal F] [--aperture A]
//
// Loads the database as the program does ("lensfun-db/db" beside this executable, else the folder
// named when it was built; a database without lenses is said on standard error) and prints, as
// JSON, the folder read, the record count, the record that NAME finds (maker, model, mount, crop
// factor and entry counts) and its distortion, TCA and vignetting at the focal length and aperture
// given. Exit status 0 when a lens was found, 1 when none was, 2 on a bad command line.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "app/lib/preview/lens_profile.h"
#include "base/text.h"
#include "io/lensdb.h"
#include "json.h"

namespace tervix::dev {
namespace {

using Json = nlohmann::ordered_json;

int lens_usage() {
    std::fputs(
        "usage: tervix-dev lens find \"NAME\" [--focal F] [--aperture A]\n"
        "       tervix-dev lens profile FILE\n",
        stderr);
    return 2;
}

// A float as the shortest decimal that reads back as the same float (0.019, not 0.01899...).
Json float_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    double wide = value;
    std::from_chars(text, end, wide);
    return wide;
}

Json optional_json(std::optional<float> value) {
    return value ? float_json(*value) : Json(nullptr);
}

Json lens_json(const io::LensRecord& lens) {
    return {{"maker", lens.maker},
            {"model", lens.model},
            {"mount", lens.mount},
            {"crop_factor", float_json(lens.crop_factor)},
            {"distortion_entries", lens.distortion.size()},
            {"tca_entries", lens.tca.size()},
            {"vignetting_entries", lens.vignetting.size()}};
}

Json distortion_json(const std::optional<io::LensDistortion>& d) {
    if (!d) return nullptr;
    return {{"model", d->model},
            {"focal", float_json(d->focal)},
            {"a", float_json(d->a)},
            {"b", float_json(d->b)},
            {"c", float_json(d->c)}};
}

Json tca_json(const std::optional<io::LensTca>& t) {
    if (!t) return nullptr;
    return {{"focal", float_json(t->focal)}, {"vr", float_json(t->vr)}, {"cr", float_json(t->cr)},
            {"br", float_json(t->br)},       {"vb", float_json(t->vb)}, {"cb", float_json(t->cb)},
            {"bb", float_json(t->bb)}};
}

Json vignetting_json(const std::optional<io::LensVignettingCoefficients>& k) {
    if (!k) return nullptr;
    return {{"k1", float_json((*k)[0])}, {"k2", float_json((*k)[1])}, {"k3", float_json((*k)[2])}};
}

int run_find(std::string_view name, std::optional<float> focal, std::optional<float> aperture) {
    const io::LensDatabase& db = app::process_lens_database();
    Json out = {{"database", app::process_lens_database_folder().string()},
                {"records", db.records.size()},
                {"name", name},
                {"focal", optional_json(focal)},
                {"aperture", optional_json(aperture)}};
    const io::LensRecord* lens = db.find_lens(name);
    out["lens"] = lens ? lens_json(*lens) : Json(nullptr);
    if (lens) {
        out["distortion"] = distortion_json(io::lens_interpolate_by_focal(*lens, focal));
        out["tca"] = tca_json(io::lens_tca_by_focal(*lens, focal));
        out["vignetting"] = vignetting_json(io::lens_vignetting_at(*lens, focal, aperture));
    }
    std::puts(out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return lens ? 0 : 1;
}

}  // namespace

int run_lens(std::span<char*> args) {
    if (args.size() == 2 && std::string_view(args[0]) == "profile") {
        // The lens panel's record of a photograph, as lens_profile_for answers it.
        const auto record =
            app::lens_profile_of_file(app::process_lens_database(), std::filesystem::path(args[1]));
        std::puts(app::lens_profile_json(record).c_str());
        return record ? 0 : 1;
    }
    if (args.size() < 2 || std::string_view(args[0]) != "find") return lens_usage();
    std::optional<float> focal, aperture;
    for (std::size_t i = 2; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        if (i + 1 >= args.size()) return lens_usage();
        const auto value = base::parse_float(args[i + 1]);
        if (!value) return lens_usage();
        if (option == "--focal")
            focal = value;
        else if (option == "--aperture")
            aperture = value;
        else
            return lens_usage();
    }
    return run_find(args[1], focal, aperture);
}

}  // namespace tervix::dev
