// Speculative parallel decoding of predictor-1 lossless JPEG scans without restart markers.
//
// The stuffing is removed in parallel; the bit stream is cut into segments at arbitrary bit
// positions, each segment is decoded once per phase of the table cycle from its first bit, and
// the segments are stitched at the first checkpoint where a speculative decode provably agrees
// with the true one (same bit position and same phase). Where none agrees, single differences are
// decoded to bridge, and as a last resort the segment is decoded again from the true position.
// With one pool thread the scan is one segment, its lines decoded in one pass straight into the
// output.
//
// Memory: on many threads the unstuffed bytes live in the output's own storage while the segments
// decode (the output is written only after the last decode), so no buffer of the stream's size is
// made unless the stream is larger than the output; the runs' differences go to one block sized
// once from the stream's average code length (large enough for the allocator to back it with huge
// pages). On one thread the unstuffed bytes take a buffer of their own, never cleared, and no
// difference is stored.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/cpu.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_bits.h"
#include "rawdec/ljpeg_lines.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::string_view kBitsLabel = "lossless JPEG bits";
inline constexpr std::string_view kRunsLabel = "lossless JPEG differences";
inline constexpr std::uint64_t kMinSegmentBits = 16384;
inline constexpr std::uint64_t kSegmentsPerThread = 4;
inline constexpr std::uint64_t kCheckpoints = 4096;
inline constexpr std::uint64_t kSearchPieceBytes = std::uint64_t{1} << 18;
inline constexpr std::uint64_t kPadBytes = 8;

struct SegmentDecode {
    std::vector<std::int16_t> bridge;
    std::vector<DifferenceRun> runs;
    std::uint64_t chosen = 0;
    std::uint64_t skip = 0;
};

// What one piece of the coded bytes holds: its first marker (0xFF not followed by 0x00, or a
// 0xFF that is the last byte), if any, and its 0xFF bytes before that.
struct PieceScan {
    std::uint64_t marker = UINT64_MAX;
    std::uint64_t stuffed = 0;
};

PieceScan scan_piece(Bytes data, std::uint64_t begin, std::uint64_t end) {
    PieceScan out;
    std::uint64_t p = begin;
    while (p < end) {
        const void* hit = std::memchr(data.data() + p, 0xFF, end - p);
        if (hit == nullptr) return out;
        p = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data.data());
        if (p + 1 >= data.size() || data[p + 1] != 0x00) {
            out.marker = p;
            return out;
        }
        ++out.stuffed;
        p += 2;
    }
    return out;
}

