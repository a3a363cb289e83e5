// The stack merge: frames of one scene (brackets, bursts, long-exposure series) merged into one
// picture in one of five modes, band by band. The caller decodes the frames, asks how much memory
// the merge holds, builds the accumulator from the first readable frame, adds every frame to each
// band (through its alignment offset and, for "hdr", its exposure), finishes the band, opens the
// next, and finally takes the merged picture. The merge works on R, G and B; alpha comes out 1.
// Band buffers are charged to the memory budget under their "stack ..." labels (MemoryError thrown
// on a refusal); rows of a band are spread over the engine's pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/stack_align.h"

namespace tervix::engine {

enum class StackMode : std::uint8_t { Hdr = 0, Mean = 1, Median = 2, Max = 3, Min = 4 };

// "hdr", "mean", "median", "max", "min".
std::string_view stack_mode_name(StackMode mode);
std::optional<StackMode> stack_mode_from_name(std::string_view name);

// Rows of one band: all rows, except "median" (12 x width x frames bytes a row) whose band fits
// the byte budget, at most the height, at least 1.
std::uint64_t stack_band_rows(std::uint64_t width, std::uint64_t height, StackMode mode,
                              std::uint64_t frames, std::uint64_t median_budget);
// The bytes the accumulator holds (saturating): 16 a pixel for the output plus 36 ("hdr"), 24
// ("mean"), 12 ("max", "min") a pixel, or 12 x frames a pixel of one median band.
std::uint64_t stack_memory_estimate(std::uint64_t width, std::uint64_t height, StackMode mode,
                                    std::uint64_t frames, std::uint64_t median_budget);

// The scale of the "hdr" output: the median of the positive finite exposures relative to the
// first (the geometric mean of the two middle ones for an even count; 1 for none).
float stack_exposure_scale(const std::vector<float>& exposures);

// Where a merge's finished rows go: into the output picture, or handed over as each band finishes.
enum class StackOutput : std::uint8_t { Held, Handed };
// Rows [first_row, first_row + rows.height) of the merged picture, handed over top to bottom.
using StackRowSink = std::function<void(std::uint64_t first_row, const RgbaImage& rows)>;

class StackAccumulator {
public:
    // The accumulator for frames of the first frame's size, band 0 open. With align, the first
    // frame's bit-plane pyramid becomes the alignment reference. The first frame is not added.
    // Preconditions: the frame has at least one pixel; frames >= 1.
    static StackAccumulator create(const RgbaImage& first, StackMode mode, bool align,
                                   std::uint64_t frames, std::uint64_t median_budget);

    // The accumulator for frames of width x height without alignment, band 0 open. With
    // StackOutput::Handed no output picture is held: each band's rows go to the sink given to
    // finish_band, and output() is empty.
    // Preconditions: width and height at least 1; frames >= 1.
    static StackAccumulator create_unaligned(std::uint64_t width, std::uint64_t height,
                                             StackMode mode, std::uint64_t frames,
                                             std::uint64_t median_budget, StackOutput output);

    StackMode mode() const { return mode_; }
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    std::uint64_t band_rows() const { return band_rows_; }
    std::uint64_t band_start() const { return band_start_; }
    std::uint64_t band_end() const { return band_end_; }
    const std::vector<float>& exposures() const { return exposures_; }
    // ceil(height / band rows), at least 1.
    std::uint64_t band_count() const;

    // Releases the open band's buffers, then opens band b with fresh ones (the median keeps its
    // band buffer when band b fits it).
    void begin_band(std::uint64_t band);
    // None for a frame of another size; (0, 0) without a reference; else the frame's alignment.
    // Only reads the accumulator.
    std::optional<StackOffset> frame_offset(const RgbaImage& frame) const;
    // Adds the frame, read at (x + dx, y + dy), to the open band; a frame of another size, and in
    // "median" a slot at or past the frame count, is ignored. "hdr" records the exposure (1 when
    // absent, not finite or not positive).
    void add_frame(std::uint64_t slot, const RgbaImage& frame, StackOffset offset,
                   std::optional<float> exposure);
    // The same for a frame the caller is done with. A "median" band of the whole picture may keep
    // the frame, unshifted, as its slot instead of copying it into the band: the band's slot then
    // is never touched, so its pages are never faulted in. Frames are kept while the extra bytes
    // of their alpha stay within two output pictures; the others are copied.
    void add_frame(std::uint64_t slot, RgbaImage&& frame, StackOffset offset,
                   std::optional<float> exposure);
    // "median" of an unaligned accumulator: frame rows [first_row, first_row + rows.height) of a
    // frame of the stack's size written into the slot's rows of the open band that they reach.
    // Calls for different slots may run at once (one thread per slot); a slot counts once
    // take_median_slot says so, after every row of the band has reached it.
    void add_median_rows(std::uint64_t slot, const RgbaImage& rows, std::uint64_t first_row);
    void take_median_slot(std::uint64_t slot);
    // Writes the open band's output rows; once a band (a kept frame may take them, its slot
    // then spent). An accumulator that holds no output writes nothing.
    void finish_band();
    // The band's rows handed to the sink in pieces, top to bottom (and written into the output
    // when it is held).
    void finish_band(const StackRowSink& sink);
    // The band's rows written into the same rows of `picture`, a picture of the stack's size held
    // by the caller (bands of two accumulators may take turns filling it).
    void finish_band_into(RgbaImage& picture);
    // The merged picture (rows of a band never finished are 0); the accumulator is spent.
    RgbaImage output() &&;

private:
    StackAccumulator() = default;
    // frames_kept: add_frame may keep frames as the median's slots (whole decodes).
    void start(StackMode mode, std::uint64_t width, std::uint64_t height, std::uint64_t frames,
               std::uint64_t median_budget, bool hold_output, bool frames_kept);
    // The band rows [r0, r1) finished into image rows from `row` + r0 on.
    void finish_rows(std::uint64_t r0, std::uint64_t r1, RgbaImage& into, std::int64_t row);

    StackMode mode_ = StackMode::Mean;
    OwnedArray<float> first_;   // radiance sums, sums, median band, peaks or valleys
    OwnedArray<float> second_;  // weight sums or counts
    OwnedArray<float> third_;   // highlights
    std::vector<float> exposures_;
    std::vector<bool> finished_;      // bands whose output rows are written
    std::vector<bool> slot_written_;  // "median": the open band's slots a frame was added to
    std::vector<std::optional<RgbaImage>> kept_;  // "median": frames kept as their slots
    RgbaImage out_;
    std::optional<StackReference> reference_;
    std::uint32_t levels_ = 0;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::uint64_t frames_ = 1;
    std::uint64_t band_rows_ = 1;
    std::uint64_t band_start_ = 0;
    std::uint64_t band_end_ = 0;
    bool hold_output_ = true;
};

}  // namespace tervix::engine
