/*
 * Opens ONNX Runtime through dlopen, keeps one OrtEnv for the process and turns model files into
 * sessions that can be run. Control starts at runtime(), whose static result is read by ort_api(),
 * ort_env() and load_onnx_runtime(), so the first caller pays for the loading and later ones see
 * the same outcome. open_model_session sets options, takes the environment, creates the session
 * and reads its inputs and outputs through describe_all. run_model_session asks for those outputs
 * by name and returns them in a ModelOutputs that owns them. ort_check turns a runtime status into
 * a VisionResult along the way.
 */
#include "vision/session.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "vision/runtime.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tervix::vision {

namespace fs = std::filesystem;

namespace {

// After open_runtime returns, api is non-null exactly when outcome holds a RuntimeInfo; the
// starting error is overwritten on both of its returns.
struct LoadedRuntime {
    const OrtApi* api = nullptr;
    VisionResult<RuntimeInfo> outcome = std::unexpected(inference_error(""));
};

VisionError not_loaded(std::string reason) {
    return inference_error("ONNX Runtime could not be loaded: " + std::move(reason));
}

// Returns at the first candidate that opens, exports OrtGetApiBase and serves the API version
// compiled against. It must not use ort_check or ort_api: both call runtime(), whose static is
// still being initialised here.
LoadedRuntime open_runtime() {
    LoadedRuntime loaded;
    std::vector<std::string> candidates;
    const char* named = std::getenv(kRuntimeVariable);
    // A set but empty variable counts as unset. A non-empty one is the sole candidate, so a wrong
    // path ends in an error, not in a switch to another copy.
    if (named != nullptr && *named != '\0') {
        candidates.emplace_back(named);
    } else {
#ifdef TERVIX_ONNXRUNTIME_DEFAULT
        candidates.emplace_back(TERVIX_ONNXRUNTIME_DEFAULT);
#endif
        candidates.emplace_back("libonnxruntime.so.1");
    }
    std::string reason;
    for (const std::string& path : candidates) {
        // The library stays loaded for the life of the process (sessions may live until exit).
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* text = ::dlerror();
            // The text from dlerror can change with the next dl call, so it is copied at once.
            // Each failed candidate overwrites reason; the final error tells of the last one
            // tried.
            reason = text != nullptr ? text : path + ": cannot be opened";
            continue;
        }
        using GetApiBase = const OrtApiBase* (*)();
        auto get_base = reinterpret_cast<GetApiBase>(::dlsym(library, "OrtGetApiBase"));
        const OrtApiBase* base = get_base != nullptr ? get_base() : nullptr;
        if (base == nullptr) {
            reason = path + " is not ONNX Runtime (no OrtGetApiBase)";
            ::dlclose(library);
            continue;
        }
        const std::string version = base->GetVersionString();
        // Null when the library is older than ORT_API_VERSION, the version whose function table
        // the headers describe.
        const OrtApi* api = base->GetApi(ORT_API_VERSION);
        if (api == nullptr) {
            reason = fmt::format("{} is version {}; version 1.{} or later is needed", path, version,
                                 ORT_API_VERSION);
            ::dlclose(library);
            continue;
        }
        loaded.api = api;
        loaded.outcome = RuntimeInfo{path, version};
        return loaded;
    }
    loaded.outcome = std::unexpected(not_loaded(reason));
    return loaded;
}

// The static is initialised once, with other threads waiting. A failure is kept too, so changing
// the variable or installing the library has no effect on a running process.
const LoadedRuntime& runtime() {
    static const LoadedRuntime loaded = open_runtime();
    return loaded;
}

// Frees a runtime-allocated name at the end of each describe_all iteration, early returns
// included; it must go back to the allocator that made it.
struct Allocated {
    OrtAllocator* allocator;
    char* text;
    ~Allocated() {
        if (text != nullptr) {
            auto freed = ort_check(ort_api()->AllocatorFree(allocator, text));
            (void)freed;
        }
    }
};

