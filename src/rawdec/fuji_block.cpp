// One block of a compressed RAF section: the bit reader, the adaptive contexts, the three
// per-sample operations and the strip loop over the colour lines.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "rawdec/fuji.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Bit reader
// ---------------------------------------------------------------------------------------------

namespace fuji_bits {

// The last bytes of a block, and the zeros past them, one byte at a time. The reader goes in and
// out by value so that the per-sample loop keeps its own copy in registers.
[[gnu::noinline]] FujiBitReader refill_near_end(FujiBitReader r) {
    const std::uint32_t take = (64 - r.held) / 8;
    std::uint64_t word = 0;
    for (std::uint32_t i = 0; i < take; ++i) {
        const std::uint64_t at = r.fetched + i;
        word = (word << 8) | (at < r.data.size() ? r.data[at] : 0u);
    }
    r.fetched += take;
    const std::uint32_t room = 64 - r.held - 8 * take;
    r.cache |= take == 8 ? word : word << room;
    r.held += 8 * take;
    return r;
}

[[gnu::always_inline]] inline void refill(FujiBitReader& r) {
    if (r.fetched <= r.data.size() && r.data.size() - r.fetched >= 8) {
        // Eight whole bytes are there: take as many as fit, without a branch on how many.
        const std::uint32_t take = (64 - r.held) / 8;
        std::uint64_t word = 0;
        std::memcpy(&word, r.data.data() + r.fetched, 8);
        word = __builtin_bswap64(word);
        const std::uint32_t total = r.held + 8 * take;  // 57 to 64
        const std::uint64_t incoming = r.held < 64 ? word >> r.held : 0;
        r.cache |= incoming & (~std::uint64_t{0} << (64 - total));
        r.fetched += take;
        r.held = total;
        return;
    }
    if (r.held <= 56) r = refill_near_end(r);
}

// A zero run longer than the cache: 8 bytes at a time until a 1 bit or length + 8.
struct LongRun {
    std::uint32_t zeros;
    FujiBitReader reader;
};

[[gnu::noinline]] LongRun long_zero_run(FujiBitReader r) {
    std::uint32_t z = r.held;
    r.cache = 0;
    r.held = 0;
    while (r.fetched <= r.data.size() + 8) {
        std::uint64_t word = 0;
        for (std::uint32_t i = 0; i < 8; ++i) {
            const std::uint64_t at = r.fetched + i;
            word = (word << 8) | (at < r.data.size() ? r.data[at] : 0u);
        }
        r.fetched += 8;
        if (word != 0) {
            const auto lead = static_cast<std::uint32_t>(__builtin_clzll(word));
            z += lead;
            r.cache = (word << lead) << 1;
            r.held = 63 - lead;
            return {z, r};
        }
        z += 64;
    }
    return {z, r};
}

[[gnu::always_inline]] inline std::uint32_t zero_run(FujiBitReader& r) {
    r.last_read = r.fetched * 8 - r.held;
    if (r.cache == 0) {
        // The eager rule's state exactly: then the run is counted as it counts it.
        refill(r);
        if (r.cache == 0) {
            const LongRun run = long_zero_run(r);
            r = run.reader;
            return run.zeros;
        }
    }
    const auto z = static_cast<std::uint32_t>(__builtin_clzll(r.cache));
    r.cache = (r.cache << z) << 1;
    r.held -= z + 1;
    return z;
}

[[gnu::always_inline]] inline std::uint32_t bits(FujiBitReader& r, std::uint32_t n) {
    if (n == 0) return 0;
    r.last_read = r.fetched * 8 - r.held;
    if (r.held < n) refill(r);
    const auto v = static_cast<std::uint32_t>(r.cache >> (64 - n));
    r.cache <<= n;
    r.held -= std::min(r.held, n);
    return v;
}

// The Golomb part of a code, d from 0 to 15, without a branch on d: a read of no bits leaves the
// reader as it was, last_read included.
[[gnu::always_inline]] inline std::uint32_t golomb_bits(FujiBitReader& r, std::uint32_t d) {
    const std::uint64_t at = r.fetched * 8 - r.held;
    if (r.held < d) refill(r);
    const auto v = static_cast<std::uint32_t>((r.cache >> 1) >> (63 - d));
    r.cache <<= d;
    r.held -= d;
    r.last_read = d != 0 ? at : r.last_read;
    return v;
}

}  // namespace fuji_bits

