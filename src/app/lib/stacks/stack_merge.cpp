#include "app/lib/stacks/stack_merge.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "app/lib/readers/manifest_frames.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/stacks/stack_lockstep.h"
#include "engine/downscale.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "io/image_decode.h"

namespace tervix::app {

namespace fs = std::filesystem;

// ---- modes and members ----

engine::StackMode stack_merge_mode(std::string_view mode) {
    if (mode == "mean") return engine::StackMode::Mean;
    if (mode == "median") return engine::StackMode::Median;
    if (mode == "max") return engine::StackMode::Max;
    if (mode == "min") return engine::StackMode::Min;
    return engine::StackMode::Hdr;
}

std::vector<fs::path> stack_member_paths(const fs::path& document,
                                         const std::vector<std::string>& members) {
    const fs::path parent = document.parent_path();
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    std::vector<fs::path> paths;
    paths.reserve(members.size());
    for (const std::string& member : members) paths.push_back(folder / member);
    return paths;
}

// ---- the memory plan ----

namespace {

// Sums and products of the plan; the first overflow is TooLarge "working buffers".
class PlanSum {
public:
    std::uint64_t add(std::uint64_t a, std::uint64_t b) {
        const auto sum = engine::checked_add(a, b);
        if (!sum) overflowed_ = true;
        return sum.value_or(0);
    }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
        const auto product = engine::checked_mul(a, b);
        if (!product) overflowed_ = true;
        return product.value_or(0);
    }
    bool overflowed() const { return overflowed_; }

private:
    bool overflowed_ = false;
};

engine::MemoryError working_buffers_error() {
    return engine::MemoryError::too_large("working buffers");
}

// min(edge / max(width, height, 1), 1) for a reduced merge, else 1.
double merge_scale(const StackDecodeCost& cost, bool reduced, std::uint64_t edge) {
    if (!reduced) return 1.0;
    const double longer =
        static_cast<double>(std::max({cost.width, cost.height, std::uint64_t{1}}));
    return std::min(static_cast<double>(edge) / longer, 1.0);
}

std::uint64_t scaled_side(std::uint64_t side, double scale) {
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(side) * scale));
}

}  // namespace

std::expected<StackMergePlan, engine::MemoryError> plan_stack_merge(const StackPlanInput& in) {
    StackMergePlan plan;
    PlanSum sum;
    const std::uint64_t count = std::max<std::uint64_t>(in.members, 1);
    const std::uint64_t threads = std::max<std::uint64_t>(in.threads, 1);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (in.cost) {
        const StackDecodeCost& cost = *in.cost;
        const double scale = merge_scale(cost, in.reduced, in.edge);
        width = scaled_side(cost.width, scale);
        height = scaled_side(cost.height, scale);
        std::uint64_t reduced_bytes = 0;
        if (in.reduced) {
            reduced_bytes = sum.mul(sum.mul(width, height), 16);
            plan.merged_bytes = reduced_bytes;
        } else {
            plan.merged_bytes = cost.image_bytes;
        }
        std::uint64_t frame = sum.add(cost.working_bytes, in.extra_file_bytes);
        frame = sum.add(frame, cost.image_bytes);
        frame = sum.add(frame, reduced_bytes);
        if (in.align) frame = sum.add(frame, sum.mul(2, plan.merged_bytes));
        if (sum.overflowed()) return std::unexpected(working_buffers_error());
        plan.frame_cost = frame;
    }
    plan.frame_cost = std::max<std::uint64_t>(plan.frame_cost, 1);

    const std::uint64_t fit =
        std::min(in.free_bytes / 2 / plan.frame_cost, kStackBatchCeiling / plan.frame_cost);
    plan.batch = fit == 0 ? 1 : std::min({fit, threads, count});
    plan.band_budget = std::clamp<std::uint64_t>(in.free_bytes / 4, 1, kStackBatchCeiling);

    if (!in.cost) {
        plan.total = sum.mul(plan.batch, plan.frame_cost);
        if (sum.overflowed()) return std::unexpected(working_buffers_error());
        plan.exposure_total = plan.total;
        return plan;
    }
    std::uint64_t median_extra = 0;
    if (in.mode == engine::StackMode::Median) {
        auto row_bytes = engine::buffer_byte_size(width, count, 12, 1);
        if (!row_bytes) return std::unexpected(row_bytes.error());
        auto scratch = engine::buffer_byte_size(count, 65, 4, 1);
        if (!scratch) return std::unexpected(scratch.error());
        const std::uint64_t per_row = sum.add(*row_bytes, *scratch);
        if (sum.overflowed()) return std::unexpected(working_buffers_error());
        const std::uint64_t rows =
            per_row > plan.band_budget
                ? 1
                : std::min(plan.band_budget / per_row, std::max<std::uint64_t>(height, 1));
        plan.band_budget = std::max<std::uint64_t>(engine::sat_mul(*row_bytes, rows), 1);
        median_extra = engine::sat_mul(*scratch, std::min(threads, rows));
    }
    const std::uint64_t accumulator =
        engine::stack_memory_estimate(width, height, in.mode, in.members, plan.band_budget);
    std::uint64_t total = sum.mul(plan.batch, plan.frame_cost);
    total = sum.add(total, accumulator);
    // Two merged frames more only for the median, which keeps whole frames as its slots; every
    // other mode adds each frame into its sums and drops it (an aligned frame's pyramid is in its
    // frame cost, and the first frame's, built once for the reference, is gone before the others
    // are aligned).
    if (in.mode == engine::StackMode::Median)
        total = sum.add(total, sum.mul(2, plan.merged_bytes));
    total = sum.add(total, median_extra);
    if (sum.overflowed()) return std::unexpected(working_buffers_error());
    plan.total = total;
    plan.exposure_total = total;
    if (in.mode == engine::StackMode::Hdr) {
        auto samples = engine::hdr_sample_bytes(width, height, in.members);
        if (!samples) return std::unexpected(samples.error());
        plan.exposure_total = sum.add(total, *samples);
        if (sum.overflowed()) return std::unexpected(working_buffers_error());
    }
    return plan;
}

