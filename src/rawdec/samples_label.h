#pragma once
// The memory-budget label of a frame's raw samples, under which the readers, the codecs and the
// develop hold them.

#include <string_view>

namespace tervix::rawdec {

inline constexpr std::string_view kRawSamplesLabel = "RAW samples";

}  // namespace tervix::rawdec
