#pragma once
// Two small rules by which readers keep a list of reals read from a file: every entry positive,
// or at least four entries of a tag.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/tiff.h"

namespace tervix::rawdec {

// The list when every entry is greater than 0 (a NaN fails; an empty list passes); else none.
std::optional<std::vector<double>> keep_positive_values(std::optional<std::vector<double>> list);

// The values of the first entry with the tag read as reals, when readable and at least four of
// them; else none.
std::optional<std::vector<double>> four_or_more_reals_of_tag(std::span<const TiffEntry> entries,
                                                             const TiffView& view,
                                                             std::uint16_t tag);

}  // namespace tervix::rawdec
