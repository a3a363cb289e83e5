// Canon CR3 files: the CRX band coders, the forward wavelet, the quantizer map and the ISO boxes.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {
namespace {

// Builds a CR3 file around CRX-coded planes. make_cr3 splits the mosaic into four planes, converts
// them for encoding 3, and codes each tile directly or after crx_forward_wavelet. The band coders
// share the bit Writer, the Golomb codes and the Rice parameter update, and they must change that
// state exactly as a reader will, because the stream carries no copy of it. Header records are
// collected beside the coded data in matching order, and the boxes are wrapped around both once
// their sizes are known.
constexpr std::array<std::uint8_t, 32> kRunBits = {0, 0, 0, 0, 1,  1,  1,  1,  2,  2, 2,
                                                   2, 3, 3, 3, 3,  4,  4,  5,  5,  6, 6,
                                                   7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Packs bits into bytes, highest bit first. A single put(1, 1) leaves the byte 0x80, and unused
// low bits of the last byte stay 0.
class Writer {
public:
    Bytes out;
    void put(std::uint64_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;) {
            // A new byte is added only when a bit needs it, so out never ends in an untouched
            // byte.
            if (used_ % 8 == 0) out.push_back(0);
            out.back() = static_cast<std::uint8_t>(out.back() | ((v >> i) & 1u) << (7 - used_ % 8));
            ++used_;
        }
    }
    void zeros(std::uint64_t n) {
        for (; n >= 32; n -= 32) put(0, 32);
        put(0, static_cast<std::uint32_t>(n));
    }

private:
    std::uint64_t used_ = 0;
};

// Writes u >> k as zeros, a 1, and then the low k bits of u. With u 13 and k 2 that is 000, 1, 01.
// k must stay below 32 for the shift, which update_rice enforces.
void golomb(Writer& w, std::uint32_t u, std::uint32_t k) {
    const std::uint64_t q = u >> k;
    // 41 zeros are reserved as the escape, followed by a 1 and u itself in 21 bits. With u 100 and
    // k 1 the quotient is 50, so the escape is used; a u of 2097152 or more doesn't fit and
    // throws.
    if (q < 41) {
        w.zeros(q);
        w.put(1, 1);
        w.put(u & ((std::uint64_t{1} << k) - 1), k);
        return;
    }
    if (u >= (1u << 21)) throw std::invalid_argument("a CRX value too large for its escape");
    w.zeros(41);
    w.put(1, 1);
    w.put(u, 21);
}

// Interleaves the signs so that small sizes get small codes: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4.
std::uint32_t plain_code(std::int32_t v) {
    return v >= 0 ? 2 * static_cast<std::uint32_t>(v) : 2 * static_cast<std::uint32_t>(-v) - 1;
}
// The value that ends a run of zeros can't be 0, so the codes close that gap: -1, 1, -2, 2 become
// 0, 1, 2, 3. A 0 here means the caller's run logic is broken.
std::uint32_t interruption_code(std::int32_t v) {
    if (v == 0) throw std::logic_error("a run interruption of 0");
    return v > 0 ? 2 * static_cast<std::uint32_t>(v) - 1 : 2 * static_cast<std::uint32_t>(-v) - 2;
}

// Moves k towards the size of a. From k 2, an a of 24 gives 4, 12 gives 3, 2 leaves it at 2, and 1
// lowers it to 1.
void update_rice(std::uint32_t& k, std::uint32_t a) {
    const std::uint32_t t = a >> k;
    if (t > 5) {
        k += 2;
    } else if (t >= 3) {
        k += 1;
    } else if (k > 0 && (a >> (k - 1)) == 0) {
        k -= 1;
    }
    if (k > 31) throw std::invalid_argument("a CRX Rice parameter past 31");
}

// Mixes half the code just written with the step between the sample above (b) and the one above
// right (d), so k rises ahead of an edge in the row above. u 10, d 7 and b 4 give 5 + 3 = 8.
std::uint32_t adaptation(std::uint32_t u, std::int32_t d, std::int32_t b) {
    const std::int64_t diff = static_cast<std::int64_t>(d) - b;
    return static_cast<std::uint32_t>(((u >> 1) + static_cast<std::uint64_t>(std::llabs(diff))) &
                                      0x7FFFFFFFu);
}

// Predicts from left a, above b and corner c. With a 10 and b 20, a corner of 25 gives 10, a
// corner of 5 gives 20, and a corner of 12 gives the plane value 18.
std::int32_t median(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c >= std::max(a, b)) return std::min(a, b);
    if (c <= std::min(a, b)) return std::max(a, b);
    return a + b - c;
}

