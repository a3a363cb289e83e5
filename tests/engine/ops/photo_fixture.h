// The photograph the operation tests run on: libjxl's small flower, decoded once into linear light.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>

#include "base/fs.h"
#include "engine/node_value.h"
#include "io/decode.h"

namespace tervix::engine::test {

inline SharedImage flower_photo() {
    static const SharedImage img = [] {
        const auto bytes = base::read_file(std::filesystem::path(TERVIX_TESTDATA_DIR) /
                                           "photos/flower_small.q85_444_non_interleaved.jpg");
        if (!bytes) throw std::runtime_error("cannot read the photograph");
        auto decoded = io::decode_from_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true,
            1);
        if (!decoded) throw std::runtime_error("cannot decode the photograph");
        return std::make_shared<const RgbaImage>(std::move(*decoded));
    }();
    return img;
}

}  // namespace tervix::engine::test
