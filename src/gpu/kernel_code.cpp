/*
 * Compiles the SPIR-V words of the kernels into the library as constant arrays, whose initialisers
 * are pulled in by the preprocessor, and finds them by entry name through one table.
 */
#include "gpu/kernel_code.h"

namespace tervix::gpu {
namespace {

constexpr std::uint32_t kExposure[] =
#include "exposure.spv.inc"
    ;
constexpr std::uint32_t kWhiteBalance[] =
#include "white_balance.spv.inc"
    ;
constexpr std::uint32_t kLevels[] =
#include "levels.spv.inc"
    ;
constexpr std::uint32_t kBlackWhite[] =
#include "black_white.spv.inc"
    ;
constexpr std::uint32_t kColorBalance[] =
#include "color_balance.spv.inc"
    ;
constexpr std::uint32_t kSplitTone[] =
#include "split_tone.spv.inc"
    ;
constexpr std::uint32_t kToneProfile[] =
#include "tone_profile.spv.inc"
    ;
constexpr std::uint32_t kColorGrade[] =
#include "color_grade.spv.inc"
    ;

struct Code {
    std::string_view name;
    std::span<const std::uint32_t> words;
};
// Holds the same eight names as kKernelNames, letter for letter. Lookup goes by name, so the order
// here is free, but a misspelt name would make kernel_spirv return an empty span.
constexpr Code kCode[] = {
    {"exposure", kExposure},        {"white_balance", kWhiteBalance}, {"levels", kLevels},
    {"black_white", kBlackWhite},   {"color_balance", kColorBalance}, {"split_tone", kSplitTone},
    {"tone_profile", kToneProfile}, {"color_grade", kColorGrade},
};

}  // namespace

// Scans the table from the front. The span views static storage, so it stays valid without an
// owner.
std::span<const std::uint32_t> kernel_spirv(std::string_view name) {
    for (const Code& code : kCode)
        if (code.name == name) return code.words;
    return {};
}

}  // namespace tervix::gpu
