// The files of full-resolution mattes in the vision folder: a matte id's full-resolution raster
// lives in "smartinputs" under the 16 lower-case hexadecimal digits of a 64-bit FNV-1a hash of
// "fullres|" and the id's own 16 digits, with ".png".
#pragma once

#include <cstdint>
#include <filesystem>

namespace tervix::app {

// FNV-1a 64 of "fullres|" followed by the id as 16 lower-case hexadecimal digits.
std::uint64_t full_matte_raster_hash(std::uint64_t matte_id);
// "<vision>/smartinputs/<hash as 16 hex digits>.png"; builds the path only.
std::filesystem::path full_matte_raster_path(const std::filesystem::path& vision,
                                             std::uint64_t matte_id);

}  // namespace tervix::app
