// tervix-dev vision ...: the vision models from a shell.
//
//   vision runtime               loads ONNX Runtime as the program does and prints its version
//                                ("ONNX Runtime 1.29.0"), or the load failure with exit status 1
//   vision status [--store DIR]  the eleven models' status records as smart_model_status answers
//                                them, for the store under DIR (default: the application-data
//                                folder's "vision")
//   vision describe MODEL        opens a session and prints its inputs and outputs as JSON
//   vision run MODEL [NAME=D1xD2...]...
//                                runs the model once on zero floats (int64 inputs: ones; bool:
//                                false), free dimensions taken from the arguments, and prints the
//                                run's milliseconds and each output's dimensions
//   vision run FAMILY --store DIR ..., vision describe --store DIR ..., vision tokenize ...
//                                the runners on real files (vision_run_command.cpp)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/records/results_services.h"
#include "app/lib/vision/model_status.h"
#include "json.h"
#include "vision/session.h"
#include "vision/tensor.h"

namespace tervix::dev {

namespace {

// The text goes to stderr so that stdout carries results only. Status 2 marks a bad command line;
// commands that fail after that give 1.
int vision_usage() {
    std::fputs(
        "usage: tervix-dev vision runtime | status [--store DIR] | describe MODEL | run MODEL "
        "[NAME=D1xD2...]...\n",
        stderr);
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

// Shared by the inputs and the outputs of run_describe. ordered_json keeps the keys in the order
// written here, where the plain json type would sort them by name.
nlohmann::ordered_json describe_values(const std::vector<vision::ValueInfo>& values) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const vision::ValueInfo& v : values) {
        list.push_back({{"name", v.name},
                        {"type", vision::element_type_name(v.element_type)},
                        {"dims", v.dims},
                        {"dim_names", v.dim_names}});
    }
    return list;
}

int run_describe(const char* model) {
    auto session = vision::open_model_session(model);
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().text().c_str());
        return 1;
    }
    nlohmann::ordered_json out = {{"inputs", describe_values(session->inputs)},
                                  {"outputs", describe_values(session->outputs)}};
    std::puts(out.dump().c_str());
    return 0;
}

// "NAME=1x3x512x512"
bool parse_shape(std::string_view text, std::string& name, std::vector<std::int64_t>& dims) {
    const auto eq = text.find('=');
    // A missing '=' and an empty name are both refused: "1x3" and "=1x3" fail here, before
    // anything is written to name or dims.
    if (eq == std::string_view::npos || eq == 0) return false;
    name = std::string(text.substr(0, eq));
    std::string_view rest = text.substr(eq + 1);
    // Takes one number per pass, up to the next 'x'. "1x3x512x512" gives dims {1, 3, 512, 512}.
    // "NAME=" never enters the loop and is refused by the final emptiness check.
    while (!rest.empty()) {
        const auto x = rest.find('x');
        const std::string part(rest.substr(0, x));
        // Only plain digits pass, so a sign or a space is refused, and "1xx3" fails on its empty
        // middle part. The limit of nine digits keeps std::stoll from throwing on an out-of-range
        // number.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            part.size() > 9) {
            return false;
        }
        dims.push_back(std::stoll(part));
        rest = x == std::string_view::npos ? std::string_view() : rest.substr(x + 1);
    }
    return !dims.empty();
}

