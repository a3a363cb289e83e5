// tervix-dev updates ...: the models list, model updates and the release list from a shell.
//
//   updates models FILE --store DIR     the update rows for the models installed under DIR
//   updates entry FILE ID               the download plan of one entry, or why it is refused
//   updates install FILE ID --store DIR installs that entry under DIR
//   updates release FILE [VERSION]      the update answer for a release list (this build's
//                                       version unless VERSION is given)
//   updates fetch models|release        fetches the list (TERVIX_MODELS_LIST_URL,
//                                       TERVIX_RELEASE_LIST_URL) and prints it
//
// Errors print {"error": text} with exit status 1; 2 on a bad command line.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/services/app_update.h"
#include "app/lib/services/models_manifest.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "base/version.h"

namespace tervix::dev {

namespace {

int updates_fail(std::string_view text) {
    std::printf("{\"error\":%s}\n", json::json_string_literal(text).c_str());
    return 1;
}

int updates_usage() {
    std::fputs(
        "usage: tervix-dev updates models FILE --store DIR | entry FILE ID | install FILE ID "
        "--store DIR | release FILE [VERSION] | fetch models|release\n",
        stderr);
    return 2;
}

std::expected<std::string, std::string> read_list(const std::string& file) {
    auto text = base::read_regular_file_limited(file, 10u << 20);
    if (!text) return std::unexpected(text.error().text());
    return std::move(*text);
}

std::string plan_json(const vision::ModelDownloadPlan& plan) {
    std::string out = "{\"id\":" + json::json_string_literal(plan.id);
    out += ",\"version\":" + json::json_string_literal(plan.version);
    out += ",\"urls\":" + json::write_json_text(plan.urls);
    out += ",\"files\":" + std::to_string(plan.files.size());
    out += ",\"extra\":" + std::to_string(plan.extra.size());
    out += ",\"bytes\":" + std::to_string(plan.archive_bytes);
    out += plan.kind == vision::ModelKind::Zip ? ",\"kind\":\"zip\"}" : ",\"kind\":\"file\"}";
    return out;
}

}  // namespace

int run_updates(std::span<char*> args) {
    std::vector<std::string> a(args.begin(), args.end());
    if (a.size() < 2) return updates_usage();
    const std::string& verb = a[0];
    if (verb == "fetch") {
        if (a[1] == "models") {
            auto text = app::fetch_models_manifest();
            if (!text) return updates_fail(text.error());
            std::puts(text->c_str());
            return 0;
        }
        auto info = app::fetch_release_list();
        if (!info) return updates_fail(info.error());
        std::puts(write_result(*info).c_str());
        return 0;
    }
    auto text = read_list(a[1]);
    if (!text) return updates_fail(text.error());
    if (verb == "release") {
        const std::string build = a.size() > 2 ? a[2] : std::string(base::kProgramVersion);
        auto info = app::parse_release_list(*text, build, app::kReleasePlatformKey);
        if (!info) return updates_fail(info.error());
        std::puts(write_result(*info).c_str());
        return 0;
    }
    if (verb == "models" && a.size() == 4 && a[2] == "--store") {
        auto report = app::check_model_updates(*text, app::installed_models(a[3]));
        if (!report) return updates_fail(report.error());
        std::puts(app::write_result(*report).c_str());
        return 0;
    }
    if ((verb == "entry" && a.size() == 3) || (verb == "install" && a.size() == 5 && a[3] == "--store")) {
        auto plan = app::check_manifest_entry(*text, a[2]);
        if (!plan) return updates_fail(plan.error());
        if (verb == "entry") {
            std::puts(plan_json(*plan).c_str());
            return 0;
        }
        if (auto installed = app::install_model_update(a[4], *plan); !installed) {
            return updates_fail(installed.error().text());
        }
        std::puts("null");
        return 0;
    }
    return updates_usage();
}

}  // namespace tervix::dev
