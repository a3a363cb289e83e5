#pragma once
// OpenEXR fixtures of the tests, written with the OpenEXR C++ library (not the program's writer):
// single- or multi-part files with chosen windows, channels of each sample type, chromaticities
// and text or matrix attributes; and the library's own reads used as oracles.

#include <ImathBox.h>
#include <ImathMatrix.h>
#include <ImfChromaticities.h>
#include <ImfCompression.h>
#include <ImfPixelType.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/exr/exr_header.h"

namespace tervix::io::test {

struct ExrTestChannel {
    ExrTestChannel(std::string name_, Imf::PixelType type_ = Imf::HALF,
                   std::vector<float> values_ = {}, std::vector<std::uint32_t> uints_ = {})
        : name(std::move(name_)),
          type(type_),
          values(std::move(values_)),
          uints(std::move(uints_)) {}

    std::string name;
    Imf::PixelType type = Imf::HALF;
    std::vector<float> values;         // over the data window, rows top first
    std::vector<std::uint32_t> uints;  // UINT samples, when given instead of values
};

struct ExrTestPart {
    std::optional<std::string> name;  // multi-part files name every part
    Imath::Box2i display{{0, 0}, {3, 3}};
    std::optional<Imath::Box2i> data;  // the display window when absent
    std::vector<ExrTestChannel> channels;
    std::optional<Imf::Chromaticities> chromaticities;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, Imath::M44f>> matrices;
    Imf::Compression compression = Imf::ZIP_COMPRESSION;
    std::optional<int> tile;  // square tiles of this size (one level)
};

// Writes the parts: one part as a plain single-part file, several as a multi-part file.
void write_test_exr(const std::filesystem::path& path, const std::vector<ExrTestPart>& parts);
// A single-part file of one HALF channel "Y" holding one value everywhere, written a row at a time
// from one row of memory (for large frames).
void write_flat_exr(const std::filesystem::path& path, int width, int height, float value);
// The same file's bytes.
std::vector<std::uint8_t> test_exr_bytes(const std::vector<ExrTestPart>& parts);

// A part of one channel over a w x h display window, values from a function of (x, y).
template <class F>
ExrTestPart channel_part(std::string channel, int w, int h, Imf::PixelType type, F value) {
    ExrTestPart part;
    part.display = Imath::Box2i({0, 0}, {w - 1, h - 1});
    ExrTestChannel c{std::move(channel), type, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) c.values.push_back(static_cast<float>(value(x, y)));
    }
    part.channels.push_back(std::move(c));
    return part;
}

// A header record as discovery sees it: flat, the given channels (all HALF, sampling 1), a 4 x 4
// display and data window, an optional part name.
ExrPartHeader header_record(const std::vector<std::string>& channels,
                            std::optional<std::string> name = std::nullopt);

// Every channel of part 0 (or the named part) read by the library as floats over the display
// window (zeros outside the data window): name -> values.
std::vector<std::pair<std::string, std::vector<float>>> library_read(
    const std::filesystem::path& path, int part = 0);
// The 4x4 float matrix attribute of that name in part 0's header, as the library reads it.
std::optional<Imath::M44f> library_matrix(const std::filesystem::path& path,
                                          const std::string& name);
// The library's RGBA interface over the whole display window (its own conversion of the file).
std::vector<float> library_rgba(const std::filesystem::path& path);

}  // namespace tervix::io::test
