// The DNG reader against libraw: `tervix-dev raw identify` agrees with libraw's raw-identify on
// frame size, black level, filter pattern, as-shot multipliers and the camera-to-sRGB matrix.
#include "dng_peer_fixtures.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace dng_peer_cases {
namespace {

using namespace dng_peer_test;

// A field keeps its default when the tool prints no matching line, so a run that prints nothing
// gives a frame of 0 x 0 and empty lists, which the callers' checks on size and count then report.
struct PeerReport {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double black = 0.0;  // printed only when not 0
    std::string filter_pattern;
    std::vector<double> as_shot;
    std::vector<double> cam_to_srgb;
};

// Reads the tool's text line by line and keeps what it recognises, in whatever order the lines
// come. The single quotes pass a path with spaces as one argument, and the tool's error output is
// discarded.
PeerReport raw_identify(const fs::path& file) {
    PeerReport r;
    std::istringstream in(run("raw-identify -v '" + file.string() + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        unsigned w = 0, h = 0;
        if (std::sscanf(line.c_str(), "Full size: %u x %u", &w, &h) == 2) {
            r.width = w;
            r.height = h;
        } else if (line.starts_with("black: ")) {
            r.black = std::stod(line.substr(7));
        } else if (line.starts_with("Filter pattern: ")) {
            // The label is 16 characters long, and the 16 letters after it are the 8 rows of 2
            // that filter_letters builds.
            r.filter_pattern = line.substr(16, 16);
        } else if (line.find("As shot") != std::string::npos) {
            // The label may stand anywhere in the line. numbers() stops at the first word that is
            // not a number, so trailing text does no harm.
            r.as_shot = numbers(line.substr(line.find("As shot") + 7));
        } else if (line.starts_with("camRGB -> sRGB Matrix:")) {
            // The matrix stands on the three lines after its heading. The row count is tested
            // before getline, so no fourth line is swallowed and lost to the outer loop.
            for (int row = 0; row < 3 && std::getline(in, line); ++row) {
                for (const double v : numbers(line)) r.cam_to_srgb.push_back(v);
            }
        }
    }
    return r;
}

Json tervix_identify(const fs::path& file) {
    return Json::parse(run(std::string(TERVIX_DEV_PATH) + " raw identify '" + file.string() + "'"));
}

// The 8 x 2 filter pattern from the active area's corner, as libraw prints it.
std::string filter_letters(const Json& frame) {
    // The pattern is one flat list in row order, with the codes 0, 1 and 2 for R, G and B. Both
    // repeat sizes must be above 0, as they divide below.
    const auto pattern = frame["cfa"]["pattern"].get<std::vector<std::uint8_t>>();
    const auto rows = frame["cfa"]["rows"].get<std::uint64_t>();
    const auto cols = frame["cfa"]["cols"].get<std::uint64_t>();
    std::string out;
    for (std::uint64_t r = 0; r < 8; ++r) {
        // The repeat wraps in both directions. With the 2 x 2 pattern 0, 1, 1, 2, row 3 and column
        // 1 give index 1 * 2 + 1 = 3, code 2, letter B; the whole text is RGGB four times.
        for (std::uint64_t c = 0; c < 2; ++c) out += "RGB"[pattern[(r % rows) * cols + c % cols]];
    }
    return out;
}

// The agreement on one file: size, black, pattern and the as-shot multipliers (1 / neutral).
void expect_agreement(const fs::path& file, bool cfa) {
    // A failed ASSERT leaves this function only, so a loop over several files goes on to the next
    // one.
    const PeerReport peer = raw_identify(file);
    const Json ours = tervix_identify(file);
    ASSERT_TRUE(ours.contains("width")) << file << ": " << ours.dump();
    EXPECT_EQ(ours["width"].get<std::uint64_t>(), peer.width) << file;
    EXPECT_EQ(ours["height"].get<std::uint64_t>(), peer.height) << file;
    // Exact equality also covers a black level of 0, for which the peer prints no line and its
    // report keeps 0.0.
    EXPECT_EQ(ours["black_levels"][0].get<double>(), peer.black) << file;
    if (cfa) {
        EXPECT_EQ(filter_letters(ours), peer.filter_pattern) << file;
    }
    const auto neutral = ours["as_shot_neutral"].get<std::vector<double>>();
    // Guards the indexing below; further multipliers the peer may print are ignored.
    ASSERT_GE(peer.as_shot.size(), 3u) << file;
    for (std::size_t c = 0; c < 3; ++c) {
        // The margin scales with the multiplier: a neutral of 0.45 gives 2.2222, allowed to differ
        // by about 0.00002.
        EXPECT_NEAR(1.0 / neutral[c], peer.as_shot[c], 1e-5 * peer.as_shot[c]) << file << " " << c;
    }
}

// The DNG neutral of daylight for an XYZ-to-camera matrix: the camera's response to D65 white,
// green 1.
std::vector<double> daylight_neutral(const Matrix3& color_matrix) {
    // Dividing by the green response fixes the scale, so that response must not be 0.
    const Vector3 n = matrix_times_vector(color_matrix, d65_white());
    return {n[0] / n[1], 1.0, n[2] / n[1]};
}

TEST(LibrawPeer, RawgenDngsAgreeWithRawIdentify) {
    if (!have_tool("raw-identify")) GTEST_SKIP() << "raw-identify (libraw-bin) is not installed";
    const testing::ScratchDir scratch("dng_peer");
    const Matrix3 cm = {0.7034, -0.1978, -0.0532, -0.4321, 1.2112, 0.2214, -0.0812, 0.1733, 0.6098};
    struct Case {
        std::string name;
        rawgen::PlainDngOptions options;
        std::array<std::uint64_t, 4> active_area;  // all 0: none stated
    };
    std::vector<Case> cases;
    // The index varies several properties at once: byte order alternates, cases 2 and 3 put the
    // raw image in a SubIFD, case 1 has three strips of 16 rows, and case 3 covers 88 x 48 with 3
    // x 2 tiles of 32 that reach past the right and bottom edges.
    for (int i = 0; i < 4; ++i) {
        rawgen::PlainDngOptions o;
        o.width = 64 + 8 * i;
        o.height = 48;
        o.little_endian = i % 2 == 0;
        o.in_sub_ifd = i >= 2;
        // The four orders are RGGB, GRBG, BGGR and GBRG, one for each case.
        o.cfa = std::array<std::array<std::uint8_t, 4>, 4>{
            {{0, 1, 1, 2}, {1, 0, 2, 1}, {2, 1, 1, 0}, {1, 2, 0, 1}}}[i];
        o.black = 64u * i;
        o.white = 4095;
        o.color_matrix1.assign(cm.begin(), cm.end());
        o.as_shot_neutral = {0.45 + 0.05 * i, 1.0, 0.7 - 0.03 * i};
        o.rows_per_strip = i == 1 ? 16 : 0;
        o.tile = i == 3 ? 32 : 0;
        cases.push_back({"plain" + std::to_string(i), o, {}});
    }
    // Even corners only: libraw anchors CFAPattern at the frame's corner, DNG (and this reader)
    // at the active area's, so the two differ by a shift when a corner coordinate is odd.
    cases[2].active_area = {2, 4, 46, 68};
    // The order is top, left, bottom, right: 42 rows of 80 columns inside a frame of 48 rows and
    // 88 columns.
    cases[3].active_area = {4, 6, 46, 86};
    for (const Case& c : cases) {
        // The samples are flat because the comparison looks at metadata alone.
        const std::vector<std::uint16_t> mosaic(c.options.width * c.options.height, 1000);
        rawgen::TiffDir raw = rawgen::plain_dng_raw_dir(mosaic, c.options);
        // A stated area ends below row 0, so a bottom of 0 can mark its absence.
        if (c.active_area[2] != 0) {
            raw.set(50829, rawgen::kLong,
                    {c.active_area[0], c.active_area[1], c.active_area[2], c.active_area[3]});
        }
        std::vector<rawgen::TiffDir> chain;
        if (c.options.in_sub_ifd) {
            rawgen::TiffDir ifd0;
            ifd0.set(254, rawgen::kLong, {1});
            ifd0.set(262, rawgen::kShort, {2});
            // The identity belongs to the first directory, where the reader looks for DNGVersion.
            rawgen::add_plain_dng_identity(ifd0, c.options);
            // sub_dirs and chain take copies, so the raw directory must be complete, active area
            // included, before this point.
            ifd0.sub_dirs.push_back(raw);
            chain.push_back(ifd0);
        } else {
            rawgen::add_plain_dng_identity(raw, c.options);
            chain.push_back(raw);
        }
        const fs::path path = scratch.path() / (c.name + ".dng");
        write_bytes(path, rawgen::write_tiff(chain, c.options.little_endian));
        expect_agreement(path, true);
    }
}

TEST(LibrawPeer, RealCameraDngsAgreeWithRawIdentify) {
    if (!have_tool("raw-identify")) GTEST_SKIP() << "raw-identify (libraw-bin) is not installed";
    // The second file is a linear image without a filter pattern, hence the false.
    expect_agreement(kData / "dng_uncompressed_colorchart.dng", true);
    expect_agreement(kData / "dng_lossy_linear_1mp.dng", false);
}

TEST(LibrawPeer, CameraToSrgbOfADaylightNeutralIsThePeersMatrix) {
    if (!have_tool("raw-identify")) GTEST_SKIP() << "raw-identify (libraw-bin) is not installed";
    const testing::ScratchDir scratch("dng_peer_color");
    const std::vector<Matrix3> matrices = {
        {0.7034, -0.1978, -0.0532, -0.4321, 1.2112, 0.2214, -0.0812, 0.1733, 0.6098},
        {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.1540, 0.6039},
        {1.0344, -0.4210, -0.0620, -0.2315, 1.0625, 0.1948, 0.0093, 0.1058, 0.5541},
    };
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        rawgen::PlainDngOptions o;
        o.width = 32;
        o.height = 32;
        o.color_matrix1.assign(matrices[i].begin(), matrices[i].end());
        o.illuminant1 = 21;
        // The neutral comes from the same matrix as the file's colour entry, so the two describe
        // one daylight white and the peer's matrix can be compared directly.
        o.as_shot_neutral = daylight_neutral(matrices[i]);
        const std::vector<std::uint16_t> mosaic(32 * 32, 1000);
        const auto file = rawgen::make_plain_dng(mosaic, o);
        const fs::path path = scratch.path() / ("cm" + std::to_string(i) + ".dng");
        write_bytes(path, file);
        const PeerReport peer = raw_identify(path);
        // Without this stop, a missing or partial matrix would be indexed past its end below.
        ASSERT_EQ(peer.cam_to_srgb.size(), 9u);

        const auto frame = decode_raw_file(file);
        ASSERT_TRUE(frame) << frame.error().message();
        const auto& n = *frame->as_shot_neutral;
        const Vector3 neutral = {n[0], n[1], n[2]};
        // Both steps get the same neutral: first camera to XYZ under D50, then on to sRGB.
        const auto to_xyz = camera_to_xyz_d50(dng_color_inputs(*frame), neutral);
        ASSERT_TRUE(to_xyz);
        const auto to_srgb = camera_to_srgb(*to_xyz, neutral);
        ASSERT_TRUE(to_srgb);
        for (std::size_t k = 0; k < 9; ++k) {
            // Matrix entries can be negative or near 0, so the margin is absolute and not scaled
            // by the value as for the multipliers.
            EXPECT_NEAR((*to_srgb)[k], peer.cam_to_srgb[k], 1e-3) << "matrix " << i << " " << k;
        }
    }
}

}  // namespace
}  // namespace dng_peer_cases
}  // namespace tervix::rawdec
