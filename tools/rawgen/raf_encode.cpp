// The compressed RAF coder: every block codes its stripe six rows at a time, per colour line,
// predicting each sample from the lines above and sending the error as an adaptive Golomb-style
// code. The coder keeps the decoder's view of every line so that predictions match.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/raf.h"

namespace tervix::rawgen {

// Turns a mosaic into a compressed RAF section, or a single block of one. The section function
// picks quantisation bases for each block, has the block function code it, then lays out a 16-byte
// header, a size table, the bases and the coded bytes. The block function sorts six rows at a time
// into red, green and blue lines and codes them in interleaved pairs. It writes the reconstructed
// values back into the mosaic and keeps the last two lines of each colour as history for the next
// strip. Samples, contexts and bits must come in exactly this order, since prediction and code
// lengths depend on what came before.
const std::array<std::uint8_t, 36> kRafXTransPattern = {
    1, 1, 0, 1, 1, 2,  //
    1, 1, 2, 1, 1, 0,  //
    2, 0, 1, 0, 2, 1,  //
    1, 1, 2, 1, 1, 0,  //
    1, 1, 0, 1, 1, 2,  //
    0, 2, 1, 2, 0, 1,  //
};

namespace {

struct Quant {
    // Nine classes from -4 to 4. An index is valid for differences in -max..max, which holds
    // because line values stay within 0..max.
    std::vector<std::int8_t> classes;  // of v at v + max
    std::int32_t max = 0;
    std::int32_t q = 0;
    std::int32_t step = 1;
    // Number of distinct quantised errors. An error plus or minus total lands on the same value
    // after the wrap in reconstruct, so codes stay below it.
    std::int32_t total = 0;
    std::uint32_t raw_bits = 0;
    std::uint32_t max_bits = 0;
    std::int32_t multiplier = 9;
    // Used by the extra quantisers alone: the largest local gradient at which one of them replaces
    // the strip's main quantiser.
    std::int32_t max_gradient = 0;

    std::int32_t cls(std::int32_t v) const { return classes[static_cast<std::size_t>(v + max)]; }
    // Starting error sum of a context whose count is 1. With 14 bits and q 0, total is 16384 and
    // the sum starts at 256, so the first code has 8 low bits.
    std::int32_t initial() const { return std::max(2, (total + 32) >> 6); }
};

// Builds the tables for one base. The thresholds widen with q: 18, 67 and 276 for q 0, but 21, 72
// and 283 for q 1. A threshold that reaches the sample range or falls below its predecessor
// collapses to the one before, which keeps them in order.
Quant make_quant(std::uint32_t bits, std::int32_t q) {
    const std::int32_t limit = 1 << bits;
    Quant t;
    t.max = limit - 1;
    t.q = q;
    std::int32_t t1 = 3 * q + 18;
    if (t1 >= limit || t1 < q + 1) t1 = q + 1;
    std::int32_t t2 = 5 * q + 67;
    if (t2 >= limit || t2 < t1) t2 = t1;
    std::int32_t t3 = 7 * q + 276;
    if (t3 >= limit || t3 < t2) t3 = t2;
    for (std::int32_t v = -t.max; v <= t.max; ++v) {
        std::int8_t c = 4;
        if (v <= -t3) {
            c = -4;
        } else if (v <= -t2) {
            c = -3;
        } else if (v <= -t1) {
            c = -2;
        } else if (v < -q) {
            c = -1;
        } else if (v <= q) {
            c = 0;
        } else if (v < t1) {
            c = 1;
        } else if (v < t2) {
            c = 2;
        } else if (v < t3) {
            c = 3;
        }
        t.classes.push_back(c);
    }
    t.step = 2 * q + 1;
    // At 14 bits, q 1 gives (16383 + 2) / 3 + 1 = 5462 error values, whose largest index needs 13
    // raw bits; q 0 gives 16384 and 14 bits.
    t.total = (t.max + 2 * q) / (2 * q + 1) + 1;
    t.raw_bits =
        static_cast<std::uint32_t>(std::bit_width(static_cast<std::uint32_t>(t.total - 1)));
    t.max_bits = 4 * bits;
    return t;
}

struct Ctx {
    std::int32_t sum = 0;
    std::int32_t count = 0;
};

// Rows of the line buffer: red 2 to 4, green 7 to 12, blue 15 to 17. The two rows before each
// group (0 and 1, 5 and 6, 13 and 14) hold that colour's last lines from the strip above, so l - 1
// and l - 2 exist for every coded line.
constexpr std::uint32_t kR2 = 2, kR3 = 3, kR4 = 4, kG2 = 7, kG7 = 12, kB2 = 15, kB3 = 16, kB4 = 17;

struct Coder {
    const RafOptions& o;
    std::int64_t lw = 0;
    std::vector<std::int32_t> lines;   // the decoder's view, 18 x (lw + 2)
    std::vector<std::int32_t> target;  // wanted values, -1: free
    std::vector<Quant> main;           // by base
    std::vector<Quant> extra;
    // Points into main, so main must be complete before this is set; a later push_back could move
    // the elements.
    const Quant* current = nullptr;
    // Indexed by even or odd position, by the pair's set, by quantiser slot (0 main, 1 to 3 extra)
    // and by the absolute gradient, at most 4 * 9 + 4 = 40.
    std::array<std::array<std::array<std::array<Ctx, 41>, 4>, 3>, 2> ctx{};
    Bytes out;
    // Must stay declared after out, because members are initialised in declaration order and this
    // one is built from out.
    MsbWriter bits{out};