std::string stack_memory_error_text(const engine::MemoryError& error, const fs::path& document) {
    return fmt::format("{}: {}", error.message(), document.string());
}

std::string stack_left_out_notice(const fs::path& document, std::uint64_t merged,
                                  std::uint64_t members, std::string_view names) {
    return fmt::format(
        "Stack {} merged {} of {} frames; left out (unreadable, a different size, or would not "
        "align): {}",
        document.string(), merged, members, names);
}

std::string stack_no_readable_frames_text(std::string_view names) {
    return fmt::format("stack has no readable frames (missing: {})", names);
}

// ---- frame decoders ----

std::expected<engine::RgbaImage, std::string> decode_full_stack_frame(
    const io::ImageDecodeOptions& options, const fs::path& path) {
    auto decoded = io::decode_stack_member(path, options);
    if (!decoded) return std::unexpected(decoded.error().fmt());
    return std::move(*decoded);
}

std::expected<engine::RgbaImage, std::string> decode_reduced_stack_frame(
    const io::ImageDecodeOptions& options, std::uint64_t edge, const fs::path& path) {
    auto decoded = io::decode_preview_strict(path, options, edge);
    if (!decoded) return std::unexpected(decoded.error().fmt());
    // The strict preview is fitted already; a decoder that gave more is brought to the edge.
    if (edge == 0 || std::max(decoded->width, decoded->height) <= edge) return std::move(*decoded);
    return engine::fit_to_long_side(*decoded, edge);
}

std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, std::string>
read_full_stack_frame_rows(const fs::path& path, std::uint64_t first, std::uint64_t end,
                           bool to_end, const engine::StackRowSink& take) {
    auto read = io::read_stack_member_rows(path, first, end, to_end, take);
    if (!read) return std::unexpected(read.error().fmt());
    return *read;
}

// ---- the merge ----