void FujiBitReader::refill() {
    fuji_bits::refill(*this);
}

std::uint32_t FujiBitReader::zero_run() {
    return fuji_bits::zero_run(*this);
}

std::uint32_t FujiBitReader::bits(std::uint32_t n) {
    return fuji_bits::bits(*this, n);
}

std::uint64_t fetched_by_rule(const FujiBitReader& reader) {
    if (reader.last_read == 0 && reader.fetched == 0) return 0;
    return std::max(reader.fetched, reader.last_read / 8 + 8);
}

bool fuji_reader_overran(const FujiBitReader& reader) {
    const std::uint64_t fetched = fetched_by_rule(reader);
    return fetched > reader.data.size() && fetched - reader.data.size() > 8;
}

// ---------------------------------------------------------------------------------------------
// Codes and contexts
// ---------------------------------------------------------------------------------------------

std::int32_t fuji_initial_sum(const FujiQuantTable& table) {
    return std::max<std::int32_t>(2, static_cast<std::int32_t>((table.total_values + 32) >> 6));
}

namespace {

[[gnu::always_inline]] inline std::uint32_t code_width(const FujiContext& c) {
    // count << d has the bit width of sum at d0, so the smallest d is d0 or d0 + 1; selects rather
    // than branches, as the answer changes from sample to sample. Counts are at least 1.
    const auto sum = static_cast<std::uint32_t>(c.sum);
    const auto count = static_cast<std::uint32_t>(c.count);
    // A sum of 0 (halved down from 1) gives 0 below, whatever d0 is, so the widths take x | 1.
    const auto d0 =
        static_cast<std::uint32_t>(std::bit_width(sum | 1) - std::bit_width(count | 1)) & 63;
    const std::uint32_t d = d0 + ((std::uint64_t{count} << d0) < sum ? 1u : 0u);
    const std::uint32_t capped = d < 15 ? d : 15;
    return c.count >= c.sum ? 0 : capped;
}

}  // namespace

std::uint32_t fuji_code_width(const FujiContext& c) {
    return code_width(c);
}

namespace {

[[gnu::always_inline]] inline std::int32_t code_error(std::uint32_t code) {
    // -half - 1 is ~half: the low bit flips every bit of the half.
    const auto half = static_cast<std::int32_t>(code >> 1);
    return half ^ -static_cast<std::int32_t>(code & 1);
}

}  // namespace

std::int32_t fuji_code_error(std::uint32_t code) {
    return code_error(code);
}

namespace {

[[gnu::always_inline]] inline void update_context(FujiContext& c, std::int32_t error) {
    const std::int32_t sum = c.sum + std::abs(error);
    const bool halve = c.count == 64;
    c.sum = halve ? sum >> 1 : sum;
    c.count = (halve ? 32 : c.count) + 1;
}

[[gnu::always_inline]] inline std::uint16_t reconstruct(std::int32_t prediction, std::int32_t error,
                                                        std::int32_t grad,
                                                        const FujiQuantTable& table) {
    const std::int64_t step = table.step;
    const std::int64_t q = table.q;
    const std::int64_t max = table.max;
    std::int64_t v = grad >= 0 ? prediction + error * step : prediction - error * step;
    if (v < -q) {
        v += step * table.total_values;
    } else if (v > max + q) {
        v -= step * table.total_values;
    }
    if (v < 0) return 0;
    return static_cast<std::uint16_t>(std::min(v, max));
}

}  // namespace

void update_fuji_context(FujiContext& c, std::int32_t error) {
    update_context(c, error);
}

