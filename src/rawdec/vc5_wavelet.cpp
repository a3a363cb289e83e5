// VC-5 inverse wavelet: cubic dequantization, the 2/6 filters with their border forms, and the
// reassembly of four channels into a Bayer mosaic through the log curve.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "engine/parallel.h"
#include "engine/scratch_pool.h"
#include "rawdec/first_error.h"
#include "rawdec/vc5.h"

namespace tervix::rawdec {

namespace {

// Takes 64 bits so that doubled or multiplied values arrive whole and are clamped rather than
// wrapped.
std::int16_t sat16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// Nine rows of scratch for one vertical step.
struct Vc5RowScratch {
    std::vector<std::int16_t> rows;
    std::uint64_t width;
    // Nine rows to match the nine ScratchRow values; a new row there needs a larger factor here.
    explicit Vc5RowScratch(std::uint64_t w) : rows(9 * w, 0), width(w) {}
    std::int16_t* row(int i) { return rows.data() + static_cast<std::uint64_t>(i) * width; }
};

// The scratch of one step of the final level: one Vc5RowScratch per channel, then two output
// rows of each channel (cw samples each).
struct Vc5FinalScratch {
    std::array<Vc5RowScratch, 4> channels;
    // Row 2 * c + which belongs to channel c, with which 0 for the even output row and 1 for the
    // odd one.
    std::vector<std::int16_t> rows;
    Vc5FinalScratch(std::span<const Vc5InverseJob, 4> jobs, std::uint64_t cw)
        : channels{Vc5RowScratch(jobs[0].width), Vc5RowScratch(jobs[1].width),
                   Vc5RowScratch(jobs[2].width), Vc5RowScratch(jobs[3].width)},
          rows(4 * 2 * cw, 0) {}
};

// Indices for Vc5RowScratch::row(): five dequantized input rows, then four filter outputs. The low
// pair comes from bands 0 and 2, the high pair from bands 1 and 3.
enum ScratchRow : int {
    kBand1Row0,
    kBand1Row1,
    kBand1Row2,
    kBand2Row,
    kBand3Row,
    kLowEven,
    kLowOdd,
    kHighEven,
    kHighOdd,
};

// Bands 1 to 3 only; band 0 is never quantized, hence the band - 1 in the table lookups.
void dequantize_row(const Vc5InverseJob& job, int band, std::uint64_t row, std::int16_t* out) {
    const std::int16_t* in = job.bands[band] + row * job.width;
    const auto& table = job.tables[band - 1];
    const std::uint32_t q = job.quantization[band - 1];
    for (std::uint64_t x = 0; x < job.width; ++x) {
        // The table covers -255 to 255 at indices 0 to 510. Larger coefficients are worked out one
        // by one with the same function, so both paths agree.
        const std::int32_t s = in[x];
        out[x] = (s >= -255 && s <= 255) ? table[s + 255] : vc5_dequantize(s, q);
    }
}

// The even and odd outputs of the vertical filter at one column.
template <int Border>
void vertical_pair(std::int32_t l0, std::int32_t l1, std::int32_t l2, std::int32_t g,
                   std::int16_t& even, std::int16_t& odd) {
    // Border is -1 for the first row, 1 for the last and 0 between. At the borders l0 or l2 is the
    // row itself and the weights sum to 8, so flat input passes unchanged: three values of 100
    // give (800 + 4) >> 3 = 100.
    std::int32_t e = 0;
    std::int32_t o = 0;
    if constexpr (Border < 0) {
        e = (11 * l0 - 4 * l1 + l2 + 4) >> 3;
        o = (5 * l0 + 4 * l1 - l2 + 4) >> 3;
    } else if constexpr (Border > 0) {
        e = (5 * l2 + 4 * l1 - l0 + 4) >> 3;
        o = (11 * l2 - 4 * l1 + l0 + 4) >> 3;
    } else {
        // Half the slope between the neighbours' outputs is taken from one side and given to the
        // other. Rows of 80, 100 and 120 give 95 and 105.
        e = l1 + ((l0 - l2 + 4) >> 3);
        o = l1 + ((l2 - l0 + 4) >> 3);
    }
    // The highpass value is added to one output and subtracted from the other, then both are
    // halved: 100 with g = 10 gives 55 and 45.
    even = sat16((e + g) >> 1);
    odd = sat16((o - g) >> 1);
}

// Band 0 is read straight from the wavelet, while the other bands come from scratch, so
// vertical_rows() must have dequantized them first.
template <int Border>
void vertical_columns(const Vc5InverseJob& job, std::uint64_t r0, std::uint64_t r1,
                      std::uint64_t r2, Vc5RowScratch& s) {
    const std::int16_t* b0 = job.bands[0];
    const std::int16_t* l0 = b0 + r0 * job.width;
    const std::int16_t* l1 = b0 + r1 * job.width;
    const std::int16_t* l2 = b0 + r2 * job.width;
    const std::int16_t* h0 = s.row(kBand1Row0);
    const std::int16_t* h1 = s.row(kBand1Row1);
    const std::int16_t* h2 = s.row(kBand1Row2);
    const std::int16_t* g2 = s.row(kBand2Row);
    const std::int16_t* g3 = s.row(kBand3Row);
    std::int16_t* le = s.row(kLowEven);
    std::int16_t* lo = s.row(kLowOdd);
    std::int16_t* he = s.row(kHighEven);
    std::int16_t* ho = s.row(kHighOdd);
    for (std::uint64_t x = 0; x < job.width; ++x) {
        vertical_pair<Border>(l0[x], l1[x], l2[x], g2[x], le[x], lo[x]);
        vertical_pair<Border>(h0[x], h1[x], h2[x], g3[x], he[x], ho[x]);
    }
}

// Fills the four output rows of the scratch for input row a.
void vertical_rows(const Vc5InverseJob& job, std::uint64_t a, Vc5RowScratch& s) {
    const std::uint64_t h = job.height;
    // First row of the three-row window, moved inward at the edges so it stays inside the band.
    // With 10 rows, row 0 uses 0 to 2, row 4 uses 3 to 5 and row 9 uses 7 to 9. This needs at
    // least 3 rows, which create() ensures.
    const std::uint64_t r0 = a == 0 ? 0 : (a == h - 1 ? h - 3 : a - 1);
    dequantize_row(job, 1, r0, s.row(kBand1Row0));
    dequantize_row(job, 1, r0 + 1, s.row(kBand1Row1));
    dequantize_row(job, 1, r0 + 2, s.row(kBand1Row2));
    // The vertical highpass bands add only to their own row, so they need no window.
    dequantize_row(job, 2, a, s.row(kBand2Row));
    dequantize_row(job, 3, a, s.row(kBand3Row));
    if (a == 0) {
        vertical_columns<-1>(job, r0, r0 + 1, r0 + 2, s);
    } else if (a == h - 1) {
        vertical_columns<1>(job, r0, r0 + 1, r0 + 2, s);
    } else {
        vertical_columns<0>(job, r0, r0 + 1, r0 + 2, s);
    }
}

// Scales one finished sample. Prescale 0 and 1 halve it and clamp to 0..16383, so -6 becomes 0 and
// 40000 becomes 16383. Prescale 2 doubles it and saturates, so 20000 becomes 32767. Otherwise it
// is only saturated.
template <std::uint32_t Prescale>
std::int16_t horizontal_output(std::int32_t x) {
    if constexpr (Prescale <= 1) {
        return static_cast<std::int16_t>(std::clamp(x >> 1, 0, 16383));
    } else if constexpr (Prescale == 2) {
        return sat16(std::int64_t{2} * x);
    } else {
        return sat16(x);
    }
}

// Merges n low and n high samples into m outputs, where m is 2n or 2n - 1. It needs n of at least
// 3, because each border form reads three low samples.
template <std::uint32_t Prescale>
void horizontal(const std::int16_t* L, const std::int16_t* H, std::uint64_t n, std::int16_t* out,
                std::uint64_t m) {
    auto put = [&](std::uint64_t j, std::int32_t e, std::int32_t o) {
        out[2 * j] = horizontal_output<Prescale>(e);
        // For an odd width the last pair has no odd sample: with m = 5 and n = 3, pair 2 writes
        // out[4] and stops.
        if (2 * j + 1 < m) out[2 * j + 1] = horizontal_output<Prescale>(o);
    };
    put(0, ((11 * L[0] - 4 * L[1] + L[2] + 4) >> 3) + H[0],
        ((5 * L[0] + 4 * L[1] - L[2] + 4) >> 3) - H[0]);
    // Interior pairs end at 2n - 3 at the latest, below m in both cases, so they need no bounds
    // test.
    for (std::uint64_t j = 1; j + 1 < n; ++j) {
        const std::int32_t l = L[j];
        const std::int32_t h = H[j];
        const std::int32_t d = L[j - 1] - L[j + 1];
        out[2 * j] = horizontal_output<Prescale>(l + h + ((d + 4) >> 3));
        // Rounded on its own rather than by negating the even term: d = 4 adds 1 to the even
        // sample but takes 0 from the odd one.
        out[2 * j + 1] = horizontal_output<Prescale>(l - h + ((4 - d) >> 3));
    }
    // Mirror image of the left border, with the weights reversed and the last three low samples
    // used.
    const std::uint64_t k = n - 1;
    put(k, ((5 * L[k] + 4 * L[k - 1] - L[k - 2] + 4) >> 3) + H[k],
        ((11 * L[k] - 4 * L[k - 1] + L[k - 2] + 4) >> 3) - H[k]);
}

}  // namespace

// Adds a cubic term, where 16581375 is 255 cubed, so 255 maps to 255 + 768 = 1023. Truncation
// toward zero keeps the curve symmetric: -255 maps to -1023.
std::int32_t vc5_compand(std::int32_t v) {
    const double c = static_cast<double>(v);
    return v + static_cast<std::int32_t>(std::trunc(768.0 * c * c * c / 16581375.0));
}

// Undoes the cubic companding on the magnitude, multiplies by the quantizer and restores the sign.
// For s = -100 and q = 3 the cubic term is 46, so the result is -(146 * 3) = -438.
std::int16_t vc5_dequantize(std::int32_t s, std::uint32_t q) {
    if (s == 0) return 0;
    // Widened before negation, because the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const std::int64_t m = s < 0 ? -std::int64_t{s} : s;
    const double cubic = std::trunc(768.0 * static_cast<double>(m) * static_cast<double>(m) *
                                    static_cast<double>(m) / 16581375.0);
    // The cap keeps the conversion from double in range for huge coefficients; sat16() limits the
    // final product anyway.
    const std::int64_t companded =
        m + static_cast<std::int64_t>(std::min(cubic, static_cast<double>(INT32_MAX)));
    const std::int64_t product = companded * q;
    return sat16(s < 0 ? -product : product);
}

// Checks the sizes the filters depend on and prepares the lookup tables. The job holds raw
// pointers into the wavelet's coefficients, so the wavelet must outlive it and keep its array.
std::expected<Vc5InverseJob, RawdecError> Vc5InverseJob::create(const Vc5Wavelet& w,
                                                                std::uint64_t out_width,
                                                                std::uint64_t out_height) {
    if (w.width < 3 || w.height < 3) {
        return std::unexpected(RawdecError::not_here("a VC-5 image this small"));
    }
    // Each side must be half the output, rounded up: an output of 375 needs 188. This is what
    // limits a missing odd row or column to the very last one.
    if (w.width != out_width - out_width / 2 || w.height != out_height - out_height / 2) {
        return std::unexpected(RawdecError::damaged("VC-5 wavelets of mismatched sizes"));
    }
    Vc5InverseJob job;
    job.width = w.width;
    job.height = w.height;
    for (std::uint32_t b = 0; b < 4; ++b)
        job.bands[b] = w.coefficients.data() + b * w.width * w.height;
    for (std::uint32_t b = 1; b < 4; ++b) {
        // Index 0 here is band 1, since band 0 has no quantizer.
        job.quantization[b - 1] = w.quantization[b];
        for (std::int32_t v = -255; v <= 255; ++v) {
            job.tables[b - 1][v + 255] = vc5_dequantize(v, w.quantization[b]);
        }
    }
    return job;
}

// Picks the filter variant once per row, so the inner loop does not test the prescale. 0 and 1
// share a variant because horizontal_output() treats them alike.
void vc5_inverse_horizontal(const std::int16_t* low, const std::int16_t* high, std::uint64_t n,
                            std::int16_t* out, std::uint64_t m, std::uint32_t prescale) {
    switch (prescale) {
        case 0:
        case 1:
            horizontal<0>(low, high, n, out, m);
            break;
        case 2:
            horizontal<2>(low, high, n, out, m);
            break;
        default:
            horizontal<3>(low, high, n, out, m);
            break;
    }
}

// Inverts one level into a separate target of tw by th samples, rows first through the vertical
// filter and then across. Each input row a yields output rows 2a and 2a + 1.
void vc5_invert_level(const Vc5InverseJob& job, std::span<std::int16_t> target, std::uint64_t tw,
                      std::uint64_t th, std::uint32_t prescale) {
    // A chunk is 16 output rows, made from 8 input rows. Chunks write separate target rows and so
    // need no locking. For th = 375 there are 24 chunks, and the loop bound cuts 192 input rows
    // back to 188.
    const std::uint64_t chunks = (th + 15) / 16;
    engine::ScratchPool<Vc5RowScratch> pool;
    engine::parallel_rows(chunks, [&](std::uint64_t k0, std::uint64_t k1) {
        const auto s = pool.take([&] { return std::make_unique<Vc5RowScratch>(job.width); });
        for (std::uint64_t a = 8 * k0; a < std::min(8 * k1, job.height); ++a) {
            vertical_rows(job, a, *s);
            vc5_inverse_horizontal(s->row(kLowEven), s->row(kHighEven), job.width,
                                   target.data() + 2 * a * tw, tw, prescale);
            // With an odd height the last input row has only its even output: for th = 375, row
            // 187 writes 374 and nothing after it.
            if (2 * a + 1 < th) {
                vc5_inverse_horizontal(s->row(kLowOdd), s->row(kHighOdd), job.width,
                                       target.data() + (2 * a + 1) * tw, tw, prescale);
            }
        }
    });
}

// Maps 12-bit log values to 16-bit linear ones, from 0 at index 0 to 65535 at 4095. It is built on
// the first call; finish() makes that call before the parallel work begins.
const std::array<std::uint16_t, 4096>& vc5_log_curve() {
    static const std::array<std::uint16_t, 4096> curve = [] {
        std::array<std::uint16_t, 4096> c{};
        for (int i = 0; i < 4096; ++i) {
            const double x = static_cast<double>(i) / 4095.0;
            const double y = ((std::pow(113.0, x) - 1.0) * 65535.0) / 112.0;
            // The narrowing to float comes before truncation and can alter the integer obtained,
            // so the order of these steps is part of the result.
            const float f = static_cast<float>(y);
            c[i] = static_cast<std::uint16_t>(std::min(std::trunc(f), 65535.0f));
        }
        return c;
    }();
    return curve;
}

// Runs the last inverse step for the four channels side by side and writes the mosaic directly, so
// no full-size channel planes are needed. It expects four jobs of equal size, an even width and
// height, and a mosaic of width * height samples.
std::expected<void, RawdecError> vc5_invert_final(std::span<const Vc5InverseJob, 4> jobs,
                                                  std::span<std::uint16_t> mosaic,
                                                  std::uint64_t width, std::uint64_t height,
                                                  std::uint32_t prescale, bool rggb,
                                                  CancelFlag cancel) {
    const std::uint64_t cw = width / 2;
    const std::uint64_t ch = height / 2;
    // 32 mosaic rows are 16 channel rows, or 8 wavelet rows. That is the stretch of 8 that the
    // loop over a covers for each chunk.
    const std::uint64_t chunks = (height + 31) / 32;
    const auto& curve = vc5_log_curve();
    // Reduces the 16-bit curve output to at most 16383 for RGGB and 4095 for the other layout.
    const std::uint32_t shift = rggb ? 2 : 4;
    auto curve_at = [&](std::int32_t i) {
        return static_cast<std::uint16_t>(curve[static_cast<std::size_t>(std::clamp(i, 0, 4095))] >>
                                          shift);
    };
    engine::ScratchPool<Vc5FinalScratch> pool;
    return try_each_item(chunks, [&](std::uint64_t k) -> std::expected<void, RawdecError> {
        // Checked once per chunk, so a cancel takes effect after at most the chunks already
        // running.
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const auto lease = pool.take([&] { return std::make_unique<Vc5FinalScratch>(jobs, cw); });
        std::array<Vc5RowScratch, 4>& scratch = lease->channels;
        std::vector<std::int16_t>& rows = lease->rows;
        auto channel_row = [&](int c, int which) { return rows.data() + (2 * c + which) * cw; };
        for (std::uint64_t a = 8 * k; a < std::min(8 * k + 8, jobs[0].height); ++a) {
            const bool second = 2 * a + 1 < ch;
            // All four channels must be filtered for this row pair before any pixel is written,
            // since each pixel mixes two of them.
            for (int c = 0; c < 4; ++c) {
                const Vc5InverseJob& job = jobs[static_cast<std::size_t>(c)];
                vertical_rows(job, a, scratch[c]);
                vc5_inverse_horizontal(scratch[c].row(kLowEven), scratch[c].row(kHighEven),
                                       job.width, channel_row(c, 0), cw, prescale);
                if (second) {
                    vc5_inverse_horizontal(scratch[c].row(kLowOdd), scratch[c].row(kHighOdd),
                                           job.width, channel_row(c, 1), cw, prescale);
                }
            }
            for (int which = 0; which < (second ? 2 : 1); ++which) {
                const std::uint64_t y = 2 * a + static_cast<std::uint64_t>(which);
                std::uint16_t* top = mosaic.data() + 2 * y * width;
                std::uint16_t* bottom = top + width;
                const std::int16_t* g = channel_row(0, which);
                const std::int16_t* r = channel_row(1, which);
                const std::int16_t* b = channel_row(2, which);
                const std::int16_t* d = channel_row(3, which);
                for (std::uint64_t x = 0; x < cw; ++x) {
                    // The sample's bits are taken as unsigned, 0 to 65535; the sums below then fit
                    // easily in 32 bits, and curve_at() clamps them to the table.
                    const std::int32_t gv = static_cast<std::uint16_t>(g[x]);
                    const std::int32_t rv = static_cast<std::uint16_t>(r[x]);
                    const std::int32_t bv = static_cast<std::uint16_t>(b[x]);
                    const std::int32_t dv = static_cast<std::uint16_t>(d[x]);
                    // Channel 0 is the green mean and the others are differences centred on 2048.
                    // With gv = 1000, rv = 2148 gives a red index of 1200, and dv = 2060 gives
                    // greens of 1012 and 988.
                    const std::uint16_t red = curve_at(gv + 2 * rv - 4096);
                    const std::uint16_t blue = curve_at(gv + 2 * bv - 4096);
                    const std::uint16_t g0 = curve_at(gv + dv - 2048);
                    const std::uint16_t g1 = curve_at(gv - dv + 2048);
                    // g0 is the green of the top row in both layouts; what changes is whether red
                    // or blue shares that row with it.
                    if (rggb) {
                        top[2 * x] = red;
                        top[2 * x + 1] = g0;
                        bottom[2 * x] = g1;
                        bottom[2 * x + 1] = blue;
                    } else {
                        top[2 * x] = g0;
                        top[2 * x + 1] = blue;
                        bottom[2 * x] = red;
                        bottom[2 * x + 1] = g1;
                    }
                }
            }
        }
        return {};
    });
}

}  // namespace tervix::rawdec