namespace {

// Where a member's frame lies against the first frame, decided on pass 0.
struct FramePlacement {
    bool taken = false;
    engine::StackOffset offset;
};

// One worker's answer for one member of a batch.
struct PassFrame {
    std::expected<engine::RgbaImage, std::string> frame = std::unexpected(std::string());
    bool taken = false;
    engine::StackOffset offset;
};

PassFrame decode_pass_frame(std::size_t member, std::uint64_t pass,
                            const std::vector<FramePlacement>& placements,
                            const engine::StackAccumulator* accumulator, const FrameDecode& decode,
                            const std::vector<fs::path>& paths) {
    PassFrame result;
    if (pass > 0) {
        if (!placements[member].taken) return result;
        result.frame = decode(paths[member]);
        result.taken = true;
        result.offset = placements[member].offset;
        return result;
    }
    result.frame = decode(paths[member]);
    if (!result.frame) return result;
    if (result.frame->width == 0 || result.frame->height == 0) return result;
    if (accumulator == nullptr) {
        result.taken = true;
        return result;
    }
    if (const auto offset = accumulator->frame_offset(*result.frame)) {
        result.taken = true;
        result.offset = *offset;
    }
    return result;
}

// Frames of the first batch that were decoded before any frame had been taken: from `first` on,
// each readable one is taken or not by the accumulator's own offset test, on the pool.
void place_unplaced(std::vector<PassFrame>& batch, std::size_t first,
                    const engine::StackAccumulator& accumulator, const engine::MemoryShare& share) {
    run_member_batch(batch.size() - first, share, [&](std::uint64_t k) {
        PassFrame& slot = batch[first + static_cast<std::size_t>(k)];
        if (!slot.frame || slot.frame->width == 0 || slot.frame->height == 0) return;
        slot.taken = false;
        slot.offset = {};
        try {
            if (const auto offset = accumulator.frame_offset(*slot.frame)) {
                slot.taken = true;
                slot.offset = *offset;
            }
        } catch (const engine::MemoryError& refused) {
            slot = PassFrame{std::unexpected(refused.message()), false, {}};
        }
    });
}

std::string joined(const std::vector<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

std::expected<void, std::string> check_before_frame(const StackMergeCallbacks& callbacks) {
    if (!callbacks.before_frame) return {};
    return callbacks.before_frame();
}

// The cost of one frame: the first member the estimate knows, else the first that decodes.
std::expected<std::optional<StackDecodeCost>, std::string> frame_cost(
    const std::vector<fs::path>& paths, const FrameDecode& decode,
    const StackMergeCallbacks& callbacks) {
    for (const fs::path& path : paths) {
        auto estimate = io::estimate_decode_cost(path);
        if (!estimate) return std::unexpected(estimate.error().fmt());
        if (*estimate) {
            const io::DecodeEstimate& e = **estimate;
            return StackDecodeCost{e.image_bytes, e.total_bytes, e.width, e.height, e.file_size};
        }
    }
    for (const fs::path& path : paths) {
        if (auto go = check_before_frame(callbacks); !go)
            return std::unexpected(std::move(go.error()));
        auto frame = decode(path);
        if (!frame) {
            if (engine::is_out_of_memory_text(frame.error())) {
                return std::unexpected(std::move(frame.error()));
            }
            continue;
        }
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        const std::uint64_t file_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
        const std::uint64_t pixels = engine::sat_mul(frame->width, frame->height);
        const auto image = engine::checked_mul(pixels, 16);
        const auto working = engine::checked_mul(pixels, 32);
        const auto with_file = working ? engine::checked_add(*working, file_bytes) : std::nullopt;
        if (!image || !with_file) return std::unexpected(working_buffers_error().message());
        return StackDecodeCost{*image, *with_file, frame->width, frame->height, file_bytes};
    }
    return std::optional<StackDecodeCost>{};
}

std::uint64_t largest_file_bytes(const std::vector<fs::path>& paths) {
    std::uint64_t largest = 0;
    for (const fs::path& path : paths) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec) largest = std::max<std::uint64_t>(largest, size);
    }
    return largest;
}

// How much larger than the cost's file the largest member file is.
std::uint64_t extra_file_bytes(const std::vector<fs::path>& paths,
                               const std::optional<StackDecodeCost>& cost) {
    if (!cost) return 0;
    return engine::sub_floor0(largest_file_bytes(paths), cost->file_bytes);
}

using MemberSize = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// A member read by rows holds a few rows beside its file: 64 of 8-bit samples and of floats, and
// of the decoder's own (bytes a column).
constexpr std::uint64_t kReaderRowBytes = 64 * (3 + 16 + 4);
// Rows of a finished band handed to the output's sink at a time (StackAccumulator::finish_band).
constexpr std::uint64_t kHandedPieceRows = 64;
// A median whose band would hold the whole picture reads its members in lockstep
// (app/lib/stacks/stack_lockstep.h) in bands of these rows, when every member fits at once and
// there are at most kLockstepMostMembers of them (a thread each).
constexpr std::uint64_t kLockstepBandRows = 64;
constexpr std::uint64_t kLockstepMostMembers = 64;

