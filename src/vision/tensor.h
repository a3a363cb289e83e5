// The tensors that cross to the inference runtime: inputs own their buffer (or borrow a float
// buffer the caller keeps alive across the run), outputs are read in place by name as 32-bit
// floats while the run's outputs are held.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vision/errors.h"

namespace tervix::vision {

// ONNX element types the program uses (values as ONNX numbers them).
enum class TensorElement : std::int32_t { Float = 1, Int64 = 7, Bool = 9 };

// The runtime's name of an ONNX element type number ("f32", "i64", "bool", ...).
std::string element_type_name(std::int32_t onnx_type);

class ModelInput {
public:
    using Buffer = std::variant<std::vector<float>, std::vector<std::int64_t>,
                                std::vector<std::uint8_t>, std::span<const float>>;

    const std::vector<std::int64_t>& shape() const { return shape_; }
    TensorElement element() const;
    // The buffer's first byte and byte length.
    const void* data() const;
    std::size_t bytes() const;

private:
    friend VisionResult<ModelInput> make_model_input(std::vector<std::int64_t> shape,
                                                     Buffer buffer);
    std::vector<std::int64_t> shape_;
    Buffer buffer_;
};

// Inputs whose element count must equal the product of the shape (a negative dimension or a
// mismatch is Inference).
VisionResult<ModelInput> model_input_f32(std::vector<std::int64_t> shape,
                                         std::vector<float> values);
VisionResult<ModelInput> model_input_i64(std::vector<std::int64_t> shape,
                                         std::vector<std::int64_t> values);
VisionResult<ModelInput> model_input_bool(std::vector<std::int64_t> shape,
                                          std::vector<bool> values);
// Over the caller's buffer, which must outlive the run.
VisionResult<ModelInput> model_input_f32_view(std::vector<std::int64_t> shape,
                                              std::span<const float> values);
VisionResult<ModelInput> make_model_input(std::vector<std::int64_t> shape,
                                          ModelInput::Buffer buffer);

struct NamedInput {
    std::string name;
    ModelInput input;
};

// The outputs of one run, by name, released when it goes.
class ModelOutputs {
public:
    ModelOutputs() = default;
    ModelOutputs(std::vector<std::string> names, std::vector<void*> values);
    ~ModelOutputs();
    ModelOutputs(ModelOutputs&& other) noexcept;
    ModelOutputs& operator=(ModelOutputs&& other) noexcept;
    ModelOutputs(const ModelOutputs&) = delete;
    ModelOutputs& operator=(const ModelOutputs&) = delete;

    const std::vector<std::string>& names() const { return names_; }
    // The runtime value of a name (an OrtValue), or null when the run has no such output.
    void* value(std::string_view name) const;

private:
    void release();
    std::vector<std::string> names_;
    std::vector<void*> values_;
};

struct OutputF32 {
    std::vector<std::int64_t> dims;
    std::span<const float> values;  // valid while the outputs are held
};

// A named output as 32-bit floats: Inference when the run has no such output, when it is not a
// tensor, when its element type is not float (the data are not read) or when it is not in CPU
// memory.
VisionResult<OutputF32> output_f32(const ModelOutputs& outputs, std::string_view name);

}  // namespace tervix::vision
