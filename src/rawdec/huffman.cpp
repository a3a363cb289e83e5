// The maker Huffman difference decoders: a 64-bit bit window, the Nikon and Pentax difference
// rules, the sequential decode, the speculative chunk decode and the stitching of the chunks.
#include "rawdec/huffman.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"
#include "rawdec/bit_window.h"
#include "rawdec/develop.h"

namespace tervix::rawdec {
namespace {

using Wide = unsigned __int128;

// The next bits of the stream at the top of a 64-bit window, most significant first. Bytes at or
// past the end of the data read as 0.
class BitWindow {
public:
    explicit BitWindow(std::span<const std::uint8_t> data) : data_(data) {}

    // Places the window at absolute bit position p.
    void place(std::uint64_t p) {
        const std::uint64_t byte = p / 8;
        window_ = load(byte) << (p % 8);
        valid_ = 64 - static_cast<std::uint32_t>(p % 8);
        next_ = byte + 8;
    }

    // Makes at least 57 bits valid.
    void refill() {
        if (valid_ > 56) return;
        const std::uint32_t bytes = (64 - valid_) / 8;
        window_ |= load(next_) >> valid_;
        next_ += bytes;
        valid_ += 8 * bytes;
    }

    // The window: the next bits at the top, at least 57 of them after a refill.
    std::uint64_t top() const { return window_; }
    void consume(std::uint32_t n) {
        window_ = n >= 64 ? 0 : window_ << n;
        valid_ -= n;
    }

private:
    // The eight bytes from `at` on as a big-endian number, zeros past the end.
    std::uint64_t load(std::uint64_t at) const {
        std::uint64_t v = 0;
        if (data_.size() >= 8 && at <= data_.size() - 8) {
            std::memcpy(&v, data_.data() + at, 8);
            return __builtin_bswap64(v);
        }
        std::uint8_t bytes[8] = {};
        if (at < data_.size()) {
            std::memcpy(bytes, data_.data() + at,
                        static_cast<std::size_t>(std::min<std::uint64_t>(8, data_.size() - at)));
        }
        std::memcpy(&v, bytes, 8);
        return __builtin_bswap64(v);
    }