namespace {

// The code of the next sample, or total_values (past the range). The cache is topped up first,
// which leaves the reader where the lazy reads would (a refill depends only on the position) and
// spares the Golomb read its refill.
[[gnu::always_inline]] inline std::uint64_t next_code(FujiBitReader& reader,
                                                      const FujiContext& context,
                                                      std::uint32_t escape_below,
                                                      std::uint32_t raw_bits,
                                                      std::uint32_t total_values) {
    fuji_bits::refill(reader);
    const std::uint32_t z = fuji_bits::zero_run(reader);
    std::uint64_t code = 0;
    if (z < escape_below) {
        const std::uint32_t d = code_width(context);
        code = (static_cast<std::uint64_t>(z) << d) + fuji_bits::golomb_bits(reader, d);
    } else {
        code = std::uint64_t{fuji_bits::bits(reader, raw_bits)} + 1;
    }
    return std::min<std::uint64_t>(code, total_values);
}

// Zero runs below this take the Golomb code; longer ones escape to raw_bits.
std::uint32_t escape_run(const FujiQuantTable& t) {
    const std::int64_t limit = static_cast<std::int64_t>(t.max_bits) - t.raw_bits - 1;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(limit, 0));
}

[[gnu::always_inline]] inline std::uint64_t next_code(FujiBitReader& reader,
                                                      const FujiContext& context,
                                                      const FujiQuantTable& table) {
    return next_code(reader, context, escape_run(table), table.raw_bits, table.total_values);
}

}  // namespace

std::expected<std::uint32_t, RawdecError> read_fuji_code(FujiBitReader& reader,
                                                         const FujiContext& context,
                                                         const FujiQuantTable& table) {
    const std::uint64_t code = next_code(reader, context, table);
    if (code >= table.total_values) return fail_damaged(kFujiCodePastRange);
    return static_cast<std::uint32_t>(code);
}

std::uint16_t fuji_reconstruct(std::int32_t prediction, std::int32_t error, std::int32_t grad,
                               const FujiQuantTable& table) {
    return reconstruct(prediction, error, grad, table);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Block state
// ---------------------------------------------------------------------------------------------

constexpr std::uint32_t kLines = 18;
constexpr std::uint32_t kR0 = 0, kR2 = 2, kR3 = 3, kR4 = 4;
constexpr std::uint32_t kG0 = 5, kG2 = 7, kG7 = 12;
constexpr std::uint32_t kB0 = 13, kB2 = 15, kB3 = 16, kB4 = 17;
constexpr std::uint32_t kContextCount = 41;
constexpr std::uint32_t kSlots = 4;
constexpr std::uint32_t kSets = 3;

using ContextSlot = std::array<FujiContext, kContextCount>;
using ContextBlock = std::array<ContextSlot, kSlots>;  // one kind of one set

struct BlockState {
    std::uint64_t lw = 0;
    std::uint64_t stride = 0;  // lw + 2
    std::vector<std::uint16_t> lines;
    std::array<std::array<ContextBlock, kSets>, 2> contexts{};  // even, odd
    std::vector<FujiQuantTable> extra;
    const FujiQuantTable* main = nullptr;
    FujiBitReader reader;

    std::uint16_t* line(std::uint32_t l) { return lines.data() + l * stride + 1; }
};

// One colour line and the two above it.
struct Rows {
    std::uint16_t* here;
    const std::uint16_t* up;
    const std::uint16_t* up2;
};

Rows rows_of(BlockState& s, std::uint32_t l) {
    return {s.line(l), s.line(l - 1), s.line(l - 2)};
}

struct Neighbours {
    std::int32_t n, nw, ne, nn;
};

[[gnu::always_inline]] inline Neighbours above(const Rows& r, std::uint64_t p) {
    const auto at = static_cast<std::ptrdiff_t>(p);
    return {r.up[at], r.up[at - 1], r.up[at + 1], r.up2[at]};
}

[[gnu::always_inline]] inline std::int32_t even_prediction(const Neighbours& k) {
    const std::int32_t d_nw = std::abs(k.n - k.nw);
    const std::int32_t d_nn = std::abs(k.nn - k.n);
    const std::int32_t d_ne = std::abs(k.ne - k.n);
    // The prediction leaves one of the three out: nn when flat, ne or nw when that side is the
    // steepest (at most one of them is). Masks rather than branches, as the case changes from
    // sample to sample.
    const std::int32_t steep_ne = -static_cast<std::int32_t>((d_ne > d_nw) & (d_ne > d_nn));
    const std::int32_t steep_nw = -static_cast<std::int32_t>((d_nw > d_nn) & (d_nw > d_ne));
    const std::int32_t left_out = k.nn ^ ((k.nn ^ k.ne) & steep_ne) ^ ((k.nn ^ k.nw) & steep_nw);
    return (k.nn + k.nw + k.ne + 2 * k.n - left_out) >> 2;
}

// What a sample's coding reads of a table, copied out once per line pair so that the per-sample
// loop holds it in registers.
struct Coding {
    const std::int8_t* gradient = nullptr;  // the code of v at gradient[v]
    std::int32_t multiplier = 9;
    std::uint32_t escape_below = 0;
    std::uint32_t raw_bits = 0;
    std::uint32_t total_values = 0;
    std::int32_t max = 0;
    std::int32_t max_gradient = 0;
    const FujiQuantTable* table = nullptr;
};

template <bool Lossy>
Coding coding_of(const FujiQuantTable& t) {
    Coding c;
    c.gradient = t.gradient.data() + t.max;
    c.multiplier = Lossy ? static_cast<std::int32_t>(t.gradient_multiplier) : 9;
    c.escape_below = escape_run(t);
    c.raw_bits = t.raw_bits;
    c.total_values = t.total_values;
    c.max = static_cast<std::int32_t>(t.max);
    c.max_gradient = static_cast<std::int32_t>(t.max_gradient);
    c.table = &t;
    return c;
}

// The main table's coding and, in a block with bases, the extra tables' a sample may take.
struct Codings {
    std::array<Coding, kSlots> slots{};
    std::uint32_t extra = 0;
};

template <bool Lossy>
Codings codings_of(const BlockState& s) {
    Codings c;
    c.slots[0] = coding_of<Lossy>(*s.main);
    if (!Lossy) return c;
    c.extra = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({s.extra.size(), s.main->q, kSlots - 1}));
    for (std::uint32_t i = 0; i < c.extra; ++i) c.slots[i + 1] = coding_of<Lossy>(s.extra[i]);
    return c;
}