// A run of `value` from c0 over line (n columns): the bits the reader takes, the column after it.
std::uint64_t code_run(Writer& w, const std::int32_t* line, std::uint64_t c0, std::uint64_t n,
                       std::int32_t value, std::uint32_t& run) {
    // line[c0] must already equal value: the caller has written the 1 bit that opens the run, so
    // counting starts one column later.
    std::uint64_t e = c0 + 1;
    while (e < n && line[e] == value) ++e;
    std::uint64_t p = c0 + 1;
    while (p < n) {
        // run indexes the table of chunk sizes, kept as powers of two. It survives between runs
        // and rows, so long runs soon cost one bit per large chunk.
        const std::uint64_t chunk = std::uint64_t{1} << kRunBits[run];
        // A run reaching the end of the line also gets a 1 for a last, incomplete chunk, as the
        // reader knows where the line stops. Only a full chunk raises the index, which stops at
        // 31.
        if (p + chunk <= e || e == n) {
            w.put(1, 1);
            const std::uint64_t take = std::min(n - p, chunk);
            if (n - p >= chunk && run < 31) ++run;
            p += take;
            continue;
        }
        // A 0 ends the run and the rest is written as a count. For five equal values in a line of
        // 10 from run 0, four 1 bits cover columns 1 to 4 and raise run to 4; then come the 0 and
        // a one-bit count of 0, and run drops to 3.
        w.put(0, 1);
        const std::uint64_t r = e - p;
        // Indexes 0 to 3 have chunks of one column, so no rest is possible and no count is
        // written.
        if (run > 3) w.put(r, kRunBits[run]);
        p += r;
        if (run > 0) --run;
        return p;
    }
    return p;
}

}  // namespace

// Codes each value as its difference from a prediction out of the left and upper neighbours, with
// a run mode where those neighbours are equal. k and run carry on from row to row and are never
// reset within a band.
Bytes encode_crx_predicted(std::span<const std::int32_t> values, std::uint64_t n,
                           std::uint64_t height, std::uint32_t bits) {
    Writer w;
    std::uint32_t k = 0;
    std::uint32_t run = 0;
    // Stands in for the missing neighbours at the start of the first row: 8192 for 14 bits.
    const std::int32_t m = 1 << (bits - 1);
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::int32_t* line = values.data() + y * n;
        const std::int32_t* up = y == 0 ? nullptr : line - n;
        const auto sample = [&](std::uint64_t c, std::int32_t p) {
            const std::uint32_t u = plain_code(line[c] - p);
            golomb(w, u, k);
            // Without a row above, or in the last column, there is no step to look at and the code
            // alone drives k.
            const std::uint32_t a =
                (up != nullptr && c + 1 != n) ? adaptation(u, up[c + 1], up[c]) : u;
            update_rice(k, a);
        };
        std::uint64_t c = 0;
        while (c < n) {
            if (up == nullptr) {
                const std::int32_t p = c == 0 ? m : line[c - 1];
                // In the first row a run can start only while the prediction is the midpoint, and
                // not in the last column.
                if (c + 1 != n && p == m) {
                    if (line[c] == p) {
                        w.put(1, 1);
                        const std::uint64_t end = code_run(w, line, c, n, p, run);
                        // code_run returns n when the run filled the line. Otherwise the value at
                        // end broke the run and is coded at once, which is why scanning resumes at
                        // end + 1.
                        if (end < n) sample(end, m);
                        c = end + 1;
                        continue;
                    }
                    // The 0 bit tells the reader that the neighbours allowed a run but none starts
                    // here.
                    w.put(0, 1);
                    sample(c, m);
                } else {
                    sample(c, p);
                }
                ++c;
                continue;
            }
            const std::int32_t b = up[c];
            // In column 0 the left and corner neighbours both take the value above, so the median
            // is that value too.
            const std::int32_t a = c == 0 ? b : line[c - 1];
            const std::int32_t corner = c == 0 ? b : up[c - 1];
            const std::int32_t d = c + 1 == n ? 0 : up[c + 1];
            if (b == a && b == d) {
                if (line[c] == b) {
                    w.put(1, 1);
                    const std::uint64_t end = code_run(w, line, c, n, b, run);
                    // The breaking value is predicted from the sample directly above it, not from
                    // the run's value.
                    if (end < n) sample(end, up[end]);
                    c = end + 1;
                    continue;
                }
                w.put(0, 1);
                sample(c, b);
            } else {
                sample(c, median(a, b, corner));
            }
            ++c;
        }
    }
    // w.out is a member, not a local variable, so without the move the return would copy the whole
    // buffer.
    return std::move(w.out);
}

