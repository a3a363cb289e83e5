// The Minolta MRW reader: the header's blocks, the frame from PRD, the balance of WBG in either
// order, the camera from TTW; every refusal in its words; both storages unpacked and developed.
#include "rawdec/mrw.h"

#include <gtest/gtest.h>

#include "maker_develop.h"
#include "rawdec/dispatch.h"
#include "rawgen/mrw.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace mrw_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using namespace testing;

rawgen::MrwOptions options(std::uint32_t bits = 12) {
    rawgen::MrwOptions o;
    o.width = 96;
    o.height = 64;
    o.bits = bits;
    return o;
}

Bytes mrw(const rawgen::MrwOptions& o, Samples* written = nullptr) {
    const Samples mosaic = rawgen::make_mosaic(o.width, o.height, 12, 7);
    if (written) *written = mosaic;
    return rawgen::make_mrw(mosaic, o);
}

TEST(MrwReader, StoragesUnpackAndDevelopToTheWrittenMosaic) {
    for (const std::uint32_t bits : {12u, 16u}) {
        const auto o = options(bits);
        Samples mosaic;
        const Bytes file = mrw(o, &mosaic);
        ASSERT_EQ(choose_raw_reader(file), RawReader::Mrw);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->bits_per_sample, bits);
        EXPECT_TRUE(std::holds_alternative<coding::Plain>(f->coding));
        EXPECT_EQ(f->format, RawFormat::Mrw);
        EXPECT_EQ(f->black_levels, std::vector<double>(4, 0.0));
        EXPECT_EQ(f->white_levels, std::vector<double>{3965});  // the A200's row
        EXPECT_EQ(f->pieces[0].length, bits == 16 ? 96 * 64 * 2 : 96 * 64 * 3 / 2);
        expect_unpacks_and_develops(file, mosaic, o.width, std::to_string(bits));
    }
}

TEST(MrwReader, TheA200StoresItsBalanceInItsOwnOrder) {
    struct Case {
        std::string model;
        std::array<float, 4> multipliers;  // red, green, blue, second green
    };
    // Stored at offsets 4, 6, 8, 10: 1024, 1800, 2400, 1100.
    for (const Case& c : {Case{"DiMAGE A200", {2400, 1024, 1800, 1100}},
                          Case{"DiMAGE A200 ", {2400, 1024, 1800, 1100}},
                          Case{"DYNAX 7D", {1024, 1800, 1100, 2400}}}) {
        auto o = options();
        o.model = c.model;
        o.wbg = {1024, 1800, 2400, 1100};
        const auto f = decode_mrw(mrw(o));
        ASSERT_TRUE(f) << c.model << ": " << f.error().message();
        EXPECT_EQ(f->stated_white, c.multipliers) << c.model;
        const double g = c.multipliers[1];
        EXPECT_EQ(f->as_shot_neutral,
                  (std::vector<double>{g / c.multipliers[0], 1.0, g / c.multipliers[2]}));
    }
}

TEST(MrwReader, HeaderBlocksUpToTheStatedLength) {
    const Bytes file = mrw(options());
    const auto blocks = parse_mrw_blocks(file);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->blocks.size(), 4u);
    EXPECT_EQ(blocks->blocks[0].name, 0x00505244u);
    EXPECT_EQ(blocks->blocks[0].content, 16u);
    EXPECT_EQ(blocks->data_offset, file.size() - 96 * 64 * 3 / 2);
    const auto stated = [&](std::uint64_t length) {
        Bytes b = file;
        for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
        return b;
    };
    // A header that starts exactly at the stated length is still read; one past it ends the list.
    const std::uint64_t last = blocks->blocks.back().content - 8;
    EXPECT_EQ(parse_mrw_blocks(stated(last))->blocks.size(), 4u);
    EXPECT_EQ(parse_mrw_blocks(stated(last - 1))->blocks.size(), 3u);
    // A length that asks for a header past the file's end spoils the whole header.
    const Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(blocks->data_offset));
    Bytes beyond = head;
    for (int i = 0; i < 4; ++i) {
        beyond[4 + i] = static_cast<std::uint8_t>(head.size() >> (24 - 8 * i));
    }
    EXPECT_FALSE(parse_mrw_blocks(beyond));
    EXPECT_FALSE(parse_mrw_blocks(Bytes{0, 'M', 'R', 'M', 0, 0, 0}));
}

TEST(MrwReader, RefusesInItsOwnWords) {
    using O = rawgen::MrwOptions;
    const auto with = [](auto edit) {
        auto o = options();
        edit(o);
        return mrw(o);
    };
    const auto not_here = [](RawdecReason r) { return RawdecError::not_here(r); };
    struct Case {
        std::string name;
        Bytes file;
        RawdecError error;
    };
    Bytes spoiled_ttw = mrw(options());
    // The TTW block is last in rawgen's order: its content begins 8 bytes after its name.
    const auto blocks = parse_mrw_blocks(spoiled_ttw);
    spoiled_ttw[blocks->blocks.back().content] = 'X';
    // The PRD block renamed: its name's last letter spoiled.
    Bytes no_prd = mrw(options());
    const auto no_prd_blocks = parse_mrw_blocks(no_prd);
    ASSERT_TRUE(no_prd_blocks);
    for (const MrwBlock& b : no_prd_blocks->blocks) {
        if (b.name == 0x00505244) no_prd[b.content - 5] = 'X';
    }
    const Case cases[] = {
        {"no PRD", no_prd, RawdecError::damaged("no PRD block")},
        {"odd width", with([](O& o) { o.width = 95; }), not_here("an MRW frame of this size")},
        {"no storage byte", with([](O& o) { o.prd_length = 18; }),
         not_here("an MRW storage not read here")},
        {"storage Z", with([](O& o) { o.storage = 'Z'; }),
         not_here("an MRW storage not read here")},
        {"samples cut", with([](O& o) { o.sample_bytes_cut = 1; }),
         RawdecError::damaged("MRW samples past the end of the file")},
        {"WBG of 10 bytes", with([](O& o) { o.wbg_length = 10; }),
         not_here("no stated white balance")},
        {"a zero coefficient", with([](O& o) { o.wbg[2] = 0; }),
         not_here("no stated white balance")},
        {"no TTW", with([](O& o) { o.ttw = false; }), not_here("no MRW TIFF block")},
        {"TTW not a TIFF", spoiled_ttw, RawdecError::damaged("the TTW block")},
        {"unknown camera", with([](O& o) { o.model = "DiMAGE X"; }),
         not_here("a camera and frame size without geometry")},
        {"orientation 0", with([](O& o) { o.orientation = 0; }),
         not_here("an orientation tag outside 1 to 8")},
        {"header past the end", Bytes{0, 'M', 'R', 'M', 0, 0, 0, 8, 0, 'P', 'R'},
         RawdecError::damaged("the MRW header")},
    };
    for (const Case& c : cases) {
        const auto f = decode_mrw(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // Samples that end exactly at the file's end, and trailing bytes after them, are read.
    EXPECT_TRUE(decode_mrw(with([](O& o) { o.trailing_bytes = 3; })));
}

}  // namespace
}  // namespace mrw_cases
}  // namespace tervix::rawdec
