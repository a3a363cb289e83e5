// The compressed RAF coding: the header's checks and block table, the quantisation tables, the
// code and context arithmetic, the bit reader's end rules, and rawgen sections of every kind
// decoded back to the coder's mosaic, in parallel and under a row limit.
#include "rawdec/fuji.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <mutex>

#include "rawgen/raf.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// The defaults form a consistent lossless Bayer section: one block of 36 columns covers the width
// of 36, and 12 rows make 2 strips of 6. A test can change one field and know that this field
// caused the result. Changing the width or height usually needs the blocks or strips changed with
// it.
struct HeaderFields {
    std::uint8_t flag = 1;
    std::uint8_t type = 0;
    std::uint8_t bits = 14;
    std::uint16_t height = 12;
    std::uint16_t width = 36;
    std::uint16_t block_size = 36;
    std::uint8_t blocks = 1;
    std::uint16_t strips = 2;
    std::uint32_t block_bytes = 4;
};

// Appends big-endian and keeps the low 16 bits, so a 32-bit value is written as two calls, high
// half first.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// A section with every block `block_bytes` long (zeros) and, for lossy, zero bases.
Bytes section(const HeaderFields& h) {
    // The fixed part is 16 bytes: these 5, four 16-bit fields, the block count and the 16-bit
    // strip count. The tables after it start at offset 16, so adding or dropping a field here
    // shifts all that follows.
    Bytes b = {0x49, 0x53, h.flag, h.type, h.bits};
    put16(b, h.height);
    put16(b, 0);
    put16(b, h.width);
    put16(b, h.block_size);
    b.push_back(h.blocks);
    put16(b, h.strips);
    // The table holds 32-bit lengths, not offsets; a block's place follows from the lengths before
    // it.
    for (std::uint32_t i = 0; i < h.blocks; ++i) {
        put16(b, h.block_bytes >> 16);
        put16(b, h.block_bytes & 0xFFFF);
    }
    // The length table is padded to a multiple of 16 bytes: 1 to 4 blocks take 16 bytes, so what
    // follows starts at 32, and 5 blocks would take 32.
    b.resize(16 + (4u * h.blocks + 15) / 16 * 16, 0);
    // Flag 0 (lossy) adds one base byte per strip for each block, and each block's row is padded
    // to 16: 1000 strips take 1008 bytes.
    if (h.flag == 0) b.resize(b.size() + h.blocks * ((h.strips + 15u) / 16 * 16), 0);
    b.resize(b.size() + std::uint64_t{h.blocks} * h.block_bytes, 0);
    return b;
}

using HeaderResult = std::expected<std::optional<FujiCompressionHeader>, RawdecError>;

// Treats the whole buffer as both file and section. Bits of 0 stand for the section's own depth,
// so a test passes another number to make the container disagree with the section.
HeaderResult read(const Bytes& b, const HeaderFields& h, std::uint32_t bits = 0,
                  std::optional<std::array<std::uint8_t, 36>> pattern = std::nullopt) {
    return read_fuji_compression_header(b, 0, b.size(), h.width, h.height,
                                        bits != 0 ? bits : h.bits, pattern);
}

// The result has three outcomes: an error, a header, or an empty optional when no such section is
// there. A wrong signature or too few bytes must give the empty one, not an error.
TEST(FujiHeader, AbsentWithoutTheSignatureOrSixteenBytes) {
    HeaderFields h;
    Bytes b = section(h);
    ASSERT_TRUE(read(b, h).has_value() && read(b, h)->has_value());
    Bytes other = b;
    other[1] = 0x54;
    EXPECT_EQ(read(other, h), HeaderResult(std::nullopt));
    EXPECT_EQ(read_fuji_compression_header(b, b.size() - 15, 15, h.width, h.height, 14, {}),
              HeaderResult(std::nullopt));
    // The offset lies past the end of the file, which must also count as absent and not be read.
    EXPECT_EQ(read_fuji_compression_header(b, b.size() + 1, 0, h.width, h.height, 14, {}),
              HeaderResult(std::nullopt));
}