    explicit Coder(const RafOptions& options) : o(options) {}

    // Position p runs from -1 to lw; the two outer places are padding for neighbours beyond the
    // line's ends.
    std::int32_t& at(std::uint32_t l, std::int64_t p) {
        return lines[static_cast<std::size_t>(l * (lw + 2) + p + 1)];
    }
    std::int32_t& want(std::uint32_t l, std::int64_t p) {
        return target[static_cast<std::size_t>(l * (lw + 2) + p + 1)];
    }

    void reset(std::uint32_t slot, const Quant& t) {
        for (auto& kind : ctx) {
            for (auto& set : kind) set[slot].fill(Ctx{t.initial(), 1});
        }
    }

    // Writes the high part of the code as a run of zeros ended by a one, then the d low bits. d is
    // the smallest shift that brings count up to sum, capped at 15: sum 256 and count 1 give d 8,
    // so code 967 becomes three zeros, a one and the low byte 199.
    void put_code(std::int32_t code, Ctx& c, const Quant& t) {
        std::uint32_t d = 0;
        if (c.count < c.sum) {
            d = 15;
            for (std::uint32_t k = 1; k <= 14; ++k) {
                if ((static_cast<std::int64_t>(c.count) << k) >= c.sum) {
                    d = k;
                    break;
                }
            }
        }
        const std::int64_t limit =
            static_cast<std::int64_t>(t.max_bits) - static_cast<std::int64_t>(t.raw_bits) - 1;
        const std::int64_t z = static_cast<std::int64_t>(code) >> d;
        if (z < limit) {
            for (std::int64_t i = 0; i < z; ++i) bits.put(0, 1);
            bits.put(1, 1);
            if (d > 0) bits.put(static_cast<std::uint32_t>(code) & ((1u << d) - 1), d);
        } else {
            // Escape for long runs: limit zeros, a one and code - 1 in raw bits, exactly max_bits
            // in all. At 14 bits and q 0 that is 41 + 1 + 14 = 56. The code is at least 1 here, as
            // its high part has reached limit.
            for (std::int64_t i = 0; i < limit; ++i) bits.put(0, 1);
            bits.put(1, 1);
            bits.put(static_cast<std::uint32_t>(code - 1), t.raw_bits);
        }
    }

