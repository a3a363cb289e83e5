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

[[gnu::always_inline]] inline void refill(FujiBitReader& r) {
    const std::uint32_t take = (64 - r.held) / 8;
    if (take == 0) return;
    std::uint64_t word = 0;
    if (r.fetched <= r.data.size() && r.data.size() - r.fetched >= 8) {
        std::memcpy(&word, r.data.data() + r.fetched, 8);
        word = __builtin_bswap64(word);
        if (take < 8) word >>= 64 - 8 * take;
    } else {
        for (std::uint32_t i = 0; i < take; ++i) {
            const std::uint64_t at = r.fetched + i;
            word = (word << 8) | (at < r.data.size() ? r.data[at] : 0u);
        }
    }
    r.fetched += take;
    const std::uint32_t room = 64 - r.held - 8 * take;
    r.cache |= take == 8 ? word : word << room;
    r.held += 8 * take;
}

// A zero run longer than the cache: 8 bytes at a time until a 1 bit or length + 8.
[[gnu::noinline]] inline std::uint32_t long_zero_run(FujiBitReader& r) {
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
            r.cache = lead + 1 >= 64 ? 0 : word << (lead + 1);
            r.held = 63 - lead;
            return z;
        }
        z += 64;
    }
    return z;
}

[[gnu::always_inline]] inline std::uint32_t zero_run(FujiBitReader& r) {
    r.last_read = r.fetched * 8 - r.held;
    if (r.cache == 0) {
        // The eager rule's state exactly: then the run is counted as it counts it.
        refill(r);
        if (r.cache == 0) return long_zero_run(r);
    }
    const auto z = static_cast<std::uint32_t>(__builtin_clzll(r.cache));
    r.cache = z + 1 >= 64 ? 0 : r.cache << (z + 1);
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
    if (c.count >= c.sum) return 0;
    // count << d has the bit width of sum at d0, so the smallest d is d0 or d0 + 1.
    auto d = static_cast<std::uint32_t>(std::bit_width(static_cast<std::uint32_t>(c.sum)) -
                                        std::bit_width(static_cast<std::uint32_t>(c.count)));
    if ((static_cast<std::int64_t>(c.count) << d) < c.sum) ++d;
    return std::min<std::uint32_t>(d, 15);
}

}  // namespace

std::uint32_t fuji_code_width(const FujiContext& c) {
    return code_width(c);
}

namespace {

[[gnu::always_inline]] inline std::int32_t code_error(std::uint32_t code) {
    const auto half = static_cast<std::int32_t>(code >> 1);
    return (code & 1) != 0 ? -half - 1 : half;
}

}  // namespace

std::int32_t fuji_code_error(std::uint32_t code) {
    return code_error(code);
}