// The coded bytes from `data` (the bytes after SOS) up to their end (the first marker, or the
// end of the data; a final lone 0xFF is left out, as the sequential reader reads it as zero
// bits) without their stuffing, then kPadBytes zero bytes, in `room` when they fit there, else in
// a buffer from the memory budget held by `owned`. Pieces never start on the byte after a 0xFF.
std::expected<std::span<std::uint8_t>, RawdecError> unstuff(
    Bytes data, std::span<std::uint8_t> room, engine::OwnedArray<std::uint8_t>& owned) {
    const std::uint64_t len = data.size();
    const std::uint64_t count = std::max<std::uint64_t>(1, len / kSearchPieceBytes);
    std::vector<std::uint64_t> bounds;
    for (std::uint64_t k = 0; k <= count; ++k) {
        std::uint64_t b = k * len / count;
        if (k >= 1 && b >= 1 && b < len && data[b - 1] == 0xFF) ++b;
        if (bounds.empty() || bounds.back() < b) bounds.push_back(std::min(b, len));
    }
    if (bounds.back() != len) bounds.push_back(len);
    const std::uint64_t pieces = bounds.size() - 1;
    std::vector<PieceScan> scans(pieces);
    engine::parallel_for_each_row(
        pieces, [&](std::uint64_t j) { scans[j] = scan_piece(data, bounds[j], bounds[j + 1]); });
    // The pieces up to the one holding the end; offsets of their unstuffed bytes.
    std::vector<std::uint64_t> offsets(pieces + 1, 0);
    std::uint64_t used = pieces;
    for (std::uint64_t j = 0; j < pieces; ++j) {
        const std::uint64_t stop = std::min(scans[j].marker, bounds[j + 1]);
        offsets[j + 1] = offsets[j] + (stop - bounds[j]) - scans[j].stuffed;
        if (scans[j].marker != UINT64_MAX) {
            bounds[j + 1] = scans[j].marker;
            used = j + 1;
            break;
        }
    }
    const std::uint64_t size = offsets[used] + kPadBytes;
    std::uint8_t* out = nullptr;
    if (size <= room.size()) {
        out = room.data();
    } else {
        // Every byte is written below: the buffer is not cleared first.
        auto raw = engine::detail::budgeted_raw_alloc(size, 1, false, kBitsLabel);
        if (!raw) return std::unexpected(RawdecError::from_memory(std::move(raw.error())));
        owned = engine::OwnedArray<std::uint8_t>::adopt_charged(
            static_cast<std::uint8_t*>(raw->ptr), static_cast<std::size_t>(size),
            std::move(raw->account));
        out = owned.data();
    }
    engine::parallel_for_each_row(used, [&](std::uint64_t j) {
        // Runs between 0xFF bytes copied whole; each 0xFF is kept and its 0x00 dropped.
        std::uint8_t* o = out + offsets[j];
        std::uint64_t i = bounds[j];
        const std::uint64_t end = bounds[j + 1];
        while (i < end) {
            const void* hit = std::memchr(data.data() + i, 0xFF, end - i);
            const std::uint64_t ff = hit == nullptr
                                         ? end
                                         : static_cast<std::uint64_t>(
                                               static_cast<const std::uint8_t*>(hit) - data.data());
            std::memcpy(o, data.data() + i, ff - i);
            o += ff - i;
            if (ff == end) break;
            *o++ = 0xFF;
            i = ff + 2;
        }
    });
    std::memset(out + offsets[used], 0, kPadBytes);
    return std::span<std::uint8_t>(out, size);
}

// The runs' room: every difference is written before it is read, so the block is not cleared (a
// frame the allocator kept is reused as it is; fresh memory gets huge pages).
struct RunBlock {
    explicit RunBlock(std::uint64_t count)
        : data(static_cast<std::int16_t*>(
              engine::detail::raw_alloc(count, sizeof(std::int16_t), false))),
          bytes(count * sizeof(std::int16_t)) {}
    RunBlock(const RunBlock&) = delete;
    RunBlock& operator=(const RunBlock&) = delete;
    ~RunBlock() { engine::detail::raw_free(data, bytes); }
    std::int16_t* data;
    std::size_t bytes;
};

struct Stitch {
    std::uint64_t bit = 0;    // L: where the true decode stands
    std::uint64_t phase = 0;  // K: its phase in the table cycle
};