    std::span<const std::uint8_t> data_;
    std::uint64_t window_ = 0;
    std::uint64_t next_ = 0;
    std::uint32_t valid_ = 0;
};

// Ends: the stream ran past the end of its data.
enum class Fault : std::uint8_t { None, NoCode, TooLong, Shift, Ends };

RawdecError fault_error(Fault f) {
    switch (f) {
        case Fault::TooLong:
            return RawdecError::damaged(kPentaxDifferenceTooLong);
        case Fault::Shift:
            return RawdecError::damaged(kNikonShiftPastCategory);
        case Fault::Ends:
            return RawdecError::damaged(kHuffmanStreamEndsEarly);
        case Fault::None:
        case Fault::NoCode:
            break;
    }
    return RawdecError::damaged(kHuffmanCodeNotInTable);
}

template <class D>
struct Decoded {
    D difference = 0;
    std::uint32_t bits = 0;  // code length plus extra bits
    Fault fault = Fault::None;
};

// The top `bits` bits of a window (0 when bits is 0).
inline std::uint64_t top_bits(std::uint64_t window, std::uint32_t bits) {
    return bits == 0 ? 0 : window >> (64 - bits);
}

// The variants decode the code at the top of a window that holds at least 57 bits of the
// stream: the code (at most 24 bits) and its extra bits (at most 16) are both there.
struct Nikon {
    using Difference = std::int16_t;
    static Decoded<Difference> decode_window(std::uint64_t w, const MakerHuffmanTable& table) {
        const PrefixCodeEntry e = table.entries[top_bits(w, table.bits)];
        if (e.length == 0) return {0, 0, Fault::NoCode};
        const std::uint32_t c = e.symbol & 15u;
        const std::uint32_t sh = e.symbol >> 4;
        if (c == 0) return {0, e.length, Fault::None};
        if (sh >= c) return {0, 0, Fault::Shift};
        const std::uint32_t n = c - sh;
        const auto v = static_cast<std::uint32_t>((w << e.length) >> (64 - n));
        std::uint32_t d = ((2 * v + 1) << sh) >> 1;
        if (((d >> (c - 1)) & 1u) == 0) d = d - (1u << c) + (sh == 0 ? 1u : 0u);
        return {static_cast<Difference>(static_cast<std::uint16_t>(d)), e.length + n, Fault::None};
    }
};

struct Pentax {
    using Difference = std::int32_t;
    static Decoded<Difference> decode_window(std::uint64_t w, const MakerHuffmanTable& table) {
        const PrefixCodeEntry e = table.entries[top_bits(w, table.bits)];
        if (e.length == 0) return {0, 0, Fault::NoCode};
        const std::uint32_t s = e.symbol;
        if (s > 16) return {0, 0, Fault::TooLong};
        if (s == 0) return {0, e.length, Fault::None};
        const auto v = static_cast<std::uint32_t>((w << e.length) >> (64 - s));
        const auto value = static_cast<std::int32_t>(v);
        const std::int32_t d = v < (1u << (s - 1)) ? value - (1 << s) + 1 : value;
        return {d, e.length + s, Fault::None};
    }
};

// One difference at the window, which moves past it unless the code fails.
template <class V>
Decoded<typename V::Difference> decode_at(BitWindow& w, const MakerHuffmanTable& table) {
    w.refill();
    const auto d = V::decode_window(w.top(), table);
    if (d.fault == Fault::None) w.consume(d.bits);
    return d;
}

// A second lookup over the next kFastBits bits that gives a code and its difference at once when
// both fit in those bits; any other index (longer codes, codes not in the table, faults) falls
// back to the variant's own decode, so the results are the same.
constexpr std::uint32_t kFastBits = 12;

template <class V>
class FastTable {
public:
    explicit FastTable(const MakerHuffmanTable& table) : table_(table) {
        for (std::uint32_t i = 0; i < (1u << kFastBits); ++i) {
            const std::uint64_t index = table.bits >= kFastBits
                                            ? std::uint64_t{i} << (table.bits - kFastBits)
                                            : i >> (kFastBits - table.bits);
            const PrefixCodeEntry e = table.entries[index];
            if (e.length == 0 || e.length > kFastBits || e.length > table.bits) continue;
            // Decode the entry's code from the index's bits alone.
            const std::uint64_t bits = std::uint64_t{i} << (64 - kFastBits);
            std::uint8_t padded[8];
            for (int b = 0; b < 8; ++b) padded[b] = static_cast<std::uint8_t>(bits >> (56 - 8 * b));
            BitWindow w(std::span<const std::uint8_t>(padded, 8));
            w.place(0);
            const auto d = decode_at<V>(w, table);
            if (d.fault != Fault::None || d.bits > kFastBits) continue;
            entries_[i] = {static_cast<std::int16_t>(d.difference),
                           static_cast<std::uint8_t>(d.bits)};
        }
    }

