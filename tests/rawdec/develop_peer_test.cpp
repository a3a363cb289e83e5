// The unpacked mosaic against other readers: `tervix-dev raw unpack` equals libraw's
// unprocessed_raw (its whole-frame PGM cut to the developed window) sample for sample on rawgen
// DNGs of every layout it reads and on the real camera DNG; equals python3-tifffile's read-back of
// the files tifffile wrote; and an exiftool edit of DefaultScale is refused in the front end's
// words.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "develop_fixtures.h"
#include "peer_tools.h"
#include "rawdec/coolscan.h"
#include "rawdec/develop.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace develop_peer_cases {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Samples = std::vector<std::uint16_t>;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "rawdec";

struct Pgm {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Samples samples;
};

// A binary 16-bit PGM (big-endian samples).
Pgm read_pgm(const fs::path& p) {
    const auto bytes = read_bytes(p);
    Pgm out;
    std::string text(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    std::istringstream in(text);
    std::string magic;
    std::uint64_t max = 0;
    in >> magic >> out.width >> out.height >> max;
    const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        out.samples.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    }
    return out;
}

Samples cut_pgm(const Pgm& whole, const PreparedRaw& p) {
    return cut(whole.samples, whole.width, p.crop_top, p.crop_left, p.crop_top + p.crop_height,
               p.crop_left + p.crop_width);
}

std::string tervix_dev() {
    return TERVIX_DEV_PATH;
}

// Our mosaic of a file through the command line.
Pgm ours(const fs::path& file) {
    const fs::path out = file.string() + ".ours.pgm";
    const std::string said =
        run(tervix_dev() + " raw unpack '" + file.string() + "' '" + out.string() + "'");
    EXPECT_TRUE(fs::exists(out)) << said;
    return read_pgm(out);
}

// The peer's whole-frame mosaic (unprocessed_raw writes FILE.pgm beside the file).
Pgm peer(const fs::path& file) {
    const std::string said = run("unprocessed_raw '" + file.string() + "'");
    const fs::path out = file.string() + ".pgm";
    EXPECT_TRUE(fs::exists(out)) << said;
    return read_pgm(out);
}

void expect_same_as_peer(const fs::path& file, const std::string& name) {
    const auto bytes = read_bytes(file);
    const auto prepared = prepare_develop(bytes, {});
    ASSERT_TRUE(prepared) << name << ": " << prepared.error().message();
    const Pgm mine = ours(file);
    EXPECT_EQ(mine.width, prepared->crop_width) << name;
    EXPECT_EQ(mine.height, prepared->crop_height) << name;
    const Pgm theirs = peer(file);
    ASSERT_FALSE(theirs.samples.empty()) << name;
    EXPECT_TRUE(mine.samples == cut_pgm(theirs, *prepared)) << name;
}

TEST(UnpackPeer, UncompressedStripsOfEveryDepthAndOrderMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("unpack_peer_strips");
    for (const std::uint32_t bits : {8u, 10u, 12u, 14u, 16u}) {
        for (const bool le : {true, false}) {
            const auto mosaic = rawgen::make_mosaic(70, 46, bits, bits + le);
            auto o = develop_options(70, 46);
            o.little_endian = le;
            // Strips of an even byte count: the peer reads odd-length strips as if the writer's
            // pad byte were not there (the unit tests cover odd strips against the mosaic).
            o.rows_per_strip = 4;
            o.white = (1u << bits) - 1;
            auto raw = packed_dng_dir(mosaic, o, bits);
            raw.set(50829, rawgen::kLong, {1, 3, 45, 69});  // odd active area
            const std::string name =
                "strips_" + std::to_string(bits) + (le ? "_le" : "_be") + ".dng";
            write_bytes(dir.path() / name, write_one(std::move(raw), le));
            expect_same_as_peer(dir.path() / name, name);
        }
    }
}

