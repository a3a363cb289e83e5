// Real camera files written by the cameras themselves (tests/data/rawdec, sources in the manifest):
// each file's frame (reader, size, window, levels, pattern and where they came from), its unpacked
// window against libraw's unprocessed_raw where it reads the file, a hash of the window that pins
// it where no peer here reads it, and the develop against dcraw_emu with the same white balance;
// the Canon D30, which states no balance of its own, against its embedded rendering; and the
// refusals of the Kodak DC50 and of the files cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/fnv.h"
#include "peer_tools.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/rendered_balance.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace real_files_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using namespace testing;

const std::filesystem::path kData = std::filesystem::path(TERVIX_TESTDATA_DIR) / "rawdec";

Bytes real(const char* name) {
    Bytes b = read_bytes(kData / name);
    EXPECT_FALSE(b.empty()) << name;
    return b;
}

struct RealFile {
    const char* name;
    const char* reader;
    std::uint64_t width, height;          // the stored frame
    std::array<std::uint64_t, 4> window;  // top, left, width, height developed
    double white;
    std::vector<std::uint8_t> cfa;       // at the window's origin
    std::array<ValueSource, 4> sources;  // area, cfa, white, black
    std::uint64_t hash;                  // FNV-1a 64 of the window's samples, little-endian
    bool peer_reads;                     // unprocessed_raw reads it
};

constexpr auto T = ValueSource::Table;
constexpr auto F = ValueSource::File;
constexpr auto R = ValueSource::Reader;

const RealFile kFiles[] = {
    {"nef_nikon_d1_uncompressed.nef",
     "NEF",
     2012,
     1324,
     {0, 0, 2000, 1312},
     4095,
     {2, 1, 1, 0},
     // The D1 states no black level and has no row: the reader's 0.
     {T, T, T, R},
     0x4dd7e7b1fa812f30ull,
     true},
    {"crw_canon_d30.crw",
     "CRW",
     2224,
     1456,
     {6, 48, 2176, 1448},
     4095,
     {0, 1, 1, 2},
     {T, T, T, F},
     0x59ea556b0e9cabdfull,
     true},
    // No peer here reads VC-5; the window's hash was taken from this reader, whose samples of
    // this file agreed with the maker's reference decoder when that was checked.
    {"gpr_vc5_hero8.gpr",
     "DNG",
     4000,
     3000,
     {0, 0, 4000, 3000},
     16383,
     {0, 1, 1, 2},
     {F, F, F, F},
     0x9d61b1931740ee62ull,
     false},
};

std::uint64_t window_hash(const Samples& s) {
    std::uint64_t h = base::kFnv1aOffsetBasis;
    for (const std::uint16_t v : s) {
        const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        h = base::fnv1a64(std::string_view(b, 2), h);
    }
    return h;
}

Samples window_of(const Bytes& file, PreparedRaw& p) {
    auto prepared = prepare_develop(file, {});
    EXPECT_TRUE(prepared) << prepared.error().message();
    if (!prepared) return {};
    p = *prepared;
    const auto m = unpack_mosaic(file, p, nullptr);
    EXPECT_TRUE(m) << m.error().message();
    return m ? Samples(m->data(), m->data() + m->size()) : Samples{};
}