    // Codes from bit `position` on, the position moved past them, with the window held in
    // registers; codes this lookup does not resolve go through the full table.
    // Sequential (kSpeculative false): until `out` holds `count` differences; the first fault
    // stops it, and Fault::Ends once the position passes `stop`.
    // Speculative: every code starting before `stop`; a fault clears `out` and `starts` and
    // starts again one bit after the failed code. `starts` keeps the start of the first
    // kChunkCheckpoints codes.
    template <bool kSpeculative>
    Fault decode_codes(std::span<const std::uint8_t> data, std::uint64_t& position,
                       std::uint64_t stop, std::uint64_t count,
                       std::vector<typename V::Difference>& out,
                       std::vector<std::uint64_t>* starts) const {
        std::uint64_t p = position;
        std::uint64_t window = 0;
        std::uint32_t valid = 0;
        Fault fault = Fault::None;
        while (kSpeculative ? p < stop : out.size() < count) {
            if (valid < kFastBits) {
                window = msb_bit_window(data, p);
                valid = 64 - static_cast<std::uint32_t>(p % 8);
            }
            const std::uint64_t at = p;
            const Entry e = entries_[window >> (64 - kFastBits)];
            typename V::Difference d = 0;
            if (e.bits != 0) {
                window <<= e.bits;
                valid -= e.bits;
                p += e.bits;
                d = static_cast<typename V::Difference>(e.difference);
            } else {
                if (valid < 57) {
                    window = msb_bit_window(data, p);
                    valid = 64 - static_cast<std::uint32_t>(p % 8);
                }
                const auto c = V::decode_window(window, table_);
                if (c.fault != Fault::None) {
                    if constexpr (kSpeculative) {
                        out.clear();
                        starts->clear();
                        p = at + 1;
                        valid = 0;
                        continue;
                    } else {
                        fault = c.fault;
                        break;
                    }
                }
                window <<= c.bits;
                valid -= c.bits;
                p += c.bits;
                d = c.difference;
            }
            if constexpr (kSpeculative) {
                if (starts->size() < kChunkCheckpoints) starts->push_back(at);
            }
            out.push_back(d);
            if constexpr (!kSpeculative) {
                if (p > stop) {
                    fault = Fault::Ends;
                    break;
                }
            }
        }
        position = p;
        return fault;
    }

private:
    // A difference of at most kFastBits bits fits 16 bits.
    struct Entry {
        std::int16_t difference = 0;
        std::uint8_t bits = 0;  // 0: not resolved here
    };
    const MakerHuffmanTable& table_;
    std::array<Entry, std::size_t{1} << kFastBits> entries_{};
};

// The element of the list that decodes difference i, moving forward from `k`.
inline std::size_t table_for(std::span<const HuffmanTableSwitch> tables, std::size_t k,
                             std::uint64_t i) {
    while (k + 1 < tables.size() && tables[k + 1].first <= i) ++k;
    return k;
}

// Every code takes a bit and decoding stops past 8 x length + 64 bits, so no decode keeps more
// than 8 x length + 65 differences.
std::uint64_t first_reserve(std::uint64_t count, std::uint64_t length) {
    return static_cast<std::uint64_t>(std::min<Wide>(count, 8 * Wide{length} + 65));
}

// The end-of-data rule at the end: more than 8 x length bits.
inline bool past_end(std::uint64_t consumed, std::uint64_t length) {
    return Wide{consumed} > 8 * Wide{length};
}

template <class V>
std::expected<std::vector<typename V::Difference>, RawdecError> decode_sequential(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count) {
    std::vector<typename V::Difference> out;
    if (count == 0) return out;
    if (tables.empty()) return std::unexpected(RawdecError::damaged(kHuffmanCodeNotInTable));
    out.reserve(first_reserve(count, data.size()));
    std::uint64_t consumed = 0;
    // 8 x length + 64 fits 64 bits for any length a span can hold.
    const std::uint64_t during_limit = 8 * std::uint64_t{data.size()} + 64;
    std::size_t k = 0;
    while (out.size() < count) {
        // The differences of one table.
        k = table_for(tables, k, out.size());
        const std::uint64_t next_switch = k + 1 < tables.size() ? tables[k + 1].first : UINT64_MAX;
        const FastTable<V> fast(*tables[k].table);
        const Fault f = fast.template decode_codes<false>(
            data, consumed, during_limit, std::min(count, next_switch), out, nullptr);
        if (f != Fault::None) return std::unexpected(fault_error(f));
    }
    if (past_end(consumed, data.size())) {
        return std::unexpected(RawdecError::damaged(kHuffmanStreamEndsEarly));
    }
    return out;
}

template <class V>
SpeculativeChunk<typename V::Difference> decode_chunk(std::span<const std::uint8_t> data,
                                                      std::uint64_t k, std::uint64_t size,
                                                      std::uint64_t chunks, std::uint64_t count,
                                                      const FastTable<V>& fast) {
    SpeculativeChunk<typename V::Difference> out;
    const Wide bits = 8 * Wide{data.size()};
    const Wide wide_start = Wide{k} * size * 8;
    const Wide wide_end = k + 1 < chunks ? Wide{k + 1} * size * 8 : bits;
    if (wide_start >= wide_end || chunks == 0) {
        out.end = static_cast<std::uint64_t>(std::min(wide_start, bits));
        return out;
    }
    const auto start = static_cast<std::uint64_t>(wide_start);
    const auto end = static_cast<std::uint64_t>(std::min(wide_end, bits));
    // Room for the chunk's share of the differences plus a margin; never more than one per bit.
    const Wide share =
        (Wide{end - start} * count) / std::max<Wide>(bits, 1) + count / chunks / 16 + 64;
    out.checkpoints.reserve(kChunkCheckpoints);
    out.differences.reserve(static_cast<std::size_t>(std::min<Wide>(share, Wide{end - start} + 1)));
    std::uint64_t p = start;
    fast.template decode_codes<true>(data, p, end, 0, out.differences, &out.checkpoints);
    out.end = p;
    return out;
}

// Runs holding one list.
template <class D>
DifferenceRuns<D> single_run(std::vector<D> list) {
    DifferenceRuns<D> out;
    if (list.empty()) return out;
    out.runs.push_back({0, list.data(), list.size()});
    out.buffers.push_back(std::move(list));
    return out;
}

// Runs being joined: a buffer of differences decoded one by one on this thread, closed into a
// run whenever a chunk's own run is taken.
template <class D>
class RunJoin {
public:
    std::uint64_t size() const { return closed_ + pending_.size(); }
    void push(D d) { pending_.push_back(d); }
    // Takes the chunk's differences from index q on.
    void take(std::vector<D> list, std::uint64_t q) {
        close();
        const std::uint64_t n = list.size() - q;
        if (n == 0) return;
        out_.buffers.push_back(std::move(list));
        out_.runs.push_back({closed_, out_.buffers.back().data() + q, n});
        closed_ += n;
    }
    // The first `count` differences joined.
    DifferenceRuns<D> finish(std::uint64_t count) && {
        close();
        while (!out_.runs.empty() && out_.runs.back().first >= count) out_.runs.pop_back();
        if (!out_.runs.empty()) {
            auto& last = out_.runs.back();
            last.count = std::min(last.count, count - last.first);
        }
        return std::move(out_);
    }

private:
    void close() {
        if (pending_.empty()) return;
        const std::uint64_t n = pending_.size();
        out_.buffers.push_back(std::move(pending_));
        out_.runs.push_back({closed_, out_.buffers.back().data(), n});
        closed_ += n;
        pending_ = {};
    }