// The context slot of a sample with gradient sum g (always slot 0, the main table, in a block
// without bases).
template <bool Lossy>
[[gnu::always_inline]] inline std::uint32_t choose_slot(const Codings& c, std::int32_t g) {
    if (!Lossy) return 0;
    for (std::uint32_t i = 0; i < c.extra; ++i) {
        if (g <= c.slots[i + 1].max_gradient) return i + 1;
    }
    return 0;
}

// The scalars of a lossless table of a common bit depth (base 0: step 1, total_values 2^bits,
// raw_bits bits, max_bits 4 x bits), known to the compiler; Bits 0 reads them from the coding.
template <bool Lossy, std::uint32_t Bits>
constexpr bool kFixedDepth = !Lossy && Bits != 0;

// Whether a lossless main table has the fixed scalars of Bits.
template <std::uint32_t Bits>
bool has_fixed_depth(const FujiQuantTable& t) {
    return t.max == (1u << Bits) - 1 && t.total_values == 1u << Bits && t.raw_bits == Bits &&
           t.max_bits == 4 * Bits;
}

// False for a code past the range.
template <bool Lossy, std::uint32_t Bits = 0>
[[gnu::always_inline]] inline bool code_sample(FujiBitReader& reader, ContextBlock& block,
                                               const Coding& t, std::uint32_t slot,
                                               std::int32_t grad, std::int32_t prediction,
                                               std::uint16_t* out) {
    constexpr bool kFixed = kFixedDepth<Lossy, Bits>;
    const std::uint32_t escape_below = kFixed ? 3 * Bits - 1 : t.escape_below;
    const std::uint32_t raw_bits = kFixed ? Bits : t.raw_bits;
    const std::uint32_t total_values = kFixed ? 1u << Bits : t.total_values;
    const std::int32_t max = kFixed ? static_cast<std::int32_t>((1u << Bits) - 1) : t.max;
    FujiContext& context = block[slot][static_cast<std::size_t>(std::abs(grad))];
    const std::uint64_t code = next_code(reader, context, escape_below, raw_bits, total_values);
    if (code >= total_values) [[unlikely]] {
        return false;
    }
    const std::int32_t e = code_error(static_cast<std::uint32_t>(code));
    update_context(context, e);
    if (Lossy) {
        *out = reconstruct(prediction, e, grad, *t.table);
        return true;
    }
    // Step 1 and base 0: the error wraps by total_values (max + 1); a negative gradient flips it.
    const std::int32_t flip = grad >> 31;
    std::int32_t v = prediction + ((e ^ flip) - flip);
    v += v < 0 ? max + 1 : 0;
    v -= v > max ? max + 1 : 0;
    *out = static_cast<std::uint16_t>(std::clamp(v, 0, max));
    return true;
}

