#pragma once
// Shared pieces of the decode entry-point tests: a fixture with a private budget and a temporary
// folder, the text of a decode outcome, and TIFF files shaped like RAW containers.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "input_support.h"
#include "io/io_error.h"
#include "io_data.h"

namespace tervix::io::test {

// A private 2 GiB budget, a temporary folder, and the thread's preview notice cleared afterwards.
class DecodeFixture : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(2ull << 30)};
    TempDir dir_;

    // Writes the bytes to a file of the folder and gives its path.
    std::filesystem::path file(const std::string& name, const Bytes& bytes) const;
    void TearDown() override;
};

// The error's text, or "(an image)".
std::string error_text(const std::expected<engine::RgbaImage, ImageIoError>& result);

// A little-endian TIFF shaped like a RAW container: IFD0 an uncompressed width x height RGB
// picture (pixel values below 0xFF, so no byte run looks like a JPEG) with a Make tag.
struct RawTiff {
    std::uint32_t width = 160;
    std::uint32_t height = 120;
    std::uint16_t orientation = 0;  // tag 274 of IFD0; 0 leaves it out
    bool reduced_ifd0 = false;      // NewSubFileType 1 on IFD0
    std::optional<std::pair<std::uint32_t, std::uint32_t>> sensor;  // a SubIFD declaring it
    std::optional<Bytes> jpeg;  // embedded through JPEGInterchangeFormat
    Bytes build() const;
};

// A TIFF directory without pixels (a Make tag, the compression given): the codecs cannot decode
// it, so a RAW file of it is whatever the front end develops.
Bytes empty_dng(std::uint16_t compression = 1);
// The program's own bake: UniqueCameraModel `model` and a BaselineExposure num / den.
Bytes bake_dng(std::int32_t num, std::int32_t den, const std::string& model = "Tervix Bake 1");

}  // namespace tervix::io::test
