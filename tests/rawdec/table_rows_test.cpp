// Bodies that the built-in camera tables used to leave without a usable row: rawgen files of the
// SuperCCD bodies, the Leaf Aptus 22 and 75 and the Sony DSLR-A100 develop from the tables' rows;
// the Kodak DC120, which no source gives a frame or pattern for, is still refused in the reader's
// words.
#include <gtest/gtest.h>

#include <string>

#include "maker_develop.h"
#include "rawdec/camera_tables.h"
#include "rawdec/dispatch.h"
#include "rawgen/kodak.h"
#include "rawgen/medium_format.h"
#include "rawgen/raf.h"
#include "rawgen/rawgen.h"
#include "rawgen/sony.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace table_rows_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

struct Body {
    std::string name;
    Bytes file;
    std::uint64_t width;  // the developed picture
    std::uint64_t height;
};

Body superccd(const char* model, std::uint64_t w, std::uint64_t h) {
    rawgen::RafOptions o;
    o.model = model;
    o.coding = rawgen::RafCoding::Earlier;
    o.bits = 16;
    o.width = w;
    o.height = h;
    o.big_endian_samples = std::string_view(model) == "FinePixS2Pro";
    Samples m = rawgen::make_mosaic(w, h, 14, 5);
    return {model, rawgen::make_raf(m, o), 0, 0};
}

// A MOS file of a back type: 12 is the Aptus 22, 13 the Aptus 75.
Body leaf(const char* model, const char* back_type) {
    rawgen::MosOptions o;
    o.width = 256;
    o.height = 192;
    o.records.front().value = back_type;
    return {model, rawgen::make_mos(rawgen::make_mosaic(256, 192, 16, 8), o), 256, 192};
}

TEST(TableRows, BodiesThatNowDevelopFromTheirRows) {
    std::vector<Body> bodies = {superccd("FinePix S5Pro", 4352, 1444),
                                superccd("FinePixS2Pro", 2944, 2192), leaf("Aptus 22", "12"),
                                leaf("Aptus 75", "13")};
    {
        rawgen::ArwOptions o;
        o.model = "DSLR-A100";
        o.width = 256;
        o.height = 192;
        Samples m = rawgen::make_mosaic(256, 192, 12, 9);
        bodies.push_back({"DSLR-A100", rawgen::make_arw(m, o), 255, 190});
    }
    for (const Body& b : bodies) {
        const auto frame = decode_raw_file(b.file);
        ASSERT_TRUE(frame) << b.name << ": " << frame.error().message();
        EXPECT_EQ(frame->sources.area, ValueSource::Table) << b.name;
        EXPECT_EQ(frame->sources.cfa, ValueSource::Table) << b.name;
        const auto developed = testing::developed_of(b.file);
        ASSERT_TRUE(developed) << b.name << ": " << developed.error().message();
        if (b.width != 0) {
            EXPECT_EQ(developed->width, b.width) << b.name;
            EXPECT_EQ(developed->height, b.height) << b.name;
        }
    }
}

TEST(TableRows, TheDc120IsStillRefused) {
    rawgen::KodakOptions o;
    Samples m = rawgen::make_mosaic(848, 976, 8, 3);
    const Bytes file = rawgen::make_dc120(m, o);
    const auto frame = decode_raw_file(file);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), RawdecError::not_here("a camera and frame size without geometry"));
    EXPECT_FALSE(
        find_geometry("Eastman Kodak Company", "Kodak DC120 ZOOM Digital Camera", 848, 976));
}

}  // namespace
}  // namespace table_rows_cases
}  // namespace tervix::rawdec