template <bool Lossy, std::uint32_t Bits>
[[gnu::always_inline]] inline bool decode_even(FujiBitReader& reader, const Codings& codings,
                                               const Rows& rows, std::uint64_t p,
                                               ContextBlock& block) {
    const Neighbours k = above(rows, p);
    const std::uint32_t slot =
        choose_slot<Lossy>(codings, std::abs(k.nn - k.n) + std::abs(k.n - k.nw));
    const Coding& t = codings.slots[Lossy ? slot : 0];
    const std::int32_t grad = t.gradient[k.n - k.nn] * t.multiplier + t.gradient[k.nw - k.n];
    return code_sample<Lossy, Bits>(reader, block, t, slot, grad, even_prediction(k),
                                    rows.here + p);
}

template <bool Lossy, std::uint32_t Bits>
[[gnu::always_inline]] inline bool decode_odd(FujiBitReader& reader, const Codings& codings,
                                              const Rows& rows, std::uint64_t p,
                                              ContextBlock& block) {
    const Neighbours k = above(rows, p);
    const auto at = static_cast<std::ptrdiff_t>(p);
    const std::int32_t w = rows.here[at - 1];
    const std::int32_t e = rows.here[at + 1];
    const std::uint32_t slot =
        choose_slot<Lossy>(codings, std::abs(k.n - k.nw) + std::abs(w - k.nw));
    const Coding& t = codings.slots[Lossy ? slot : 0];
    const std::int32_t grad = t.gradient[k.n - k.nw] * t.multiplier + t.gradient[k.nw - w];
    const std::int32_t peak =
        -static_cast<std::int32_t>(((k.n > k.nw) & (k.n > k.ne)) | ((k.n < k.nw) & (k.n < k.ne)));
    const std::int32_t smooth = (w + e) >> 1;
    const std::int32_t sharp = (w + e + 2 * k.n) >> 2;
    const std::int32_t prediction = smooth ^ ((smooth ^ sharp) & peak);
    return code_sample<Lossy, Bits>(reader, block, t, slot, grad, prediction, rows.here + p);
}

// Which even positions of an X-Trans line are decoded rather than interpolated, as a mask over
// p % 4 (bit 0 for p % 4 == 0, bit 2 for p % 4 == 2).
std::uint32_t xtrans_even_mask(std::uint32_t l) {
    switch (l) {
        case kR3:
        case kB4:
            return 0b0100;
        case kR4:
        case kB3:
            return 0b0001;
        case kR2:
        case kB2:
        case kG2 + 2:
        case kG7:
            return 0;
        default:
            return 0b0101;
    }
}

void extend_lines(BlockState& s, std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t i = a; i <= b; ++i) {
        std::uint16_t* line = s.line(i);
        const std::uint16_t* up = s.line(i - 1);
        line[-1] = up[0];
        line[s.lw] = up[s.lw - 1];
    }
}

void extend_group(BlockState& s, std::uint32_t l) {
    if (l <= kR4) {
        extend_lines(s, kR2, kR4);
    } else if (l <= kG7) {
        extend_lines(s, kG2, kG7);
    } else {
        extend_lines(s, kB2, kB4);
    }
}

std::uint32_t group_of(std::uint32_t l) {
    return l <= kR4 ? 0 : l <= kG7 ? 1 : 2;
}

