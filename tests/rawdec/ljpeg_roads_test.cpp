// The lossless JPEG decoders against a reference that reads one bit at a time, on scans of random
// coded bytes: the bit reader's eight-byte loads far from the end and its careful byte road over
// stuffed FF 00 pairs, markers and the end of the data; codes within the lookup, codes whose extra
// bits run past it, codes of 13 to 16 bits and the category 16; the line loops' BMI2 and plain
// builds; the speculative decoder on predictor-1 scans.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "ljpeg_segment.h"
#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_lines.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// A Huffman table as its symbols in code order with their code lengths (canonical codes).
struct TableSpec {
    std::vector<std::uint8_t> lengths;  // per symbol, 1..16
    std::vector<std::uint8_t> symbols;
};

// Seventeen codes of lengths 1, 2, ..., 16, 16 (a complete table) for the categories in `order`.
TableSpec chain_table(std::vector<std::uint8_t> order) {
    TableSpec t;
    for (std::size_t i = 0; i < order.size(); ++i) {
        t.lengths.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(i + 1, 16)));
    }
    t.symbols = std::move(order);
    return t;
}

void put16(Bytes& b, std::uint64_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

using ljpeg_test::segment;

struct Shape {
    std::uint32_t precision = 14;
    std::uint32_t predictor = 1;
    std::uint64_t components = 1;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// SOI, the table in slot 0, the frame, the scan with every component on slot 0, then `coded`.
Bytes stream_of(const Shape& s, const TableSpec& t, const Bytes& coded) {
    Bytes out = {0xFF, 0xD8};
    Bytes dht = {0};
    for (int l = 1; l <= 16; ++l) {
        dht.push_back(static_cast<std::uint8_t>(std::count(t.lengths.begin(), t.lengths.end(), l)));
    }
    dht.insert(dht.end(), t.symbols.begin(), t.symbols.end());
    segment(out, 0xC4, dht);
    Bytes sof = {static_cast<std::uint8_t>(s.precision)};
    put16(sof, s.height);
    put16(sof, s.width);
    sof.push_back(static_cast<std::uint8_t>(s.components));
    for (std::uint64_t c = 0; c < s.components; ++c) {
        sof.insert(sof.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    }
    segment(out, 0xC3, sof);
    Bytes sos = {static_cast<std::uint8_t>(s.components)};
    for (std::uint64_t c = 0; c < s.components; ++c) {
        sos.insert(sos.end(), {static_cast<std::uint8_t>(c + 1), 0});
    }
    sos.insert(sos.end(), {static_cast<std::uint8_t>(s.predictor), 0, 0});
    segment(out, 0xDA, sos);
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

// The reference: the coded bytes unstuffed up to the first marker, zero bits from there on,
// codes matched one bit at a time. Nothing when a code is undefined.
std::optional<Samples> reference(const Shape& s, const TableSpec& t, const Bytes& coded) {
    std::vector<int> bits;
    for (std::size_t i = 0; i < coded.size(); ++i) {
        std::uint8_t b = coded[i];
        if (b == 0xFF) {
            if (i + 1 >= coded.size() || coded[i + 1] != 0x00) break;
            ++i;
        }
        for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
    }
    std::size_t at = 0;
    const auto bit = [&] { return at < bits.size() ? bits[at++] : (++at, 0); };
    const auto difference = [&]() -> std::optional<std::int32_t> {
        std::uint32_t code = 0;
        std::uint32_t first = 0;  // first code of the current length
        std::size_t index = 0;    // symbol index of that first code
        for (int l = 1; l <= 16; ++l) {
            code = (code << 1) | static_cast<std::uint32_t>(bit());
            const auto n =
                static_cast<std::uint32_t>(std::count(t.lengths.begin(), t.lengths.end(), l));
            if (code - first < n) {
                const std::uint32_t cat = t.symbols[index + (code - first)];
                if (cat == 0) return 0;
                if (cat == 16) return 32768;
                std::uint32_t v = 0;
                for (std::uint32_t k = 0; k < cat; ++k) v = (v << 1) | bit();
                return v >= (1u << (cat - 1)) ? static_cast<std::int32_t>(v)
                                              : static_cast<std::int32_t>(v) - (1 << cat) + 1;
            }
            index += n;
            first = (first + n) << 1;
        }
        return std::nullopt;
    };
    const std::uint64_t line = s.width * s.components;
    Samples out(line * s.height);
    for (std::uint64_t y = 0; y < s.height; ++y) {
        for (std::uint64_t x = 0; x < s.width; ++x) {
            for (std::uint64_t c = 0; c < s.components; ++c) {
                const auto d = difference();
                if (!d) return std::nullopt;
                const std::uint64_t i = y * line + x * s.components + c;
                const std::int32_t a = x > 0 ? out[i - s.components] : 0;
                const std::int32_t b = y > 0 ? out[i - line] : 0;
                const std::int32_t cc = x > 0 && y > 0 ? out[i - line - s.components] : 0;
                std::int32_t p = 0;
                if (y == 0 && x == 0) {
                    p = 1 << (s.precision - 1);
                } else if (y == 0) {
                    p = a;
                } else if (x == 0) {
                    p = b;
                } else {
                    switch (s.predictor) {
                        case 1:
                            p = a;
                            break;
                        case 2:
                            p = b;
                            break;
                        case 3:
                            p = cc;
                            break;
                        case 4:
                            p = a + b - cc;
                            break;
                        case 5:
                            p = a + ((b - cc) >> 1);
                            break;
                        case 6:
                            p = b + ((a - cc) >> 1);
                            break;
                        default:
                            p = (a + b) >> 1;
                            break;
                    }
                }
                out[i] = static_cast<std::uint16_t>(p + *d);
            }
        }
    }
    return out;
}

// Random coded bytes: a 0xFF (stuffed) with probability `ff`, and the given ending.
enum class Ending { Eoi, Marker, Cut, LoneFf };

Bytes coded_bytes(std::uint64_t n, double ff, Ending ending, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution is_ff(ff);
    Bytes b;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (ending == Ending::Marker && i == n / 3) b.insert(b.end(), {0xFF, 0xD9});
        if (is_ff(rng)) {
            b.insert(b.end(), {0xFF, 0x00});
        } else {
            b.push_back(static_cast<std::uint8_t>(rng() % 255));  // never 0xFF unstuffed
        }
    }
    if (ending == Ending::Eoi || ending == Ending::Marker) b.insert(b.end(), {0xFF, 0xD9});
    if (ending == Ending::LoneFf) b.push_back(0xFF);
    return b;
}

struct TableCase {
    const char* name;
    TableSpec table;
};

// Within the lookup mostly; categories 13..15 on short codes (extra bits past the lookup) and a
// short category 16; categories 12..16 on codes of 13 to 16 bits.
const std::vector<TableCase>& tables() {
    static const std::vector<TableCase> t = {
        {"short", chain_table({2, 1, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        {"late extra bits",
         chain_table({1, 2, 0, 13, 14, 15, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12})},
        {"long codes", chain_table({4, 6, 5, 3, 8, 2, 1, 0, 7, 9, 10, 11, 16, 12, 13, 14, 15})},
    };
    return t;
}

std::optional<Samples> sequential(const Bytes& stream, std::uint64_t n) {
    Samples out(n, 0xABCD);
    LjpegBufferSink sink{out};
    if (!decode_ljpeg_rows(stream, nullptr, sink)) return std::nullopt;
    return out;
}

class LjpegRoads : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { use_ljpeg_bmi2_lines(true); }
};

TEST_P(LjpegRoads, RandomScansGiveTheSamplesOfABitAtATimeReference) {
    use_ljpeg_bmi2_lines(GetParam());
    const Ending endings[] = {Ending::Eoi, Ending::Marker, Ending::Cut, Ending::LoneFf};
    const double ff_rates[] = {0.0, 0.02, 0.3};
    std::uint32_t seed = 1;
    for (const TableCase& t : tables()) {
        for (std::uint32_t predictor = 1; predictor <= 7; ++predictor) {
            for (std::uint64_t comps = 1; comps <= 4; ++comps) {
                for (const Ending ending : endings) {
                    for (const double ff : ff_rates) {
                        const Shape shape{14, predictor, comps, 23, 4};
                        const std::uint64_t n = shape.width * shape.height * comps;
                        const Bytes coded = coded_bytes(n * 2, ff, ending, ++seed);
                        const Bytes stream = stream_of(shape, t.table, coded);
                        const auto want = reference(shape, t.table, coded);
                        ASSERT_TRUE(want);  // complete tables: every code is defined
                        EXPECT_EQ(sequential(stream, n), want)
                            << t.name << " predictor " << predictor << " comps " << comps
                            << " ending " << static_cast<int>(ending) << " ff " << ff;
                    }
                }
            }
        }
    }
}

TEST_P(LjpegRoads, AnUndefinedCodeFailsTheDecode) {
    use_ljpeg_bmi2_lines(GetParam());
    // The "long codes" table without its last 16-bit code: sixteen 1 bits are no code.
    TableSpec t = tables()[2].table;
    t.lengths.pop_back();
    t.symbols.pop_back();
    for (std::uint64_t comps = 1; comps <= 4; ++comps) {
        const Shape shape{12, 1, comps, 9, 3};
        // Sixteen differences of five zero bits (code 0, category 4), then ones.
        Bytes coded(10, 0x00);
        for (int i = 0; i < 8; ++i) coded.insert(coded.end(), {0xFF, 0x00});
        coded.insert(coded.end(), {0xFF, 0xD9});
        const Bytes stream = stream_of(shape, t, coded);
        const std::uint64_t n = shape.width * shape.height * comps;
        EXPECT_FALSE(reference(shape, t, coded)) << comps;
        EXPECT_FALSE(sequential(stream, n)) << comps;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, LjpegRoads, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Bmi2" : "Plain"; });

TEST(LjpegRoadsSpeculative, PredictorOneScansGiveTheReferenceSamplesOnOneAndManyThreads) {
    std::uint32_t seed = 100;
    for (const std::size_t threads : {1, 4}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        for (const TableCase& t : tables()) {
            for (std::uint64_t comps = 1; comps <= 4; ++comps) {
                for (const Ending ending : {Ending::Eoi, Ending::Cut, Ending::LoneFf}) {
                    // Tall enough for the scan to be cut into many segments on four threads.
                    const Shape shape{16, 1, comps, 31, 300};
                    const std::uint64_t n = shape.width * shape.height * comps;
                    const Bytes coded = coded_bytes(n * 2, 0.02, ending, ++seed);
                    const Bytes stream = stream_of(shape, t.table, coded);
                    const auto want = reference(shape, t.table, coded);
                    ASSERT_TRUE(want);
                    Samples out(n, 0xABCD);
                    const auto r = decode_ljpeg_scan(stream, out, nullptr);
                    ASSERT_TRUE(r) << r.error().message();
                    ASSERT_TRUE(std::holds_alternative<LjpegHeader>(*r));
                    EXPECT_EQ(out, *want) << t.name << " comps " << comps << " threads " << threads
                                          << " ending " << static_cast<int>(ending);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tervix::rawdec
