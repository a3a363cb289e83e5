// tervix-dev vision ...: the vision models from a shell.
//
//   vision runtime               loads ONNX Runtime as the program does and prints its version
//                                ("ONNX Runtime 1.29.0"), or the load failure with exit status 1
//   vision status [--store DIR]  the eleven models' status records as smart_model_status answers
//                                them, for the store under DIR (default: the application-data
//                                folder's "vision")
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/records/results_services.h"
#include "app/lib/services/app_paths.h"
#include "app/lib/vision/model_status.h"
#include "vision/session.h"

namespace tervix::dev {

namespace {

int usage() {
    std::fputs("usage: tervix-dev vision runtime | status [--store DIR]\n", stderr);
    return 2;
}

int run_runtime() {
    auto runtime = vision::load_onnx_runtime();
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().text().c_str());
        return 1;
    }
    std::printf("ONNX Runtime %s\n", runtime->version.c_str());
    return 0;
}

int run_status(std::span<char*> args) {
    std::filesystem::path base;
    if (args.size() == 2 && std::string_view(args[0]) == "--store") {
        base = args[1];
    } else if (args.empty()) {
        auto data = app::default_app_data_dir();
        if (!data) {
            std::fprintf(stderr, "%s\n", std::string(app::kAppDataUnknownText).c_str());
            return 1;
        }
        base = *data / "vision";
    } else {
        return usage();
    }
    std::puts(app::write_result(app::smart_model_status_set(base)).c_str());
    return 0;
}

}  // namespace

int run_vision(std::span<char*> args) {
    if (args.empty()) return usage();
    const std::string_view what = args[0];
    if (what == "runtime" && args.size() == 1) return run_runtime();
    if (what == "status") return run_status(args.subspan(1));
    return usage();
}

}  // namespace tervix::dev