TEST(FujiHeader, ChecksInTheirOrderWithTheirWords) {
    struct Case {
        const char* what;
        HeaderFields h;
        std::uint32_t container_bits;
        // Empty means that the header must be accepted.
        std::optional<RawdecError> error;
    };
    const auto with = [](auto change) {
        HeaderFields h;
        change(h);
        return h;
    };
    const RawdecError header = RawdecError::damaged(kFujiHeaderDamaged);
    const Case cases[] = {
        {"13 bits", with([](auto& h) { h.bits = 13; }), 13, std::nullopt},
        {"15 bits", with([](auto& h) { h.bits = 15; }), 15, std::nullopt},
        {"11 bits", with([](auto& h) { h.bits = 11; }), 11, header},
        {"17 bits", with([](auto& h) { h.bits = 17; }), 17, header},
        {"block size 18", with([](auto& h) {
             // Two blocks of 18 still cover the width of 36. The refused sizes below cover it too
             // (3 times 12 is 36, 2 times 20 is 40), so they fail for the size itself and not for
             // missing columns.
             h.block_size = 18;
             h.blocks = 2;
         }),
         14, std::nullopt},
        {"block size 12", with([](auto& h) {
             h.block_size = 12;
             h.blocks = 3;
         }),
         14, header},
        {"block size 20", with([](auto& h) {
             h.block_size = 20;
             h.blocks = 2;
         }),
         14, header},
        {"blocks too narrow", with([](auto& h) { h.width = 42; }), 14, header},
        {"no blocks", with([](auto& h) { h.blocks = 0; }), 14, header},
        {"bits not the container's", HeaderFields{}, 12, header},
        {"strips", with([](auto& h) { h.strips = 3; }), 14, header},
        {"coding flag 2", with([](auto& h) { h.flag = 2; }), 14,
         RawdecError::not_here(kFujiCompressionNotRead)},
        {"raw type 5", with([](auto& h) { h.type = 5; }), 14,
         RawdecError::not_here(kFujiRawTypeNotRead)},
        {"X-Trans without pattern", with([](auto& h) { h.type = 16; }), 14,
         RawdecError::not_here(kXTransWithoutPattern)},
    };
    for (const Case& c : cases) {
        const Bytes b = section(c.h);
        const auto r = read(b, c.h, c.container_bits);
        if (c.error) {
            EXPECT_EQ(r, HeaderResult(std::unexpected(*c.error))) << c.what;
        } else {
            // An accepted case needs both levels filled: a result without an error can still be an
            // empty optional, which the message calls absent.
            EXPECT_TRUE(r && *r) << c.what << ": " << (r ? "absent" : r.error().message());
        }
    }
    // The container's own size must match too.
    HeaderFields h;
    const Bytes b = section(h);
    // The section says 36 by 12. First the container's height differs, then its width, and either
    // one is enough to refuse the header.
    EXPECT_EQ(read_fuji_compression_header(b, 0, b.size(), 36, 18, 14, {}),
              HeaderResult(std::unexpected(header)));
    EXPECT_EQ(read_fuji_compression_header(b, 0, b.size(), 38, 12, 14, {}),
              HeaderResult(std::unexpected(header)));
}

