#pragma once
// The OpenEXR writer of layer exports: every layer's channels named "layer.channel" in one
// scan-line part (ZIP, increasing y), HALF samples except in layers named "mist" or "depth"
// (FLOAT), colour premultiplied by alpha in RGBA layers, Rec.709/D65 chromaticities, the program's
// name and version in the text attribute "tervix", and the caller's text attributes.
//
// The file appears whole or not at all: it is written to a temporary sibling and renamed over the
// path, so a failed or interrupted write leaves an existing file of that name as it was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/io_error.h"

namespace tervix::io {

inline constexpr std::string_view kExrWriteLabel = "EXR write";

struct ExrWriteChannel {
    std::string name;            // "R", "G", "B", "A", "Y", "Z" ...
    std::vector<float> samples;  // width x height values, rows top first
};

struct ExrWriteLayer {
    std::string name;  // may be empty: its channels are then named alone
    std::vector<ExrWriteChannel> channels;
};

// (name, value) text attributes.
using ExrTextAttributes = std::vector<std::pair<std::string, std::string>>;

// Checks every layer first ("layer '{}' has no channels", "channel '{}.{}' holds {} values for a
// {} by {} frame", "two channels named '{}'"), reserves width x height x channels x 48 bytes plus
// 1 MiB, converts and writes; Unsupported for a zero size or no layers, the Latin-1 refusal for a
// name or attribute text that cannot be stored, "could not write {}: {}" when writing fails.
std::expected<void, ImageIoError> write_exr_layers(const std::filesystem::path& path,
                                                   std::uint64_t width, std::uint64_t height,
                                                   std::span<const ExrWriteLayer> layers,
                                                   const ExrTextAttributes& attributes);
// The same compressing on the given number of threads (0: the library's global count).
std::expected<void, ImageIoError> write_exr_layers(const std::filesystem::path& path,
                                                   std::uint64_t width, std::uint64_t height,
                                                   std::span<const ExrWriteLayer> layers,
                                                   const ExrTextAttributes& attributes,
                                                   int threads);
// The file's bytes in memory, checked and refused exactly as written above (`path` only names
// the file in the texts); for callers that place the file themselves.
std::expected<std::string, ImageIoError> encode_exr_layers(
    const std::filesystem::path& path, std::uint64_t width, std::uint64_t height,
    std::span<const ExrWriteLayer> layers, const ExrTextAttributes& attributes, int threads = 0);

// The stored (Latin-1) bytes of a text, or "'{}' cannot be an OpenEXR name: only Latin-1
// characters are allowed".
std::expected<std::string, ImageIoError> exr_text(std::string_view text);
// The first channel named by that one letter, either case.
const ExrWriteChannel* find_letter_channel(std::span<const ExrWriteChannel> channels, char letter);
// "could not write {path}: {message}".
ImageIoError exr_write_error(const std::filesystem::path& path, std::string_view message);
// "Tervix" and the program version.
std::string exr_software_text();

}  // namespace tervix::io