    // Applies a quantised error the way a decoder does, wrapping by step * total and then clamping
    // to 0..max. With 14 bits and q 0, prediction 100 and error -484 give -384, which wraps to
    // 16000.
    std::int32_t reconstruct(std::int32_t p, std::int32_t e, std::int32_t grad, const Quant& t) {
        std::int64_t v = grad >= 0 ? p + static_cast<std::int64_t>(e) * t.step
                                   : p - static_cast<std::int64_t>(e) * t.step;
        if (v < -t.q) {
            v += static_cast<std::int64_t>(t.step) * t.total;
        } else if (v > t.max + t.q) {
            v -= static_cast<std::int64_t>(t.step) * t.total;
        }
        return v < 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(v, t.max));
    }

    // Codes the sample at (l, p) with its prediction, gradient class and context block.
    void code(std::uint32_t l, std::int64_t p, std::int32_t prediction, std::int32_t g,
              std::int32_t d1, std::int32_t d2, std::array<std::array<Ctx, 41>, 4>& block) {
        const Quant* t = current;
        std::uint32_t slot = 0;
        // Smooth spots get a finer quantiser, tried from the finest up and only where its q is
        // below the strip's. Base 2 uses q 0 for g up to 5, q 1 for g of 6, and its own beyond;
        // base 0 never leaves the main one.
        for (std::uint32_t i = 0; i < extra.size() && static_cast<std::int32_t>(i) < current->q;
             ++i) {
            if (g <= extra[i].max_gradient) {
                t = &extra[i];
                slot = i + 1;
                break;
            }
        }
        // Mirrored gradients share a context through the absolute value; a negative sum flips the
        // sign of the error here and again in reconstruct.
        const std::int32_t grad = t->cls(d1) * t->multiplier + t->cls(d2);
        Ctx& c = block[slot][static_cast<std::size_t>(std::abs(grad))];
        // A free position takes its prediction as the wanted value, so it costs a zero error.
        const std::int32_t wanted = want(l, p) < 0 ? prediction : want(l, p);
        const std::int32_t diff = grad >= 0 ? wanted - prediction : prediction - wanted;
        // Rounds to the nearest step, symmetrically about zero: with q 2 and step 5, a difference
        // of 7 gives 1 and one of 8 gives 2.
        const std::int32_t e0 = diff >= 0 ? (diff + t->q) / t->step : -((-diff + t->q) / t->step);
        std::int32_t e = e0;
        std::int32_t best = -1;
        // The same value can be reached by wrapping around the range, and the plain error may have
        // too large a code. For prediction 100 and wanted 16000 at 14 bits, 15900 is out of range
        // but 15900 - 16384 = -484 fits with code 967. Ties keep the earlier candidate.
        for (const std::int32_t candidate : {e0, e0 - t->total, e0 + t->total}) {
            const std::int64_t code = candidate >= 0 ? 2LL * candidate : -2LL * candidate - 1;
            if (code >= t->total) continue;
            const std::int32_t v = reconstruct(prediction, candidate, grad, *t);
            const std::int32_t miss = std::abs(v - wanted);
            if (best < 0 || miss < best) {
                best = miss;
                e = candidate;
            }
        }
        if (best < 0) throw std::invalid_argument("a RAF sample the coder cannot reach");
        const std::int32_t code = e >= 0 ? 2 * e : -2 * e - 1;
        put_code(code, c, *t);
        // Adapts after the code is written, since a decoder learns the error only then. At a count
        // of 64 both numbers are halved, so recent errors weigh more.
        c.sum += std::abs(e);
        if (c.count == 64) {
            c.sum >>= 1;
            c.count = 32;
        }
        c.count += 1;
        // Stores the reconstructed value, not the wanted one; later predictions must rest on what
        // a decoder has.
        at(l, p) = reconstruct(prediction, e, grad, *t);
    }

    // Leaves out the neighbour that differs most from n and averages the other two with n at
    // double weight; on a tie nn is dropped. For n 100, nw 160, ne 104 and nn 100 the result is
    // (100 + 104 + 200) >> 2 = 101.
    static std::int32_t even_prediction(std::int32_t n, std::int32_t nw, std::int32_t ne,
                                        std::int32_t nn) {
        const std::int32_t a = std::abs(n - nw);
        const std::int32_t b = std::abs(nn - n);
        const std::int32_t c = std::abs(ne - n);
        if (a > b && a > c) return (nn + ne + 2 * n) >> 2;
        if (c > a && c > b) return (nn + nw + 2 * n) >> 2;
        return (nw + ne + 2 * n) >> 2;
    }