// Codes the values themselves, for bands whose values gather around 0. Neighbours only decide
// whether a run of zeros may start, and k is also guided by the row above through stored.
Bytes encode_crx_unpredicted(std::span<const std::int32_t> values, std::uint64_t n,
                             std::uint64_t height) {
    Writer w;
    std::uint32_t k = 0;
    std::uint32_t run = 0;
    // Holds the k left behind at each column. While column c is coded, stored[c + 1] still belongs
    // to the row above, because a row is written left to right.
    std::vector<std::uint32_t> stored(n, 0);
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::int32_t* line = values.data() + y * n;
        const std::int32_t* up = y == 0 ? nullptr : line - n;
        const auto sample = [&](std::uint64_t c, bool interruption) {
            const std::uint32_t u = interruption ? interruption_code(line[c]) : plain_code(line[c]);
            golomb(w, u, k);
            update_rice(k, u);
            // k is raised by one if the parameter above right is more than one larger: from 1
            // towards a stored 3 it becomes 2. The update from u has to come first, since this
            // compares the new k.
            if (up != nullptr && c + 1 != n && stored[c + 1] > k + 1) ++k;
            stored[c] = k;
        };
        std::uint64_t c = 0;
        while (c < n) {
            // Column 0 has no left neighbour and uses the value above it, or 0 in the first row.
            const std::int32_t a = c == 0 ? (up == nullptr ? 0 : up[0]) : line[c - 1];
            const std::int32_t b = up == nullptr ? 0 : up[c];
            const std::int32_t d = (up == nullptr || c + 1 == n) ? 0 : up[c + 1];
            if (c + 1 != n && a == 0 && b == 0 && d == 0) {
                if (line[c] == 0) {
                    w.put(1, 1);
                    const std::uint64_t end = code_run(w, line, c, n, 0, run);
                    // Columns inside a run have no parameter of their own. They are set to 0, or
                    // the next row would compare with values from an older row.
                    std::fill(stored.begin() + static_cast<std::ptrdiff_t>(c),
                              stored.begin() + static_cast<std::ptrdiff_t>(end), 0u);
                    if (end < n) sample(end, true);
                    c = end + 1;
                    continue;
                }
                // A run was possible but the value is nonzero, so the code without a 0 applies
                // here as it does at the end of a run.
                w.put(0, 1);
                sample(c, true);
            } else {
                sample(c, false);
            }
            ++c;
        }
    }
    return std::move(w.out);
}

