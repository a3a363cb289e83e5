#pragma once
// The 3 x 3 matrices and 3-vectors of the RAW colour code, row-major doubles.

#include <array>

namespace tervix::rawdec {

using Matrix3 = std::array<double, 9>;
using Vector3 = std::array<double, 3>;

}  // namespace tervix::rawdec