// What the median read by rows holds for members of width x height: the band's slots, the output
// when it is held (else the pieces handed to its sink), the members read at once (each its file
// and a few rows) and the medians' scratch of the threads; the members read at once as well. A
// plan's band that holds the whole picture makes a read in lockstep, of every member at once.
struct ByRowsPlan {
    bool lockstep = false;
    std::uint64_t band_rows = 1;
    std::uint64_t batch = 1;
    std::uint64_t reader = 0;  // one member read at once
    std::uint64_t total = 0;
};
ByRowsPlan median_by_rows_plan(const StackFrames& frames, const StackMergePlan& plan,
                               std::uint64_t width, std::uint64_t height) {
    using engine::sat_add;
    using engine::sat_mul;
    const std::uint64_t count = frames.paths.size();
    const std::uint64_t pixels = sat_mul(width, height);
    const bool handed = static_cast<bool>(frames.output_rows);
    // Members read at once: as many as fit, each with its file and a few rows, in one frame less
    // what a handed output's sink keeps (at least one). A held output is the merge's own picture,
    // beside the band as in every merge.
    const std::uint64_t room = engine::sub_floor0(
        sat_mul(pixels, 16), handed ? sat_mul(pixels, frames.output_pixel_bytes) : 0);
    ByRowsPlan p;
    p.reader = sat_add(largest_file_bytes(frames.paths), sat_mul(width, kReaderRowBytes));
    std::uint64_t rows =
        engine::stack_band_rows(width, height, engine::StackMode::Median, count, plan.band_budget);
    p.lockstep = rows >= height;
    p.batch = std::clamp<std::uint64_t>(room / std::max<std::uint64_t>(p.reader, 1), 1, plan.batch);
    // Members read in lockstep, on threads of their own, are all read at once, each holding less
    // than its decoded frame would.
    if (p.lockstep) p.batch = p.reader <= sat_mul(pixels, 16) ? count : 1;
    if (p.lockstep) rows = std::min(height, kLockstepBandRows);
    p.band_rows = rows;
    // Two bands in lockstep: the members read one while the other is finished.
    const std::uint64_t band =
        sat_mul(sat_mul(sat_mul(sat_mul(12, width), rows), count), p.lockstep ? 2 : 1);
    const std::uint64_t output =
        handed ? sat_mul(sat_mul(sat_add(16, frames.output_piece_pixel_bytes), width),
                         std::min(rows, kHandedPieceRows))
               : sat_mul(pixels, 16);
    const std::uint64_t scratch =
        sat_mul(sat_mul(count, 65 * 4), std::min<std::uint64_t>(engine::pool_concurrency(), rows));
    p.total = sat_add(sat_add(band, output), sat_add(sat_mul(p.batch, p.reader), scratch));
    return p;
}

std::string size_text(std::pair<std::uint64_t, std::uint64_t> size,
                      std::pair<std::uint64_t, std::uint64_t> first) {
    return fmt::format("{} by {} differs from the first frame's {} by {}", size.first, size.second,
                       first.first, first.second);
}

std::string size_text(const engine::RgbaImage& frame, const engine::StackAccumulator& accumulator) {
    return size_text(std::pair{frame.width, frame.height},
                     std::pair{accumulator.width(), accumulator.height()});
}

