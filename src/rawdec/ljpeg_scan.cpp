// Speculative parallel decoding of predictor-1 lossless JPEG scans without restart markers.
//
// The stuffing is removed in parallel; the bit stream is cut into segments at arbitrary bit
// positions, each segment is decoded once per phase of the table cycle from its first bit, and
// the segments are stitched at the first checkpoint where a speculative decode provably agrees
// with the true one (same bit position and same phase). Where none agrees, single differences are
// decoded to bridge, and as a last resort the segment is decoded again from the true position.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/memory.h"
#include "engine/parallel.h"
#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_bits.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::string_view kBitsLabel = "lossless JPEG bits";
inline constexpr std::uint64_t kMinSegmentBits = 16384;
inline constexpr std::uint64_t kCheckpoints = 4096;

struct SegmentDecode {
    std::vector<std::int16_t> bridge;
    std::vector<DifferenceRun> runs;
    std::uint64_t chosen = 0;
    std::uint64_t skip = 0;
};

// The end of the entropy-coded bytes: the first 0xFF not followed by 0x00 (a marker, or a 0xFF
// that is the last byte), or the end of the data. A final lone 0xFF is left out, as the
// sequential reader reads it as zero bits.
std::uint64_t entropy_end(Bytes data, std::uint64_t begin) {
    std::uint64_t p = begin;
    while (p < data.size()) {
        const void* hit = std::memchr(data.data() + p, 0xFF, data.size() - p);
        if (hit == nullptr) return data.size();
        p = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data.data());
        if (p + 1 >= data.size() || data[p + 1] != 0x00) return p;
        p += 2;
    }
    return data.size();
}

// Piece boundaries over the entropy bytes; no piece starts on the byte after a 0xFF.
std::vector<std::uint64_t> piece_bounds(Bytes coded, std::uint64_t pieces) {
    const std::uint64_t len = coded.size();
    std::vector<std::uint64_t> bounds;
    for (std::uint64_t k = 0; k < pieces; ++k) {
        std::uint64_t b = k * len / pieces;
        if (k >= 1 && b >= 1 && b < len && coded[b - 1] == 0xFF) ++b;
        if (bounds.empty() || bounds.back() != b) bounds.push_back(b);
    }
    if (bounds.back() != len) bounds.push_back(len);
    return bounds;
}

// The coded bytes without their stuffing, then eight zero bytes, from the memory budget.
std::expected<engine::OwnedArray<std::uint8_t>, RawdecError> unstuff(Bytes coded,
                                                                     std::uint64_t threads) {
    const std::vector<std::uint64_t> bounds = piece_bounds(coded, 2 * threads);
    const std::uint64_t pieces = bounds.size() - 1;
    std::vector<std::uint64_t> offsets(pieces + 1, 0);
    engine::parallel_for_each_row(pieces, [&](std::uint64_t j) {
        offsets[j + 1] = static_cast<std::uint64_t>(
            std::count(coded.begin() + static_cast<std::ptrdiff_t>(bounds[j]),
                       coded.begin() + static_cast<std::ptrdiff_t>(bounds[j + 1]), 0xFF));
    });
    for (std::uint64_t j = 0; j < pieces; ++j) {
        offsets[j + 1] = offsets[j] + (bounds[j + 1] - bounds[j]) - offsets[j + 1];
    }
    auto buffer = engine::alloc_filled<std::uint8_t>(offsets[pieces] + 8, 0, kBitsLabel);
    if (!buffer) return std::unexpected(RawdecError::from_memory(std::move(buffer.error())));
    std::uint8_t* out = buffer->data();
    engine::parallel_for_each_row(pieces, [&](std::uint64_t j) {
        std::uint64_t o = offsets[j];
        for (std::uint64_t i = bounds[j]; i < bounds[j + 1]; ++i) {
            out[o++] = coded[i];
            if (coded[i] == 0xFF) ++i;
        }
    });
    return std::move(*buffer);
}

