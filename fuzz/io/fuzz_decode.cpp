// Fuzz target: the general decode over every codec, the main untrusted input of the image code.
// Each input is decoded as a photograph (input colour on, an orientation picked from its length so
// the turned layouts and the JPEG strip ring's turned strips are covered) and as a data image
// (input colour off, orientation 1). A refusal is an answer; a crash, a sanitizer report or an
// exception other than a memory refusal is a fault, and so is a JPEG whose strip decode differs
// from the whole-picture decode, or a decode reduced while it decodes (a tall JPEG in pieces) that
// differs from the decode fitted afterwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/downscale.h"
#include "engine/memory.h"
#include "io/codecs/codec_jpeg.h"
#include "io/decode.h"
#include "io/image_work.h"
#include "io/oriented_reduce.h"

using namespace tervix;

namespace {

// The budget every decode runs under: a picture whose declared size does not fit is refused before
// its samples are allocated (and small enough that accepted pictures decode quickly).
constexpr std::uint64_t kFuzzBudgetBytes = 64ull << 20;

bool same_pixels(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    engine::MemoryBudgetOverride override_budget(budget);
    const std::span<const std::uint8_t> bytes(data, size);
    const auto orientation = static_cast<std::uint16_t>(1 + size % 8);
    const auto photo = io::run_in_image_work_scope(
        [&] { return io::decode_from_bytes(bytes, true, orientation); });
    if (photo && io::guess_image_format(bytes) == io::kJpegFormat.number) {
        const auto whole = io::run_in_image_work_scope(
            [&]() -> std::expected<engine::RgbaImage, io::ImageIoError> {
                auto record = io::decode_with_image_codecs(bytes, true, orientation, true);
                if (!record) return std::unexpected(std::move(record.error()));
                return io::samples_to_rgba(*record);
            });
        if (whole && !same_pixels(*photo, *whole)) __builtin_trap();
    }
    if (photo) {
        const std::uint64_t edge =
            std::max<std::uint64_t>(1, std::max(photo->width, photo->height) / 3);
        const auto reduced = io::run_in_image_work_scope([&] {
            return io::decode_from_bytes_reduced(bytes, true, orientation,
                                                 {io::ReduceTarget::Kind::FitLongSide, edge}, 1.0f);
        });
        const auto fitted = io::run_in_image_work_scope(
            [&]() -> std::expected<engine::RgbaImage, io::ImageIoError> {
                return engine::fit_to_long_side(*photo, edge);
            });
        if (reduced && fitted && !same_pixels(*reduced, *fitted)) __builtin_trap();
    }
    (void)io::run_in_image_work_scope([&] { return io::decode_image_bytes(bytes); });
    return 0;
}
