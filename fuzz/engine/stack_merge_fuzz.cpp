// The stack accumulator on arbitrary stacks: the first bytes choose the size (1 to 24 a side), the
// mode, the frame count (1 to 5), alignment and the median budget (down to a few bytes: one row a
// band); then per frame its offset and exposure (NaN and infinities among them) and its samples.
// A crash or a sanitizer report is a bug, and so is an output of another size, an alpha other
// than 1, or a non-finite value from a mode that picks or averages two of the frames' values. A
// last byte may ask for the frames to be handed over as well, which the merge may keep instead of
// copying: the picture must have the same values. An unaligned median of frames of one size (no
// offsets) is also fed the frames' rows in pieces (a byte chooses their height), its rows handed
// over as each band finishes: the same values again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/stack.h"

namespace {

using namespace tervix::engine;

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float number() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const std::uint64_t w = in.byte() % 24 + 1;
    const std::uint64_t h = in.byte() % 24 + 1;
    const auto mode = static_cast<StackMode>(in.byte() % 5);
    const std::uint64_t frames = in.byte() % 5 + 1;
    const bool align = (in.byte() & 1) != 0;
    const std::uint64_t budget = std::uint64_t{in.byte()} << (in.byte() % 16);

    std::vector<RgbaImage> stack;
    std::vector<StackOffset> offsets;
    std::vector<std::optional<float>> exposures;
    for (std::uint64_t f = 0; f < frames; ++f) {
        // Now and then a frame of another size, which the merge leaves out.
        const bool odd = in.byte() == 0xff;
        RgbaImage frame = RgbaImage::create(odd ? w + 1 : w, h);
        offsets.push_back(
            {static_cast<std::int8_t>(in.byte()), static_cast<std::int8_t>(in.byte())});
        const std::uint8_t e = in.byte();
        exposures.push_back(e == 0 ? std::nullopt : std::optional<float>(in.number()));
        for (std::uint64_t i = 0; i < frame.data.size(); ++i)
            frame.data[i] = in.byte() < 32 ? in.number() : in.byte() / 200.0f;
        stack.push_back(std::move(frame));
    }
    const bool hand_over = (in.byte() & 1) != 0;
    const std::uint64_t piece_rows = in.byte() % 8 + 1;
    std::uint64_t width = 0;
    const auto merge = [&](bool handed) {
        StackAccumulator acc = StackAccumulator::create(
            stack[0].width == w ? stack[0] : stack.back(), mode, align, frames, budget);
        if (acc.width() != w && acc.width() != w + 1) std::abort();
        width = acc.width();
        for (std::uint64_t b = 0; b < acc.band_count(); ++b) {
            if (b > 0) acc.begin_band(b);
            for (std::uint64_t f = 0; f < frames; ++f) {
                if (b == 0 && align) (void)acc.frame_offset(stack[f]);
                if (handed) {
                    acc.add_frame(f, stack[f].clone(), offsets[f], exposures[f]);
                } else {
                    acc.add_frame(f, stack[f], offsets[f], exposures[f]);
                }
            }
            acc.finish_band();
        }
        return std::move(acc).output();
    };
    const RgbaImage out = merge(false);
    if (hand_over) {
        const RgbaImage handed = merge(true);
        if (handed.width != out.width || handed.height != out.height) std::abort();
        for (std::uint64_t i = 0; i < out.data.size(); ++i) {
            const bool both_nan = std::isnan(out.data[i]) && std::isnan(handed.data[i]);
            if (!both_nan && handed.data[i] != out.data[i]) std::abort();
        }
    }
    const bool one_size =
        std::all_of(stack.begin(), stack.end(), [&](const RgbaImage& f) { return f.width == w; });
    const bool unshifted = std::all_of(offsets.begin(), offsets.end(),
                                       [](StackOffset o) { return o == StackOffset{}; });
    if (mode == StackMode::Median && !align && one_size && unshifted) {
        StackAccumulator acc =
            StackAccumulator::create_unaligned(w, h, mode, frames, budget, StackOutput::Handed);
        RgbaImage rows = RgbaImage::create(w, h);
        std::uint64_t next = 0;
        const StackRowSink sink = [&](std::uint64_t first, const RgbaImage& piece) {
            if (first != next || piece.width != w || first + piece.height > h) std::abort();
            std::copy_n(piece.data.data(), piece.data.size(), rows.row(first));
            next = first + piece.height;
        };
        for (std::uint64_t b = 0; b < acc.band_count(); ++b) {
            if (b > 0) acc.begin_band(b);
            for (std::uint64_t f = 0; f < frames; ++f) {
                for (std::uint64_t r0 = 0; r0 < h; r0 += piece_rows) {
                    const std::uint64_t n = std::min(piece_rows, h - r0);
                    RgbaImage piece = RgbaImage::create(w, n);
                    std::copy_n(stack[f].row(r0), 4 * w * n, piece.row(0));
                    acc.add_median_rows(f, piece, r0);
                }
                acc.take_median_slot(f);
            }
            acc.finish_band(sink);
        }
        if (next != h || !std::move(acc).output().data.empty()) std::abort();
        for (std::uint64_t i = 0; i < out.data.size(); ++i) {
            const bool both_nan = std::isnan(out.data[i]) && std::isnan(rows.data[i]);
            if (!both_nan && rows.data[i] != out.data[i]) std::abort();
        }
    }
    if (out.width != width || out.height != h) std::abort();
    const bool picks =
        mode == StackMode::Median || mode == StackMode::Max || mode == StackMode::Min;
    for (std::uint64_t i = 0; i < out.data.size(); ++i) {
        if (i % 4 == 3 && out.data[i] != 1.0f) std::abort();
        if (picks && !std::isfinite(out.data[i])) std::abort();
    }
    return 0;
}