struct LinePair {
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t set;
};
constexpr std::array<LinePair, 6> kPairs = {{
    {kR2, kG2, 0},
    {kG2 + 1, kB2, 1},
    {kR3, kG2 + 2, 2},
    {kG2 + 3, kB3, 0},
    {kR4, kG2 + 4, 1},
    {kG7, kB4, 2},
}};

// False for a code past the range.
template <bool XTrans, bool Lossy, std::uint32_t Bits>
bool decode_pair(BlockState& s, const LinePair& pair) {
    ContextBlock& even = s.contexts[0][pair.set];
    ContextBlock& odd = s.contexts[1][pair.set];
    const Codings codings = codings_of<Lossy>(s);
    const Rows ra = rows_of(s, pair.a);
    const Rows rb = rows_of(s, pair.b);
    const std::uint32_t mask_a = XTrans ? xtrans_even_mask(pair.a) : 0b0101;
    const std::uint32_t mask_b = XTrans ? xtrans_even_mask(pair.b) : 0b0101;
    const std::uint64_t lw = s.lw;
    // The reader lives in registers for the pair and goes back to the block state after it.
    FujiBitReader reader = s.reader;
    const auto process_even = [&](const Rows& rows, std::uint32_t mask, std::uint64_t p)
        __attribute__((always_inline)) {
        if (XTrans && ((mask >> (p & 3)) & 1) == 0) {
            rows.here[p] = static_cast<std::uint16_t>(even_prediction(above(rows, p)));
            return true;
        }
        return decode_even<Lossy, Bits>(reader, codings, rows, p, even);
    };
    bool ok = true;
    std::uint64_t ev = 0;
    std::uint64_t od = 1;
    while (ok && (ev < lw || od < lw)) {
        if (ev < lw) {
            ok = process_even(ra, mask_a, ev) && process_even(rb, mask_b, ev);
            ev += 2;
        }
        if (ok && ev > 8 && od < lw) {
            ok = decode_odd<Lossy, Bits>(reader, codings, ra, od, odd) &&
                 decode_odd<Lossy, Bits>(reader, codings, rb, od, odd);
            od += 2;
        }
    }
    s.reader = reader;
    if (!ok) return false;
    extend_group(s, pair.a);
    if (group_of(pair.b) != group_of(pair.a)) extend_group(s, pair.b);
    return true;
}

using PairDecoder = bool (*)(BlockState&, const LinePair&);

template <bool XTrans>
PairDecoder pair_decoder(bool lossy, const FujiQuantTable& main) {
    if (lossy) return decode_pair<XTrans, true, 0>;
    if (has_fixed_depth<14>(main)) return decode_pair<XTrans, false, 14>;
    if (has_fixed_depth<16>(main)) return decode_pair<XTrans, false, 16>;
    if (has_fixed_depth<12>(main)) return decode_pair<XTrans, false, 12>;
    return decode_pair<XTrans, false, 0>;
}

void reset_slot(BlockState& s, std::uint32_t slot, const FujiQuantTable& t) {
    const FujiContext start{fuji_initial_sum(t), 1};
    for (auto& kind : s.contexts) {
        for (auto& set : kind) set[slot].fill(start);
    }
}

void copy_strip(BlockState& s, const FujiCompressionHeader& h, std::uint64_t strip,
                std::uint64_t block_width, std::uint64_t rows, std::span<std::uint16_t> out) {
    static constexpr std::array<std::uint64_t, 3> kXTransStep = {0, 1, 1};
    for (std::uint64_t r = 0; r < 6 && strip * 6 + r < rows; ++r) {
        std::uint16_t* dst = out.data() + (strip * 6 + r) * block_width;
        const std::uint16_t* green = s.line(kG2 + static_cast<std::uint32_t>(r));
        const std::uint16_t* red = s.line(kR2 + static_cast<std::uint32_t>(r / 2));
        const std::uint16_t* blue = s.line(kB2 + static_cast<std::uint32_t>(r / 2));
        if (!h.xtrans) {
            for (std::uint64_t x = 0; x < block_width; ++x) {
                const bool re = r % 2 == 0;
                const bool xe = x % 2 == 0;
                const std::uint16_t* line = re && xe ? red : (!re && !xe ? blue : green);
                dst[x] = line[x / 2];
            }
            continue;
        }
        // Column 6k + j reads position 4k + 2 (j / 3) + step[j % 3] of its colour's line.
        std::array<const std::uint16_t*, 6> source{};
        for (std::uint64_t j = 0; j < 6; ++j) {
            const std::uint8_t colour = h.pattern[r * 6 + j];
            const std::uint16_t* line = colour == 1 ? green : colour == 0 ? red : blue;
            source[j] = line + 2 * (j / 3) + kXTransStep[j % 3];
        }
        for (std::uint64_t x = 0, k = 0; x < block_width; x += 6, k += 4) {
            const std::uint64_t n = std::min<std::uint64_t>(6, block_width - x);
            for (std::uint64_t j = 0; j < n; ++j) dst[x + j] = source[j][k];
        }
    }
}

