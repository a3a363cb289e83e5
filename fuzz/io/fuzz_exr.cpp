// Fuzz target: the OpenEXR reader over mutated render files under a 256 MiB budget. Each input goes
// through the size probe, pass discovery, the beauty picture reduced by a factor picked from the
// input's length, and the channel decode of every discovered channel and of the first part's own
// channels (which bypasses discovery's window checks, so clipped data windows are decoded too). A
// refusal is an answer; a crash, a sanitizer report or an exception other than a memory refusal is
// a fault, and so is a plane or picture of another size than its display window reduced.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "io/color/input_color.h"
#include "io/exr/exr_decode.h"
#include "io/exr/exr_header.h"
#include "io/exr/exr_planes.h"
#include "io/image_work.h"

using namespace tervix;

namespace {

constexpr std::uint64_t kFuzzBudgetBytes = 256ull << 20;

void check_planes(const std::vector<io::ExrPlane>& planes, std::size_t names,
                  const io::ExrBounds& display, std::uint64_t reduction) {
    const std::uint64_t area = io::exr_reduced_side(display.width, reduction) *
                               io::exr_reduced_side(display.height, reduction);
    if (planes.size() != names) __builtin_trap();
    for (const io::ExrPlane& plane : planes) {
        if (plane.size() != area) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    engine::MemoryBudgetOverride override_budget(budget);
    const std::span<const std::uint8_t> bytes(data, size);
    const std::uint64_t reduction = 1 + size % 4;
    (void)io::exr_display_size(bytes);
    (void)io::run_in_image_work_scope([&]() -> std::expected<int, io::ImageIoError> {
        // The callers hold the file's bytes under a reservation.
        const auto held = engine::reserve_memory_scoped(bytes.size(), "image file bytes");
        if (!held) return std::unexpected(held.error());
        const auto headers = io::read_exr_meta(bytes);
        if (!headers) return 0;
        if (!headers->empty()) {
            std::vector<std::string> own;
            for (const io::ExrHeaderChannel& c : headers->front().channels) own.push_back(c.name);
            const auto planes = io::decode_exr_part_bytes(bytes, *headers, 0, own, reduction);
            if (planes)
                check_planes(*planes, own.size(), headers->front().display_window, reduction);
        }
        const auto layout = io::discover_exr_passes(*headers);
        if (!layout) return 0;
        const auto& shown = (*headers)[layout->beauty_part].display_window;
        const auto planes =
            io::decode_exr_part_bytes(bytes, *headers, layout->beauty_part, layout->channels, 1);
        if (planes) check_planes(*planes, layout->channels.size(), shown, 1);
        const auto image =
            io::decode_exr_beauty(bytes, *layout, io::linear_srgb_space(), reduction);
        if (image && (image->width != io::exr_reduced_side(shown.width, reduction) ||
                      image->height != io::exr_reduced_side(shown.height, reduction)))
            __builtin_trap();
        return 0;
    });
    return 0;
}