// Takes ownership of type_info. Failures are carried in checked, not returned at once, so that the
// one ReleaseTypeInfo is reached either way. A value that is not a tensor gets only its name and
// onnx_type.
VisionResult<ValueInfo> describe(const OrtApi& api, OrtTypeInfo* type_info, std::string name) {
    ValueInfo info;
    info.name = std::move(name);
    ONNXType type = ONNX_TYPE_UNKNOWN;
    auto checked = ort_check(api.GetOnnxTypeFromTypeInfo(type_info, &type));
    info.onnx_type = static_cast<std::int32_t>(type);
    if (checked && type == ONNX_TYPE_TENSOR) {
        const OrtTensorTypeAndShapeInfo* tensor = nullptr;
        checked = ort_check(api.CastTypeInfoToTensorInfo(type_info, &tensor));
        ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        std::size_t count = 0;
        if (checked) checked = ort_check(api.GetTensorElementType(tensor, &element));
        if (checked) checked = ort_check(api.GetDimensionsCount(tensor, &count));
        info.element_type = static_cast<std::int32_t>(element);
        // Both arrays need count entries before the runtime fills them. For batch x 3 x 224, count
        // is 3, dims becomes {-1, 3, 224} and dim_names {"batch", "", ""}; a scalar leaves both
        // empty.
        info.dims.assign(count, 0);
        std::vector<const char*> names(count, nullptr);
        if (checked) checked = ort_check(api.GetDimensions(tensor, info.dims.data(), count));
        if (checked) checked = ort_check(api.GetSymbolicDimensions(tensor, names.data(), count));
        // The pointers belong to type_info, so the text is copied before the release below.
        for (const char* n : names) info.dim_names.emplace_back(n != nullptr ? n : "");
    }
    api.ReleaseTypeInfo(type_info);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return info;
}

using NameGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, std::size_t, OrtAllocator*, char**);
using TypeGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, std::size_t, OrtTypeInfo**);

// One loop serves inputs and outputs, as their getters share signatures; count must belong to the
// pair passed. One failing entry fails the whole list.
VisionResult<std::vector<ValueInfo>> describe_all(const OrtApi& api, const OrtSession* session,
                                                  std::size_t count, NameGetter get_name,
                                                  TypeGetter get_type) {
    OrtAllocator* allocator = nullptr;
    if (auto ok = ort_check(api.GetAllocatorWithDefaultOptions(&allocator)); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    std::vector<ValueInfo> infos;
    for (std::size_t i = 0; i < count; ++i) {
        Allocated name{allocator, nullptr};
        if (auto ok = ort_check(get_name(session, i, allocator, &name.text)); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        OrtTypeInfo* type_info = nullptr;
        if (auto ok = ort_check(get_type(session, i, &type_info)); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        auto info = describe(api, type_info, name.text);
        if (!info) return std::unexpected(std::move(info.error()));
        infos.push_back(std::move(*info));
    }
    return infos;
}

}  // namespace

const OrtApi* ort_api() {
    return runtime().api;
}

VisionResult<OrtEnv*> ort_env() {
    struct Env {
        OrtEnv* env = nullptr;
        VisionResult<> made;
    };
    static const Env env = [] {
        Env e;
        const OrtApi* api = ort_api();
        if (api == nullptr) {
            e.made = std::unexpected(runtime().outcome.error());
            return e;
        }
        // The environment lives as long as the process (sessions may outlive any other owner),
        // so what the runtime allocates for it is never freed: not a leak.
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler process_lifetime;
#endif
        e.made = ort_check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "tervix", &e.env));
        return e;
    }();
    if (!env.made) return std::unexpected(env.made.error());
    return env.env;
}

// Consumes the status: null is success, any other is released here and must not be used again. The
// message lives inside the status, so it is copied first.
VisionResult<> ort_check(OrtStatus* status) {
    if (status == nullptr) return {};
    const OrtApi* api = ort_api();
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return std::unexpected(inference_error(std::move(message)));
}

VisionResult<RuntimeInfo> load_onnx_runtime() {
    return runtime().outcome;
}