TEST(RealFiles, FramesSizesLevelsAndWindows) {
    for (const RealFile& c : kFiles) {
        const Bytes file = real(c.name);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << c.name << ": " << f.error().message();
        EXPECT_EQ(raw_reader_name(choose_raw_reader(file)), c.reader) << c.name;
        EXPECT_EQ(f->width, c.width) << c.name;
        EXPECT_EQ(f->height, c.height) << c.name;
        ASSERT_FALSE(f->white_levels.empty());
        EXPECT_EQ(f->white_levels.front(), c.white) << c.name;
        EXPECT_EQ(f->sources,
                  (ValueSources{c.sources[0], c.sources[1], c.sources[2], c.sources[3]}))
            << c.name;
        PreparedRaw p;
        const Samples window = window_of(file, p);
        EXPECT_EQ(
            (std::array<std::uint64_t, 4>{p.crop_top, p.crop_left, p.crop_width, p.crop_height}),
            c.window)
            << c.name;
        std::vector<std::uint8_t> cfa;
        for (int k = 0; k < 4; ++k)
            cfa.push_back(static_cast<std::uint8_t>(p.bayer_colors >> 8 * k));
        EXPECT_EQ(cfa, c.cfa) << c.name;
        ASSERT_EQ(window.size(), c.window[2] * c.window[3]) << c.name;
        EXPECT_EQ(window_hash(window), c.hash)
            << c.name << std::hex << " hash " << window_hash(window);
    }
}