// What a member's file was when its header was read. A member that fails on a band while its
// file is still so could never be read to its end; one whose file changed is named.
struct FileStamp {
    std::uintmax_t size = 0;
    fs::file_time_type written;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> file_stamp(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return FileStamp{size, written};
}

// The unaligned median read by rows (see StackFrames), or none when the members are not all read
// by rows, the median takes one band, or a member cannot be read to its end (the frames are then
// decoded whole, as they would have been from the start). Every member's size is first read from
// its header; the first one's is the stack's. A member's data is checked only as the bands reach
// it (a fault near its end, say, only on the last band, which reads each member to its end); one
// whose file changed since its header was read is named with the pass that found it.
//
// It reserves what it holds (median_by_rows_plan), for the size the cost gave first and, when the
// first member's header tells another, for that one; nothing is left reserved when it answers none.
std::expected<std::optional<MergedStack>, std::string> merge_median_by_rows(
    const StackFrames& frames, const StackMergePlan& plan, const StackDecodeCost& cost,
    const StackNotice& notice, const StackMergeCallbacks& callbacks) {
    const std::vector<fs::path>& paths = frames.paths;
    const std::uint64_t count = paths.size();
    if (count == 0) return std::optional<MergedStack>{};
    ByRowsPlan rows_plan = median_by_rows_plan(frames, plan, cost.width, cost.height);
    std::vector<engine::MemoryScopeExit> scopes;
    const auto reserve = [&](const ByRowsPlan& p) -> std::expected<void, std::string> {
        auto scope = engine::reserve_memory_scoped(p.total, kStackMergeLabel);
        if (!scope) return std::unexpected(stack_memory_error_text(scope.error(), frames.document));
        scopes.push_back(std::move(*scope));
        return {};
    };
    if (auto reserved = reserve(rows_plan); !reserved) return std::unexpected(reserved.error());
    engine::MemoryShare share = engine::current_memory_scope_share(rows_plan.reader);
    const auto nothing = [](std::uint64_t, const engine::RgbaImage&) {};
    std::vector<std::expected<MemberSize, std::string>> sizes(paths.size());
    std::vector<std::optional<FileStamp>> stamps(paths.size());
    for (std::uint64_t start = 0; start < count; start += rows_plan.batch) {
        const std::uint64_t end = std::min(count, start + rows_plan.batch);
        run_member_batch(end - start, share, [&](std::uint64_t k) {
            const std::uint64_t i = start + k;
            stamps[i] = file_stamp(paths[i]);
            sizes[i] = frames.read_rows(paths[i], 0, 0, false, nothing);
        });
    }
    for (const auto& size : sizes) {
        if (!size || !*size || size->value().first == 0 || size->value().second == 0)
            return std::optional<MergedStack>{};
    }
    const auto [width, height] = sizes[0]->value();
    if (width != cost.width || height != cost.height) {
        const ByRowsPlan sized = median_by_rows_plan(frames, plan, width, height);
        if (sized.total > rows_plan.total) {
            if (auto reserved = reserve(sized); !reserved) return std::unexpected(reserved.error());
        }
        rows_plan.lockstep = sized.lockstep;
        rows_plan.band_rows = sized.band_rows;
        rows_plan.batch = sized.batch;
        rows_plan.reader = std::max(rows_plan.reader, sized.reader);
        rows_plan.total = std::max(rows_plan.total, sized.total);
        share = engine::current_memory_scope_share(rows_plan.reader);
    }
    // One band of the whole picture: read in lockstep when every member fits at once, else the
    // members are decoded whole.
    if (rows_plan.lockstep && (rows_plan.batch < count || count > kLockstepMostMembers))
        return std::optional<MergedStack>{};

    MergedStack merged;
    std::vector<std::string> left_out;
    std::vector<bool> taken(paths.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (sizes[i]->value() == sizes[0]->value()) {
            taken[i] = true;
            merged.kept.push_back(StackFramePlacement{i, {}, std::nullopt});
        } else {
            left_out.push_back(frames.names[i]);
            merged.left_out.push_back(StackLeftOut{i, size_text(sizes[i]->value(), sizes[0]->value())});
        }
    }
    const auto finished = [&](std::uint64_t passes_made, engine::RgbaImage picture) {
        if (!left_out.empty() && notice) {
            notice(stack_left_out_notice(frames.document, count - left_out.size(), count,
                                         joined(left_out)));
        }
        merged.passes = passes_made;
        merged.by_rows = true;
        merged.reserved = rows_plan.total;
        merged.picture = std::move(picture);
        return std::optional<MergedStack>(std::move(merged));
    };
    engine::StackRowSink output;
    if (frames.output_rows) output = frames.output_rows(width, height);
    if (rows_plan.lockstep) {
        const std::uint64_t bands =
            height / rows_plan.band_rows + (height % rows_plan.band_rows != 0);
        LockstepEnd end = read_members_in_lockstep(
            paths, taken, frames.read_rows, width, height, rows_plan.band_rows, !output, output,
            share,
            [&](std::uint64_t bands_done) -> std::optional<std::string> {
                if (callbacks.progress) {
                    callbacks.progress(StackMergeReport{count * bands_done / bands, count, 0, 1,
                                                        left_out.size()});
                }
                if (auto go = check_before_frame(callbacks); !go) return std::move(go.error());
                return std::nullopt;
            });
        if (end.stopped) return std::unexpected(*end.stopped);
        if (end.done) return finished(1, std::move(end.picture));
        if (engine::is_out_of_memory_text(end.failure)) return std::unexpected(end.failure);
        // A member that cannot be read to its end (its file unchanged since its header was read),
        // or no thread for one: whole decodes, as if it had not read by rows.
        const std::optional<std::size_t> i = end.failed_member;
        if (!i || (stamps[*i] && file_stamp(paths[*i]) == stamps[*i])) {
            if (output && frames.drop_output_rows) frames.drop_output_rows();
            return std::optional<MergedStack>{};
        }
        if (!end.failure.empty())
            return std::unexpected(fmt::format("Stack member failed on pass 1: {}: {}",
                                               paths[*i].string(), end.failure));
        return std::unexpected(
            fmt::format("Stack member dimensions changed on pass 1: {}", paths[*i].string()));
    }
    auto accumulator = engine::StackAccumulator::create_unaligned(
        width, height, engine::StackMode::Median, count, plan.band_budget,
        output ? engine::StackOutput::Handed : engine::StackOutput::Held);
    const std::uint64_t batch = rows_plan.batch;
    const std::uint64_t passes = accumulator.band_count();
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
        if (pass > 0) accumulator.begin_band(pass);
        const std::uint64_t first = accumulator.band_start();
        const std::uint64_t end = accumulator.band_end();
        for (std::uint64_t start = 0; start < count;) {
            if (auto go = check_before_frame(callbacks); !go)
                return std::unexpected(std::move(go.error()));
            const std::uint64_t batch_end = std::min(start + batch, count);
            std::vector<std::expected<MemberSize, std::string>> read(batch_end - start);
            run_member_batch(batch_end - start, share, [&](std::uint64_t k) {
                const std::uint64_t i = start + k;
                if (!taken[i]) return;
                const auto take = [&](std::uint64_t row, const engine::RgbaImage& piece) {
                    accumulator.add_median_rows(i, piece, row);
                };
                read[k] = frames.read_rows(paths[i], first, end, end == height, take);
            });
            if (auto go = check_before_frame(callbacks); !go)
                return std::unexpected(std::move(go.error()));
            for (std::uint64_t i = start; i < batch_end; ++i) {
                if (!taken[i]) continue;
                auto& result = read[i - start];
                if (!result) {
                    if (engine::is_out_of_memory_text(result.error()))
                        return std::unexpected(std::move(result.error()));
                    if (stamps[i] && file_stamp(paths[i]) == stamps[i]) {
                        if (output && frames.drop_output_rows) frames.drop_output_rows();
                        return std::optional<MergedStack>{};
                    }
                    return std::unexpected(fmt::format("Stack member failed on pass {}: {}: {}",
                                                       pass + 1, paths[i].string(),
                                                       result.error()));
                }
                if (!*result || result->value() != sizes[0]->value()) {
                    return std::unexpected(
                        fmt::format("Stack member dimensions changed on pass {}: {}", pass + 1,
                                    paths[i].string()));
                }
                accumulator.take_median_slot(i);
            }
            if (callbacks.progress) {
                callbacks.progress(StackMergeReport{count * pass + batch_end, count * passes, pass,
                                                    passes, left_out.size()});
            }
            start = batch_end;
        }
        if (output) {
            accumulator.finish_band(output);
        } else {
            accumulator.finish_band();
        }
    }
    if (auto go = check_before_frame(callbacks); !go) return std::unexpected(std::move(go.error()));
    return finished(passes, std::move(accumulator).output());
}

