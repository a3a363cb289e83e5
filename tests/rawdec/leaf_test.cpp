// The Leaf MOS reader on rawgen files. The built-in tables hold no geometry for the Leaf backs
// yet, so the frames are looked up in fixture rows.
#include <gtest/gtest.h>

#include "maker_fixtures.h"
#include "medium_format_fixtures.h"
#include "peer_tools.h"
#include "rawdec/dispatch.h"
#include "rawdec/leaf.h"
#include "rawgen/medium_format.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace leaf_cases {
namespace {

using rawgen::Bytes;
using rawgen::LeafRecord;
using rawgen::MosOptions;
using namespace testing;

// The fixture rows, the options and the samples all take their size from these two, so a file and
// the rows that describe it cannot drift apart.
constexpr std::uint64_t kWidth = 64;
constexpr std::uint64_t kHeight = 48;

// The four numbers after the size are top, left, width and height of the active area. The Aptus 22
// row starts at row 2, column 4 and is 56 by 40, which the frame reports as edges 2, 4, 42 and 60.
// The other two rows cover the whole frame and state 0 as their level.
const std::array<CameraGeometry, 3> kGeometry = {{
    {"Leaf", "Aptus 22", kWidth, kHeight, 2, 4, 56, 40, std::nullopt, 16383, 0, 0, ""},
    {"Leaf", "Aptus 75", kWidth, kHeight, 0, 0, kWidth, kHeight, std::nullopt, 0, 0, 0, ""},
    {"Leaf", "AFi-II 12", kWidth, kHeight, 0, 0, kWidth, kHeight, std::nullopt, 0, 0, 0, ""},
}};
// The Aptus 75 has a geometry row above but no row here, so a file from that back finds a geometry
// and no calibration.
const std::array<CameraCalibration, 2> kCalibration = {{
    {Matrix3{0.7, -0.2, 0.0, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6}, std::nullopt, std::nullopt,
     std::nullopt, "Leaf", "Aptus 22", 21, 0, false, false},
    {Matrix3{0.7, -0.2, 0.0, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6}, std::nullopt, std::nullopt,
     std::nullopt, "Leaf", "AFi-II 12", 21, 0, false, false},
}};
// Keep this below both arrays: objects at namespace scope in one file are initialised in the order
// they are defined, and this one is built from them.
const LeafTables kTables{kGeometry, kCalibration};

// Takes the file alone, which is the form the refusal helper calls, and passes by the built-in
// tables that decode_raw_file uses.
std::expected<RawFrame, RawdecError> read_with_fixtures(const Bytes& file) {
    return decode_mos_in(file, kTables);
}

// Records and coding stay at the generator's defaults, which read as an Aptus 22 with compressed
// data. Tests change one thing at a time from here.
MosOptions small_mos() {
    MosOptions o;
    o.width = kWidth;
    o.height = kHeight;
    return o;
}

std::vector<std::uint16_t> mosaic() {
    return rawgen::make_mosaic(kWidth, kHeight, 16, 8);
}

Bytes mos_file(const MosOptions& o) {
    return rawgen::make_mos(mosaic(), o);
}

// The options with one record's value replaced (or added at the end).
MosOptions with_record(MosOptions o, const std::string& name, const std::string& value) {
    // Replacing in place matters because the reader keeps the first record of a name: a new value
    // added behind an existing record would have no effect. The options come in by value, so the
    // caller's copy is unchanged.
    for (LeafRecord& r : o.records) {
        if (r.name == name) {
            r.value = value;
            return o;
        }
    }
    o.records.push_back({name, value});
    return o;
}

TEST(LeafMetadata, RecordsAndNumbers) {
    // Two records must leave no entry: the second "A", whose name is already taken, and the one
    // with an empty name.
    const std::vector<LeafRecord> records = {
        {"A", "1.5\n-2\n 3e2 "}, {"A", "9"}, {"B", "90\n"}, {"", "7"}, {"C", "x"}, {"D", "4"}};
    Bytes block = rawgen::leaf_metadata_block(records);
    // A record nested in another's value is found too.
    const Bytes inner = rawgen::leaf_metadata_block(std::vector<LeafRecord>{{"E", "5"}});
    // The value of "F" is itself a whole metadata block. The expected names list the outer record
    // before the one inside it, so "F" comes before "E".
    const Bytes outer = rawgen::leaf_metadata_block(
        std::vector<LeafRecord>{{"F", std::string(inner.begin(), inner.end())}});
    block.insert(block.end(), outer.begin(), outer.end());
    const auto entries = read_leaf_metadata(block);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D", "F", "E"}));
    // The numbers come from the first "A", one to a line, with spaces around a number accepted: "
    // 3e2 " reads as 300. The later "A" would have given 9.
    EXPECT_EQ(leaf_meta_numbers(entries, "A"), (std::vector<double>{1.5, -2, 300}));
    EXPECT_FALSE(leaf_meta_numbers(entries, "B"));  // the empty last line does not read
    EXPECT_FALSE(leaf_meta_numbers(entries, "C"));
    // A name that is absent gives the same empty result as a value that does not read, so callers
    // cannot tell the two apart.
    EXPECT_FALSE(leaf_meta_numbers(entries, "Z"));
    EXPECT_EQ(leaf_meta_numbers(entries, "E"), std::vector<double>{5});
    // A record whose stated size runs past the block is dropped.
    Bytes cut = rawgen::leaf_metadata_block(std::vector<LeafRecord>{{"G", "123"}});
    // One byte less is enough: the record then states a size one larger than what is left.
    cut.pop_back();
    EXPECT_TRUE(read_leaf_metadata(cut).empty());
}

TEST(Leaf, ReadsFrameFields) {
    const Bytes file = mos_file(small_mos());
    // The dispatcher has to recognise the file as well, since the built-in decode further down
    // starts from the bytes alone.
    EXPECT_EQ(choose_raw_reader(file), RawReader::Mos);
    const auto f = read_with_fixtures(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->make, "Leaf");
    EXPECT_EQ(f->model, "Aptus 22");
    EXPECT_EQ(f->format, RawFormat::Mos);
    EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    // This 7 describes the frame's coding and is not the number in the file's compression tag: the
    // refusal case that writes 7 into tag 259 is turned away.
    EXPECT_EQ(f->compression, 7u);
    EXPECT_EQ(std::get<coding::LeafJpeg>(f->coding).alternating_halves, 0);
    // These values fit neutrals of 4, 2, 2 and 3: the first is divided by each of the others,
    // giving 2, 2 and 4/3, and the fourth place repeats the green.
    EXPECT_EQ(f->stated_white, (std::array<float, 4>{2.0F, 2.0F, 4.0F / 3.0F, 2.0F}));
    EXPECT_EQ(f->white_levels, std::vector<double>{16383.0});
    // Edges in the order top, left, bottom, right: 2 + 40 = 42 and 4 + 56 = 60.
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{2, 4, 42, 60}));
    EXPECT_EQ(f->orientation, 1);
    // The built-in row of the back: the whole frame, its level and pattern.
    const auto built_in = decode_raw_file(file);
    ASSERT_TRUE(built_in) << built_in.error().message();
    EXPECT_EQ(built_in->active_area, (std::array<std::uint64_t, 4>{0, 0, kHeight, kWidth}));
    // The fixture row says 16383, so this level shows that the fixture tables had no part in the
    // built-in decode.
    EXPECT_EQ(built_in->white_levels, std::vector<double>{16191.0});
    EXPECT_EQ(built_in->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
}