    DifferenceRuns<D> out_;
    std::vector<D> pending_;
    std::uint64_t closed_ = 0;
};

template <class V>
std::expected<DifferenceRuns<typename V::Difference>, RawdecError> decode_runs(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count, std::uint64_t chunk_bytes) {
    using D = typename V::Difference;
    const auto sequential = [&]() -> std::expected<DifferenceRuns<D>, RawdecError> {
        auto list = decode_sequential<V>(data, tables, count);
        if (!list) return std::unexpected(std::move(list.error()));
        return single_run(std::move(*list));
    };
    const std::uint64_t size = std::max<std::uint64_t>(chunk_bytes, 64);
    const std::uint64_t length = data.size();
    const std::uint64_t chunks = length / size + (length % size != 0);
    if (tables.empty() || chunks < 2 || count == 0) return sequential();

    // Speculative phase: every chunk with every table. Each table's lookup is built once and
    // read by every chunk.
    std::vector<FastTable<V>> fast;
    fast.reserve(tables.size());
    for (const HuffmanTableSwitch& t : tables) fast.emplace_back(*t.table);
    std::vector<std::vector<SpeculativeChunk<D>>> results(chunks);
    engine::parallel_for_each_row(chunks, [&](std::uint64_t k) {
        results[k].reserve(tables.size());
        for (const FastTable<V>& f : fast) {
            results[k].push_back(decode_chunk<V>(data, k, size, chunks, count, f));
        }
    });

    // Stitching on this thread: true codes from the end of the stream joined so far up to a
    // start the chunk recorded, then the chunk's own differences from there, kept where they
    // are.
    RunJoin<D> out;
    BitWindow w(data);
    std::uint64_t g = 0;
    std::size_t v = 0;
    // One true difference at g with the table of the next index; false when it fails.
    const auto step = [&]() -> bool {
        v = table_for(tables, v, out.size());
        const auto d = decode_at<V>(w, *tables[v].table);
        if (d.fault != Fault::None) return false;
        out.push(d.difference);
        g += d.bits;
        return true;
    };
    for (std::uint64_t k = 0; k < chunks && out.size() < count; ++k) {
        v = table_for(tables, v, out.size());
        const std::uint64_t next = v + 1 < tables.size() ? tables[v + 1].first : UINT64_MAX;
        SpeculativeChunk<D> result = std::move(results[k][v]);
        results[k].clear();
        const std::uint64_t last = result.checkpoints.empty() ? 0 : result.checkpoints.back();
        w.place(g);
        bool taken = false;
        while (g <= last && out.size() < count) {
            const auto it =
                std::lower_bound(result.checkpoints.begin(), result.checkpoints.end(), g);
            if (it != result.checkpoints.end() && *it == g) {
                const auto q = static_cast<std::uint64_t>(it - result.checkpoints.begin());
                const std::uint64_t r = result.differences.size();
                if (Wide{out.size()} + (r - q) > next) break;
                out.take(std::move(result.differences), q);
                g = result.end;
                taken = true;
                break;
            }
            if (out.size() >= next || out.size() >= count) break;
            if (!step()) return sequential();
        }
        if (taken) continue;
        // Tail: true codes up to the chunk's boundary.
        const Wide boundary = k + 1 < chunks ? Wide{k + 1} * size * 8 : 8 * Wide{length};
        w.place(g);
        while (Wide{g} < boundary && out.size() < count) {
            if (!step()) return sequential();
        }
    }
    if (out.size() < count) return sequential();
    // The sequential rule at the end of the data: when the last difference kept is the last one
    // decoded, g is exactly where it ends; a cut run ends before its chunk's boundary.
    if (out.size() == count && past_end(g, length)) {
        return std::unexpected(RawdecError::damaged(kHuffmanStreamEndsEarly));
    }
    return std::move(out).finish(count);
}

template <class D>
std::vector<D> flatten(const DifferenceRuns<D>& runs) {
    std::vector<D> out(runs.size());
    engine::parallel_for_each_row(runs.runs.size(), [&](std::uint64_t i) {
        const auto& r = runs.runs[i];
        std::copy_n(r.data, r.count, out.data() + r.first);
    });
    return out;
}

template <class V>
std::expected<std::vector<typename V::Difference>, RawdecError> decode_parallel(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count, std::uint64_t chunk_bytes) {
    auto runs = decode_runs<V>(data, tables, count, chunk_bytes);
    if (!runs) return std::unexpected(std::move(runs.error()));
    return flatten(*runs);
}

// The differences of one stored row, rows of `width`: a pointer into the run holding them all,
// or into `joined` where the row spans runs. `k` is a run at or before the row's, moved on.
template <class D>
const D* row_differences(const DifferenceRuns<D>& runs, std::uint64_t first, std::uint64_t width,
                         std::size_t& k, std::vector<D>& joined) {
    const auto& list = runs.runs;
    while (list[k].first + list[k].count <= first) ++k;
    if (first + width <= list[k].first + list[k].count) {
        return list[k].data + (first - list[k].first);
    }
    joined.resize(width);
    std::uint64_t done = 0;
    for (std::size_t j = k; done < width; ++j) {
        const std::uint64_t from = first + done - list[j].first;
        const std::uint64_t n = std::min(width - done, list[j].count - from);
        std::copy_n(list[j].data + from, n, joined.data() + done);
        done += n;
    }
    return joined.data();
}

template <class D>
void store_rows(const DifferenceRuns<D>& differences, std::uint64_t width, std::uint64_t rows,
                const std::array<std::int64_t, 4>& starts, std::uint32_t maximum,
                const MosaicSink& sink) {
    if (width == 0 || rows == 0) return;
    rows = std::min<std::uint64_t>(rows, differences.size() / width);
    if (rows == 0) return;
    // Row starts: the only dependency between rows is on the row two above.
    std::vector<std::array<std::int64_t, 2>> row_starts(rows);
    std::array<std::int64_t, 4> running = starts;
    {
        std::size_t k = 0;
        std::vector<D> joined;
        for (std::uint64_t y = 0; y < rows; ++y) {
            const std::size_t parity = 2 * (y & 1);
            const D* d = row_differences(differences, y * width, std::min<std::uint64_t>(width, 2),
                                         k, joined);
            running[parity] += d[0];
            if (width > 1) running[parity + 1] += d[1];
            row_starts[y] = {running[parity], running[parity + 1]};
        }
    }
    const std::uint64_t first = std::min(sink.crop_top, rows);
    const std::uint64_t end = std::min(sink.crop_top + sink.crop_height, rows);
    const auto clamp = [maximum](std::int64_t v) {
        return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, maximum));
    };
    engine::parallel_rows(end - first, [&](std::uint64_t begin, std::uint64_t stop) {
        std::vector<std::uint16_t> row(width);
        std::vector<D> joined;
        std::size_t k = 0;
        // The run of the range's first row, found by its first index.
        const std::uint64_t at = (first + begin) * width;
        const auto& list = differences.runs;
        k = static_cast<std::size_t>(
            std::upper_bound(list.begin(), list.end(), at,
                             [](std::uint64_t i, const auto& r) { return i < r.first; }) -
            list.begin() - 1);
        for (std::uint64_t y = first + begin; y < first + stop; ++y) {
            const D* d = row_differences(differences, y * width, width, k, joined);
            // The even and the odd columns' running values, a pair of columns at a time.
            std::int64_t even = row_starts[y][0];
            std::int64_t odd = row_starts[y][1];
            row[0] = clamp(even);
            if (width > 1) row[1] = clamp(odd);
            std::uint64_t x = 2;
            for (; x + 1 < width; x += 2) {
                even += d[x];
                odd += d[x + 1];
                row[x] = clamp(even);
                row[x + 1] = clamp(odd);
            }
            if (x < width) row[x] = clamp(even + d[x]);
            sink.put_row(y, row);
        }
    });
}

}  // namespace