// Writes a 32-bit header and then the map as Golomb codes of prediction differences, without a run
// mode. A base of 1 makes the header bytes 00 00 01 06.
Bytes encode_crx_quantizer_map(std::span<const std::int32_t> m, std::uint64_t width,
                               std::uint64_t rows, std::int32_t base) {
    Writer w;
    w.put(0x000001, 24);
    w.put(static_cast<std::uint32_t>(base + 2) << 1, 8);
    std::uint32_t k = 2;
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            if (y == 0 && x == 0) {
                // The first value is never written, so a reader has to assume it is 0 and any
                // other value would be lost.
                if (m[0] != 0) throw std::invalid_argument("a quantizer map starts at 0");
                continue;
            }
            const std::uint64_t i = y * width + x;
            // The first row predicts from the left, the first column from above, and the rest from
            // the median of both and the corner.
            const std::int32_t p = y == 0   ? m[i - 1]
                                   : x == 0 ? m[i - width]
                                            : median(m[i - 1], m[i - width], m[i - width - 1]);
            const std::uint32_t u = plain_code(m[i] - p);
            golomb(w, u, k);
            update_rice(
                k, (y > 0 && x + 1 != width) ? adaptation(u, m[i - width + 1], m[i - width]) : u);
        }
    }
    return std::move(w.out);
}

namespace {

// The forward lifting of one line of n values (stride apart): high positions (odd) first, then
// low ones (even), the mirror of the decoder's inverse.
void forward_lift(std::int32_t* v, std::uint64_t n, std::uint64_t stride) {
    // A single value has no neighbour to be predicted from and passes through unchanged.
    if (n < 2) return;
    const auto at = [&](std::uint64_t i) -> std::int32_t& { return v[i * stride]; };
    // Gives the right neighbour, or past the end the left one again: for n 4, position 3 maps to
    // 2.
    const auto mirror = [n](std::uint64_t i) { return i + 1 < n ? i + 1 : 2 * n - 3 - i; };
    std::vector<std::int32_t> x(n);
    for (std::uint64_t i = 0; i < n; ++i) x[i] = at(i);
    std::vector<std::int32_t> t = x;
    // Odd positions keep their distance from the mean of their neighbours. The even step below
    // reads these results from t, so the order can't be swapped. 10, 20, 30, 40 becomes 10, 0, 33,
    // 10.
    for (std::uint64_t i = 1; i < n; i += 2) t[i] = x[i] - ((x[i - 1] + x[mirror(i)]) >> 1);
    for (std::uint64_t i = 0; i < n; i += 2) {
        const std::int32_t sum = i == 0 ? 2 * t[1] : t[i - 1] + t[mirror(i)];
        t[i] = x[i] + ((sum + 2) >> 2);
    }
    for (std::uint64_t i = 0; i < n; ++i) at(i) = t[i];
}

}  // namespace

// Splits a plane three times into a low part and three detail bands, each level working on the low
// part of the one before. A 40 x 12 plane shrinks to 20 x 6, 10 x 3 and 5 x 2, and the last
// becomes band 0.
CrxPlaneBands crx_forward_wavelet(std::span<const std::int32_t> plane, std::uint64_t width,
                                  std::uint64_t height) {
    CrxPlaneBands out;
    std::vector<std::int32_t> cur(plane.begin(), plane.end());
    std::uint64_t w = width;
    std::uint64_t h = height;
    for (std::uint32_t level = 1; level <= 3; ++level) {
        // Columns are lifted before rows. Each pass rounds, so an exact inverse has to undo the
        // rows first.
        for (std::uint64_t x = 0; x < w; ++x) forward_lift(cur.data() + x, h, w);
        for (std::uint64_t y = 0; y < h; ++y) forward_lift(cur.data() + y * w, w, 1);
        // Low parts take the extra sample of an odd size: a height of 3 gives 2 low rows and 1
        // high row.
        const std::uint64_t lw = (w + 1) / 2;
        const std::uint64_t hw = w / 2;
        const std::uint64_t lh = (h + 1) / 2;
        const std::uint64_t hh = h / 2;
        // The finest details come last: level 1 fills bands 7 to 9, level 2 bands 4 to 6, and
        // level 3 bands 1 to 3.
        const std::uint64_t b = (3 - level) * 3 + 1;
        std::vector<std::int32_t> ll;
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                const std::int32_t v = cur[y * w + x];
                if (y % 2 == 0 && x % 2 == 0) ll.push_back(v);
                if (y % 2 == 0 && x % 2 == 1) out.values[b].push_back(v);
                if (y % 2 == 1 && x % 2 == 0) out.values[b + 1].push_back(v);
                if (y % 2 == 1 && x % 2 == 1) out.values[b + 2].push_back(v);
            }
        }
        out.sizes[b] = {hw, lh};
        out.sizes[b + 1] = {lw, hh};
        out.sizes[b + 2] = {hw, hh};
        cur = std::move(ll);
        w = lw;
        h = lh;
    }
    out.values[0] = std::move(cur);
    out.sizes[0] = {w, h};
    return out;
}

