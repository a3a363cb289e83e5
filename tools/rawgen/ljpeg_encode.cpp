// The lossless JPEG encoder: T.81 predictions, difference categories and one or several Huffman
// tables built from the differences' statistics.
#include <stdexcept>

#include "rawgen/bit_writer.h"

namespace tervix::rawgen {

namespace {

// The difference of a sample from its prediction in -32767..32768 (modulo 2^16).
std::int32_t wrap_difference(std::int32_t sample, std::int32_t prediction) {
    // The mask brings the difference into 0..65535 and the next line folds the upper half to
    // negatives: sample 100 against prediction 200 gives 65436, then -100. The value 32768 stays
    // positive, which category_of relies on.
    const std::int32_t d = (sample - prediction) & 0xFFFF;
    return d > 32768 ? d - 65536 : d;
}

// 32768 is singled out because it has a category of its own, 16, which carries no magnitude bits.
std::uint32_t category_of(std::int32_t d) {
    return d == 32768 ? 16 : magnitude_category(d);
}

bool subsampled(const LjpegOptions& o) {
    return o.h_sampling != 1 || o.v_sampling != 1;
}

}  // namespace

// Samples are interleaved by component, and the result keeps that order, one difference per
// sample, as write_ljpeg expects for frames without subsampling. Extra samples at the end are
// ignored.
std::vector<std::int32_t> ljpeg_differences(std::span<const std::uint16_t> samples,
                                            const LjpegOptions& o) {
    if (subsampled(o)) throw std::invalid_argument("subsampled frames take differences directly");
    const std::uint64_t c = o.components;
    const std::uint64_t line = o.width * c;
    if (samples.size() < line * o.height) throw std::invalid_argument("too few samples");
    std::vector<std::int32_t> out(line * o.height);
    // Half the sample range, the start prediction of a scan: 8192 at 14 bits.
    const std::int32_t initial = 1 << (o.precision - 1);
    for (std::uint64_t y = 0; y < o.height; ++y) {
        // A decoder forgets its earlier lines at a restart marker, so the prediction starts anew
        // on the same lines before which write_ljpeg puts one. The two conditions have to stay in
        // step.
        const bool fresh = y == 0 || (o.restart_lines != 0 && y % o.restart_lines == 0);
        for (std::uint64_t x = 0; x < o.width; ++x) {
            for (std::uint64_t k = 0; k < c; ++k) {
                const std::uint64_t i = y * line + x * c + k;
                std::int32_t p = 0;
                if (x == 0) {
                    // The first column has no left neighbour, so it is predicted from the line
                    // above whichever predictor is chosen.
                    p = fresh ? initial : samples[i - line];
                } else if (fresh) {
                    // A fresh line has no line above to use, so the left neighbour of the same
                    // component serves for all predictors.
                    p = samples[i - c];
                } else {
                    // Left, above and above-left of the same component, hence the steps of c
                    // rather than 1.
                    const std::int32_t ra = samples[i - c];
                    const std::int32_t rb = samples[i - line];
                    const std::int32_t rc = samples[i - line - c];
                    switch (o.predictor) {
                        case 1:
                            p = ra;
                            break;
                        case 2:
                            p = rb;
                            break;
                        case 3:
                            p = rc;
                            break;
                        case 4:
                            p = ra + rb - rc;
                            break;
                        case 5:
                            // The shift rounds towards minus infinity, unlike a division: a
                            // gradient of -3 contributes -2. A decoder must round the same way to
                            // get the samples back.
                            p = ra + ((rb - rc) >> 1);
                            break;
                        case 6:
                            p = rb + ((ra - rc) >> 1);
                            break;
                        default:
                            p = (ra + rb) >> 1;
                            break;
                    }
                }
                out[i] = wrap_difference(samples[i], p);
            }
        }
    }
    return out;
}

// Goes over the differences twice: first to count categories and build the Huffman tables, then to
// write the codes. For subsampled frames the caller supplies MCUs in scan order, the h x v luma
// values followed by the two chroma values.
Bytes write_ljpeg(std::span<const std::int32_t> diffs, const LjpegOptions& o) {
    const bool sub = subsampled(o);
    // A unit is one pixel, or one MCU when subsampled: at 2x2 it has 4 + 2 = 6 values and covers
    // two columns and two rows.
    const std::uint64_t per_unit = sub ? o.h_sampling * o.v_sampling + 2 : o.components;
    const std::uint64_t units_per_line = sub ? o.width / o.h_sampling : o.width;
    const std::uint64_t lines = sub ? o.height / o.v_sampling : o.height;
    const std::uint64_t frame_components = sub ? 3 : o.components;
    if (diffs.size() < per_unit * units_per_line * lines) {
        throw std::invalid_argument("too few differences");
    }
    // Table of each sample position of a pixel or MCU.
    std::vector<std::uint8_t> slot(per_unit, 0);
    if (o.table_per_component) {
        for (std::uint64_t k = 0; k < per_unit; ++k) {
            // All luma positions of an MCU share table 0 and the chroma positions take 1 and 2: at
            // 2x2 the six slots are 0, 0, 0, 0, 1, 2.
            slot[k] =
                static_cast<std::uint8_t>(sub ? (k + 2 < per_unit ? 0 : k + 3 - per_unit) : k);
        }
    }
    const std::uint64_t tables = o.table_per_component ? frame_components : 1;
    std::vector<std::array<std::uint64_t, 256>> freq(tables);
    for (auto& f : freq) f.fill(0);
    const std::uint64_t count = per_unit * units_per_line * lines;
    // Counting must use the same slot and category as the writing loop below, or a category could
    // turn up there that its table was not built for.
    for (std::uint64_t i = 0; i < count; ++i) ++freq[slot[i % per_unit]][category_of(diffs[i])];
    std::vector<HuffmanSpec> specs;
    std::vector<HuffmanCodes> codes;
    for (auto& f : freq) {
        specs.push_back(optimal_huffman(f));
        codes.push_back(canonical_codes(specs.back()));
    }

    Bytes out = {0xFF, 0xD8};
    Bytes dht;
    for (std::uint64_t t = 0; t < tables; ++t) {
        append_dht_table(dht, static_cast<std::uint8_t>(t), specs[t]);
    }
    put_segment(out, 0xC4, dht);
    // The frame states its size in samples, not in units, and in 16-bit fields, so neither side
    // may exceed 65535.
    Bytes sof = {
        static_cast<std::uint8_t>(o.precision), static_cast<std::uint8_t>(o.height >> 8),
        static_cast<std::uint8_t>(o.height),    static_cast<std::uint8_t>(o.width >> 8),
        static_cast<std::uint8_t>(o.width),     static_cast<std::uint8_t>(frame_components)};
    for (std::uint64_t k = 0; k < frame_components; ++k) {
        // Horizontal factor in the high four bits, vertical in the low four: 2x1 gives 0x21.
        const std::uint8_t sampling =
            (k == 0 && sub) ? static_cast<std::uint8_t>(o.h_sampling << 4 | o.v_sampling) : 0x11;
        sof.push_back(static_cast<std::uint8_t>(o.first_component_id + k));
        sof.push_back(sampling);
        sof.push_back(0);
    }
    put_segment(out, 0xC3, sof);
    if (o.restart_lines != 0) {
        // The interval is counted in units, not lines: 2 lines of 100 units give 200. It has to
        // fit the segment's 16 bits.
        const std::uint64_t ri = o.restart_lines * units_per_line;
        put_segment(out, 0xDD, {static_cast<std::uint8_t>(ri >> 8), static_cast<std::uint8_t>(ri)});
    }
    Bytes sos = {static_cast<std::uint8_t>(frame_components)};
    for (std::uint64_t k = 0; k < frame_components; ++k) {
        const std::uint8_t t = o.table_per_component ? static_cast<std::uint8_t>(k) : 0;
        // The identifiers must repeat those of the frame header, since they tie each scan
        // component to its frame component.
        sos.push_back(static_cast<std::uint8_t>(o.first_component_id + k));
        sos.push_back(static_cast<std::uint8_t>(t << 4));
    }
    // In a lossless scan this byte selects the predictor, so it must name the one the differences
    // were taken with.
    sos.push_back(static_cast<std::uint8_t>(o.predictor));
    sos.push_back(0);
    sos.push_back(0);
    put_segment(out, 0xDA, sos);

    JpegBitWriter bits(out);
    const std::uint64_t line_values = per_unit * units_per_line;
    std::uint32_t marker = 0;
    for (std::uint64_t y = 0; y < lines; ++y) {
        if (o.restart_lines != 0 && y != 0 && y % o.restart_lines == 0) {
            // Markers have to begin on a byte boundary, so the pending bits go out first. Marker
            // numbers run from D0 to D7 and then start over; none precedes the first line.
            bits.flush();
            out.push_back(0xFF);
            out.push_back(static_cast<std::uint8_t>(0xD0 + (marker++ & 7)));
        }
        for (std::uint64_t i = y * line_values; i < (y + 1) * line_values; ++i) {
            const std::int32_t d = diffs[i];
            const std::uint32_t s = category_of(d);
            const HuffmanCodes& c = codes[slot[i % per_unit]];
            bits.put(c.code[s], c.length[s]);
            // Categories 0 and 16 each stand for a single difference, 0 and 32768, so their code
            // says it all.
            if (s != 0 && s != 16) bits.put(magnitude_bits(d, s), s);
        }
    }
    bits.flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Both steps get the same options, which keeps predictor and restart lines in agreement.
// Subsampled options make the first step throw.
Bytes encode_ljpeg(std::span<const std::uint16_t> samples, const LjpegOptions& options) {
    return write_ljpeg(ljpeg_differences(samples, options), options);
}

}  // namespace tervix::rawgen