TEST(FujiHeader, BlockTableBasesAndBlocksPastTheSamples) {
    HeaderFields h;
    h.flag = 0;
    h.blocks = 4;
    h.block_size = 768;
    h.width = 3072;
    h.strips = 1000;
    h.height = 6000;
    h.block_bytes = 10;
    Bytes b = section(h);
    // Marks the first base of each block's row with 1 to 4. The rows are 1008 bytes apart in the
    // file, but the parsed list drops the padding, so block 3's mark is found at 3 times 1000.
    for (std::size_t i = 0; i < 4; ++i) b[32 + i * 1008] = static_cast<std::uint8_t>(i + 1);
    const auto r = read(b, h);
    ASSERT_TRUE(r && *r);
    const FujiCompressionHeader& f = **r;
    EXPECT_EQ(f.q_bases.size(), 4000u);
    EXPECT_EQ(f.q_bases[0], 1);
    EXPECT_EQ(f.q_bases[3000], 4);
    ASSERT_EQ(f.blocks.size(), 4u);
    // The samples start after the 32 bytes of header and table and the four padded rows of bases,
    // at 4064. Block 3 follows three blocks of 10 bytes, at 4094.
    EXPECT_EQ(f.blocks[0], (RawPiece{32 + 4 * 1008, 10}));
    EXPECT_EQ(f.blocks[3], (RawPiece{32 + 4 * 1008 + 30, 10}));
    // The bases present are 0 to 4, the unmarked strips holding 0, which makes five tables.
    EXPECT_EQ(fuji_main_tables(f).size(), 5u);
    // One byte short of the last block: past the section, and past the file.
    EXPECT_EQ(read_fuji_compression_header(b, 0, b.size() - 1, 3072, 6000, 14, {}),
              HeaderResult(fail_damaged(kFujiBlocksPastSamples)));
    Bytes cut(b.begin(), b.end() - 1);
    EXPECT_EQ(read(cut, h), HeaderResult(fail_damaged(kFujiBlocksPastSamples)));
    // Bases running past the file.
    Bytes short_bases(b.begin(), b.begin() + 32 + 3 * 1008 + 999);
    // The cut leaves block 3 with 999 of its 1000 bases. The blocks are missing as well, but the
    // bases are checked first, so the header's error is the one reported.
    EXPECT_EQ(read(short_bases, h), HeaderResult(fail_damaged(kFujiHeaderDamaged)));
    // Lossless: no bases, only the table of base 0.
    HeaderFields lossless = h;
    lossless.flag = 1;
    const Bytes plain = section(lossless);
    const auto l = read(plain, lossless);
    ASSERT_TRUE(l && *l);
    EXPECT_TRUE((*l)->q_bases.empty());
    EXPECT_EQ((*l)->blocks[0].offset, 32u);
    EXPECT_EQ(fuji_main_tables(**l).size(), 1u);
}

TEST(FujiHeader, BlockWidths) {
    FujiCompressionHeader h;
    h.width = 6000;
    h.block_size = 768;
    EXPECT_EQ(fuji_block_width(h, 0), 768u);
    // Seven full blocks take 5376 of the 6000 columns, which leaves 624. Blocks that start past
    // the width must give 0 and not a difference wrapped below zero.
    EXPECT_EQ(fuji_block_width(h, 7), 624u);
    EXPECT_EQ(fuji_block_width(h, 8), 0u);
    EXPECT_EQ(fuji_block_width(h, 200), 0u);
}