namespace {

// Appends the low n bytes of v, highest first, as the boxes and CRX records need; le does the same
// in reverse order for the metadata records.
void be(Bytes& b, std::uint64_t v, std::uint32_t n) {
    for (std::uint32_t i = n; i-- > 0;) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void le(Bytes& b, std::uint64_t v, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes box(std::string_view type, const Bytes& content) {
    Bytes b;
    // The size counts its own four bytes and the four of the type, so 16 bytes of content make a
    // box of 24. Four bytes limit a box to less than 4 GiB.
    be(b, content.size() + 8, 4);
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), content.begin(), content.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The encoding-3 planes of one 2 x 2 cell and the cell they convert back to (n bits).
std::array<std::int32_t, 4> craw_planes(std::array<std::int32_t, 4> rggb, std::uint32_t n) {
    const std::int32_t half = 1 << (n - 1);
    // d is the difference of the two greens and y lies halfway between them. The division drops a
    // remainder, so the conversion back need not return the same cell.
    const std::int32_t d = rggb[1] - rggb[2];
    const std::int32_t y = rggb[2] + d / 2;
    const std::int32_t cr = (rggb[0] - y) * 1024 / 1510 + half;
    const std::int32_t cb = (rggb[3] - y) * 1024 / 1927 + half;
    return {y, cb, d, cr};
}
std::array<std::uint16_t, 4> craw_cell(const std::array<std::int32_t, 4>& p, std::uint32_t n) {
    const std::int64_t half = std::int64_t{1} << (n - 1);
    const std::int64_t top = (std::int64_t{1} << n) - 1;
    const std::int64_t y = p[0];
    const std::int64_t cb = p[1] - half;
    const std::int64_t d = p[2];
    const std::int64_t cr = p[3] - half;
    const std::int64_t g1 = y + ((d + 1) >> 1) + ((512 - 168 * cb - 585 * cr) >> 10);
    const auto c = [top](std::int64_t v) {
        return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, top));
    };
    // Results are clamped to n bits. A grey cell of 1000 at 14 bits has d 0 and both colour planes
    // at 8192, and comes back as four times 1000.
    return {c(y + ((1510 * cr + 512) >> 10)), c(g1), c(g1 - d), c(y + ((1927 * cb + 512) >> 10))};
}

}  // namespace