    // Even positions use the two lines above alone, so they can be coded before their odd
    // neighbours.
    void even(std::uint32_t l, std::int64_t p, std::uint32_t set) {
        const std::int32_t n = at(l - 1, p), nw = at(l - 1, p - 1), ne = at(l - 1, p + 1);
        const std::int32_t nn = at(l - 2, p);
        const std::int32_t pred = even_prediction(n, nw, ne, nn);
        bool interpolated = false;
        // These are the positions to which place maps no sample under the X-Trans pattern. They
        // emit no bits and leave contexts untouched, but must be filled because neighbours predict
        // from them. The lists must change together with the pattern.
        if (o.xtrans) {
            if (l == kR2 || l == kB2 || l == kG2 + 2 || l == kG7) interpolated = true;
            if (l == kR3 || l == kB4) interpolated = p % 4 == 0;
            if (l == kR4 || l == kB3) interpolated = p % 4 != 0;
        }
        if (interpolated) {
            at(l, p) = pred;
            return;
        }
        code(l, p, pred, std::abs(nn - n) + std::abs(n - nw), n - nn, nw - n, ctx[0][set]);
    }

    // Needs both even neighbours on the same line, already coded, or the right padding when p is
    // lw - 1. Where n is a strict peak or dip between nw and ne, it joins the average: w 102, e
    // 106 and n 120 give 112 instead of 104.
    void odd(std::uint32_t l, std::int64_t p, std::uint32_t set) {
        const std::int32_t n = at(l - 1, p), nw = at(l - 1, p - 1), ne = at(l - 1, p + 1);
        const std::int32_t w = at(l, p - 1), e = at(l, p + 1);
        const bool peak = (n > nw && n > ne) || (n < nw && n < ne);
        const std::int32_t pred = peak ? (w + e + 2 * n) >> 2 : (w + e) >> 1;
        code(l, p, pred, std::abs(n - nw) + std::abs(w - nw), n - nw, nw - w, ctx[1][set]);
    }

    // Pads each line from the one above it, so line i is right only once line i - 1 is coded. That
    // is why it runs again after every pair.
    void extend(std::uint32_t a, std::uint32_t b) {
        for (std::uint32_t i = a; i <= b; ++i) {
            at(i, -1) = at(i - 1, 0);
            at(i, lw) = at(i - 1, lw - 1);
        }
    }
    void extend_group(std::uint32_t l) {
        if (l <= kR4) {
            extend(kR2, kR4);
        } else if (l <= kG7) {
            extend(kG2, kG7);
        } else {
            extend(kB2, kB4);
        }
    }

