// Model sessions: ONNX Runtime is opened with dlopen on first use (TERVIX_ONNXRUNTIME=<path>
// names the library; else the copy fetched beside the sources, else the system's
// libonnxruntime.so.1) with one process-wide environment; a session is opened from a model file
// with automatic device selection (policy MAX_EFFICIENCY) and nothing else configured. Every
// runtime failure is Inference with the runtime's text; a runtime that cannot be loaded is
// "ONNX Runtime could not be loaded: <reason>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vision/errors.h"
#include "vision/tensor.h"

namespace tervix::vision {

inline constexpr const char* kRuntimeVariable = "TERVIX_ONNXRUNTIME";

struct RuntimeInfo {
    std::string library;  // the path it was opened from
    std::string version;  // "1.29.0"
};

// Loads the runtime once per process; every later call answers the same outcome.
VisionResult<RuntimeInfo> load_onnx_runtime();

// What a model says of one input or output.
struct ValueInfo {
    std::string name;
    std::int32_t onnx_type = 0;      // ONNXType: 1 tensor, 2 sequence, 3 map, ...
    std::int32_t element_type = 0;   // for a tensor: the ONNX element type
    std::vector<std::int64_t> dims;  // -1 for a free dimension
    std::vector<std::string> dim_names;
};

struct ModelSession {
    std::shared_ptr<void> handle;  // the runtime session, released by its last holder
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;
};

// Fails with Inference "File at `{path}` does not exist" when the path's metadata cannot be read.
VisionResult<ModelSession> open_model_session(const std::filesystem::path& path);
// Runs once with the inputs by name in order; every declared output is fetched.
VisionResult<ModelOutputs> run_model_session(const ModelSession& session,
                                             std::vector<NamedInput> inputs);

// True for the depth-map node's key of the Depth Anything 3 model.
bool is_da3_depth_key(std::string_view key);

}  // namespace tervix::vision