// The mosaic is both input and output: for encoding 3 it is overwritten with the samples the coded
// planes convert back to, so the caller can compare a decoded file with it. For other encodings it
// is left as it was.
Bytes make_cr3(std::vector<std::uint16_t>& mosaic, const Cr3Options& o) {
    const std::uint64_t W = o.width;
    const std::uint64_t H = o.height;
    if (W % 2 != 0 || H % 2 != 0 || mosaic.size() != W * H) {
        throw std::invalid_argument("a CR3 mosaic of even size");
    }
    const bool wavelet = o.wavelet;
    // Encoding 3 forces the second record version whatever tile_version says.
    const bool v2 = o.tile_version == 2 || o.encoding == 3;
    if (o.encoding == 3 && !wavelet) throw std::invalid_argument("encoding 3 needs wavelets");
    const std::uint64_t pw = W / 2;
    const std::uint64_t ph = H / 2;
    // Wavelet files always use a single tile over the whole image; tile sizes apply only without
    // wavelets, and 0 means the full side.
    const std::uint64_t tw = wavelet ? W : (o.tile_width != 0 ? o.tile_width : W);
    const std::uint64_t th = wavelet ? H : (o.tile_height != 0 ? o.tile_height : H);
    // Rounded up, so a width of 48 with tiles of 32 gives two across.
    const std::uint64_t across = (W + tw - 1) / tw;
    const std::uint64_t down = (H + th - 1) / th;
    // The four planes.
    std::array<std::vector<std::int32_t>, 4> planes;
    for (auto& p : planes) p.resize(pw * ph);
    for (std::uint64_t y = 0; y < ph; ++y) {
        for (std::uint64_t x = 0; x < pw; ++x) {
            std::array<std::int32_t, 4> cell{};
            for (std::uint32_t p = 0; p < 4; ++p)
                cell[p] = mosaic[(2 * y + (p >> 1)) * W + 2 * x + (p & 1)];
            if (o.encoding == 3) {
                const auto converted = craw_planes(cell, o.bits);
                const auto back = craw_cell(converted, o.bits);
                for (std::uint32_t p = 0; p < 4; ++p) {
                    // Stored here because the conversion rounds and clamps: the original samples
                    // can't be recovered from the planes.
                    mosaic[(2 * y + (p >> 1)) * W + 2 * x + (p & 1)] = back[p];
                }
                cell = converted;
            }
            for (std::uint32_t p = 0; p < 4; ++p) planes[p][y * pw + x] = cell[p];
        }
    }
    // Header records and coded data.
    Bytes records;
    Bytes data;
    std::vector<std::int32_t> map_values;
    // One map value covers 8 plane columns and 2 plane rows, rounded up at the edges.
    const std::uint64_t map_w = (pw + 7) / 8;
    const std::uint64_t map_rows = (ph + 1) / 2;
    for (std::uint64_t t = 0; t < across * down; ++t) {
        be(records, v2 ? 0xFF11 : 0xFF01, 2);
        // The length counts what follows it: 8 zero bytes and the 4-byte size of the quantizer
        // map, which is 0 when no map is written.
        be(records, 12, 2);
        be(records, 0, 8);
        if (v2 && t == 0 && wavelet) {
            for (std::uint64_t r = 0; r < map_rows; ++r) {
                for (std::uint64_t c = 0; c < map_w; ++c) {
                    // The pattern starts at 0, as encode_crx_quantizer_map requires.
                    map_values.push_back(static_cast<std::int32_t>((r + 2 * c) % 5));
                }
            }
            Bytes block = encode_crx_quantizer_map(map_values, map_w, map_rows, 0);
            // The record gets the size before padding, while the data is filled up to a multiple
            // of 8. A block of 13 bytes is recorded as 13 and takes 16.
            be(records, block.size(), 4);
            block.resize((block.size() + 7) / 8 * 8, 0);
            data.insert(data.end(), block.begin(), block.end());
        } else {
            be(records, 0, 4);
        }
        const std::uint64_t x0 = (t % across) * tw;
        const std::uint64_t y0 = (t / across) * th;
        // The last tile is cut at the image's edge: with W 48 and tiles of 32, the second has 16
        // mosaic columns, so 8 in each plane.
        const std::uint64_t jw = std::min(W - x0, tw) / 2;
        const std::uint64_t jh = std::min(H - y0, th) / 2;
        for (std::uint32_t p = 0; p < 4; ++p) {
            be(records, v2 ? 0xFF12 : 0xFF02, 2);
            be(records, 8, 2);
            be(records, 0, 4);
            be(records, std::uint64_t{1} << 27, 4);  // the plane flag: band 0 predicted
            std::vector<Bytes> bands;
            if (!wavelet) {
                std::vector<std::int32_t> job;
                for (std::uint64_t y = 0; y < jh; ++y) {
                    for (std::uint64_t x = 0; x < jw; ++x) {
                        job.push_back(planes[p][(y0 / 2 + y) * pw + x0 / 2 + x]);
                    }
                }
                bands.push_back(encode_crx_predicted(job, jw, jh, o.bits));
            } else {
                const CrxPlaneBands b = crx_forward_wavelet(planes[p], pw, ph);
                bands.push_back(
                    encode_crx_predicted(b.values[0], b.sizes[0][0], b.sizes[0][1], o.bits));
                for (std::size_t k = 1; k < 10; ++k) {
                    bands.push_back(
                        encode_crx_unpredicted(b.values[k], b.sizes[k][0], b.sizes[k][1]));
                }
            }
            for (const Bytes& band : bands) {
                be(records, v2 ? 0xFF13 : 0xFF03, 2);
                be(records, v2 ? 12 : 8, 2);
                be(records, band.size(), 4);
                // Step 1 for every band: q 6 (first version), or q 256 with a q2 that takes
                // every step below 2 (second version).
                be(records, v2 ? 256 : (6u << 19), 4);
                if (v2) be(records, static_cast<std::uint32_t>(-(1 << 30)), 4);
                // Bands are found by adding up the recorded sizes, so data must grow in the same
                // order as the records.
                data.insert(data.end(), band.begin(), band.end());
            }
        }
    }
    // The closing zero tag counts as part of the header. The same size goes into CMP1, where it
    // tells how far into the track the coded data starts.
    const std::uint64_t header_size = records.size() + 4;
    records.resize(header_size, 0);  // a zero tag ends the records
    const Bytes raw_data = cat({records, data});

    // The metadata track's record: a type-8 record whose sub-record 37500 holds the maker notes.
    // ColorData as long as the bodies of its version write it.
    const std::uint32_t cv = o.color_version;
    const std::uint64_t color_size = cv <= 19   ? 1816
                                     : cv <= 33 ? 3656
                                     : cv == 34 ? 3973
                                     : cv <= 48 ? 3778
                                     : cv == 64 ? 4528
                                                : 3778;
    std::vector<std::uint64_t> color(color_size, 0);
    color[0] = o.color_version;
    // The balance and black places depend on the version alone; both sets of four words lie within
    // the shortest block, 1816 words.
    const std::uint64_t wi = o.color_version <= 19 ? 71 : o.color_version <= 33 ? 85 : 105;
    const std::uint64_t bi = o.color_version <= 19   ? 329
                             : o.color_version <= 33 ? 343
                             : o.color_version <= 48 ? 363
                                                     : 383;
    for (int k = 0; k < 4; ++k) {
        color[wi + k] = o.wb[k];
        color[bi + k] = o.black[k];
    }
    if (const std::uint64_t w = canon_white_place(color_size, static_cast<std::int32_t>(cv), true);
        w != 0) {
        color[w] = o.white_levels[0];
        color[w + 1] = o.white_levels[1];
    }
    TiffDir note;
    note.set(0x4001, kShort, color);
    const std::array<TiffDir, 1> note_chain = {note};
    // The note is a complete little-endian TIFF here, so its offsets count from its own start and
    // need no fixing up when it is placed in the track.
    const Bytes note_tiff = write_tiff(note_chain, true);
    Bytes sub;
    // The sub-record's size includes its own 8-byte header, just as the outer size includes its 12
    // bytes.
    le(sub, note_tiff.size() + 8, 4);
    le(sub, 37500, 4);
    sub.insert(sub.end(), note_tiff.begin(), note_tiff.end());
    Bytes meta_data;
    le(meta_data, sub.size() + 12, 4);
    le(meta_data, 8, 2);
    meta_data.resize(12, 0);
    meta_data.insert(meta_data.end(), sub.begin(), sub.end());

    TiffDir ifd0;
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {o.orientation});
    const std::array<TiffDir, 1> ifd_chain = {ifd0};
    const Bytes cmt1 = write_tiff(ifd_chain, true);
    // The maker notes' SensorInfo: its size in bytes, the sensor's size, two unknown values, the
    // inclusive borders of the active area, and the black mask's borders.
    Bytes cmt3;
    // Without a sensor area cmt3 stays empty, and the CMT3 box is then left out.
    if (o.sensor_area) {
        const auto& a = *o.sensor_area;
        TiffDir notes;
        // The first value, 34, is the record's own length: 17 values of two bytes.
        notes.set(0x00E0, kShort, {34, W, H, 0, 0, a[0], a[1], a[2], a[3], 0, 0, 0, 0, 0, 0, 0, 0});
        const std::array<TiffDir, 1> notes_chain = {notes};
        cmt3 = write_tiff(notes_chain, true);
    }

    Bytes cmp1;
    be(cmp1, 0x01000000, 4);
    be(cmp1, 0, 4);
    be(cmp1, W, 4);
    be(cmp1, H, 4);
    be(cmp1, tw, 4);
    be(cmp1, th, 4);
    cmp1.push_back(static_cast<std::uint8_t>(o.bits));
    cmp1.push_back(0x40);  // four planes, CFA layout 0
    // The encoding takes the high four bits and the number of wavelet levels the low four, so
    // encoding 3 gives 0x33.
    cmp1.push_back(static_cast<std::uint8_t>(o.encoding << 4 | (wavelet ? 3 : 0)));
    cmp1.push_back(0);
    be(cmp1, header_size, 4);

    const Bytes uuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                        0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    const Bytes ftyp = box("ftyp", cat({Bytes{'c', 'r', 'x', ' ', 0, 0, 0, 1},
                                        Bytes{'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'}}));
    // Track data lands after the moov box: its offsets are known once its size is.
    const auto track = [&](std::string_view handler, std::uint64_t offset, std::uint64_t size,
                           bool raw) {
        Bytes hdlr(4, 0);
        hdlr.resize(8, 0);
        hdlr.insert(hdlr.end(), handler.begin(), handler.end());
        hdlr.resize(24, 0);
        // The track has one sample, so its size and a count of 1 describe it fully; co64 likewise
        // holds a single offset.
        Bytes stsz(4, 0);
        be(stsz, size, 4);
        be(stsz, 1, 4);
        Bytes co64(4, 0);
        be(co64, 1, 4);
        be(co64, offset, 8);
        Bytes stsd(4, 0);
        be(stsd, 1, 4);  // one sample entry
        if (raw) {
            // A visual sample entry: width and height at 24 and 26.
            Bytes craw(24, 0);
            be(craw, W, 2);
            be(craw, H, 2);
            // The entry's fields are padded to 82 bytes before the CMP1 box is added behind them.
            craw.resize(82, 0);
            craw = cat({craw, box("CMP1", cmp1)});
            stsd = cat({stsd, box("CRAW", craw)});
        }
        const Bytes stbl =
            box("stbl", cat({box("stsd", stsd), box("stsz", stsz), box("co64", co64)}));
        return box("trak", box("mdia", cat({box("hdlr", hdlr), box("minf", stbl)})));
    };
    const auto moov_of = [&](std::uint64_t base) {
        return box("moov", cat({box("uuid", cat({uuid, box("CMT1", cmt1),
                                                 cmt3.empty() ? Bytes{} : box("CMT3", cmt3)})),
                                track("vide", base, 0, false), track("vide", base, 0, false),
                                track("vide", base, raw_data.size(), true),
                                track("meta", base + raw_data.size(), meta_data.size(), false)}));
    };
    // Offsets take eight bytes whatever their value, so the moov box built for base 0 has its
    // final size.
    const std::uint64_t moov_size = moov_of(0).size();
    // The 8 skips the header of the mdat box, so base is the file offset of the first raw byte.
    const std::uint64_t base = ftyp.size() + moov_size + 8;
    Bytes file = cat({ftyp, moov_of(base)});
    // The metadata must follow the raw data directly, as its track points to base plus the raw
    // data's size.
    file = cat({file, box("mdat", cat({raw_data, meta_data}))});
    return file;
}

}  // namespace tervix::rawgen