std::expected<MergedStack, std::string> merge_frames(const StackFrames& frames,
                                                     const FrameDecode& decode,
                                                     const StackNotice& notice, bool reduced,
                                                     std::uint64_t edge,
                                                     const StackMergeCallbacks& callbacks) {
    const fs::path& document = frames.document;
    const std::vector<std::string>& names = frames.names;
    const std::vector<fs::path>& paths = frames.paths;
    if (names.size() != paths.size()) {
        return std::unexpected(std::string("a stack's frame names and paths differ in number"));
    }
    const engine::StackMode mode = frames.mode;
    const std::uint64_t count = names.size();

    auto cost = frame_cost(paths, decode, callbacks);
    if (!cost) return std::unexpected(std::move(cost.error()));
    StackPlanInput input;
    input.cost = *cost;
    input.extra_file_bytes = extra_file_bytes(paths, *cost);
    input.reduced = reduced;
    input.edge = edge;
    input.align = frames.align;
    input.mode = mode;
    input.members = count;
    input.threads = engine::pool_concurrency();
    input.free_bytes = engine::current_memory_budget()->free_bytes();
    auto plan = plan_stack_merge(input);
    if (!plan) return std::unexpected(plan.error().message());
    if (frames.band_budget) plan->band_budget = std::max<std::uint64_t>(*frames.band_budget, 1);

    // The median read by rows reserves what it holds; the frames decoded whole, the plan.
    if (mode == engine::StackMode::Median && !frames.align && frames.read_rows && *cost) {
        auto by_rows = merge_median_by_rows(frames, *plan, **cost, notice, callbacks);
        if (!by_rows) return std::unexpected(std::move(by_rows.error()));
        if (*by_rows) return std::move(**by_rows);
    }
    auto scope = engine::reserve_memory_scoped(plan->total, kStackMergeLabel);
    if (!scope) return std::unexpected(stack_memory_error_text(scope.error(), document));
    const engine::MemoryShare share = engine::current_memory_scope_share(plan->frame_cost);

    StackExposures exposures;
    exposures.factors.assign(names.size(), std::nullopt);
    if (mode == engine::StackMode::Hdr) {
        auto found = find_stack_exposures(paths, plan->batch, share, decode, notice,
                                          callbacks.before_frame, plan->exposure_total);
        if (!found) return std::unexpected(std::move(found.error()));
        exposures = std::move(*found);
    }

    std::optional<engine::StackAccumulator> accumulator;
    std::vector<FramePlacement> placements(names.size());
    std::vector<std::string> left_out;
    std::vector<StackLeftOut> reasons;
    const auto leave_out = [&](std::size_t i, std::string why) {
        left_out.push_back(names[i]);
        reasons.push_back(StackLeftOut{i, std::move(why)});
    };
    std::uint64_t passes = 1;
    for (std::uint64_t pass = 0; pass < passes;) {
        for (std::uint64_t start = 0; start < count;) {
            if (auto go = check_before_frame(callbacks); !go)
                return std::unexpected(std::move(go.error()));
            // The first batch is decoded together too: its frames are placed once the first of
            // them has made the accumulator (place_unplaced below), so every frame is taken and
            // offset exactly as if each had been decoded after it.
            const std::uint64_t end = std::min(start + plan->batch, count);
            std::vector<PassFrame> batch(static_cast<std::size_t>(end - start));
            const engine::StackAccumulator* reading = accumulator ? &*accumulator : nullptr;
            bool unplaced = reading == nullptr;
            run_member_batch(end - start, share, [&](std::uint64_t k) {
                PassFrame& slot = batch[static_cast<std::size_t>(k)];
                try {
                    slot = decode_pass_frame(static_cast<std::size_t>(start + k), pass, placements,
                                             reading, decode, paths);
                } catch (const engine::MemoryError& refused) {
                    slot = PassFrame{std::unexpected(refused.message()), false, {}};
                }
            });
            if (auto go = check_before_frame(callbacks); !go)
                return std::unexpected(std::move(go.error()));
            for (std::size_t k = 0; k < batch.size(); ++k) {
                if (unplaced && accumulator) {
                    place_unplaced(batch, k, *accumulator, share);
                    unplaced = false;
                }
                const std::size_t i = static_cast<std::size_t>(start) + k;
                PassFrame& result = batch[k];
                if (!result.frame) {
                    if (engine::is_out_of_memory_text(result.frame.error())) {
                        return std::unexpected(std::move(result.frame.error()));
                    }
                    if (pass == 0) {
                        leave_out(i, std::move(result.frame.error()));
                    } else if (placements[i].taken) {
                        return std::unexpected(fmt::format("Stack member failed on pass {}: {}: {}",
                                                           pass + 1, paths[i].string(),
                                                           result.frame.error()));
                    }
                    continue;
                }
                engine::RgbaImage frame = std::move(*result.frame);
                result.frame = std::unexpected(std::string());
                if (pass == 0 && (frame.width == 0 || frame.height == 0)) {
                    leave_out(i, "the picture has no pixels");
                    continue;
                }
                if (exposures.strict && !exposures.factors[i]) {
                    if (pass == 0) leave_out(i, "its exposure could not be found");
                    continue;
                }
                if (!accumulator) {
                    accumulator = engine::StackAccumulator::create(frame, mode, frames.align, count,
                                                                   plan->band_budget);
                    passes = accumulator->band_count();
                }
                if (pass == 0) placements[i] = FramePlacement{result.taken, result.offset};
                if (result.taken && (frame.width != accumulator->width() ||
                                     frame.height != accumulator->height())) {
                    return std::unexpected(
                        fmt::format("Stack member dimensions changed on pass {}: {}", pass + 1,
                                    paths[i].string()));
                }
                if (!result.taken) {
                    if (pass == 0) leave_out(i, size_text(frame, *accumulator));
                    continue;
                }
                accumulator->add_frame(i, std::move(frame), result.offset, exposures.factors[i]);
            }
            if (callbacks.progress) {
                callbacks.progress(StackMergeReport{count * pass + end, count * passes, pass,
                                                    passes, left_out.size()});
            }
            start = end;
        }
        if (!accumulator) break;
        accumulator->finish_band();
        ++pass;
        if (pass < passes) accumulator->begin_band(pass);
    }

    if (auto go = check_before_frame(callbacks); !go) return std::unexpected(std::move(go.error()));
    if (!accumulator) return std::unexpected(stack_no_readable_frames_text(joined(left_out)));
    if (!left_out.empty() && notice) {
        notice(stack_left_out_notice(document, count - left_out.size(), count, joined(left_out)));
    }
    MergedStack merged;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        if (placements[i].taken)
            merged.kept.push_back(
                StackFramePlacement{i, placements[i].offset, exposures.factors[i]});
    }
    merged.left_out = std::move(reasons);
    merged.passes = passes;
    merged.reserved = plan->total;
    merged.picture = std::move(*accumulator).output();
    return merged;
}

}  // namespace

