/*
 * Carries data into and out of the runtime. The model_input_ functions all pass through
 * make_model_input, which matches the shape to the number of values; ModelInput then answers
 * element(), data() and bytes() for building a runtime tensor. Results come back in a
 * ModelOutputs, which owns OrtValue pointers held in the same order as their names. output_f32
 * looks one up by name, checks that it is a float tensor in CPU memory and returns a view into it,
 * so the ModelOutputs must outlive that view.
 */
#include "vision/tensor.h"

#include <limits>
#include <utility>

#include <fmt/core.h>

#include "vision/runtime.h"

namespace tervix::vision {

// The names appear in output_f32's error text. A code outside the list is shown as a number, so 40
// gives "element type 40".
std::string element_type_name(std::int32_t onnx_type) {
    switch (onnx_type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
            return "f32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
            return "u8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
            return "i8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
            return "u16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
            return "i16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
            return "i32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            return "i64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
            return "String";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
            return "bool";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
            return "f16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
            return "f64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
            return "u32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
            return "u64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
            return "bf16";
        default:
            return fmt::format("element type {}", onnx_type);
    }
}

// ---- inputs ----

TensorElement ModelInput::element() const {
    // The cases are positions in the Buffer variant, so reordering its alternatives would mislabel
    // the data. The default covers floats, both owned and borrowed.
    switch (buffer_.index()) {
        case 1:
            return TensorElement::Int64;
        case 2:
            return TensorElement::Bool;
        default:
            return TensorElement::Float;
    }
}

const void* ModelInput::data() const {
    return std::visit([](const auto& b) -> const void* { return b.data(); }, buffer_);
}

std::size_t ModelInput::bytes() const {
    return std::visit(
        [](const auto& b) {
            // Six floats give 24 bytes, six bools give 6, as bools are stored one per byte.
            return b.size() * sizeof(typename std::decay_t<decltype(b)>::value_type);
        },
        buffer_);
}

VisionResult<ModelInput> make_model_input(std::vector<std::int64_t> shape,
                                          ModelInput::Buffer buffer) {
    // Starts at 1 so that an empty shape, a scalar, needs exactly one value; {2, 3} needs 6 and
    // {2, 0} none.
    std::uint64_t count = 1;
    for (const std::int64_t d : shape) {
        if (d < 0) return std::unexpected(inference_error(fmt::format("negative dimension {}", d)));
        const auto ud = static_cast<std::uint64_t>(d);
        // Tested by division before multiplying, since the product would wrap. With {4294967296,
        // 4294967296}, count is 2^32 and the limit 2^32 - 1, so it is refused. A zero dimension
        // skips the test to avoid dividing by zero.
        if (ud != 0 && count > std::numeric_limits<std::uint64_t>::max() / ud) {
            return std::unexpected(inference_error("tensor shape overflows"));
        }
        count *= ud;
    }
    const std::size_t length = std::visit([](const auto& b) { return b.size(); }, buffer);
    if (count != length) {
        return std::unexpected(inference_error(
            fmt::format("a tensor of {} elements cannot have {} values", count, length)));
    }
    ModelInput input;
    input.shape_ = std::move(shape);
    input.buffer_ = std::move(buffer);
    return input;
}

VisionResult<ModelInput> model_input_f32(std::vector<std::int64_t> shape,
                                         std::vector<float> values) {
    return make_model_input(std::move(shape), std::move(values));
}
VisionResult<ModelInput> model_input_i64(std::vector<std::int64_t> shape,
                                         std::vector<std::int64_t> values) {
    return make_model_input(std::move(shape), std::move(values));
}
VisionResult<ModelInput> model_input_bool(std::vector<std::int64_t> shape,
                                          std::vector<bool> values) {
    // vector<bool> packs its values as bits and has no plain data(), so each is widened to a byte
    // of 0 or 1.
    return make_model_input(std::move(shape),
                            std::vector<std::uint8_t>(values.begin(), values.end()));
}
// Keeps a span, not a copy: the caller's floats must stay in place until the run that uses the
// input is over.
VisionResult<ModelInput> model_input_f32_view(std::vector<std::int64_t> shape,
                                              std::span<const float> values) {
    return make_model_input(std::move(shape), values);
}

// ---- outputs ----

ModelOutputs::ModelOutputs(std::vector<std::string> names, std::vector<void*> values)
    : names_(std::move(names)), values_(std::move(values)) {}

ModelOutputs::~ModelOutputs() {
    release();
}

ModelOutputs::ModelOutputs(ModelOutputs&& other) noexcept
    : names_(std::move(other.names_)), values_(std::move(other.values_)) {
    // Leaves other without pointers, so its destructor releases nothing that now belongs here.
    other.values_.clear();
}

ModelOutputs& ModelOutputs::operator=(ModelOutputs&& other) noexcept {
    // Without this test, moving an object onto itself would release its own values.
    if (this != &other) {
        release();
        names_ = std::move(other.names_);
        values_ = std::move(other.values_);
        other.values_.clear();
    }
    return *this;
}

// Null entries, which a failed run can leave, are skipped. Clearing the list makes a second call
// do nothing.
void ModelOutputs::release() {
    for (void* v : values_) {
        if (v != nullptr) ort_api()->ReleaseValue(static_cast<OrtValue*>(v));
    }
    values_.clear();
}

// The pointer stays owned by this object. Both lengths bound the loop because release() empties
// values_ but keeps names_; null means an unknown name or an empty slot.
void* ModelOutputs::value(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size() && i < values_.size(); ++i) {
        if (names_[i] == name) return values_[i];
    }
    return nullptr;
}