void rotate_lines(BlockState& s) {
    const std::size_t bytes = s.stride * sizeof(std::uint16_t);
    const auto copy = [&](std::uint32_t to, std::uint32_t from) {
        std::memcpy(s.line(to) - 1, s.line(from) - 1, bytes);
    };
    copy(kR0, kR3);
    copy(kR0 + 1, kR4);
    copy(kG0, kG2 + 4);
    copy(kG0 + 1, kG7);
    copy(kB0, kB3);
    copy(kB0 + 1, kB4);
    for (const auto& [a, b] : {std::pair{kR2, kR4}, std::pair{kG2, kG7}, std::pair{kB2, kB4}}) {
        for (std::uint32_t l = a; l <= b; ++l) std::memset(s.line(l) - 1, 0, bytes);
        extend_lines(s, a, b);
    }
}

}  // namespace

std::expected<void, RawdecError> decode_fuji_compressed(const FujiCompressionHeader& header,
                                                        std::span<const FujiQuantTable> main_tables,
                                                        std::span<const std::uint8_t> bases,
                                                        std::span<const std::uint8_t> coded,
                                                        std::uint64_t block_width,
                                                        std::span<std::uint16_t> out,
                                                        std::uint64_t rows, CancelFlag cancel) {
    if (header.block_size < 18 || main_tables.empty() || block_width > header.block_size ||
        (block_width != 0 && out.size() / block_width < rows)) {
        return fail_damaged(kFujiHeaderDamaged);
    }
    for (const std::uint8_t q : bases) {
        if (q >= main_tables.size()) return fail_damaged(kFujiHeaderDamaged);
    }
    BlockState s;
    s.lw = header.xtrans ? 2 * header.block_size / 3 : header.block_size / 2;
    s.stride = s.lw + 2;
    s.lines.assign(kLines * s.stride, 0);
    s.reader.data = coded;
    if (!bases.empty()) {
        static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> kExtra = {
            {{0, 5}, {1, 6}, {2, 7}}};
        s.extra = build_quantiser_set(header.bits, kExtra);
    }
    s.main = &main_tables[bases.empty() ? 0 : bases[0]];
    reset_slot(s, 0, *s.main);
    for (std::uint32_t i = 0; i < s.extra.size(); ++i) reset_slot(s, i + 1, s.extra[i]);
    const std::uint64_t strips = std::min(header.strips, (rows + 5) / 6);
    for (std::uint64_t strip = 0; strip < strips; ++strip) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const bool within = strip < bases.size();
        s.main = &main_tables[within ? bases[strip] : 0];
        if (strip > 0 && ((within && bases[strip] != bases[strip - 1]) ||
                          (!within && strip - 1 < bases.size()))) {
            reset_slot(s, 0, *s.main);
        }
        const PairDecoder decode = header.xtrans ? pair_decoder<true>(!bases.empty(), *s.main)
                                                 : pair_decoder<false>(!bases.empty(), *s.main);
        for (const LinePair& pair : kPairs) {
            if (!decode(s, pair)) return fail_damaged(kFujiCodePastRange);
        }
        copy_strip(s, header, strip, block_width, rows, out);
        rotate_lines(s);
    }
    if (fuji_reader_overran(s.reader)) return fail_damaged(kFujiBlockEndsEarly);
    return {};
}

}  // namespace tervix::rawdec