TEST(FujiCoding, QuantisationTables) {
    // A gradient runs from -4095 to 4095 at 12 bits, hence 8191 entries. The helper below adds the
    // table's max to turn a signed gradient into an index.
    const FujiQuantTable t12 = fuji_quant_setup(12, 0);
    ASSERT_EQ(t12.gradient.size(), 8191u);
    const auto at = [&](const FujiQuantTable& t, int v) {
        return t.gradient[static_cast<std::size_t>(v + static_cast<int>(t.max))];
    };
    // Pairs on both sides of the class limits 18, 67 and 276, some of them on the negative side
    // too, so a limit that is off by one shows up.
    const std::pair<int, int> classes[] = {{-276, -4}, {-275, -3}, {-18, -2}, {-17, -1},
                                           {0, 0},     {1, 1},     {17, 1},   {18, 2},
                                           {66, 2},    {67, 3},    {275, 3},  {276, 4}};
    for (const auto& [v, c] : classes) EXPECT_EQ(at(t12, v), c) << v;
    const FujiQuantTable t14 = fuji_quant_setup(14, 0);
    EXPECT_EQ(t14.total_values, 16384u);
    EXPECT_EQ(t14.raw_bits, 14u);
    EXPECT_EQ(t14.max_bits, 56u);
    EXPECT_EQ(fuji_initial_sum(t14), 256);
    const FujiQuantTable q1 = fuji_quant_setup(14, 1);
    EXPECT_EQ(q1.step, 3u);
    // With base 1 the step is 3, and (16383 + 2) / 3 + 1 gives 5462 values, which need 13 bits.
    // Base 2 has step 5: (16383 + 4) / 5 + 1 is 3278, which fits 12 bits.
    EXPECT_EQ(q1.total_values, 5462u);
    EXPECT_EQ(q1.raw_bits, 13u);
    // Gradients up to the base in size fall into class 0, so 2 is the first to leave it.
    EXPECT_EQ(at(q1, 1), 0);
    EXPECT_EQ(at(q1, -1), 0);
    EXPECT_EQ(at(q1, 2), 1);
    EXPECT_EQ(at(q1, -2), -1);
    EXPECT_EQ(at(q1, 21), 2);
    EXPECT_EQ(at(q1, 72), 3);
    EXPECT_EQ(at(q1, 283), 4);
    const FujiQuantTable q2 = fuji_quant_setup(14, 2);
    EXPECT_EQ(q2.step, 5u);
    EXPECT_EQ(q2.total_values, 3278u);
    EXPECT_EQ(q2.raw_bits, 12u);
    EXPECT_EQ(fuji_initial_sum(q2), 51);
}

TEST(FujiCoding, CodesContextsAndReconstruction) {
    // The width is the smallest shift that brings the second number up to the first: 1 shifted by
    // 4 is 16, which reaches 10. It is capped at 15, though 1 << 20 would need 20.
    EXPECT_EQ(fuji_code_width({10, 1}), 4u);
    EXPECT_EQ(fuji_code_width({1, 1}), 0u);
    EXPECT_EQ(fuji_code_width({1 << 20, 1}), 15u);
    // Even codes are errors of zero or more, odd ones negative: code 4 is 2, code 3 is -2.
    const std::int32_t errors[] = {0, -1, 1, -2, 2};
    for (std::uint32_t code = 0; code < 5; ++code) EXPECT_EQ(fuji_code_error(code), errors[code]);
    FujiContext c{900, 64};
    update_fuji_context(c, -3);
    // The error's size is added before the halving: 900 + 3 is 903, halved to 451, and the count
    // goes from 64 to 32 and then 33. Halving first would give 453. The next context, at count 63,
    // is not halved yet.
    EXPECT_EQ(c, (FujiContext{451, 33}));
    FujiContext d{10, 63};
    update_fuji_context(d, 2);
    EXPECT_EQ(d, (FujiContext{12, 64}));
    const FujiQuantTable t = fuji_quant_setup(14, 0);
    // Results wrap around the 16384 values: 16390 becomes 6, and -5 becomes 16379. A negative
    // third argument turns the error's sign around, so 100 and 10 give 90.
    EXPECT_EQ(fuji_reconstruct(16380, 10, 0, t), 6);
    EXPECT_EQ(fuji_reconstruct(5, -10, 0, t), 16379);
    EXPECT_EQ(fuji_reconstruct(100, 10, -1, t), 90);
}

TEST(FujiCoding, CodesReadFromTheBitsAndEscapesPastTheRange) {
    const FujiQuantTable t = fuji_quant_setup(14, 0);
    // Width 0: the code is the zero run alone (0001 -> 3).
    Bytes one = {0x10};
    FujiBitReader r{one};
    EXPECT_EQ(read_fuji_code(r, FujiContext{1, 1}, t),
              (std::expected<std::uint32_t, RawdecError>(3u)));
    // An escape (41 zeros and a 1) whose 14 raw bits are all ones gives 16384: past the range.
    Bytes escape(8, 0);
    escape[5] = 0x7F;  // 41 zeros, the 1, then 14 ones from bit 42
    escape[6] = 0xFF;
    // The whole escape is 41 + 1 + 14 = 56 bits, the table's max_bits. Its code is the raw value
    // plus 1, so 16383 becomes 16384, one more than the largest code.
    FujiBitReader e{escape};
    EXPECT_EQ(read_fuji_code(e, FujiContext{1, 1}, t),
              (std::expected<std::uint32_t, RawdecError>(fail_damaged(kFujiCodePastRange))));
}