void store_predicted_rows(const DifferenceRuns<std::int16_t>& differences, std::uint64_t width,
                          std::uint64_t rows, const std::array<std::int64_t, 4>& starts,
                          std::uint32_t maximum, const MosaicSink& sink) {
    store_rows(differences, width, rows, starts, maximum, sink);
}

void store_predicted_rows(const DifferenceRuns<std::int32_t>& differences, std::uint64_t width,
                          std::uint64_t rows, const std::array<std::int64_t, 4>& starts,
                          std::uint32_t maximum, const MosaicSink& sink) {
    store_rows(differences, width, rows, starts, maximum, sink);
}

std::vector<std::int16_t> flatten_differences(const DifferenceRuns<std::int16_t>& runs) {
    return flatten(runs);
}

std::vector<std::int32_t> flatten_differences(const DifferenceRuns<std::int32_t>& runs) {
    return flatten(runs);
}

std::uint64_t maker_huffman_chunk_bytes(std::uint64_t length) {
    const std::uint64_t threads = std::max<unsigned>(engine::pool_concurrency(), 1);
    // On one thread the speculative chunks would only add work: one chunk is the sequential
    // decode, whose result the chunks reproduce anyway.
    if (threads == 1) return std::max(length, kMinHuffmanChunkBytes);
    return std::max(length / (4 * threads), kMinHuffmanChunkBytes);
}

