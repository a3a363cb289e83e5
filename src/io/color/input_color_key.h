#pragma once
// Input-colour keys: a short text naming how a source's colours are read, part of every cache key
// of a decoded source. Memoised per path against the file's length and modification time.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "io/color/icc_extract.h"

namespace tervix::io {

inline constexpr std::string_view kRawColorKey = "raw:icc-v1";
inline constexpr std::string_view kDngColorKeySuffix = ":dng-exposure-v4";
inline constexpr std::size_t kInputColorKeyMemoLimit =
    4095;  // emptied whole past this many entries

// "raw:icc-v1[:dng-exposure-v4]" for RAW files, else the memoised file_input_color_key. Never
// fails.
std::string input_color_cache_key(const std::filesystem::path& path);
// The colour data of a non-RAW file, recognised by content, turned into its key. Never fails.
std::string file_input_color_key(const std::filesystem::path& path);
// The colour data of a non-RAW file as found by content.
IccExtraction file_input_color_extraction(const std::filesystem::path& path);
// "linear-srgb:icc-v1:" + "untagged-srgb", "icc" + hash of the bytes, or "invalid" + hash of the
// text.
std::string input_color_key_of_profile(const IccExtraction& extraction);

// 64-bit FNV-1a.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);

// Number of memo entries (tests).
std::size_t input_color_key_memo_size();

}  // namespace tervix::io