VisionResult<ModelSession> open_model_session(const fs::path& path) {
    if (auto loaded = load_onnx_runtime(); !loaded) return std::unexpected(loaded.error());
    const OrtApi& api = *ort_api();
    OrtSessionOptions* options = nullptr;
    if (auto ok = ort_check(api.CreateSessionOptions(&options)); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned_options(
        options, [](OrtSessionOptions* o) { ort_api()->ReleaseSessionOptions(o); });
    if (auto ok = ort_check(api.SessionOptionsSetEpSelectionPolicy(
            options, OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY));
        !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    // The runtime's workers sleep between runs rather than spin for the next one: tiled work
    // alternates runs with our own passes, and spinning workers took cores from those passes.
    if (auto ok =
            ort_check(api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
        !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    // Taken before the file check, so a failing environment is reported ahead of a missing file.
    auto env = ort_env();
    if (!env) return std::unexpected(std::move(env.error()));
    // Checked here so that the text is ours and names the path as given.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::unexpected(
            inference_error(fmt::format("File at `{}` does not exist", path.string())));
    }
    OrtSession* raw = nullptr;
    if (auto ok = ort_check(api.CreateSession(*env, path.c_str(), options, &raw)); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    ModelSession session;
    // Owned from here on, so a failure while describing the model still releases the session.
    session.handle = std::shared_ptr<void>(
        raw, [](void* s) { ort_api()->ReleaseSession(static_cast<OrtSession*>(s)); });
    std::size_t inputs = 0, outputs = 0;
    auto counted = ort_check(api.SessionGetInputCount(raw, &inputs));
    if (counted) counted = ort_check(api.SessionGetOutputCount(raw, &outputs));
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto in = describe_all(api, raw, inputs, api.SessionGetInputName, api.SessionGetInputTypeInfo);
    if (!in) return std::unexpected(std::move(in.error()));
    auto out =
        describe_all(api, raw, outputs, api.SessionGetOutputName, api.SessionGetOutputTypeInfo);
    if (!out) return std::unexpected(std::move(out.error()));
    session.inputs = std::move(*in);
    session.outputs = std::move(*out);
    return session;
}

// The tensors point straight into the buffers and names of inputs, without a copy, so these must
// stay unchanged until Run returns.
VisionResult<ModelOutputs> run_model_session(const ModelSession& session,
                                             std::vector<NamedInput> inputs) {
    const OrtApi* api = ort_api();
    if (api == nullptr || !session.handle) return std::unexpected(runtime().outcome.error());
    OrtMemoryInfo* memory = nullptr;
    if (auto ok =
            ort_check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
        !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> owned_memory(
        memory, [](OrtMemoryInfo* m) { ort_api()->ReleaseMemoryInfo(m); });
    // A zero-size tensor still needs an address.
    static float empty_buffer = 0;
    std::vector<OrtValue*> values;
    const auto release_values = [&] {
        for (OrtValue* v : values) api->ReleaseValue(v);
    };
    std::vector<const char*> input_names;
    for (const NamedInput& named : inputs) {
        const ModelInput& input = named.input;
        // The runtime takes a mutable pointer even for inputs. For shape {1, 0} bytes() is 0 and
        // data() may be null, hence the static buffer.
        void* data = input.bytes() == 0 ? &empty_buffer : const_cast<void*>(input.data());
        OrtValue* value = nullptr;
        auto ok = ort_check(api->CreateTensorWithDataAsOrtValue(
            memory, data, input.bytes(), input.shape().data(), input.shape().size(),
            static_cast<ONNXTensorElementDataType>(input.element()), &value));
        if (!ok) {
            release_values();
            return std::unexpected(std::move(ok.error()));
        }
        values.push_back(value);
        input_names.push_back(named.name.c_str());
    }
    std::vector<std::string> output_names;
    std::vector<const char*> output_pointers;
    for (const ValueInfo& info : session.outputs) output_names.push_back(info.name);
    // A second loop, because a growing output_names may reallocate and move short strings, leaving
    // earlier c_str() pointers dangling.
    for (const std::string& name : output_names) output_pointers.push_back(name.c_str());
    // Null entries make the runtime allocate the outputs itself.
    std::vector<OrtValue*> results(output_names.size(), nullptr);
    auto ran = ort_check(api->Run(static_cast<OrtSession*>(session.handle.get()), nullptr,
                                  input_names.data(), values.data(), values.size(),
                                  output_pointers.data(), output_pointers.size(), results.data()));
    release_values();
    std::vector<void*> held(results.begin(), results.end());
    // Built before ran is checked, so values left by a failed run are released too; the names can
    // be moved because Run is done with the pointers into them.
    ModelOutputs outputs(std::move(output_names), std::move(held));
    if (!ran) return std::unexpected(std::move(ran.error()));
    return outputs;
}

bool is_da3_depth_key(std::string_view key) {
    return key == "da3_mono_large";
}

}  // namespace tervix::vision