std::expected<std::vector<std::int32_t>, RawdecError> decode_pentax_differences(
    std::span<const std::uint8_t> data, const MakerHuffmanTable& table, std::uint64_t count) {
    const HuffmanTableSwitch one{0, &table};
    return decode_sequential<Pentax>(data, std::span(&one, 1), count);
}

std::expected<std::vector<std::int16_t>, RawdecError> decode_nikon_differences(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count) {
    return decode_sequential<Nikon>(data, tables, count);
}

std::expected<std::vector<std::int16_t>, RawdecError> decode_nikon_differences_parallel(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count, std::uint64_t chunk_bytes) {
    return decode_parallel<Nikon>(data, tables, count, chunk_bytes);
}

std::expected<std::vector<std::int32_t>, RawdecError> decode_pentax_differences_parallel(
    std::span<const std::uint8_t> data, const MakerHuffmanTable& table, std::uint64_t count,
    std::uint64_t chunk_bytes) {
    const HuffmanTableSwitch one{0, &table};
    return decode_parallel<Pentax>(data, std::span(&one, 1), count, chunk_bytes);
}

std::expected<DifferenceRuns<std::int16_t>, RawdecError> decode_nikon_difference_runs(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count, std::uint64_t chunk_bytes) {
    return decode_runs<Nikon>(data, tables, count, chunk_bytes);
}

std::expected<DifferenceRuns<std::int32_t>, RawdecError> decode_pentax_difference_runs(
    std::span<const std::uint8_t> data, const MakerHuffmanTable& table, std::uint64_t count,
    std::uint64_t chunk_bytes) {
    const HuffmanTableSwitch one{0, &table};
    return decode_runs<Pentax>(data, std::span(&one, 1), count, chunk_bytes);
}

SpeculativeChunk<std::int16_t> decode_nikon_chunk(std::span<const std::uint8_t> data,
                                                  std::uint64_t k, std::uint64_t chunk_bytes,
                                                  std::uint64_t chunks, std::uint64_t count,
                                                  const MakerHuffmanTable& table) {
    return decode_chunk<Nikon>(data, k, chunk_bytes, chunks, count, FastTable<Nikon>(table));
}

SpeculativeChunk<std::int32_t> decode_pentax_chunk(std::span<const std::uint8_t> data,
                                                   std::uint64_t k, std::uint64_t chunk_bytes,
                                                   std::uint64_t chunks, std::uint64_t count,
                                                   const MakerHuffmanTable& table) {
    return decode_chunk<Pentax>(data, k, chunk_bytes, chunks, count, FastTable<Pentax>(table));
}

}  // namespace tervix::rawdec