TEST(UnpackPeer, LinearizationTableMatchesUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("unpack_peer_table");
    const auto mosaic = rawgen::make_mosaic(40, 30, 12, 4);
    auto o = develop_options(40, 30);
    auto raw = packed_dng_dir(mosaic, o, 12);
    std::vector<std::uint64_t> table;
    for (std::uint64_t i = 0; i < 3000; ++i) table.push_back((i * i) / 200);
    raw.set(50712, rawgen::kShort, table);  // samples above 2999 take the last entry
    write_bytes(dir.path() / "table.dng", write_one(std::move(raw), true));
    expect_same_as_peer(dir.path() / "table.dng", "table.dng");
}

TEST(UnpackPeer, LosslessJpegTilesMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("unpack_peer_ljpeg");
    struct Case {
        std::uint32_t components;
        std::uint64_t tile;
        bool le;
    };
    // Tiles larger than the frame are left out: the peer misreads a single tile wider and
    // taller than its frame (the unit tests compare those with the written mosaic).
    for (const Case& c :
         {Case{1, 64, true}, Case{2, 64, false}, Case{1, 128, false}, Case{2, 128, true}}) {
        const auto mosaic = rawgen::make_mosaic(200, 130, 14, c.tile + c.components);
        rawgen::DngOptions o;
        o.width = 200;
        o.height = 130;
        o.tile = c.tile;
        o.components = c.components;
        o.little_endian = c.le;
        const std::string name =
            "ljpeg_" + std::to_string(c.components) + "_" + std::to_string(c.tile) + ".dng";
        write_bytes(dir.path() / name, rawgen::make_ljpeg_dng(mosaic, o));
        // The generated file carries no colour data: the front end's preparation needs it.
        const auto edited =
            run("exiftool -q -overwrite_original -n "
                "'-IFD0:AsShotNeutral=0.5 1 0.7' "
                "'-IFD0:ColorMatrix1=0.7034 -0.1978 -0.0532 -0.4321 1.2112 "
                "0.2214 -0.0812 0.1733 0.6098' "
                "'-IFD0:CalibrationIlluminant1=21' '" +
                (dir.path() / name).string() + "'");
        expect_same_as_peer(dir.path() / name, name + " " + edited);
    }
}

TEST(UnpackPeer, RealCameraDngMatchesUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("unpack_peer_camera");
    fs::copy_file(kData / "dng_uncompressed_colorchart.dng", dir.path() / "colorchart.dng");
    expect_same_as_peer(dir.path() / "colorchart.dng", "colorchart.dng");
}

TEST(UnpackPeer, ExiftoolDefaultScaleIsRefusedInTheFrontEndsWords) {
    if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    ScratchDir dir("unpack_peer_scale");
    const auto mosaic = rawgen::make_mosaic(16, 8, 12, 1);
    write_bytes(dir.path() / "scale.dng",
                write_one(packed_dng_dir(mosaic, develop_options(16, 8), 12), true));
    run("exiftool -q -overwrite_original '-IFD0:DefaultScale=1 2' '" +
        (dir.path() / "scale.dng").string() + "'");
    const std::string said =
        run(tervix_dev() + " raw unpack '" + (dir.path() / "scale.dng").string() + "' '" +
            (dir.path() / "scale.pgm").string() + "' 2>&1");
    EXPECT_EQ(said, "this RAW file is not supported (non-square pixels)\n");
    EXPECT_FALSE(fs::exists(dir.path() / "scale.pgm"));
}