std::expected<MergedStack, std::string> merge_stack_frames(const StackFrames& frames,
                                                           const FrameDecode& decode,
                                                           const StackNotice& notice, bool reduced,
                                                           std::uint64_t edge,
                                                           const StackMergeCallbacks& callbacks) {
    try {
        return merge_frames(frames, decode, notice, reduced, edge, callbacks);
    } catch (const engine::MemoryError& refused) {
        return std::unexpected(refused.message());
    }
}

std::expected<StackFrames, std::string> stack_document_frames(const fs::path& document,
                                                              bool reduced) {
    auto manifest = read_stack_manifest(document);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // A hand-edited manifest may name anything: only files of the document's own folder are read.
    for (const std::string& member : manifest->members) {
        if (auto plain = check_plain_file_name(member); !plain)
            return std::unexpected(plain.error());
    }
    StackFrames frames;
    frames.document = document;
    frames.paths = stack_member_paths(document, manifest->members);
    frames.names = std::move(manifest->members);
    frames.mode = stack_merge_mode(manifest->mode);
    frames.align = manifest->align;
    // Full-size members that read by rows (JPEG) need not be decoded whole.
    if (!reduced) frames.read_rows = read_full_stack_frame_rows;
    return frames;
}

std::expected<engine::RgbaImage, std::string> merge_stack(const fs::path& document,
                                                          const FrameDecode& decode,
                                                          const StackNotice& notice, bool reduced,
                                                          std::uint64_t edge,
                                                          const StackMergeCallbacks& callbacks) {
    auto frames = stack_document_frames(document, reduced);
    if (!frames) return std::unexpected(std::move(frames.error()));
    auto merged = merge_stack_frames(*frames, decode, notice, reduced, edge, callbacks);
    if (!merged) return std::unexpected(std::move(merged.error()));
    return std::move(merged->picture);
}

}  // namespace tervix::app