TEST(Leaf, RotationAndBacks) {
    // A value that does not read as a number falls back to orientation 1 instead of refusing the
    // file, and "90" with a line end counts as such a value. A number that reads but is not
    // handled, such as 180, is refused below.
    for (const auto& [rotation, orientation] :
         {std::pair{"0", 1}, std::pair{"90", 6}, std::pair{"90\n", 1}, std::pair{"x", 1}}) {
        const auto f = read_with_fixtures(
            mos_file(with_record(small_mos(), "ImgProf_rotation_angle", rotation)));
        ASSERT_TRUE(f) << rotation;
        EXPECT_EQ(f->orientation, orientation) << rotation;
    }
    MosOptions afi = with_record(small_mos(), "ShootObj_back_type", "38");
    // The writer has to be told about the alternating lines separately; changing the back type
    // record alone does not alter how the samples are coded.
    afi.alternating_lines = true;
    const auto f = read_with_fixtures(mos_file(afi));
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->model, "AFi-II 12");
    EXPECT_EQ(std::get<coding::LeafJpeg>(f->coding).alternating_halves, 1);
    // The first record of a name wins.
    MosOptions twice = small_mos();
    // Added directly, because with_record would replace the existing record and leave no duplicate
    // to test.
    twice.records.push_back({"ShootObj_back_type", "38"});
    EXPECT_EQ(read_with_fixtures(mos_file(twice))->model, "Aptus 22");
}