// args[0] is the model and the rest are shapes. The model is opened first, so a model that fails
// to open is reported even when a shape is malformed too.
int run_model(std::span<char*> args) {
    auto session = vision::open_model_session(args[0]);
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().text().c_str());
        return 1;
    }
    std::map<std::string, std::vector<std::int64_t>> shapes;
    for (char* arg : args.subspan(1)) {
        std::string name;
        std::vector<std::int64_t> dims;
        if (!parse_shape(arg, name, dims)) return vision_usage();
        // A name given twice keeps its last shape. Names are not compared with the model's inputs,
        // so a shape for an unknown input has no effect.
        shapes[name] = std::move(dims);
    }
    std::vector<vision::NamedInput> inputs;
    for (const vision::ValueInfo& info : session->inputs) {
        // The model's own dimensions are the starting point; a shape from the command line
        // replaces the whole list, not just the free dimensions.
        std::vector<std::int64_t> dims = info.dims;
        if (auto given = shapes.find(info.name); given != shapes.end()) dims = given->second;
        std::uint64_t count = 1;
        for (std::int64_t& d : dims) {
            // A negative dimension is a free one and becomes 1. The loop works by reference, so
            // dims itself changes and agrees with count when the tensor is built: {-1, 3, 512,
            // 512} becomes {1, 3, 512, 512} with count 786432.
            if (d < 0) d = 1;
            count *= static_cast<std::uint64_t>(d);
        }
        // The limit is in elements, not bytes: 268435456 elements, which is 1 GiB as floats.
        if (count > (1u << 28)) {
            std::fprintf(stderr, "input %s is too large\n", info.name.c_str());
            return 1;
        }
        // The vector's type has to follow the input's element type. Whatever is neither int64 nor
        // bool is given floats.
        vision::VisionResult<vision::ModelInput> input =
            info.element_type == static_cast<int>(vision::TensorElement::Int64)
                ? vision::model_input_i64(dims, std::vector<std::int64_t>(count, 1))
            : info.element_type == static_cast<int>(vision::TensorElement::Bool)
                ? vision::model_input_bool(dims, std::vector<bool>(count, false))
                : vision::model_input_f32(dims, std::vector<float>(count, 0.0f));
        if (!input) {
            std::fprintf(stderr, "%s\n", input.error().text().c_str());
            return 1;
        }
        inputs.push_back({info.name, std::move(*input)});
    }
    // Only the run itself is timed; opening the model and building the inputs are already done.
    // steady_clock is used because changes to the system time do not affect it.
    const auto start = std::chrono::steady_clock::now();
    auto outputs = vision::run_model_session(*session, std::move(inputs));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!outputs) {
        std::fprintf(stderr, "%s\n", outputs.error().text().c_str());
        return 1;
    }
    nlohmann::ordered_json out = {{"ms", ms}, {"outputs", nlohmann::ordered_json::object()}};
    // An output that output_f32 cannot read gets the error text in place of its dimensions, so the
    // other outputs are still printed and the status stays 0.
    for (const vision::ValueInfo& info : session->outputs) {
        auto read = vision::output_f32(*outputs, info.name);
        out["outputs"][info.name] =
            read ? nlohmann::ordered_json(read->dims) : nlohmann::ordered_json(read.error().text());
    }
    std::puts(out.dump().c_str());
    return 0;
}

// Accepts either no arguments or exactly "--store DIR"; "--store" without a folder is a usage
// error. A given DIR is used as it stands, while "vision" is appended only to the application-data
// folder.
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
        return vision_usage();
    }
    std::puts(app::write_result(app::smart_model_status_set(base)).c_str());
    return 0;
}

}  // namespace

// Declared outside the unnamed namespace so that it links to the definition in the other source
// file.
std::optional<int> run_vision_runner(std::span<char*> args);  // vision_run_command.cpp

int run_vision(std::span<char*> args) {
    if (args.empty()) return vision_usage();
    // The runner commands get the first look, because both sides use the words "run" and
    // "describe". "run depth ..." is therefore taken as a family, while "run ./depth" does not
    // match a family name and reaches run_model. An empty answer means the arguments belong to the
    // commands below.
    if (const auto done = run_vision_runner(args)) return *done;
    const std::string_view what = args[0];
    if (what == "runtime" && args.size() == 1) return run_runtime();
    if (what == "status") return run_status(args.subspan(1));
    if (what == "describe" && args.size() == 2) return run_describe(args[1]);
    if (what == "run" && args.size() >= 2) return run_model(args.subspan(1));
    return vision_usage();
}

}  // namespace tervix::dev