std::uint64_t run_end_phase(const DifferenceRun& run, std::uint64_t period) {
    return (run.start_phase + run.count()) % period;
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
        // One difference of the true decode, to bridge to a later checkpoint.
        DifferenceRun one =
            decode_ljpeg_differences(buffer, total_bits, cycle, at.bit, at.bit + 1, at.phase, 0);
        if (!one.complete || one.differences.empty()) break;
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

// The stitched differences in stream order: segment k contributes its bridge, then its chosen
// run from `skip` on. Random access by position, for the lines' prefix sums.
class StitchedDifferences {
public:
    explicit StitchedDifferences(const std::vector<SegmentDecode>& segments)
        : segments_(segments), offsets_(segments.size() + 1, 0) {
        for (std::uint64_t k = 0; k < segments.size(); ++k) {
            const SegmentDecode& s = segments[k];
            offsets_[k + 1] = offsets_[k] + s.bridge.size() + (s.runs[s.chosen].count() - s.skip);
        }
    }
    std::uint64_t size() const { return offsets_.back(); }

    // Calls put(pointer, count) for the differences at positions [begin, end), in order, in
    // contiguous pieces.
    template <class Put>
    void each(std::uint64_t begin, std::uint64_t end, Put&& put) const {
        if (begin >= end) return;
        auto k = static_cast<std::uint64_t>(
            std::upper_bound(offsets_.begin(), offsets_.end(), begin) - offsets_.begin() - 1);
        std::uint64_t at = begin;
        // The part of `from` from index `first` on that lies before `stop`.
        const auto piece = [&](std::span<const std::int16_t> from, std::uint64_t first,
                               std::uint64_t stop) {
            if (first >= from.size() || at >= stop) return;
            const std::uint64_t n = std::min(from.size() - first, stop - at);
            put(from.data() + first, n);
            at += n;
        };
        while (at < end && k < segments_.size()) {
            const SegmentDecode& s = segments_[k];
            const std::uint64_t stop = std::min(end, offsets_[k + 1]);
            const std::uint64_t bridge = s.bridge.size();
            piece(s.bridge, at - offsets_[k], stop);
            if (at < stop) {
                // Position j of the run (from skip on): stored first, then the vector.
                const DifferenceRun& run = s.runs[s.chosen];
                const std::uint64_t j = at - offsets_[k] - bridge + s.skip;
                piece(run.stored, j, stop);
                const std::uint64_t j2 = at - offsets_[k] - bridge + s.skip;
                if (j2 >= run.stored.size()) piece(run.differences, j2 - run.stored.size(), stop);
            }
            ++k;
        }
    }

private:
    const std::vector<SegmentDecode>& segments_;
    std::vector<std::uint64_t> offsets_;
};

// One line of a predictor-1 scan of Comps components: its first pixel given, every later sample
// its left neighbour of the same component plus its difference (modulo 2^16). The running values
// stay in registers.
template <std::size_t Comps>
void predict_line(const StitchedDifferences& differences, std::uint64_t begin, std::uint64_t length,
                  std::span<const std::uint16_t> first, std::uint16_t* line) {
    std::array<std::uint16_t, Comps> acc{};
    for (std::size_t c = 0; c < Comps; ++c) acc[c] = line[c] = first[c];
    std::uint16_t* out = line + Comps;
    std::size_t phase = 0;  // component of the next sample
    const auto one = [&](std::int16_t d) {
        const std::size_t c = Comps == 1 ? 0 : phase;  // (one component: always 0)
        acc[c] = static_cast<std::uint16_t>(acc[c] + d);
        *out++ = acc[c];
        phase = phase + 1 == Comps ? 0 : phase + 1;
    };
    differences.each(begin + Comps, begin + length,
                     [&](const std::int16_t* d, std::uint64_t count) {
                         std::uint64_t i = 0;
                         for (; i < count && phase != 0; ++i) one(d[i]);
                         std::array<std::uint16_t, Comps> a = acc;
                         for (; i + Comps <= count; i += Comps) {
                             for (std::size_t c = 0; c < Comps; ++c) {
                                 a[c] = static_cast<std::uint16_t>(a[c] + d[i + c]);
                                 out[c] = a[c];
                             }
                             out += Comps;
                         }
                         acc = a;
                         for (; i < count; ++i) one(d[i]);
                     });
}

// The scan as one segment, for one thread: the lines decoded straight into the output from the
// unstuffed bytes (which must not live in the output), each checked afterwards for differences
// that start past the data's end (the zeros after it decode too).
[[gnu::always_inline]] inline std::expected<void, RawdecError> one_pass(
    const LjpegStream& stream, Bytes buffer, std::uint64_t total_bits,
    std::span<const LjpegHuffmanTable* const> cycle, std::span<std::uint16_t> output,
    CancelFlag cancel) {
    const LjpegHeader& h = stream.header;
    const std::uint64_t comps = h.components;
    const std::uint64_t line_length = h.width * comps;
    LjpegLineTables tables{};
    for (std::uint64_t c = 0; c < comps; ++c) tables[c] = &*stream.tables[h.table_selectors[c]];
    const std::int32_t initial = 1 << (h.precision - 1);
    LjpegBufferBits bits(buffer, 0);
    for (std::uint64_t y = 0; y < h.height; ++y) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const std::uint64_t start = bits.bit();
        std::uint16_t* line = output.data() + y * line_length;
        LjpegFault fault = LjpegFault::None;
        for (std::uint64_t c = 0; c < comps; ++c) {
            bits.ensure(kLjpegEntryBits);
            const std::int32_t d =
                bits.counted_difference(*tables[c], tables[c]->lookup.data(), fault);
            const std::int32_t p = y == 0 ? initial : (line - line_length)[c];
            line[c] = static_cast<std::uint16_t>(p + d);
        }
        switch (comps) {
            case 1:
                decode_ljpeg_line_rest<1, 1>(bits, tables, h.width, line, nullptr, fault);
                break;
            case 2:
                decode_ljpeg_line_rest<1, 2>(bits, tables, h.width, line, nullptr, fault);
                break;
            case 3:
                decode_ljpeg_line_rest<1, 3>(bits, tables, h.width, line, nullptr, fault);
                break;
            default:
                decode_ljpeg_line_rest<1, 4>(bits, tables, h.width, line, nullptr, fault);
                break;
        }
        if (fault != LjpegFault::None) return std::unexpected(ljpeg_fault_error(fault));
        if (bits.bit() > total_bits) {
            const DifferenceRun run = decode_ljpeg_differences(
                buffer, total_bits, cycle, start, total_bits, (y * line_length) % cycle.size(), 0);
            if (run.count() < line_length) {
                return std::unexpected(RawdecError::damaged("a scan shorter than its frame"));
            }
        }
    }
    return {};
}