// python3-tifffile's read-back of the files it wrote (the raw page: IFD0's SubIFD when IFD0 is a
// preview), cut to the developed window, floats truncated.
TEST(UnpackPeer, TifffileFilesMatchTifffilesReadBack) {
    const std::string python = "/usr/bin/python3";
    if (run(python + " -c 'import tifffile' && echo ok") != "ok\n") {
        GTEST_SKIP() << "python3-tifffile not installed";
    }
    ScratchDir dir("unpack_peer_tifffile");
    const std::string script =
        "import sys, numpy, tifffile\n"
        "page = tifffile.TiffFile(sys.argv[1]).pages[0]\n"
        "page = page.pages[0] if page.pages else page\n"
        "a = page.asarray()\n"
        "a = numpy.trunc(a.astype(numpy.float64)) if a.dtype.kind == 'f' else a\n"
        "y0, x0, y1, x1 = (int(v) for v in sys.argv[2:6])\n"
        "print(' '.join(str(int(v)) for v in a[y0:y1, x0:x1].ravel()))\n";
    write_bytes(dir.path() / "read.py", std::vector<std::uint8_t>(script.begin(), script.end()));
    for (const char* name :
         {"tifffile/strips_le.dng", "tifffile/tiles_be.dng",
          "tifffile_float/float16_cfa_tiles_le.dng", "tifffile_float/float32_cfa_tiles_be.dng"}) {
        const fs::path file = kData / name;
        const auto bytes = read_bytes(file);
        const auto prepared = prepare_develop(bytes, {});
        ASSERT_TRUE(prepared) << name << ": " << prepared.error().message();
        const auto mosaic = unpack_mosaic(bytes, *prepared, nullptr);
        ASSERT_TRUE(mosaic) << name << ": " << mosaic.error().message();
        const std::string said =
            run(python + " '" + (dir.path() / "read.py").string() + "' '" + file.string() + "' " +
                std::to_string(prepared->crop_top) + " " + std::to_string(prepared->crop_left) +
                " " + std::to_string(prepared->crop_top + prepared->crop_height) + " " +
                std::to_string(prepared->crop_left + prepared->crop_width));
        std::istringstream in(said);
        Samples theirs;
        for (std::uint64_t v = 0; in >> v;) theirs.push_back(static_cast<std::uint16_t>(v));
        EXPECT_EQ(theirs.size(), prepared->crop_width * prepared->crop_height)
            << said.substr(0, 300);
        EXPECT_TRUE(Samples(mosaic->begin(), mosaic->end()) == theirs) << name;
    }
}

// A rawgen Coolscan scan (8 and 16 bits, either byte order, behind its thumbnail) gives the
// develop exactly the samples python3-tifffile reads from the scan's own directory, 8-bit
// samples widened by 257.
TEST(UnpackPeer, CoolscanScansAreTheSamplesTifffileReads) {
    const std::string python = "/usr/bin/python3";
    if (run(python + " -c 'import tifffile' && echo ok") != "ok\n") {
        GTEST_SKIP() << "python3-tifffile not installed";
    }
    ScratchDir dir("unpack_peer_coolscan");
    const std::string script =
        "import sys, tifffile\n"
        "pages = tifffile.TiffFile(sys.argv[1]).pages\n"
        "page = max(pages, key=lambda p: p.shape[0] * p.shape[1])\n"
        "print(' '.join(str(int(v)) for v in page.asarray().ravel()))\n";
    write_bytes(dir.path() / "read.py", std::vector<std::uint8_t>(script.begin(), script.end()));
    for (const std::uint32_t bits : {8u, 16u}) {
        for (const bool le : {false, true}) {
            rawgen::CoolscanOptions o;
            o.width = 37;
            o.height = 23;
            o.bits = bits;
            o.little_endian = le;
            const Samples rgb = rawgen::make_mosaic(o.width * 3, o.height, bits, 5);
            const std::vector<std::uint8_t> bytes = rawgen::make_coolscan(rgb, o);
            const fs::path file = dir.path() / ("scan" + std::to_string(bits) + (le ? "le" : "be") +
                                                ".nef");
            write_bytes(file, bytes);
            const auto frame = decode_coolscan_nef(bytes);
            ASSERT_TRUE(frame) << frame.error().message();
            const auto ours =
                unpack_coolscan_scan(bytes, *std::get<coding::CoolscanRgb>(frame->coding).layout);
            ASSERT_TRUE(ours) << ours.error().message();
            std::istringstream in(
                run(python + " '" + (dir.path() / "read.py").string() + "' '" + file.string() + "'"));
            Samples theirs;
            for (std::uint64_t v = 0; in >> v;)
                theirs.push_back(static_cast<std::uint16_t>(bits == 8 ? v * 257 : v));
            ASSERT_EQ(theirs.size(), o.width * o.height * 3) << bits << le;
            EXPECT_TRUE(Samples(ours->begin(), ours->end()) == theirs) << bits << ' ' << le;
        }
    }
}

}  // namespace
}  // namespace develop_peer_cases
}  // namespace tervix::rawdec