TEST(FujiCoding, ZeroRunsStopPastTheEndAndTheOverrunRule) {
    Bytes zeros(4, 0);
    FujiBitReader r{zeros};
    const std::uint32_t z = r.zero_run();
    // Bytes past the end read as zeros, so a run that finds no 1 has to be stopped by the count of
    // fetched bytes. It ends once that count passes the data's size by more than 8.
    EXPECT_GT(r.fetched, zeros.size() + 8);
    EXPECT_LE(r.fetched, zeros.size() + 16);
    EXPECT_EQ(z, 8u * static_cast<std::uint32_t>(r.fetched));
    EXPECT_EQ(r.held, 0u);
    // Reading ahead may take up to 8 bytes past the end without being damage: for 4 bytes, 12
    // fetched is still fine and 13 is an overrun.
    for (const auto& [fetched, overran] : {std::pair{12u, false}, std::pair{13u, true}}) {
        FujiBitReader f{zeros};
        f.fetched = fetched;
        EXPECT_EQ(fuji_reader_overran(f), overran) << fetched;
    }
}

// The reader as the coding describes it: a refill before every read while at most 56 bits are
// cached.
struct EagerReader {
    std::span<const std::uint8_t> data;
    // Counts the bytes asked for, including the zeros handed out past the end of the data.
    std::uint64_t fetched = 0;
    // The next bit to read is the top one; the bits below the held ones are zero, so that refill
    // can OR new bytes in.
    std::uint64_t cache = 0;
    std::uint32_t held = 0;

    std::uint8_t byte(std::uint64_t at) const { return at < data.size() ? data[at] : 0; }
    void refill() {
        // Leaves 57 to 64 bits held. A byte goes right below the held bits, which works up to 56
        // held, where the shift is 0; beyond that the shift would be negative.
        while (held <= 56) {
            cache |= std::uint64_t{byte(fetched++)} << (56 - held);
            held += 8;
        }
    }
    std::uint32_t zero_run() {
        refill();
        std::uint32_t z = 0;
        while (held > 0 && (cache >> 63) == 0) {
            cache <<= 1;
            --held;
            ++z;
        }
        if (held > 0) {
            cache <<= 1;
            --held;
            return z;
        }
        // The cache held nothing but zeros and is now empty, so the run goes on in whole 8-byte
        // words. The bound lets it end in data that has no further 1.
        while (fetched <= data.size() + 8) {
            std::uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word = word << 8 | byte(fetched++);
            if (word != 0) {
                const auto lead = static_cast<std::uint32_t>(__builtin_clzll(word));
                // Drops the zeros and the 1 that ends them: with 3 leading zeros the shift is 4
                // and 60 bits stay held. With 63 the shift would be 64, which is undefined for a
                // 64-bit value, so that case is set to 0.
                cache = lead == 63 ? 0 : word << (lead + 1);
                held = 63 - lead;
                return z + lead;
            }
            z += 64;
        }
        return z;
    }
    std::uint32_t bits(std::uint32_t n) {
        // Zero bits must return before the shift by 64 - n, which would be undefined, and before
        // the refill, so that the fetched count stays as it was.
        if (n == 0) return 0;
        refill();
        const auto v = static_cast<std::uint32_t>(cache >> (64 - n));
        cache <<= n;
        held -= n;
        return v;
    }
};