std::expected<void, RawdecError> one_pass_plain(const LjpegStream& stream, Bytes buffer,
                                                std::uint64_t total_bits,
                                                std::span<const LjpegHuffmanTable* const> cycle,
                                                std::span<std::uint16_t> output,
                                                CancelFlag cancel) {
    return one_pass(stream, buffer, total_bits, cycle, output, cancel);
}

// The same with the BMI2 shifts and bit fields (see the line loops).
__attribute__((target("bmi2"), flatten)) std::expected<void, RawdecError> one_pass_bmi2(
    const LjpegStream& stream, Bytes buffer, std::uint64_t total_bits,
    std::span<const LjpegHuffmanTable* const> cycle, std::span<std::uint16_t> output,
    CancelFlag cancel) {
    return one_pass(stream, buffer, total_bits, cycle, output, cancel);
}

std::expected<void, RawdecError> decode_in_one_pass(const LjpegStream& stream, Bytes buffer,
                                                    std::uint64_t total_bits,
                                                    std::span<const LjpegHuffmanTable* const> cycle,
                                                    std::span<std::uint16_t> output,
                                                    CancelFlag cancel) {
    static const bool bmi2 = base::cpu_has_bmi2();
    return (bmi2 ? one_pass_bmi2 : one_pass_plain)(stream, buffer, total_bits, cycle, output,
                                                   cancel);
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
    engine::OwnedArray<std::uint8_t> owned;
    const auto output_bytes = std::as_writable_bytes(output.first(samples));
    // One thread writes the output while it reads the unstuffed bytes: they go elsewhere then.
    auto unstuffed = unstuff(
        data.subspan(h.data_offset),
        threads == 1 ? std::span<std::uint8_t>()
                     : std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(output_bytes.data()),
                                               output_bytes.size()),
        owned);
    if (!unstuffed) return std::unexpected(unstuffed.error());
    const Bytes buffer(unstuffed->data(), unstuffed->size());
    const std::uint64_t total_bits = 8 * (buffer.size() - kPadBytes);
    if (total_bits == 0) return std::unexpected(RawdecError::damaged("a scan with no data"));
    if (threads == 1) {
        auto done = decode_in_one_pass(*stream, buffer, total_bits, cycle, output, cancel);
        if (!done) return std::unexpected(done.error());
        return std::move(stream->header);
    }

    // Four segments per thread: the threads' shares stay even when some run late, and the last
    // segment, which may end in bits no code reads, is a quarter of one thread's share.
    const std::uint64_t g = std::max(total_bits / (kSegmentsPerThread * threads), kMinSegmentBits);
    const std::uint64_t n = (total_bits + g - 1) / g;
    // Room for the differences a segment is expected to hold at the stream's average code length
    // (with an eighth more), for each run, in one block; more go to the runs' own vectors.
    // A segment holds at most one difference per bit, and no more than the frame's samples are
    // used.
    const std::uint64_t segment_bits = std::min(g, total_bits);
    const double per_bit = static_cast<double>(samples) / static_cast<double>(total_bits);
    const std::uint64_t room =
        std::min({static_cast<std::uint64_t>(static_cast<double>(segment_bits) * per_bit * 1.125),
                  segment_bits, samples}) +
        64;
    const RunBlock block(n * period * room);
    if (block.data == nullptr) {
        return std::unexpected(
            RawdecError::from_memory(engine::MemoryError::alloc_failed(kRunsLabel)));
    }
    const auto room_of = [&](std::uint64_t k, std::uint64_t phase) {
        return std::span<std::int16_t>(block.data + (k * period + phase) * room, room);
    };
    std::vector<SegmentDecode> segments(n);
    engine::parallel_for_each_row(n, [&](std::uint64_t k) {
        if (cancel_requested(cancel)) return;
        const std::uint64_t begin = k * g;
        const std::uint64_t end = std::min(begin + g, total_bits);
        if (k == 0) {
            segments[0].runs.push_back(
                decode_ljpeg_differences(buffer, total_bits, cycle, 0, end, 0, 0, room_of(0, 0)));
            return;
        }
        segments[k].runs.reserve(period + 1);
        for (std::uint64_t phase = 0; phase < period; ++phase) {
            segments[k].runs.push_back(decode_ljpeg_differences(
                buffer, total_bits, cycle, begin, end, phase, kCheckpoints, room_of(k, phase)));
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
    const StitchedDifferences differences(segments);
    if (differences.size() < samples) {
        return std::unexpected(RawdecError::damaged("a scan shorter than its frame"));
    }

    // The unstuffed bytes are no longer read from here on: the output may be written. The first
    // column in sequence, then every line from its first pixel, in parallel.
    std::vector<std::uint16_t> column(h.height * comps);
    std::vector<std::uint16_t> v(comps, static_cast<std::uint16_t>(1u << (h.precision - 1)));
    for (std::uint64_t y = 0; y < h.height; ++y) {
        std::uint64_t c = 0;
        differences.each(y * line_length, y * line_length + comps,
                         [&](const std::int16_t* d, std::uint64_t count) {
                             for (std::uint64_t i = 0; i < count; ++i, ++c) {
                                 v[c] = static_cast<std::uint16_t>(v[c] + d[i]);
                                 column[y * comps + c] = v[c];
                             }
                         });
    }
    engine::parallel_rows(h.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            std::uint16_t* line = output.data() + y * line_length;
            const std::span<const std::uint16_t> first(column.data() + y * comps, comps);
            switch (comps) {
                case 1:
                    predict_line<1>(differences, y * line_length, line_length, first, line);
                    break;
                case 2:
                    predict_line<2>(differences, y * line_length, line_length, first, line);
                    break;
                case 3:
                    predict_line<3>(differences, y * line_length, line_length, first, line);
                    break;
                default:
                    predict_line<4>(differences, y * line_length, line_length, first, line);
                    break;
            }
        }
    });
    return std::move(stream->header);
}

}  // namespace tervix::rawdec
