// Image preparation around the model calls: the two image shapes of the runners, bilinear
// resampling of planes and interleaved RGB images (the program's plane resampler), the ImageNet
// planes of the SAM 2.1 encoder, the fixed 1024 x 682 letterbox frame of the MobileSAM encoder and
// its inverse, the logistic function. Every operation returns a new list and keeps no state; a
// wrong list length is a programming error (an assertion with a fixed text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tervix::vision {

// Interleaved R, G, B floats, row-major: width * height * 3 values.
struct HwcRgbImage {
    std::vector<float> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One float per pixel, row-major: width * height values.
struct FloatPlane {
    std::vector<float> values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr std::uint32_t kLetterboxWidth = 1024;
inline constexpr std::uint32_t kLetterboxHeight = 682;
inline constexpr std::uint32_t kSamSide = 1024;

// Bilinear at pixel centres, borders repeated (a same-size resample returns the input). A zero
// target is empty; a zero source gives zeros.
std::vector<float> resize_plane(std::span<const float> plane, std::size_t width, std::size_t height,
                                std::size_t new_width, std::size_t new_height);
std::vector<float> resize_rgb_hwc(std::span<const float> pixels, std::size_t width,
                                  std::size_t height, std::size_t new_width,
                                  std::size_t new_height);
// Stretched to 1024 x 1024, then (v / 255 - mean) / std per channel, as R, G and B planes.
std::vector<float> sam_prepare_pixels(std::span<const float> pixels, std::size_t width,
                                      std::size_t height);
// The picture scaled into the top-left of a zero 1024 x 682 HWC frame, unnormalised.
std::vector<float> letterbox_rgb_hwc(std::span<const float> pixels, std::size_t width,
                                     std::size_t height);
// A 1024 x 682 plane of the frame back to the picture's width x height.
std::vector<float> unletterbox_plane(std::span<const float> plane, std::size_t width,
                                     std::size_t height);
// Interleaved RGB (width x height x 3) to planes R, G, B of (v / 255 - mean) / std with the
// ImageNet mean (0.485, 0.456, 0.406) and deviation (0.229, 0.224, 0.225).
std::vector<float> imagenet_planes(std::span<const float> pixels, std::size_t width,
                                   std::size_t height);
// Interleaved RGB to planes of v / 255, clamped to 0..1 when `clamp` is set.
std::vector<float> unit_planes(std::span<const float> pixels, std::size_t width, std::size_t height,
                               bool clamp);
// The rectangle at (x, y) of cw x ch pixels (inside the picture) of an interleaved RGB picture
// and of a plane of the same size.
struct CroppedPair {
    std::vector<float> pixels;
    std::vector<float> plane;
};
CroppedPair crop_rgb_and_plane(std::span<const float> pixels, std::span<const float> plane,
                               std::size_t width, std::size_t x, std::size_t y, std::size_t cw,
                               std::size_t ch);
std::vector<float> sigmoid_values(std::span<const float> values);

}  // namespace tervix::vision