TEST(FujiCoding, TheReaderReadsAndCountsLikeTheEagerRule) {
    // A fixed seed makes the rounds repeatable, so the round and operation printed on failure lead
    // back to the same data.
    std::uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    };
    for (int round = 0; round < 200; ++round) {
        Bytes data(next() % 40);
        // Extra zero bytes give long zero runs, and every fifth round clears the second half so
        // that runs reach past the end. Lengths go from 0 to 39, the empty buffer included.
        for (auto& b : data) b = static_cast<std::uint8_t>(next() % 4 == 0 ? 0 : next());
        if (round % 5 == 0)
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2), data.end(), 0);
        FujiBitReader lazy{data};
        EagerReader eager{data};
        for (int op = 0; op < 60; ++op) {
            if (next() % 2 == 0) {
                ASSERT_EQ(lazy.zero_run(), eager.zero_run()) << round << " " << op;
            } else {
                const std::uint32_t n = next() % 17;
                ASSERT_EQ(lazy.bits(n), eager.bits(n)) << round << " " << op;
            }
            // Equal bits are not enough: the overrun rule goes by the fetched count, so a reader
            // with a different count would find damage in different blocks. The lazy reader's
            // count is converted to the eager rule before comparing.
            ASSERT_EQ(fetched_by_rule(lazy), eager.fetched) << round << " " << op;
        }
    }
}

// A section made by rawgen, and its header as the reader finds it.
struct Coded {
    Samples mosaic;
    Bytes bytes;
    // Its block offsets point into bytes. Tests copy the struct and then harm either the header or
    // the bytes.
    FujiCompressionHeader header;
};

Coded coded(const rawgen::RafOptions& o, std::uint64_t seed) {
    Coded c;
    c.mosaic = rawgen::make_mosaic(o.width, o.height, o.bits, seed);
    // Tests compare with the mosaic as it stands after this call, for lossy sections too, so
    // decoding has to match it exactly.
    c.bytes = rawgen::encode_fuji_section(c.mosaic, o);
    std::optional<std::array<std::uint8_t, 36>> pattern;
    if (o.xtrans) pattern = rawgen::kRafXTransPattern;
    auto h = read_fuji_compression_header(c.bytes, 0, c.bytes.size(), o.width, o.height, o.bits,
                                          pattern);
    EXPECT_TRUE(h && *h);
    // A failed read is recorded above and leaves the default header, so an empty result is not
    // dereferenced.
    if (h && *h) c.header = std::move(**h);
    return c;
}

Samples decode(const Coded& c, std::uint64_t row_limit, CancelFlag cancel = nullptr,
               std::expected<void, RawdecError>* result = nullptr) {
    // A limit above the height, such as UINT64_MAX, decodes the whole section.
    const std::uint64_t rows = std::min(c.header.height, row_limit);
    Samples out(c.header.width * rows, 0xFFFF);
    // Atomic because rows can be delivered by several workers at once. The copies need no lock,
    // since each row goes to its own part of the output, placed by its number and not by arrival.
    std::atomic<std::uint64_t> calls{0};
    const auto r = unpack_fuji_compressed(
        c.bytes, c.header, row_limit, cancel,
        [&](std::uint64_t row, std::span<const std::uint16_t> s) {
            EXPECT_EQ(s.size(), c.header.width);
            std::copy(s.begin(), s.end(),
                      out.begin() + static_cast<std::ptrdiff_t>(row * s.size()));
            ++calls;
        });
    if (result) *result = r;
    if (r) {
        EXPECT_EQ(calls.load(), rows);
    } else {
        // A failed or canceled decode must deliver no rows at all, not even those of intact
        // blocks.
        EXPECT_EQ(calls.load(), 0u);
    }
    return out;
}

