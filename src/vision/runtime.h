// The loaded runtime's C API table and the helpers around its status values, for the session and
// tensor code of this library only.
#pragma once

#include <onnxruntime_c_api.h>

#include <string>

#include "vision/errors.h"

namespace tervix::vision {

// The API table of the loaded runtime (load_onnx_runtime has succeeded), else null.
const OrtApi* ort_api();
// The runtime's process-wide environment, made on first use.
VisionResult<OrtEnv*> ort_env();
// Null status: success; else Inference with its message (the status is released).
VisionResult<> ort_check(OrtStatus* status);

}  // namespace tervix::vision