    // The line and position of strip row r, block column x.
    std::pair<std::uint32_t, std::int64_t> place(std::uint64_t r, std::uint64_t x) const {
        std::uint32_t colour = 1;
        std::int64_t pos = 0;
        if (o.xtrans) {
            colour = kRafXTransPattern[r * 6 + x % 6];
            pos = static_cast<std::int64_t>(2 * (x / 3) + (x % 3 == 0 ? 0 : 1));
        } else {
            const bool re = r % 2 == 0, xe = x % 2 == 0;
            colour = re && xe ? 0 : (!re && !xe ? 2 : 1);
            pos = static_cast<std::int64_t>(x / 2);
        }
        const auto line = colour == 1   ? kG2 + static_cast<std::uint32_t>(r)
                          : colour == 0 ? kR2 + static_cast<std::uint32_t>(r / 2)
                                        : kB2 + static_cast<std::uint32_t>(r / 2);
        return {line, pos};
    }
};

// The minimum of 18 gives Bayer lines of 9 positions. The pair loop in encode_fuji_block starts
// odd positions after five even ones, and would never end on shorter lines.
void check(const RafOptions& o) {
    if (o.block_size < 18 || o.block_size % 6 != 0 || o.height % 6 != 0 || o.width == 0 ||
        o.bits < 12 || o.bits > 16) {
        throw std::invalid_argument(
            "a compressed RAF needs a block size of 18 or more in steps "
            "of 6, a height in steps of 6 and 12 to 16 bits");
    }
}

std::uint64_t block_count(const RafOptions& o) {
    return o.blocks != 0 ? o.blocks : (o.width + o.block_size - 1) / o.block_size;
}

void push_be(Bytes& b, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes encode_fuji_block(std::vector<std::uint16_t>& mosaic, const RafOptions& o,
                        std::uint64_t block, std::span<const std::uint8_t> bases) {
    check(o);
    Coder c(o);
    // An X-Trans block needs 2 positions for 3 columns, a Bayer block 1 for 2: a block size of 24
    // gives 16 or 12.
    c.lw = static_cast<std::int64_t>(o.xtrans ? 2 * o.block_size / 3 : o.block_size / 2);
    const auto size = static_cast<std::size_t>(18 * (c.lw + 2));
    c.lines.assign(size, 0);
    std::uint8_t largest = 0;
    for (const std::uint8_t q : bases) largest = std::max(largest, q);
    for (std::int32_t q = 0; q <= largest; ++q) c.main.push_back(make_quant(o.bits, q));
    if (!bases.empty()) {
        for (std::int32_t i = 0; i < 3; ++i) {
            Quant t = make_quant(o.bits, i);
            t.multiplier = 3;
            t.max_gradient = 5 + i;
            c.extra.push_back(std::move(t));
        }
    }
    // An empty list of bases means lossless: base 0, and no extra quantisers.
    c.current = &c.main[bases.empty() ? 0 : bases[0]];
    c.reset(0, *c.current);
    for (std::uint32_t i = 0; i < c.extra.size(); ++i) c.reset(i + 1, c.extra[i]);
    const std::uint64_t first = block * o.block_size;
    // The last block may be narrower than the block size, or empty when more blocks are asked for
    // than the width needs. Its unused positions stay free, and are still coded at full line
    // length.
    const std::uint64_t bw = first >= o.width ? 0 : std::min(o.block_size, o.width - first);
    const std::uint64_t strips = o.height / 6;
    struct Pair {
        std::uint32_t a, b, set;
    };
    // Lines are coded two at a time in this order, and pairs three apart share a context set. Both
    // lines of a pair update the same contexts, so their interleaving is part of the format too.
    constexpr std::array<Pair, 6> pairs = {{{kR2, kG2, 0},
                                            {kG2 + 1, kB2, 1},
                                            {kR3, kG2 + 2, 2},
                                            {kG2 + 3, kB3, 0},
                                            {kR4, kG2 + 4, 1},
                                            {kG7, kB4, 2}}};
    for (std::uint64_t s = 0; s < strips; ++s) {
        const bool within = s < bases.size();
        c.current = &c.main[within ? bases[s] : 0];
        // A new base restarts the main contexts, whose sums are measured in its steps; the extra
        // quantisers' contexts carry on through the block. Strips past the end of the list use
        // base 0, with a single restart at the first of them.
        if (s > 0 && ((within && bases[s] != bases[s - 1]) || (!within && s - 1 < bases.size()))) {
            c.reset(0, *c.current);
        }
        c.target.assign(size, -1);
        for (std::uint64_t r = 0; r < 6; ++r) {
            for (std::uint64_t x = 0; x < bw; ++x) {
                const auto [l, p] = c.place(r, x);
                c.want(l, p) = mosaic[(s * 6 + r) * o.width + first + x];
            }
        }
        for (const Pair& pair : pairs) {
            std::int64_t ev = 0, od = 1;
            while (ev < c.lw || od < c.lw) {
                if (ev < c.lw) {
                    c.even(pair.a, ev, pair.set);
                    c.even(pair.b, ev, pair.set);
                    ev += 2;
                }
                // Odd positions trail the even ones: 0 to 8 are coded first, then one even and one
                // odd alternate until the evens run out.
                if (ev > 8 && od < c.lw) {
                    c.odd(pair.a, od, pair.set);
                    c.odd(pair.b, od, pair.set);
                    od += 2;
                }
            }
            c.extend_group(pair.a);
            const auto group = [](std::uint32_t l) { return l <= kR4 ? 0 : l <= kG7 ? 1 : 2; };
            if (group(pair.b) != group(pair.a)) c.extend_group(pair.b);
        }
        // Must run before the lines are cleared below. Blocks cover separate columns, so this does
        // not disturb the input of later blocks.
        for (std::uint64_t r = 0; r < 6; ++r) {
            for (std::uint64_t x = 0; x < bw; ++x) {
                const auto [l, p] = c.place(r, x);
                mosaic[(s * 6 + r) * o.width + first + x] = static_cast<std::uint16_t>(c.at(l, p));
            }
        }
        const auto copy = [&](std::uint32_t to, std::uint32_t from) {
            for (std::int64_t p = -1; p <= c.lw; ++p) c.at(to, p) = c.at(from, p);
        };
        // Padding is copied along with the samples, because the first line of the next strip reads
        // it at both ends.
        copy(0, kR3);
        copy(1, kR4);
        copy(5, kG2 + 4);
        copy(6, kG7);
        copy(13, kB3);
        copy(14, kB4);
        for (const auto& [a, b] : {std::pair{kR2, kR4}, std::pair{kG2, kG7}, std::pair{kB2, kB4}}) {
            for (std::uint32_t l = a; l <= b; ++l) {
                for (std::int64_t p = -1; p <= c.lw; ++p) c.at(l, p) = 0;
            }
            // Gives each group's first line its padding from the history just copied; without it
            // the next strip's edges would predict from zeros.
            c.extend(a, b);
        }
    }
    c.bits.flush();
    return std::move(c.out);
}

Bytes encode_fuji_section(std::vector<std::uint16_t>& mosaic, const RafOptions& o) {
    check(o);
    const std::uint64_t blocks = block_count(o);
    const std::uint64_t strips = o.height / 6;
    // The header keeps the block count in one byte and the dimensions in two, and push_be silently
    // drops higher bits.
    if (blocks == 0 || blocks > 255 || o.width > 65535 || o.height > 65535 ||
        o.block_size > 65535) {
        throw std::invalid_argument(
            "a compressed RAF of 1 to 255 blocks and at most 65535 rows "
            "and columns");
    }
    const bool lossy = o.coding == RafCoding::Lossy;
    std::vector<std::vector<std::uint8_t>> block_bases(blocks);
    if (lossy) {
        for (std::uint64_t b = 0; b < blocks; ++b) {
            for (std::uint64_t s = 0; s < strips; ++s) {
                block_bases[b].push_back(o.bases[(b + s) % o.bases.size()]);
            }
        }
    }
    std::vector<Bytes> coded(blocks);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        coded[b] = encode_fuji_block(mosaic, o, b, block_bases[b]);
    }
    Bytes out = {0x49, 0x53, static_cast<std::uint8_t>(lossy ? 0 : 1),
                 static_cast<std::uint8_t>(o.xtrans ? 16 : 0), static_cast<std::uint8_t>(o.bits)};
    push_be(out, o.height, 2);
    push_be(out, blocks * o.block_size, 2);  // the rounded width, for readers that check it
    push_be(out, o.width, 2);
    push_be(out, o.block_size, 2);
    push_be(out, blocks, 1);
    push_be(out, strips, 2);
    for (const Bytes& b : coded) push_be(out, b.size(), 4);
    // The table is padded to a multiple of 16 bytes: 9 blocks take 36 bytes, padded to 48, so what
    // follows starts at byte 64.
    out.resize(16 + (4 * blocks + 15) / 16 * 16, 0);
    if (lossy) {
        for (const auto& bases : block_bases) {
            out.insert(out.end(), bases.begin(), bases.end());
            // Each block's bases are padded to 16 bytes as well: 20 strips get 12 zeros, and 16
            // strips none thanks to the outer remainder.
            out.resize(out.size() + (16 - strips % 16) % 16, 0);
        }
    }
    // Coded blocks follow without gaps, so a block's start is found by adding up the sizes before
    // it in the table.
    for (const Bytes& b : coded) out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace tervix::rawgen