TEST(FujiDecode, EveryKindDecodesToTheCodersMosaic) {
    struct Case {
        const char* what;
        std::uint64_t width, height, block_size, blocks;
        std::uint32_t bits;
        bool xtrans, lossy;
    };
    // Width 100 with blocks of 36 leaves 28 columns for the last one. The 16-bit case asks for 3
    // blocks where 2 cover its 60 columns, so the third has width 0.
    const Case cases[] = {
        {"Bayer lossless, narrow last block", 100, 24, 36, 0, 14, false, false},
        {"Bayer lossy", 96, 30, 48, 0, 14, false, true},
        {"X-Trans lossless", 102, 24, 36, 0, 14, true, false},
        {"X-Trans lossy 12 bits", 72, 18, 18, 0, 12, true, true},
        {"16 bits, a block beyond the width", 60, 12, 36, 3, 16, false, false},
        {"block size 18 X-Trans", 36, 12, 18, 0, 13, true, false},
        {"Bayer lossless 12 bits", 84, 18, 36, 0, 12, false, false},
        {"X-Trans lossless 16 bits", 78, 18, 36, 0, 16, true, false},
        {"Bayer lossless 15 bits", 40, 12, 18, 0, 15, false, false},
    };
    for (const Case& k : cases) {
        rawgen::RafOptions o;
        o.width = k.width;
        o.height = k.height;
        o.block_size = k.block_size;
        o.blocks = k.blocks;
        o.bits = k.bits;
        o.xtrans = k.xtrans;
        o.coding = k.lossy ? rawgen::RafCoding::Lossy : rawgen::RafCoding::Lossless;
        // Matters to the lossy cases alone, as a lossless section stores no bases. The values
        // differ and include 0, so that more than one table is needed.
        o.bases = {3, 3, 5, 5, 3, 0, 1, 2};
        const Coded c = coded(o, k.width);
        EXPECT_EQ(decode(c, UINT64_MAX), c.mosaic) << k.what;
    }
}

TEST(FujiDecode, RowLimitDecodesTheStripsThatCoverIt) {
    rawgen::RafOptions o;
    o.width = 36;
    o.height = 4002;
    o.block_size = 36;
    o.coding = rawgen::RafCoding::Lossless;
    Coded c = coded(o, 3);
    ASSERT_EQ(c.header.strips, 667u);
    // 100 rows need 17 strips of 6, which cover 102; the two rows beyond the limit must not be
    // delivered. 100 rows of 36 make the 3600 samples compared.
    const Samples top = decode(c, 100);
    EXPECT_EQ(top, Samples(c.mosaic.begin(), c.mosaic.begin() + 3600));
    // Damage after strip 16 goes unnoticed under that limit: the second half of the block zeroed.
    Coded cut = c;
    const RawPiece block = cut.header.blocks[0];
    for (std::uint64_t i = block.offset + block.length / 2; i < block.offset + block.length; ++i) {
        cut.bytes[i] = 0;
    }
    EXPECT_EQ(decode(cut, 100), top);
}

// An escape code past the sample range in the first sample of block `b`.
void plant_escape(Coded& coded, std::size_t b) {
    // Overwrites the block's first 7 bytes with the same 56-bit escape as in the bit reader's
    // test, which is past the range for 14-bit samples. The header stays as it is.
    const auto at =
        coded.bytes.begin() + static_cast<std::ptrdiff_t>(coded.header.blocks[b].offset);
    std::fill_n(at, 5, 0);
    at[5] = 0x7F;
    at[6] = 0xFF;
}