struct Stitch {
    std::uint64_t bit = 0;    // L: where the true decode stands
    std::uint64_t phase = 0;  // K: its phase in the table cycle
};

std::uint64_t run_end_phase(const DifferenceRun& run, std::uint64_t period) {
    return (run.start_phase + run.differences.size()) % period;
}

// Joins segment k to the true decode that ends at `at`; returns the new true position.
std::expected<Stitch, RawdecError> stitch_segment(SegmentDecode& seg, Stitch at,
                                                  std::uint64_t segment_end, bool last,
                                                  Bytes buffer, std::uint64_t total_bits,
                                                  std::span<const LjpegHuffmanTable* const> cycle) {
    const std::uint64_t period = cycle.size();
    const Stitch start = at;
    std::vector<std::uint64_t> next(seg.runs.size(), 0);
    for (std::uint64_t r = 0; r < seg.runs.size(); ++r) {
        const auto& cps = seg.runs[r].checkpoints;
        next[r] = static_cast<std::uint64_t>(std::lower_bound(cps.begin(), cps.end(), at.bit) -
                                             cps.begin());
    }
    bool chosen = false;
    for (;;) {
        bool any_left = false;
        for (std::uint64_t r = 0; r < seg.runs.size() && !chosen; ++r) {
            const DifferenceRun& run = seg.runs[r];
            if (!run.complete) continue;
            const auto& cps = run.checkpoints;
            while (next[r] < cps.size() && cps[next[r]] < at.bit) ++next[r];
            if (next[r] >= cps.size()) continue;
            any_left = true;
            if (cps[next[r]] == at.bit && (next[r] + run.start_phase) % period == at.phase) {
                seg.chosen = r;
                seg.skip = next[r];
                chosen = true;
            }
        }
        if (chosen || !any_left) break;
        DifferenceRun one =
            decode_ljpeg_differences(buffer, total_bits, cycle, at.bit, at.bit + 1, at.phase, 0);
        if (!one.complete || one.differences.empty()) {
            any_left = false;
            break;
        }
        seg.bridge.push_back(one.differences[0]);
        at.bit = one.end_bit;
        at.phase = (at.phase + 1) % period;
    }
    if (!chosen) {
        seg.bridge.clear();
        seg.runs.push_back(decode_ljpeg_differences(buffer, total_bits, cycle, start.bit,
                                                    segment_end, start.phase, 0));
        seg.chosen = seg.runs.size() - 1;
        seg.skip = 0;
    }
    const DifferenceRun& run = seg.runs[seg.chosen];
    if (!run.complete && !last) {
        return std::unexpected(RawdecError::damaged("an undefined Huffman code"));
    }
    return Stitch{run.end_bit, run_end_phase(run, period)};
}

}  // namespace

