// The merge of a stack document's frames into one picture (hdr, mean, median, max or min) within
// the memory budget: the cost of one frame is estimated, a reservation covers one batch of frames
// plus the accumulator, frames are decoded in batches on the parallel pool and each is added and
// dropped at once, so at most one batch of decoded frames exists (a median band of the whole
// picture keeps the unshifted frames it is handed as its slots, in place of copies; see
// StackAccumulator::add_frame). The median accumulates in bands of rows that fit a quarter of the
// free budget, one pass over the frames per band. "hdr" weighs frames by exposure factors found
// first (stack_exposure.h).
//
// Results are handled in member order whatever the pool's timing, so the left-out names, the
// placements and the order frames are added do not depend on the number of threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/stacks/stack_exposure.h"
#include "app/lib/stacks/stack_lockstep.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "engine/stack.h"

namespace tervix::io {
struct ImageDecodeOptions;
}

namespace tervix::app {

// One progress report of a merge: frames handled of the total (members x passes), the pass (from
// 0) and the passes, and the names left out so far.
struct StackMergeReport {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t pass = 0;
    std::uint64_t passes = 0;
    std::uint64_t missing = 0;  // frames left out
};

// What a merge is handed by its job: where it reports progress, and the cancel check asked before
// and after every batch and at the end (the job's stop text once it was canceled or set aside).
struct StackMergeCallbacks {
    std::function<void(const StackMergeReport&)> progress;
    std::function<std::expected<void, std::string>()> before_frame;
};

inline constexpr std::string_view kStackMergeLabel = "stack merge and one batch of frames";
inline constexpr std::uint64_t kStackBatchCeiling = std::uint64_t{8} << 30;  // 8 GiB

// ---- modes and members ----

// "mean", "median", "max" and "min" exactly; every other text ("hdr", "HDR", "average", "")
// merges as hdr.
engine::StackMode stack_merge_mode(std::string_view mode);
// The document's folder ("." when its path has none) joined with each member as the manifest
// spells it.
std::vector<std::filesystem::path> stack_member_paths(const std::filesystem::path& document,
                                                      const std::vector<std::string>& members);

// ---- the memory plan ----

// What a decode of one frame needs (estimate_decode_cost, or a probe decode).
struct StackDecodeCost {
    std::uint64_t image_bytes = 0;
    std::uint64_t working_bytes = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t file_bytes = 0;
};
// The bytes of one frame and of a batch, fixed before any frame is merged.
struct StackMergePlan {
    std::uint64_t frame_cost = 1;      // per frame while decoded and added, at least 1
    std::uint64_t merged_bytes = 0;    // S: one frame while merged
    std::uint64_t batch = 1;           // B
    std::uint64_t band_budget = 1;     // the accumulator's band buffers
    std::uint64_t total = 0;           // the merge's reservation
    std::uint64_t exposure_total = 0;  // the exposure step's reservation
};
struct StackPlanInput {
    std::optional<StackDecodeCost> cost;
    std::uint64_t extra_file_bytes = 0;  // the largest member file beyond the cost's file
    bool reduced = false;
    std::uint64_t edge = 0;
    bool align = true;
    engine::StackMode mode = engine::StackMode::Hdr;
    std::uint64_t members = 0;
    std::uint64_t threads = 1;
    std::uint64_t free_bytes = 0;
};
// B = min(fit, threads, members) where fit is how many frame costs fit half of the free bytes and
// 8 GiB (1 when none); the band budget a quarter of the free bytes (1 .. 8 GiB), narrowed for the
// median to whole rows of all frames; the reservation B x frame cost + the accumulator (+ 2 x S
// and the scratch for the median). An overflowing sum is TooLarge "working buffers".
std::expected<StackMergePlan, engine::MemoryError> plan_stack_merge(const StackPlanInput& input);

// "{memory error}: {document}"
std::string stack_memory_error_text(const engine::MemoryError& error,
                                    const std::filesystem::path& document);
// "Stack {document} merged {n} of {m} frames; left out (unreadable, a different size, or would
// not align): {names}"
std::string stack_left_out_notice(const std::filesystem::path& document, std::uint64_t merged,
                                  std::uint64_t members, std::string_view names);
// "stack has no readable frames (missing: {names})"
std::string stack_no_readable_frames_text(std::string_view names);

// ---- frame decoders ----

// The full-size stack-member decode; an image error becomes its display text.
std::expected<engine::RgbaImage, std::string> decode_full_stack_frame(
    const io::ImageDecodeOptions& options, const std::filesystem::path& path);
// The strict preview decode fitted to `edge` on its longer side.
std::expected<engine::RgbaImage, std::string> decode_reduced_stack_frame(
    const io::ImageDecodeOptions& options, std::uint64_t edge, const std::filesystem::path& path);

// A member's rows read without the frame being decoded whole: FrameRowsRead
// (app/lib/stacks/stack_lockstep.h).
// The full-size stack-member rows (io::read_stack_member_rows); an image error becomes its text.
std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, std::string>
read_full_stack_frame_rows(const std::filesystem::path& path, std::uint64_t first,
                           std::uint64_t end, bool to_end, const engine::StackRowSink& take);

// ---- the merge ----

// Frames to merge: their files, the names the notices and texts give them (the document's member
// names, or the files as given), the mode and the alignment. The document names the merge in the
// left-out notice and the memory texts. A band budget narrows the median's bands below what the
// plan gives them (a test of the banded passes).
//
// With read_rows, an unaligned median of more than one band whose members all read by rows never
// holds a decoded frame: on each pass every member's rows of the band are read into its slot as
// they are decoded, so a pass holds the band, the output and each member's file and a few rows.
// With output_rows too, the output is not held either: the sink it gives for the picture's size
// takes each band's rows as they are finished, and the merged picture stays empty. Members are
// read at once as far as their files fit in one frame less what the handed output's sink keeps.
// A member's data is checked only as the bands reach it: one that cannot be read to its end, on
// whichever band that is found, sends the merge to whole decodes from the start, as if it had not
// read by rows (by_rows false, the picture held, progress counted again from 0); rows already
// handed are void, and drop_output_rows is called.
struct StackFrames {
    std::filesystem::path document;
    std::vector<std::string> names;
    std::vector<std::filesystem::path> paths;
    engine::StackMode mode = engine::StackMode::Hdr;
    bool align = true;
    std::optional<std::uint64_t> band_budget;
    FrameRowsRead read_rows;
    std::function<engine::StackRowSink(std::uint64_t width, std::uint64_t height)> output_rows;
    std::uint64_t output_pixel_bytes = 16;  // what output_rows's sink keeps a pixel
    std::uint64_t output_piece_pixel_bytes = 0;  // what it holds a pixel of a piece it takes
    std::function<void()> drop_output_rows;
};
// A merged frame: its position in the list, its whole-pixel offset against the first frame, and
// its exposure factor ("hdr" only).
struct StackFramePlacement {
    std::size_t frame = 0;
    engine::StackOffset offset;
    std::optional<float> exposure;
};
// A frame left out on the first pass, and why: its decoder's text, "the picture has no pixels",
// "its exposure could not be found" or "{w} by {h} differs from the first frame's {w} by {h}".
struct StackLeftOut {
    std::size_t frame = 0;
    std::string reason;
};
struct MergedStack {
    engine::RgbaImage picture;
    std::vector<StackFramePlacement> kept;
    std::vector<StackLeftOut> left_out;
    std::uint64_t passes = 1;  // one per median band
    bool by_rows = false;      // the members were read by rows (the picture empty when handed)
    std::uint64_t reserved = 0;  // bytes the merge reserved for itself and one batch of frames
};
// The frames merged within the memory budget, as below; "a stack's frame names and paths differ
// in number" when the lists do not pair up.
std::expected<MergedStack, std::string> merge_stack_frames(const StackFrames& frames,
                                                           const FrameDecode& decode,
                                                           const StackNotice& notice, bool reduced,
                                                           std::uint64_t edge,
                                                           const StackMergeCallbacks& callbacks);

// The frames of a stack document as merge_stack merges them: its members (each a plain file name
// of the document's folder), mode and alignment, read by rows at full size where they allow it;
// the manifest's text, or the refusal of a member's name.
std::expected<StackFrames, std::string> stack_document_frames(const std::filesystem::path& document,
                                                              bool reduced);

// The document read, its frames merged (merge_stack_frames over its members, read by rows at full
// size where they allow it). `decode` reads one member (a full or reduced decoder bound to the
// caller's options and, when `reduced`, to `edge`);
// `notice` receives the exposure estimate's notices and, on success, the names left out. Fails with
// the manifest's text, a cancel text, a memory text (a frame's lack of memory is never an
// unreadable frame), "Stack member failed on pass {}: {}: {}", "Stack member dimensions changed on
// pass {}: {}" or "stack has no readable frames (missing: {})".
std::expected<engine::RgbaImage, std::string> merge_stack(const std::filesystem::path& document,
                                                          const FrameDecode& decode,
                                                          const StackNotice& notice, bool reduced,
                                                          std::uint64_t edge,
                                                          const StackMergeCallbacks& callbacks);

}  // namespace tervix::app