TEST(FujiDecode, DamageAndCancelFollowTheBlockOrder) {
    rawgen::RafOptions o;
    o.width = 144;
    o.height = 24;
    o.block_size = 36;
    o.coding = rawgen::RafCoding::Lossless;
    const Coded c = coded(o, 9);
    // A block cut short fetches far past its end.
    Coded damaged = c;
    // Shortens the piece in the header while the bytes stay in the file, so the decoder has to
    // stop at the block's length and not at the end of the file.
    damaged.header.blocks[2].length = 3;
    std::expected<void, RawdecError> r;
    (void)decode(damaged, UINT64_MAX, nullptr, &r);
    EXPECT_EQ(r, (std::expected<void, RawdecError>(fail_damaged(kFujiBlockEndsEarly))));
    // An escape past the range in the first sample of blocks 1 and 3, and block 2 cut short:
    // block 1's error is the one reported, here with the blocks run in order on one worker.
    const tbb::global_control one_worker(tbb::global_control::max_allowed_parallelism, 1);
    Coded broken = damaged;
    for (const std::size_t b : {3u, 1u}) plant_escape(broken, b);
    (void)decode(broken, UINT64_MAX, nullptr, &r);
    EXPECT_EQ(r, (std::expected<void, RawdecError>(fail_damaged(kFujiCodePastRange))));
    const std::uint8_t set = 1;
    (void)decode(damaged, UINT64_MAX, &set, &r);
    // Block 0 is intact and finds the flag set. As the lowest block it decides the result, so the
    // damage in block 2 is not reported.
    EXPECT_EQ(r, (std::expected<void, RawdecError>(std::unexpected(RawdecError::canceled()))));
    FujiCompressionHeader empty = c.header;
    empty.width = 0;
    EXPECT_EQ(unpack_fuji_compressed(c.bytes, empty, UINT64_MAX, nullptr,
                                     [](std::uint64_t, std::span<const std::uint16_t>) {}),
              (std::expected<void, RawdecError>(fail_damaged(kFujiHeaderDamaged))));
}

TEST(FujiDecode, TheLowestFailingBlockIsReportedWhateverRanFirst) {
    using Result = std::expected<void, RawdecError>;
    const Result canceled = std::unexpected(RawdecError::canceled());
    const Result past = fail_damaged(kFujiBlocksPastSamples);
    const Result early = fail_damaged(kFujiBlockEndsEarly);
    const Result range = fail_damaged(kFujiCodePastRange);
    // Sixteen blocks of 36 columns over 120 rows.
    rawgen::RafOptions o;
    o.width = 576;
    o.height = 120;
    o.block_size = 36;
    o.coding = rawgen::RafCoding::Lossless;
    const Coded c = coded(o, 5);
    ASSERT_EQ(c.header.blocks.size(), 16u);
    // The kinds differ in when they show: PastFile before any decoding, Escape at the first
    // sample, CutShort after the last strip. Mixing them separates the order of failing from the
    // order of blocks.
    enum class Harm { None, PastFile, CutShort, Escape };
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, Harm>> harms;
        bool cancel;
        Result want;
    };
    const Case cases[] = {
        // Block 0 fails before it reads the flag; every other block then reads it set.
        {"damaged block 0 under a set flag", {{0, Harm::PastFile}}, true, past},
        {"canceled block 0 before a damaged block 3", {{3, Harm::PastFile}}, true, canceled},
        // Block 1 fails only after its last strip, blocks 2 to 15 at their first sample: block
        // 1's error wins even when the others fail before it is started.
        {"late failure of block 1 before early ones",
         {{1, Harm::CutShort}, {2, Harm::Escape},  {3, Harm::Escape},  {4, Harm::Escape},
          {5, Harm::Escape},   {6, Harm::Escape},  {7, Harm::Escape},  {8, Harm::Escape},
          {9, Harm::Escape},   {10, Harm::Escape}, {11, Harm::Escape}, {12, Harm::Escape},
          {13, Harm::Escape},  {14, Harm::Escape}, {15, Harm::Escape}},
         false,
         early},
        {"escape in block 15 only", {{15, Harm::Escape}}, false, range},
    };
    for (const Case& k : cases) {
        Coded broken = c;
        for (const auto& [b, harm] : k.harms) {
            RawPiece& block = broken.header.blocks[b];
            switch (harm) {
                case Harm::None: break;
                // The offset is the file's size, so a block of any length but 0 ends past the
                // file.
                case Harm::PastFile: block.offset = broken.bytes.size(); break;
                case Harm::CutShort: block.length = 3; break;
                case Harm::Escape: plant_escape(broken, b); break;
            }
        }
        const std::uint8_t set = 1;
        // Starts out as success, so a failure expected below has to come from the decode.
        Result r;
        (void)decode(broken, UINT64_MAX, k.cancel ? &set : nullptr, &r);
        EXPECT_EQ(r, k.want) << k.what;
    }
}

}  // namespace
}  // namespace tervix::rawdec