TEST(Leaf, Refusals) {
    using Case = RefusalCase<MosOptions>;
    // The returned lambda copies the pointers, not the text, so pass string literals, which live
    // as long as the program.
    const auto record = [](const char* name, const char* value) {
        return [=](MosOptions& o) { o = with_record(o, name, value); };
    };
    // Each case has a label, a change to the options before writing, a change to the written
    // bytes, and the expected message; an empty pair of braces means no change at that stage. The
    // numbers given to with_value are TIFF tags: 256 image width, 259 compression, 322 tile width,
    // 324 tile offsets. Widths are 63, which is odd, and 62, which no longer matches the 64 of the
    // frame.
    const std::vector<Case> cases = {
        {"unknown back",
         record("ShootObj_back_type", "14"),
         {},
         "not developed here: a Leaf back not read here"},
        {"odd width",
         {},
         [](Bytes& b) { b = with_value(std::move(b), 256, kWidth - 1); },
         "not developed here: a MOS frame of this size or layout"},
        {"tile width",
         {},
         [](Bytes& b) { b = with_value(std::move(b), 322, kWidth - 2); },
         "not developed here: a MOS frame of this size or layout"},
        {"tile past the end",
         {},
         [](Bytes& b) { b = with_value(std::move(b), 324, 1u << 30); },
         "damaged raw data: a tile past the end of the file"},
        {"plain AFi-II 12",
         [](MosOptions& o) {
             // Both changes are needed: this back reads when compressed, and uncompressed data
             // reads with the default back. Only the pair is refused.
             o = with_record(o, "ShootObj_back_type", "38");
             o.compressed = false;
         },
         {},
         "not developed here: a Leaf coding not read here"},
        {"compression 7",
         {},
         [](Bytes& b) { b = with_value(std::move(b), 259, 7); },
         "not developed here: a Leaf coding not read here"},
        {"three colours",
         record("CaptProf_mosaic_pattern", "1\n2\n0"),
         {},
         "not developed here: no mosaic pattern"},
        {"five colours",
         record("CaptProf_mosaic_pattern", "1\n2\n3\n0\n1"),
         {},
         "not developed here: no mosaic pattern"},
        {"colour 4",
         record("CaptProf_mosaic_pattern", "1\n2\n4\n0"),
         {},
         "not developed here: no mosaic pattern"},
        {"zero neutral",
         record("NeutObj_neutrals", "4\n0\n2\n3"),
         {},
         "not developed here: no stated white balance"},
        {"negative neutral",
         record("NeutObj_neutrals", "4\n-2\n2\n3"),
         {},
         "not developed here: no stated white balance"},
        {"rotation 180",
         record("ImgProf_rotation_angle", "180"),
         {},
         "not developed here: a Leaf rotation not read here"},
        {"no calibration",
         record("ShootObj_back_type", "13"),
         {},
         "not developed here: a camera without calibrations"},
    };
    // Every case starts from options that read without error, so a refusal comes from the change
    // the case makes.
    expect_refusals(cases, small_mos(), mos_file, read_with_fixtures);
}

TEST(Leaf, TilesGiveTheMosaic) {
    // The develop's unpacking reads the frame the fixture lookup describes.
    for (const auto& [compressed, alternating] :
         {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        // The fourth pairing, uncompressed with alternating lines, is left out because the reader
        // refuses uncompressed data from that back.
        MosOptions o = small_mos();
        o.compressed = compressed;
        if (alternating) {
            o = with_record(o, "ShootObj_back_type", "38");
            o.alternating_lines = true;
        }
        const auto m = mosaic();
        const Bytes file = rawgen::make_mos(m, o);
        auto frame = read_with_fixtures(file);
        ASSERT_TRUE(frame) << frame.error().message();
        // The frame is moved from here, so only the prepared form may be used afterwards.
        auto prepared = prepare_frame(std::move(*frame), file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        const auto got = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(got) << got.error().message();
        // The unpacked samples are compared with the same window cut from the source mosaic: 56 by
        // 40 for the default back, the whole 64 by 48 for the other.
        EXPECT_EQ(std::vector<std::uint16_t>(got->data(), got->data() + got->size()),
                  window(m, kWidth, *prepared))
            << compressed << alternating;
    }
}

TEST(Leaf, PeerReadsTheTile) {
    // The peer's whole-frame mosaic of the lossless-JPEG tile equals the coded mosaic; our
    // unpack of the same file is checked above through the fixture rows.
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("leaf_peer");
    MosOptions o = small_mos();
    // This size matches no fixture row, which is fine as the file goes only to the outside tool
    // and not through read_with_fixtures.
    o.width = 1024;
    o.height = 768;
    const auto m = rawgen::make_mosaic(o.width, o.height, 16, 8);
    write_bytes(dir.path() / "tile.mos", rawgen::make_mos(m, o));
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    EXPECT_TRUE(peer_mosaic(dir.path() / "tile.mos", w, h) == m);
    // The sample comparison alone would not notice swapped sides, since both shapes hold the same
    // number of samples.
    EXPECT_EQ(w, o.width);
    EXPECT_EQ(h, o.height);
}

}  // namespace
}  // namespace leaf_cases
}  // namespace tervix::rawdec
