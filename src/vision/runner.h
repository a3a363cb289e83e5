// What the model runners share: opening a record's file by position, the fixed-text assertions of
// their length preconditions, output reads that check their size,
// the sizes rounded to the 14-pixel patches of the transformer models, saturating byte counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/session.h"
#include "vision/tensor.h"

namespace tervix::vision {

// Stops the program with the text when the condition fails: a caller's programming error.
void require(bool holds, const char* text);
inline constexpr const char* kHwcRgbExpected = "HWC RGB expected";
inline constexpr const char* kSinglePlaneExpected = "single plane expected";
inline constexpr const char* kTrimapPlaneExpected = "trimap plane expected";

// Opens the session on file `index` of the record's list (model_file_paths of the store base).
// Inference when the record lists fewer files.
VisionResult<ModelSession> open_model_file(const std::filesystem::path& base,
                                           const ModelSource& source, std::size_t index);

// Runs the session with the inputs in order; the first input that could not be built is the
// error.
template <class... Inputs>
VisionResult<ModelOutputs> run_inputs(const ModelSession& session, Inputs&&... named) {
    std::vector<NamedInput> inputs;
    VisionError failure;
    bool failed = false;
    auto add = [&](std::pair<std::string_view, VisionResult<ModelInput>>&& in) {
        if (failed) return;
        if (!in.second) {
            failure = std::move(in.second.error());
            failed = true;
            return;
        }
        inputs.push_back({std::string(in.first), std::move(*in.second)});
    };
    (add(std::forward<Inputs>(named)), ...);
    if (failed) return std::unexpected(std::move(failure));
    return run_model_session(session, std::move(inputs));
}

// A named float output read as planes: its dimensions at `height_at` and `width_at` give the
// plane's size, and it must hold at least `planes` such planes.
struct OutputPlanes {
    std::span<const float> values;  // the first planes x width x height values
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
VisionResult<OutputPlanes> output_planes(const ModelOutputs& outputs, std::string_view name,
                                         std::size_t height_at, std::size_t width_at,
                                         std::uint64_t planes);

// A named float output holding at least `least` values, else Inference naming what is missing.
VisionResult<OutputF32> output_at_least(const ModelOutputs& outputs, std::string_view name,
                                        std::size_t least);
// The dimension at `index` of an output (Inference when it has too few, or it is negative).
VisionResult<std::uint64_t> output_dim(const OutputF32& output, std::string_view name,
                                       std::size_t index);

// Rounding halves away from zero, negatives to 0.
std::uint64_t round_half_away(float v);
// A side scaled by k, rounded, raised to the next multiple of 14 (at least 14).
std::uint32_t patch_side(std::uint64_t side, float k);
struct WorkingSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t tokens() const { return std::uint64_t{width / 14} * (height / 14); }
};
// The long side scaled to `target` (a long side of 0 counts as 1), both sides patch_side.
WorkingSize patch_working_size(std::uint64_t width, std::uint64_t height, std::uint32_t target);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
// x 5 / 4, with an x 5 that overflows giving the largest value / 4.
std::uint64_t with_a_quarter_more(std::uint64_t bytes);

}  // namespace tervix::vision
