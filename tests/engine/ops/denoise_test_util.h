// What the denoise tests share: a node's gathered inputs with a model raster, and a picture held
// as a shared image.
#pragma once

#include <memory>
#include <utility>

#include "engine/node_value.h"
#include "ops_test_util.h"

namespace tervix::engine::test {

inline GatheredInputs with_raster(SharedImage in, NodeValue raster) {
    return {{"in", image_value(std::move(in))}, {"raster", std::move(raster)}};
}

inline SharedImage image_of(RgbaImage img) {
    return std::make_shared<const RgbaImage>(std::move(img));
}

}  // namespace tervix::engine::test