TEST(RealFiles, WindowsEqualUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    const ScratchDir dir("real_files_peer");
    for (const RealFile& c : kFiles) {
        if (!c.peer_reads) continue;
        const Bytes file = real(c.name);
        write_bytes(dir.path() / c.name, file);
        std::uint64_t w = 0;
        std::uint64_t h = 0;
        const Samples peer = peer_mosaic(dir.path() / c.name, w, h);
        ASSERT_EQ(w, c.width) << c.name;
        ASSERT_EQ(h, c.height) << c.name;
        PreparedRaw p;
        const Samples ours = window_of(file, p);
        std::uint64_t differ = 0;
        for (std::uint64_t y = 0; y < p.crop_height; ++y) {
            for (std::uint64_t x = 0; x < p.crop_width; ++x) {
                differ +=
                    ours[y * p.crop_width + x] != peer[(y + p.crop_top) * w + x + p.crop_left];
            }
        }
        EXPECT_EQ(differ, 0u) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Develops against dcraw_emu
// ---------------------------------------------------------------------------------------------

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Samples samples;  // three a pixel
};

Picture read_ppm16(const std::filesystem::path& path) {
    const Bytes b = read_bytes(path);
    Picture p;
    std::istringstream in(std::string(b.begin(), b.begin() + std::min<std::size_t>(64, b.size())));
    std::string magic;
    std::uint64_t max = 0;
    in >> magic >> p.width >> p.height >> max;
    const auto start = static_cast<std::size_t>(in.tellg()) + 1;
    if (magic != "P6" || max != 65535 || b.size() < start + p.width * p.height * 6) return {};
    p.samples.resize(p.width * p.height * 3);
    for (std::size_t i = 0; i < p.samples.size(); ++i) {
        p.samples[i] = static_cast<std::uint16_t>(b[start + 2 * i] << 8 | b[start + 2 * i + 1]);
    }
    return p;
}

// dcraw_emu's 16-bit linear sRGB develop (AHD, clipped highlights) with its flags.
Picture peer_develop(const ScratchDir& dir, const char* name, const std::string& flags) {
    run("cd '" + dir.path().string() + "' && dcraw_emu -4 -q 3 -H 0 -o 1 " + flags +
        " -Z peer.ppm '" + name + "' 2>/dev/null");
    return read_ppm16(dir.path() / "peer.ppm");
}

// The PSNR of ours against the peer's picture over ours (the peer's frame may be larger, from
// the same origin), leaving an 8-pixel border out.
double psnr(const DevelopedRaw& ours, const Picture& peer) {
    constexpr std::uint64_t kMargin = 8;
    double se = 0.0;
    std::uint64_t n = 0;
    for (std::uint64_t y = kMargin; y + kMargin < ours.height && y < peer.height; ++y) {
        for (std::uint64_t x = kMargin; x + kMargin < ours.width && x < peer.width; ++x) {
            for (std::uint64_t c = 0; c < 3; ++c) {
                const double d = static_cast<double>(ours.samples[(y * ours.width + x) * 3 + c]) -
                                 peer.samples[(y * peer.width + x) * 3 + c];
                se += d * d;
                ++n;
            }
        }
    }
    return 10.0 * std::log10(65535.0 * 65535.0 /
                             (se / static_cast<double>(std::max<std::uint64_t>(n, 1))));
}

DevelopedRaw developed(const Bytes& file, bool camera_wb) {
    RawDevelopOptions options = kDefaultDevelopOptions;
    options.camera_wb = camera_wb;
    auto p = prepare_develop(file, options);
    EXPECT_TRUE(p) << p.error().message();
    auto d = develop_raw(file, *p, p->options, nullptr, DevelopClock::now());
    EXPECT_TRUE(d) << d.error().message();
    return d ? std::move(*d) : DevelopedRaw{};
}

TEST(RealFiles, DevelopsAgreeWithDcrawEmuUnderTheSameBalance) {
    if (!have_tool("dcraw_emu")) GTEST_SKIP() << "dcraw_emu not installed";
    const ScratchDir dir("real_files_develop");
    struct Case {
        const char* name;
        bool camera_wb;     // ours: the camera's balance, else the matrix's daylight
        const char* flags;  // the peer's: its camera balance (-w), else its daylight
        double psnr;        // at least (measured 51.8 and 45.8 dB)
    };
    for (const Case& c : {Case{"nef_nikon_d1_uncompressed.nef", true, "-w", 50.0},
                          Case{"crw_canon_d30.crw", false, "", 44.0}}) {
        const Bytes file = real(c.name);
        write_bytes(dir.path() / c.name, file);
        const DevelopedRaw ours = developed(file, c.camera_wb);
        const Picture peer = peer_develop(dir, c.name, c.flags);
        ASSERT_FALSE(peer.samples.empty()) << c.name;
        EXPECT_GE(peer.width, ours.width) << c.name;
        EXPECT_GE(psnr(ours, peer), c.psnr) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The D30's own balance
// ---------------------------------------------------------------------------------------------

double srgb_encoded(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

// Mean red / green and blue / green of the encoded values of the pixels no channel of which is
// clipped.
std::array<double, 2> encoded_ratios(const DevelopedRaw& d) {
    std::array<double, 3> sum{};
    for (std::size_t i = 0; i + 2 < d.samples.size(); i += 3) {
        if (std::max({d.samples[i], d.samples[i + 1], d.samples[i + 2]}) >= 65000) continue;
        for (std::size_t c = 0; c < 3; ++c) sum[c] += srgb_encoded(d.samples[i + c] / 65535.0);
    }
    return {sum[0] / sum[1], sum[2] / sum[1]};
}

// The D30's CRW states no balance for its automatic shot; the camera's embedded JPEG shows the
// balance it chose. The develop takes it: its colour comes near the JPEG's (encoded means of the
// unclipped pixels: red / green 1.33, blue / green 0.66, measured on the JPEG), where the
// matrix's daylight gave 1.71 and 0.42.
TEST(RealFiles, TheD30DevelopsWithItsRenderingsBalance) {
    const Bytes file = real("crw_canon_d30.crw");
    const auto f = decode_raw_file(file);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->as_shot_neutral);
    ASSERT_TRUE(f->rendering);
    EXPECT_EQ(f->rendering->area, (std::array<std::uint64_t, 4>{12, 56, 1452, 2216}));
    const auto ours = encoded_ratios(developed(file, true));
    EXPECT_NEAR(ours[0], 1.33, 0.2);
    EXPECT_NEAR(ours[1], 0.66, 0.2);
    const auto daylight = encoded_ratios(developed(file, false));
    EXPECT_GT(std::abs(daylight[0] - 1.33) + std::abs(daylight[1] - 0.66),
              std::abs(ours[0] - 1.33) + std::abs(ours[1] - 0.66) + 0.2);
}

// With the same multipliers, dcraw_emu's develop of the D30 agrees with ours (measured 37.6 dB:
// the rest is the output matrix, which this develop settles for the scene's white and the peer
// keeps for daylight).
TEST(RealFiles, TheD30sRenderedBalanceAgreesWithDcrawEmu) {
    if (!have_tool("dcraw_emu")) GTEST_SKIP() << "dcraw_emu not installed";
    const Bytes file = real("crw_canon_d30.crw");
    auto p = prepare_develop(file, {});
    ASSERT_TRUE(p);
    auto masked = unpack_masked_black_mosaic(file, *p, nullptr);
    ASSERT_TRUE(masked);
    PreparedRaw measured = *p;
    measured.black_table.assign(masked->black.begin(), masked->black.end());
    measured.black_pattern_rows = measured.black_pattern_cols = 2;
    const auto rendered = with_rendered_balance(
        file, std::span<const std::uint16_t>(masked->mosaic.data(), masked->mosaic.size()),
        measured, true);
    ASSERT_TRUE(rendered);
    const std::array<float, 4>& m = rendered->wb_multipliers;
    const ScratchDir dir("real_files_d30");
    write_bytes(dir.path() / "d30.crw", file);
    const Picture peer = peer_develop(dir, "d30.crw",
                                      "-r " + std::to_string(m[0]) + " " + std::to_string(m[1]) +
                                          " " + std::to_string(m[2]) + " " + std::to_string(m[3]));
    ASSERT_FALSE(peer.samples.empty());
    EXPECT_GE(psnr(developed(file, true), peer), 36.0);
}

// ---------------------------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------------------------

TEST(RealFiles, RefusalsNameTheFormatAndWhatIsWrong) {
    const Bytes nef = real("nef_nikon_d1_uncompressed.nef");
    const Bytes crw = real("crw_canon_d30.crw");
    const Bytes lossy = real("dng_lossy_linear_1mp.dng");
    const Bytes chart = real("dng_uncompressed_colorchart.dng");
    const Bytes gpr = real("gpr_vc5_hero6.gpr");
    const auto head = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    struct Case {
        const char* name;
        Bytes file;
        RawdecError error;
    };
    const Case cases[] = {
        {"the DC50", real("kdc_kodak_dc50.kdc"),
         RawdecError::not_here("a Kodak KDC of a sample coding not read here")},
        {"a NEF's first 128 bytes", head(nef, 128), RawdecError::damaged("a TIFF cut short")},
        {"half a CRW", head(crw, crw.size() / 2), RawdecError::damaged("a CRW cut short")},
        {"a CRW's first 10 bytes", head(crw, 10), RawdecError::damaged("a CRW cut short")},
        {"a RAF's first 12 bytes",
         Bytes{'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-'},
         RawdecError::damaged("a RAF cut short")},
        // Heads that end inside the directories or before the samples: named cut short, or the
        // samples past the end, never refused as not read here.
        {"a NEF's first 4 KB", head(nef, 4096), RawdecError::damaged("a NEF cut short")},
        {"a NEF's first 1 KB", head(nef, 1024), RawdecError::damaged("a NEF cut short")},
        {"a NEF's first 64 KB", head(nef, 65536),
         RawdecError::damaged("a raw strip past the end of the file")},
        {"a lossy DNG's first 4 KB", head(lossy, 4096), RawdecError::damaged("a DNG cut short")},
        {"a lossy DNG's first 128 bytes", head(lossy, 128),
         RawdecError::damaged("a TIFF cut short")},
        {"a DNG's first 4 KB", head(chart, 4096),
         RawdecError::damaged("a tile or strip past the end of the file")},
        {"a GPR's first 4 KB", head(gpr, 4096),
         RawdecError::damaged("a tile or strip past the end of the file")},
        {"a CRW's first 64 KB", head(crw, 65536), RawdecError::damaged("a CRW cut short")},
    };
    for (const Case& c : cases) {
        const auto f = decode_raw_file(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
}

}  // namespace
}  // namespace real_files_cases
}  // namespace tervix::rawdec