namespace {

[[gnu::always_inline]] inline void update_context(FujiContext& c, std::int32_t error) {
    c.sum += std::abs(error);
    if (c.count == 64) {
        c.sum >>= 1;
        c.count = 32;
    }
    c.count += 1;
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

// The code of the next sample, or total_values (past the range).
[[gnu::always_inline]] inline std::uint64_t next_code(FujiBitReader& reader,
                                                      const FujiContext& context,
                                                      const FujiQuantTable& table) {
    const std::uint32_t z = fuji_bits::zero_run(reader);
    std::uint64_t code = 0;
    if (static_cast<std::int64_t>(z) <
        static_cast<std::int64_t>(table.max_bits) - static_cast<std::int64_t>(table.raw_bits) - 1) {
        const std::uint32_t d = code_width(context);
        code = (static_cast<std::uint64_t>(z) << d) + fuji_bits::bits(reader, d);
    } else {
        code = std::uint64_t{fuji_bits::bits(reader, table.raw_bits)} + 1;
    }
    return std::min<std::uint64_t>(code, table.total_values);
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

struct Neighbours {
    std::int32_t n, nw, ne, nn;
};

Neighbours above(BlockState& s, std::uint32_t l, std::uint64_t p) {
    const std::uint16_t* up = s.line(l - 1);
    const std::uint16_t* up2 = s.line(l - 2);
    const auto at = static_cast<std::ptrdiff_t>(p);
    return {up[at], up[at - 1], up[at + 1], up2[at]};
}

std::int32_t even_prediction(const Neighbours& k) {
    const std::int32_t d_nw = std::abs(k.n - k.nw);
    const std::int32_t d_nn = std::abs(k.nn - k.n);
    const std::int32_t d_ne = std::abs(k.ne - k.n);
    if (d_nw > d_nn && d_nw > d_ne) return (k.nn + k.ne + 2 * k.n) >> 2;
    if (d_ne > d_nw && d_ne > d_nn) return (k.nn + k.nw + 2 * k.n) >> 2;
    return (k.nw + k.ne + 2 * k.n) >> 2;
}

// The table of a sample with gradient sum g and its context slot (always the main table and slot 0
// in a block without bases).
template <bool Lossy>
std::pair<const FujiQuantTable*, std::uint32_t> choose_table(const BlockState& s, std::int32_t g) {
    if (!Lossy) return {s.main, 0};
    const std::uint32_t q = s.main->q;
    for (std::uint32_t i = 0; i < s.extra.size() && i < q; ++i) {
        if (g <= static_cast<std::int32_t>(s.extra[i].max_gradient)) return {&s.extra[i], i + 1};
    }
    return {s.main, 0};
}

template <bool Lossy>
std::int32_t multiplier(const FujiQuantTable& t) {
    return Lossy ? static_cast<std::int32_t>(t.gradient_multiplier) : 9;
}

std::int32_t gradient_code(const FujiQuantTable& t, std::int32_t v) {
    return t.gradient[static_cast<std::size_t>(v + static_cast<std::int32_t>(t.max))];
}

// False for a code past the range.
template <bool Lossy>
[[gnu::always_inline]] inline bool code_sample(BlockState& s, ContextBlock& block,
                                               const FujiQuantTable& t, std::uint32_t slot,
                                               std::int32_t grad, std::int32_t prediction,
                                               std::uint16_t* out) {
    FujiContext& context = block[slot][static_cast<std::size_t>(std::abs(grad))];
    const std::uint64_t code = next_code(s.reader, context, t);
    if (code >= t.total_values) return false;
    const std::int32_t e = code_error(static_cast<std::uint32_t>(code));
    update_context(context, e);
    if (Lossy) {
        *out = reconstruct(prediction, e, grad, t);
        return true;
    }
    // Step 1 and base 0: the error wraps by total_values (max + 1).
    const std::int32_t max = static_cast<std::int32_t>(t.max);
    std::int32_t v = grad >= 0 ? prediction + e : prediction - e;
    if (v < 0) {
        v += max + 1;
    } else if (v > max) {
        v -= max + 1;
    }
    *out = static_cast<std::uint16_t>(std::clamp(v, 0, max));
    return true;
}

template <bool Lossy>
[[gnu::always_inline]] inline bool decode_even(BlockState& s, std::uint32_t l, std::uint64_t p,
                                               ContextBlock& block) {
    const Neighbours k = above(s, l, p);
    const auto [t, slot] = choose_table<Lossy>(s, std::abs(k.nn - k.n) + std::abs(k.n - k.nw));
    const std::int32_t grad =
        gradient_code(*t, k.n - k.nn) * multiplier<Lossy>(*t) + gradient_code(*t, k.nw - k.n);
    return code_sample<Lossy>(s, block, *t, slot, grad, even_prediction(k), s.line(l) + p);
}

template <bool Lossy>
[[gnu::always_inline]] inline bool decode_odd(BlockState& s, std::uint32_t l, std::uint64_t p,
                                              ContextBlock& block) {
    const Neighbours k = above(s, l, p);
    const std::uint16_t* here = s.line(l);
    const auto at = static_cast<std::ptrdiff_t>(p);
    const std::int32_t w = here[at - 1];
    const std::int32_t e = here[at + 1];
    const auto [t, slot] = choose_table<Lossy>(s, std::abs(k.n - k.nw) + std::abs(w - k.nw));
    const std::int32_t grad =
        gradient_code(*t, k.n - k.nw) * multiplier<Lossy>(*t) + gradient_code(*t, k.nw - w);
    const bool peak = (k.n > k.nw && k.n > k.ne) || (k.n < k.nw && k.n < k.ne);
    const std::int32_t prediction = peak ? (w + e + 2 * k.n) >> 2 : (w + e) >> 1;
    return code_sample<Lossy>(s, block, *t, slot, grad, prediction, s.line(l) + p);
}

[[gnu::always_inline]] inline void interpolate_even(BlockState& s, std::uint32_t l,
                                                    std::uint64_t p) {
    s.line(l)[p] = static_cast<std::uint16_t>(even_prediction(above(s, l, p)));
}

// Whether an X-Trans line decodes (rather than interpolates) its even position p.
bool xtrans_even_decoded(std::uint32_t l, std::uint64_t p) {
    switch (l) {
        case kR3:
        case kB4:
            return p % 4 != 0;
        case kR4:
        case kB3:
            return p % 4 == 0;
        case kR2:
        case kB2:
        case kG2 + 2:
        case kG7:
            return false;
        default:
            return true;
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
template <bool XTrans, bool Lossy>
bool decode_pair(BlockState& s, const LinePair& pair) {
    ContextBlock& even = s.contexts[0][pair.set];
    ContextBlock& odd = s.contexts[1][pair.set];
    const auto process_even = [&](std::uint32_t l, std::uint64_t p) __attribute__((always_inline)) {
        if (XTrans && !xtrans_even_decoded(l, p)) {
            interpolate_even(s, l, p);
            return true;
        }
        return decode_even<Lossy>(s, l, p, even);
    };
    std::uint64_t ev = 0;
    std::uint64_t od = 1;
    while (ev < s.lw || od < s.lw) {
        if (ev < s.lw) {
            if (!process_even(pair.a, ev) || !process_even(pair.b, ev)) return false;
            ev += 2;
        }
        if (ev > 8 && od < s.lw) {
            if (!decode_odd<Lossy>(s, pair.a, od, odd) || !decode_odd<Lossy>(s, pair.b, od, odd)) {
                return false;
            }
            od += 2;
        }
    }
    extend_group(s, pair.a);
    if (group_of(pair.b) != group_of(pair.a)) extend_group(s, pair.b);
    return true;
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
        for (const LinePair& pair : kPairs) {
            const bool lossy = !bases.empty();
            const bool ok = header.xtrans ? (lossy ? decode_pair<true, true>(s, pair)
                                                   : decode_pair<true, false>(s, pair))
                                          : (lossy ? decode_pair<false, true>(s, pair)
                                                   : decode_pair<false, false>(s, pair));
            if (!ok) return fail_damaged(kFujiCodePastRange);
        }
        copy_strip(s, header, strip, block_width, rows, out);
        rotate_lines(s);
    }
    if (fuji_reader_overran(s.reader)) return fail_damaged(kFujiBlockEndsEarly);
    return {};
}

}  // namespace tervix::rawdec