LjpegParallelResult decode_ljpeg_scan(Bytes data, std::span<std::uint16_t> output,
                                      CancelFlag cancel) {
    auto stream = parse_ljpeg(data, false);
    if (!stream) return std::unexpected(stream.error());
    const LjpegHeader& h = stream->header;
    if (h.point_transform != 0 || h.restart_interval != 0 || h.predictor != 1) {
        return LjpegNotApplicable{};
    }
    const std::uint64_t comps = h.components;
    const std::uint64_t line_length = h.width * comps;
    const std::uint64_t samples = line_length * h.height;
    if (output.size() < samples) {
        return std::unexpected(RawdecError::damaged("a scan larger than its buffer"));
    }
    const std::uint64_t period = ljpeg_selector_period(h.table_selectors);
    std::vector<const LjpegHuffmanTable*> cycle(period);
    for (std::uint64_t i = 0; i < period; ++i) cycle[i] = &*stream->tables[h.table_selectors[i]];

    const std::uint64_t threads = std::max<std::uint64_t>(engine::pool_concurrency(), 1);
    const Bytes coded =
        data.subspan(h.data_offset, entropy_end(data, h.data_offset) - h.data_offset);
    auto unstuffed = unstuff(coded, threads);
    if (!unstuffed) return std::unexpected(unstuffed.error());
    const Bytes buffer(unstuffed->data(), unstuffed->size());
    const std::uint64_t total_bits = 8 * (buffer.size() - 8);
    if (total_bits == 0) return std::unexpected(RawdecError::damaged("a scan with no data"));

    const std::uint64_t g = std::max(total_bits / (4 * threads), kMinSegmentBits);
    const std::uint64_t n = (total_bits + g - 1) / g;
    std::vector<SegmentDecode> segments(n);
    engine::parallel_for_each_row(n, [&](std::uint64_t k) {
        if (cancel_requested(cancel)) return;
        const std::uint64_t begin = k * g;
        const std::uint64_t end = std::min(begin + g, total_bits);
        if (k == 0) {
            segments[0].runs.push_back(
                decode_ljpeg_differences(buffer, total_bits, cycle, 0, end, 0, 0));
            return;
        }
        segments[k].runs.reserve(period + 1);
        for (std::uint64_t phase = 0; phase < period; ++phase) {
            segments[k].runs.push_back(decode_ljpeg_differences(buffer, total_bits, cycle, begin,
                                                                end, phase, kCheckpoints));
        }
    });
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());

    const DifferenceRun& first = segments[0].runs[0];
    if (!first.complete && n > 1) {
        return std::unexpected(RawdecError::damaged("an undefined Huffman code"));
    }
    Stitch at{first.end_bit, run_end_phase(first, period)};
    for (std::uint64_t k = 1; k < n; ++k) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const std::uint64_t end = std::min((k + 1) * g, total_bits);
        auto next = stitch_segment(segments[k], at, end, k + 1 == n, buffer, total_bits, cycle);
        if (!next) return std::unexpected(next.error());
        at = *next;
    }

    std::vector<std::uint64_t> offsets(n + 1, 0);
    for (std::uint64_t k = 0; k < n; ++k) {
        const SegmentDecode& s = segments[k];
        offsets[k + 1] =
            offsets[k] + s.bridge.size() + (s.runs[s.chosen].differences.size() - s.skip);
    }
    if (offsets[n] < samples) {
        return std::unexpected(RawdecError::damaged("a scan shorter than its frame"));
    }
    engine::parallel_for_each_row(n, [&](std::uint64_t k) {
        const SegmentDecode& s = segments[k];
        std::uint64_t o = offsets[k];
        auto put = [&](std::int16_t d) {
            if (o < samples) output[o] = static_cast<std::uint16_t>(d);
            ++o;
        };
        for (const std::int16_t d : s.bridge) put(d);
        const auto& diffs = s.runs[s.chosen].differences;
        for (std::uint64_t i = s.skip; i < diffs.size() && o < samples; ++i) put(diffs[i]);
    });
    segments.clear();

    // The first column in sequence, then every line from its first pixel.
    std::vector<std::uint16_t> column(h.height * comps);
    for (std::uint64_t c = 0; c < comps; ++c) {
        std::uint32_t v = 1u << (h.precision - 1);
        for (std::uint64_t y = 0; y < h.height; ++y) {
            v = (v + output[y * line_length + c]) & 0xFFFF;
            column[y * comps + c] = static_cast<std::uint16_t>(v);
        }
    }
    engine::parallel_rows(h.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            std::uint16_t* line = output.data() + y * line_length;
            for (std::uint64_t c = 0; c < comps; ++c) line[c] = column[y * comps + c];
            for (std::uint64_t i = comps; i < line_length; ++i) {
                line[i] = static_cast<std::uint16_t>(line[i] + line[i - comps]);
            }
        }
    });
    return std::move(stream->header);
}

}  // namespace tervix::rawdec