namespace {

std::string onnx_type_name(ONNXType type) {
    switch (type) {
        case ONNX_TYPE_TENSOR:
            return "Tensor";
        case ONNX_TYPE_SEQUENCE:
            return "Sequence";
        case ONNX_TYPE_MAP:
            return "Map";
        case ONNX_TYPE_OPAQUE:
            return "Opaque";
        case ONNX_TYPE_SPARSETENSOR:
            return "SparseTensor";
        case ONNX_TYPE_OPTIONAL:
            return "Optional";
        default:
            return "Unknown";
    }
}

}  // namespace

VisionResult<OutputF32> output_f32(const ModelOutputs& outputs, std::string_view name) {
    auto* value = static_cast<OrtValue*>(outputs.value(name));
    if (value == nullptr) {
        return std::unexpected(
            inference_error(fmt::format("the model has no output named `{}`", name)));
    }
    const OrtApi& api = *ort_api();
    ONNXType type = ONNX_TYPE_UNKNOWN;
    if (auto ok = ort_check(api.GetValueType(value, &type)); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (type != ONNX_TYPE_TENSOR) {
        return std::unexpected(inference_error(
            fmt::format("Cannot extract a Tensor<f32> from {}", onnx_type_name(type))));
    }
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto ok = ort_check(api.GetTensorTypeAndShape(value, &info)); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> owned(
        info, [](OrtTensorTypeAndShapeInfo* i) { ort_api()->ReleaseTensorTypeAndShapeInfo(i); });
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t rank = 0, count = 0;
    auto ok = ort_check(api.GetTensorElementType(info, &element));
    if (ok && element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return std::unexpected(inference_error(
            fmt::format("Cannot extract Tensor<f32> from Tensor<{}>", element_type_name(element))));
    }
    OutputF32 out;
    if (ok) ok = ort_check(api.GetDimensionsCount(info, &rank));
    // Sized before GetDimensions writes into it. Dims {1, 4, 4} give a count of 16; a scalar has
    // rank 0 and count 1.
    out.dims.assign(rank, 0);
    if (ok) ok = ort_check(api.GetDimensions(info, out.dims.data(), rank));
    if (ok) ok = ort_check(api.GetTensorShapeElementCount(info, &count));
    if (!ok) return std::unexpected(std::move(ok.error()));
    const OrtMemoryInfo* memory = nullptr;
    if (auto m = ort_check(api.GetTensorMemoryInfo(value, &memory)); !m) {
        return std::unexpected(std::move(m.error()));
    }
    OrtMemoryInfoDeviceType device = OrtMemoryInfoDeviceType_CPU;
    api.MemoryInfoGetDeviceType(memory, &device);
    if (device != OrtMemoryInfoDeviceType_CPU) {
        const char* device_name = nullptr;
        auto named = ort_check(api.MemoryInfoGetName(memory, &device_name));
        // Failing to get the name must not hide the device error, so it falls back to unknown.
        if (!named) device_name = nullptr;
        return std::unexpected(inference_error(
            fmt::format("Cannot extract from value on device `{}`, which is not CPU accessible",
                        device_name != nullptr ? device_name : "unknown")));
    }
    void* data = nullptr;
    // An empty tensor is not asked for its data and yields an empty span with its dims intact.
    if (count > 0) {
        if (auto d = ort_check(api.GetTensorMutableData(value, &data)); !d) {
            return std::unexpected(std::move(d.error()));
        }
    }
    out.values = std::span<const float>(static_cast<const float*>(data), data ? count : 0);
    return out;
}

}  // namespace tervix::vision
