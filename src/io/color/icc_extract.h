#pragma once
// Finding a file's embedded colour data: TIFF/BigTIFF tag 34675, JPEG APP2 "ICC_PROFILE" chunks and
// the PNG iCCP probe, over bytes in memory or through a file. Extraction never fails a decode: a
// damaged block is a short fixed text that the input-colour step reports and the key builder
// hashes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/file_reader.h"

namespace tervix::io {

inline constexpr std::uint64_t kMaxIccProfileBytes = 4194304;  // 4 MiB
inline constexpr std::uint64_t kMaxTiffDirectoryEntries = 65536;

// The outcome of every extractor: no profile, the profile's bytes, or why it could not be read.
struct IccExtraction {
    enum class Kind : std::uint8_t { NoProfile, Profile, Failed };
    Kind kind = Kind::NoProfile;
    std::vector<std::uint8_t> profile;  // Profile only
    std::string failure;                // Failed only

    static IccExtraction none() { return {}; }
    static IccExtraction of(std::vector<std::uint8_t> bytes) {
        return {Kind::Profile, std::move(bytes), {}};
    }
    static IccExtraction failed(std::string text) { return {Kind::Failed, {}, std::move(text)}; }
    bool is_none() const { return kind == Kind::NoProfile; }
    bool is_profile() const { return kind == Kind::Profile; }
    bool is_failed() const { return kind == Kind::Failed; }
    bool operator==(const IccExtraction&) const = default;
};

// In memory. extract_tiff_icc reads only the first directory (classic or BigTIFF).
IccExtraction extract_tiff_icc(std::span<const std::uint8_t> bytes);
// Takes the first two bytes as the start-of-image marker without looking at them; stops at SOS/EOI.
IccExtraction read_jpeg_icc(std::span<const std::uint8_t> bytes);
inline IccExtraction read_jpeg_icc_profile(std::span<const std::uint8_t> bytes) {
    return read_jpeg_icc(bytes);
}

// The PNG iCCP probe: found before IDAT/IEND, not found, or a failure label.
struct PngIccProbe {
    enum class Kind : std::uint8_t { NotFound, Found, Failed };
    Kind kind = Kind::NotFound;
    std::string failure;
    std::uint64_t position = 0;  // in memory: first byte of the iCCP data when found
};
PngIccProbe probe_png_icc(std::span<const std::uint8_t> bytes);
inline PngIccProbe find_png_iccp_chunk(std::span<const std::uint8_t> bytes) {
    return probe_png_icc(bytes);
}

// Through a file (the key builder): the same walks over a seekable reader.
IccExtraction extract_tiff_icc_file(FileReader& reader);
IccExtraction read_jpeg_icc_file(FileReader& reader);
PngIccProbe probe_png_file_icc(FileReader& reader);
inline PngIccProbe find_png_iccp_chunk_in_file(FileReader& reader) {
    return probe_png_file_icc(reader);
}

}  // namespace tervix::io
