// rawgen: writes test files for the RAW decoders.
//
//   rawgen ljpeg-dng OUT [--width N] [--height N] [--bits N] [--predictor N] [--components N]
//                        [--tile N] [--seed N] [--big-endian] [--sub-ifd] [--mosaic RAW16]
//
//   rawgen orf OUT [--model M] [--coding C] [--width N --height N] [--seed N] [--big-endian]
//                  [--no-cfa] [--mosaic RAW16]
//       C: stream12 (default), stream14, blocks10, swapped, interlaced, plain16
//
//   rawgen rw2 OUT [--model M] [--coding F] [--bits N] [--width N --height N] [--seed N]
//                  [--mosaic RAW16]
//       F: the RawFormat, 0 or 2 to 8 (default 4); the mosaic written is what a decoder reads back
//
//   rawgen cr2 OUT [--model M] [--width N --height N] [--seed N] [--bits N] [--slices N,W,L]
//                  [--sraw 2x1|2x2] [--color-data N] [--color-version V] [--big-endian]
//                  [--white-levels NORMAL,SPECULAR] [--mosaic RAW16]
//       --mosaic writes the coded mosaic (for sRAW: the MCUs, h x v luma, Cb, Cr each);
//       --white-levels writes ColorData's two white levels where its layout keeps them
//
//   rawgen crw OUT [--model M] [--width N --height N] [--seed N] [--low-bits] [--table 0|1|2]
//                  [--no-sensor-record] [--mosaic RAW16]
//
//   rawgen canon-tif OUT [--model M] [--width N --height N] [--seed N] [--little-endian]
//                        [--mosaic RAW16]
//
//   rawgen cr3 OUT [--model M] [--width N --height N] [--seed N] [--bits N]
//                  [--coding flat|wavelet] [--encoding 0|3] [--tile-version 1|2]
//                  [--color-version V] [--white-levels NORMAL,SPECULAR]
//                  [--sensor-area LEFT,TOP,RIGHT,BOTTOM] [--mosaic RAW16]
//       the mosaic written is what a decoder reads back (encoding 3 converts through its planes);
//       --sensor-area writes the maker notes' SensorInfo (inclusive borders) in a CMT3 box
//
//   rawgen nef|pef|coolscan OUT [--model M] [--coding C] [--bits B] [--width N --height N]
//                  [--seed N] [--split ROW] [--little-endian] [--mosaic RAW16]
//       nef C: lossless (default), lossy, packed12, packed14, plain16, small; B 12 or 14
//       pef C: huffman (default), packed12, plain16; B 12 to 14
//       coolscan: B 8 or 16 (the mosaic written is the scan's R G B samples); C linear
//       (default), srgb or gamma22 (an embedded profile of that curve), exif-srgb (EXIF sRGB)
//
//   rawgen arw OUT [--model M] [--coding C] [--levels L] [--width N --height N] [--seed N]
//                  [--mosaic RAW16]
//       C: compressed (default), version1, packed12, plain16, lossless; L: sr2 (default),
//       sr2-ordered, raw; the mosaic written is what a decoder reads back (version 1: every
//       coded row, 8 more than the height)
//
//   rawgen arq OUT [--model M] [--width N --height N] [--seed N] [--mosaic RAW16]
//       the mosaic written is the four samples of every pixel (R, G, G, B)
//
//   rawgen srw OUT [--model M] [--coding C] [--bits B] [--width N --height N] [--seed N]
//                  [--mosaic RAW16]
//       C: rows (32770, default), code (32772), blocks-k, blocks-e (32773), packed12,
//       packed12-low (32770 packed rows), words16 (32769); B 12 (default) or 14
//
//   rawgen mrw OUT [--model M] [--coding C] [--width N --height N] [--seed N] [--mosaic RAW16]
//       C: packed12 (default), plain16; M a KONICA MINOLTA body (default "DiMAGE A200")
//
//   rawgen raf OUT [--model M] [--coding C] [--xtrans] [--bits B] [--width N --height N]
//                  [--block-size N] [--seed N] [--mosaic RAW16]
//       C: lossless (default), lossy, plain16, packed12, words, earlier; the mosaic written is
//       what a decoder reads back
//
//   rawgen 3fr|iiq|mos|sti|erf|mef OUT [--model M] [--coding C] [--width N --height N]
//                  [--seed N] [--calibrated] [--mosaic RAW16]
//       3fr C: stream (default), plain16; iiq C: coded (default), plain, curve, compressed,
//       unshifted, --calibrated adds a calibration of every kind; mos C: ljpeg (default),
//       plain16, M a back ("Aptus 22", "Aptus 75", "AFi-II 12"); sti is 4992 x 6668 by default
//
//   rawgen dcs|dcr|kdc|dc120|headerless|rpi OUT [--model M] [--coding C] [--width N --height N]
//                  [--seed N] [--mosaic RAW16]
//       dcs C: lossless (default), 8bit; dc120 C: rows (default), jpeg (848 x 976 always);
//       headerless M: a size-table model or C330 / C603 with C the Kodak kind (0, 1, 2, 3, 5);
//       rpi: 3280 x 2464 (--height sets the block's rows); the mosaic written is what a decoder
//       reads back (for the YRGB kinds: R, G, B per pixel)
//
//   rawgen fuzz-seeds DIR
//
// The DNG's raw image is a deterministic test mosaic; --mosaic also writes that mosaic as
// little-endian 16-bit samples, row by row, for comparisons. fuzz-seeds writes the seed streams
// of the codec fuzz targets, one folder per target.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "rawgen/kodak.h"
#include "rawgen/medium_format.h"
#include "rawgen/mrw.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/raf.h"
#include "rawgen/rawgen.h"
#include "rawgen/sony.h"
#include "rawgen/srw.h"

namespace {

using namespace tervix::rawgen;

bool write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int usage() {
    std::fputs(
        "usage: rawgen ljpeg-dng OUT [--width N] [--height N] [--bits N] [--predictor N]\n"
        "                            [--components N] [--tile N] [--seed N] [--big-endian]\n"
        "                            [--sub-ifd] [--mosaic RAW16]\n"
        "       rawgen orf OUT [--model M] [--coding C] [--width N --height N] [--seed N]\n"
        "                      [--big-endian] [--no-cfa] [--mosaic RAW16]\n"
        "       rawgen rw2 OUT [--model M] [--coding F] [--bits N] [--width N --height N]\n"
        "                      [--seed N] [--mosaic RAW16]\n"
        "       rawgen cr2 OUT [--model M] [--width N --height N] [--seed N] [--bits N]\n"
        "                      [--slices N,W,L] [--sraw 2x1|2x2] [--color-data N]\n"
        "                      [--color-version V] [--big-endian]\n"
        "                      [--white-levels NORMAL,SPECULAR] [--mosaic RAW16]\n"
        "       rawgen crw OUT [--model M] [--width N --height N] [--seed N] [--low-bits]\n"
        "                      [--table 0|1|2] [--no-sensor-record] [--mosaic RAW16]\n"
        "       rawgen canon-tif OUT [--model M] [--width N --height N] [--seed N]\n"
        "                            [--little-endian] [--mosaic RAW16]\n"
        "       rawgen cr3 OUT [--model M] [--width N --height N] [--seed N] [--bits N]\n"
        "                      [--coding flat|wavelet] [--encoding 0|3] [--tile-version 1|2]\n"
        "                      [--color-version V] [--white-levels NORMAL,SPECULAR]\n"
        "                      [--sensor-area LEFT,TOP,RIGHT,BOTTOM] [--mosaic RAW16]\n"
        "       rawgen nef|pef|coolscan OUT [--model M] [--coding C] [--bits B]\n"
        "                      [--width N --height N] [--seed N] [--split ROW]\n"
        "                      [--little-endian] [--mosaic RAW16]\n"
        "       rawgen arw OUT [--model M] [--coding C] [--levels L]\n"
        "                      [--width N --height N] [--seed N] [--mosaic RAW16]\n"
        "       rawgen arq OUT [--model M] [--width N --height N] [--seed N]\n"
        "                      [--mosaic RAW16]\n"
        "       rawgen srw OUT [--model M] [--coding C] [--bits B]\n"
        "                      [--width N --height N] [--seed N] [--mosaic RAW16]\n"
        "       rawgen mrw OUT [--model M] [--coding C] [--width N --height N]\n"
        "                      [--seed N] [--mosaic RAW16]\n"
        "       rawgen raf OUT [--model M] [--coding C] [--xtrans] [--bits B]\n"
        "                      [--width N --height N] [--block-size N] [--seed N]\n"
        "                      [--mosaic RAW16]\n"
        "       rawgen 3fr|iiq|mos|sti|erf|mef OUT [--model M] [--coding C]\n"
        "                      [--width N --height N] [--seed N] [--calibrated] [--mosaic RAW16]\n"
        "       rawgen dcs|dcr|kdc|dc120|headerless|rpi OUT [--model M] [--coding C]\n"
        "                      [--width N --height N] [--seed N] [--mosaic RAW16]\n"
        "       rawgen fuzz-seeds DIR\n"
        "  orf, rw2, nef, pef, arw and raf also take --stated-frame TOP,LEFT,WIDTH,HEIGHT: the\n"
        "  crop in the maker's own tags\n",
        stderr);
    return 2;
}

bool write_mosaic(const std::string& path, std::span<const std::uint16_t> mosaic) {
    Bytes raw;
    for (const std::uint16_t s : mosaic) {
        raw.push_back(static_cast<std::uint8_t>(s));
        raw.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return write_file(path, raw);
}

struct CodingName {
    std::string_view name;
    OrfCoding coding;
};
constexpr std::array<CodingName, 6> kOrfCodings = {{
    {"stream12", OrfCoding::Stream12},
    {"stream14", OrfCoding::Stream14},
    {"blocks10", OrfCoding::Blocks10},
    {"swapped", OrfCoding::SwappedWords},
    {"interlaced", OrfCoding::Interlaced},
    {"plain16", OrfCoding::Plain16},
}};

// The options the maker-file commands share.
struct MakerArgs {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t seed = 1;
    std::string model;
    std::string coding;
    std::string mosaic_path;
    std::optional<StatedCrop> stated_crop;  // --stated-frame: the maker's own crop tags
};

// Reads a shared option at argv[i] (advancing i past its value); false when it is none of them.
bool maker_arg(MakerArgs& m, int& i, int argc, char** argv) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "--model") {
        m.model = argv[++i];
    } else if (a == "--stated-frame") {
        StatedCrop c{};
        char tail = 0;
        if (std::sscanf(argv[++i], "%u,%u,%u,%u%c", &c[0], &c[1], &c[2], &c[3], &tail) != 4) {
            return false;
        }
        m.stated_crop = c;
    } else if (a == "--coding") {
        m.coding = argv[++i];
    } else if (a == "--mosaic") {
        m.mosaic_path = argv[++i];
    } else if (a == "--width") {
        m.width = std::stoull(argv[++i]);
    } else if (a == "--height") {
        m.height = std::stoull(argv[++i]);
    } else if (a == "--seed") {
        m.seed = std::stoull(argv[++i]);
    } else {
        return false;
    }
    return true;
}

// Writes the file made from the mosaic, then the mosaic as made (the codings may change it).
template <class Make>
int write_maker_file(const char* out, const MakerArgs& m, std::vector<std::uint16_t> mosaic,
                     Make&& make) {
    try {
        if (!write_file(out, make(mosaic))) return 1;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "rawgen: %s\n", e.what());
        return 2;
    }
    if (!m.mosaic_path.empty() && !write_mosaic(m.mosaic_path, mosaic)) return 1;
    return 0;
}

int make_orf_command(int argc, char** argv) {
    OrfOptions o;
    MakerArgs m{640, 480, 1, o.model, "stream12", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--big-endian") {
            o.little_endian = false;
        } else if (a == "--no-cfa") {
            o.cfa_tag = false;
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    const auto* found = std::find_if(kOrfCodings.begin(), kOrfCodings.end(),
                                     [&](const CodingName& c) { return c.name == m.coding; });
    if (found == kOrfCodings.end() || m.width == 0 || m.height == 0) return usage();
    o.coding = found->coding;
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    o.stated_crop = m.stated_crop;
    const std::uint32_t bits = o.coding == OrfCoding::Stream14 ? 14 : 12;
    return write_maker_file(
        argv[2], m, make_mosaic(o.width, o.height, bits, m.seed),
        [&](std::vector<std::uint16_t>& mosaic) { return make_orf(mosaic, o); });
}

int make_rw2_command(int argc, char** argv) {
    Rw2Options o;
    MakerArgs m{644, 480, 1, o.model, "4", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--bits" && i + 1 < argc) {
            o.bits = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    o.raw_format = static_cast<std::uint32_t>(std::stoul(m.coding));
    o.stated_crop = m.stated_crop;
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    const bool known = o.raw_format == 0 || (o.raw_format >= 2 && o.raw_format <= 8);
    if (o.width == 0 || o.height == 0 || !known || o.bits < 12 || o.bits > 16) return usage();
    const std::uint32_t bits = o.raw_format == 0 ? 12 : o.bits;
    return write_maker_file(
        argv[2], m, make_mosaic(o.width, o.height, bits, m.seed),
        [&](std::vector<std::uint16_t>& mosaic) { return make_rw2(mosaic, o); });
}

// "N,W,L" as three numbers.
bool three_numbers(const char* text, std::array<std::uint32_t, 3>& out) {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    char tail = 0;
    if (std::sscanf(text, "%u,%u,%u%c", &a, &b, &c, &tail) != 3) return false;
    out = {a, b, c};
    return true;
}

// "A,B" as two numbers, "A,B,C,D" as four.
template <std::size_t N>
bool numbers(const char* text, std::array<std::uint32_t, N>& out) {
    std::string_view rest = text;
    for (std::size_t k = 0; k < N; ++k) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = rest.substr(0, comma);
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (ec != std::errc{} || end != part.data() + part.size()) return false;
        out[k] = v;
        if ((comma == std::string_view::npos) != (k + 1 == N)) return false;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return true;
}

int make_cr2_command(int argc, char** argv) {
    Cr2Options o;
    MakerArgs m{3948, 2622, 1, o.model, "", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--slices" && value) {
            if (!three_numbers(argv[++i], o.slices)) return usage();
        } else if (a == "--sraw" && value) {
            const std::string_view f = argv[++i];
            if (f != "2x1" && f != "2x2") return usage();
            o.sraw_h = 2;
            o.sraw_v = f == "2x1" ? 1 : 2;
        } else if (a == "--bits" && value) {
            o.bits = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--color-data" && value) {
            o.color_data_size = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--color-version" && value) {
            o.color_data_version = static_cast<std::int16_t>(std::stoi(argv[++i]));
        } else if (a == "--white-levels" && value) {
            if (!numbers(argv[++i], o.white_levels)) return usage();
        } else if (a == "--big-endian") {
            o.little_endian = false;
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    if (m.width == 0 || m.height == 0 || o.bits < 2 || o.bits > 16) return usage();
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    if (o.sraw_h != 0) {
        const auto mcus = make_sraw_mcus(o.width, o.height, o.sraw_h, o.sraw_v, m.seed);
        return write_maker_file(argv[2], m, mcus,
                                [&](std::vector<std::uint16_t>& s) { return make_cr2(s, o); });
    }
    return write_maker_file(argv[2], m, make_mosaic(o.width, o.height, o.bits, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_cr2(s, o); });
}

int make_crw_command(int argc, char** argv) {
    CrwOptions o;
    MakerArgs m{2224, 1456, 1, o.model, "", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--low-bits") {
            o.low_bits = true;
        } else if (a == "--table" && i + 1 < argc) {
            o.table = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--no-sensor-record") {
            o.sensor_record = false;
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    if (m.width == 0 || m.height == 0 || o.table > 2) return usage();
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    const std::uint32_t bits = o.low_bits ? 12 : 10;
    return write_maker_file(argv[2], m, make_mosaic(o.width, o.height, bits, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_crw(s, o); });
}

int make_canon_tif_command(int argc, char** argv) {
    CanonTifOptions o;
    MakerArgs m{2464, 1648, 1, o.model, "", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--little-endian") {
            o.little_endian = true;
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    if (m.width == 0 || m.height == 0) return usage();
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    return write_maker_file(argv[2], m, make_mosaic(o.width, o.height, 12, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_canon_tif(s, o); });
}

int make_cr3_command(int argc, char** argv) {
    Cr3Options o;
    MakerArgs m{3948, 2622, 1, o.model, "wavelet", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--encoding" && i + 1 < argc) {
            o.encoding = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--tile-version" && i + 1 < argc) {
            o.tile_version = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--bits" && i + 1 < argc) {
            o.bits = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--color-version" && i + 1 < argc) {
            o.color_version = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--white-levels" && i + 1 < argc) {
            if (!numbers(argv[++i], o.white_levels)) return usage();
        } else if (a == "--sensor-area" && i + 1 < argc) {
            std::array<std::uint32_t, 4> area{};
            if (!numbers(argv[++i], area)) return usage();
            o.sensor_area = area;
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    if (m.width == 0 || m.height == 0 || (m.coding != "flat" && m.coding != "wavelet") ||
        (o.encoding != 0 && o.encoding != 3) || o.bits < 8 || o.bits > 16) {
        return usage();
    }
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    o.wavelet = m.coding == "wavelet";
    return write_maker_file(argv[2], m, make_mosaic(o.width, o.height, o.bits, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_cr3(s, o); });
}

struct ArwCodingName {
    std::string_view name;
    ArwCoding coding;
    std::uint32_t bits;  // of the mosaic the coding takes
};
constexpr std::array<ArwCodingName, 5> kArwCodings = {{
    {"compressed", ArwCoding::Compressed, 11},
    {"version1", ArwCoding::Version1, 12},
    {"packed12", ArwCoding::Packed12, 12},
    {"plain16", ArwCoding::Plain16, 14},
    {"lossless", ArwCoding::Lossless, 14},
}};

int make_arw_command(int argc, char** argv) {
    ArwOptions o;
    MakerArgs m{640, 480, 1, o.model, "compressed", "", std::nullopt};
    std::string levels = "sr2";
    for (int i = 3; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--levels" && i + 1 < argc) {
            levels = argv[++i];
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    const auto named = std::find_if(kArwCodings.begin(), kArwCodings.end(),
                                    [&](const ArwCodingName& c) { return c.name == m.coding; });
    if (named == kArwCodings.end() || m.width == 0 || m.height == 0) return usage();
    if (levels == "sr2") {
        o.levels = ArwLevels::Sr2;
    } else if (levels == "sr2-ordered") {
        o.levels = ArwLevels::Sr2Ordered;
    } else if (levels == "raw") {
        o.levels = ArwLevels::RawDirectory;
    } else {
        return usage();
    }
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    o.stated_crop = m.stated_crop;
    o.coding = named->coding;
    const std::uint64_t rows = o.coding == ArwCoding::Version1 ? o.height + 8 : o.height;
    return write_maker_file(argv[2], m, make_mosaic(o.width, rows, named->bits, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_arw(s, o); });
}

int make_arq_command(int argc, char** argv) {
    ArqOptions o;
    MakerArgs m{640, 480, 1, o.model, "", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        if (!maker_arg(m, i, argc, argv)) return usage();
    }
    if (!m.coding.empty() || m.width == 0 || m.height == 0) return usage();
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    return write_maker_file(argv[2], m, make_mosaic(o.width * 4, o.height, 14, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_arq(s, o); });
}

struct SrwCodingName {
    std::string_view name;
    SrwCoding coding;
};
constexpr std::array<SrwCodingName, 7> kSrwCodings = {{
    {"rows", SrwCoding::Rows},
    {"code", SrwCoding::Code},
    {"blocks-k", SrwCoding::BlocksK},
    {"blocks-e", SrwCoding::BlocksE},
    {"packed12", SrwCoding::Packed12},
    {"packed12-low", SrwCoding::PackedLow12},
    {"words16", SrwCoding::Words16},
}};

int make_srw_command(int argc, char** argv) {
    SrwOptions o;
    MakerArgs m{640, 480, 1, o.model, "rows", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--bits" && i + 1 < argc) {
            o.bits = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    const auto named = std::find_if(kSrwCodings.begin(), kSrwCodings.end(),
                                    [&](const SrwCodingName& c) { return c.name == m.coding; });
    if (named == kSrwCodings.end() || m.width == 0 || m.height == 0 ||
        (o.bits != 12 && o.bits != 14)) {
        return usage();
    }
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    o.coding = named->coding;
    return write_maker_file(argv[2], m, make_mosaic(o.width, o.height, o.bits, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_srw(s, o); });
}

int make_mrw_command(int argc, char** argv) {
    MrwOptions o;
    MakerArgs m{640, 480, 1, o.model, "packed12", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        if (!maker_arg(m, i, argc, argv)) return usage();
    }
    if ((m.coding != "packed12" && m.coding != "plain16") || m.width == 0 || m.height == 0) {
        return usage();
    }
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    o.bits = m.coding == "plain16" ? 16 : 12;
    return write_maker_file(argv[2], m, make_mosaic(o.width, o.height, 12, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_mrw(s, o); });
}

// nef, pef and coolscan.
int make_nikon_pentax_command(int argc, char** argv) {
    const std::string_view kind = argv[1];
    MakerArgs m{640, 480, 1, "", "", "", std::nullopt};
    std::uint32_t bits = 14;
    std::uint64_t split = 0;
    bool little = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--bits" && i + 1 < argc) {
            bits = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--split" && i + 1 < argc) {
            split = std::stoull(argv[++i]);
        } else if (a == "--little-endian") {
            little = true;
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    if (m.width == 0 || m.height == 0) return usage();
    if (kind == "coolscan") {
        CoolscanOptions o;
        o.width = m.width;
        o.height = m.height;
        o.bits = bits == 8 ? 8 : 16;
        o.little_endian = little;
        if (!m.model.empty()) o.model = m.model;
        if (m.coding == "srgb") {
            o.icc_profile = icc_profile_srgb_curve();
        } else if (m.coding == "gamma22") {
            o.icc_profile = icc_profile_gamma(2.2);
        } else if (m.coding == "exif-srgb") {
            o.exif_srgb = true;
        } else if (!m.coding.empty() && m.coding != "linear") {
            return usage();
        }
        return write_maker_file(
            argv[2], m, make_mosaic(o.width * 3, o.height, o.bits, m.seed),
            [&](std::vector<std::uint16_t>& rgb) { return make_coolscan(rgb, o); });
    }
    if (kind == "pef") {
        PefOptions o;
        o.width = m.width;
        o.height = m.height;
        o.bits = bits;
        o.little_endian = little;
        o.stated_crop = m.stated_crop;
        if (!m.model.empty()) o.model = m.model;
        if (m.coding == "packed12") {
            o.coding = PefCoding::Packed12;
        } else if (m.coding == "plain16") {
            o.coding = PefCoding::Plain16;
        } else if (!m.coding.empty() && m.coding != "huffman") {
            return usage();
        }
        const std::uint32_t depth = o.coding == PefCoding::Huffman    ? bits
                                    : o.coding == PefCoding::Packed12 ? 12
                                                                      : 14;
        return write_maker_file(
            argv[2], m, make_mosaic(o.width, o.height, depth, m.seed),
            [&](std::vector<std::uint16_t>& mosaic) { return make_pef(mosaic, o); });
    }
    NefOptions o;
    o.width = m.width;
    o.height = m.height;
    o.little_endian = little;
    o.split_row = split;
    o.stated_crop = m.stated_crop;
    if (!m.model.empty()) o.model = m.model;
    const bool b12 = bits == 12;
    if (m.coding.empty() || m.coding == "lossless") {
        o.coding = b12 ? NefCoding::Lossless12 : NefCoding::Lossless14;
    } else if (m.coding == "lossy") {
        o.coding = b12 ? NefCoding::Lossy12 : NefCoding::Lossy14;
    } else if (m.coding == "packed12") {
        o.coding = NefCoding::Packed12;
        bits = 12;
    } else if (m.coding == "packed14") {
        o.coding = NefCoding::Packed14;
        bits = 14;
    } else if (m.coding == "plain16") {
        o.coding = NefCoding::Plain16;
    } else if (m.coding == "small") {
        o.coding = NefCoding::Small;
    } else {
        return usage();
    }
    std::vector<std::uint16_t> samples;
    if (o.coding == NefCoding::Small) {
        // Y1, Y2, Cb, Cr per pixel pair: a luma gradient over mild chroma.
        samples = make_mosaic(o.width * 2, o.height, 11, m.seed);
        for (std::size_t i = 2; i < samples.size(); i += 4) {
            samples[i] = static_cast<std::uint16_t>(1792 + samples[i] / 8);
            samples[i + 1] = static_cast<std::uint16_t>(1792 + samples[i + 1] / 8);
        }
    } else {
        samples = make_mosaic(o.width, o.height, bits, m.seed);
    }
    return write_maker_file(
        argv[2], m, std::move(samples),
        [&](std::vector<std::uint16_t>& mosaic) { return make_nef(mosaic, o); });
}

int make_raf_command(int argc, char** argv) {
    RafOptions o;
    MakerArgs m{768, 516, 1, "", "lossless", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--xtrans") {
            o.xtrans = true;
        } else if (a == "--bits" && i + 1 < argc) {
            o.bits = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--block-size" && i + 1 < argc) {
            o.block_size = std::stoull(argv[++i]);
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    constexpr std::array<std::pair<std::string_view, RafCoding>, 6> kCodings = {{
        {"lossless", RafCoding::Lossless},
        {"lossy", RafCoding::Lossy},
        {"plain16", RafCoding::Plain16},
        {"packed12", RafCoding::Packed12},
        {"words", RafCoding::Words},
        {"earlier", RafCoding::Earlier},
    }};
    const auto* found = std::find_if(kCodings.begin(), kCodings.end(),
                                     [&](const auto& c) { return c.first == m.coding; });
    if (found == kCodings.end() || m.width == 0 || m.height == 0) return usage();
    o.coding = found->second;
    o.width = m.width;
    o.height = m.height;
    if (o.coding == RafCoding::Packed12) o.bits = 12;
    if (o.coding == RafCoding::Earlier) o.bits = 16;
    o.model = !m.model.empty() ? m.model : o.xtrans ? "X-T3" : o.model;
    o.stated_crop = m.stated_crop;
    if (o.model == "FinePixS2Pro") o.big_endian_samples = true;
    const std::uint32_t depth = o.coding == RafCoding::Earlier ? 14 : o.bits;
    return write_maker_file(
        argv[2], m, make_mosaic(o.width, o.height, depth, m.seed),
        [&](std::vector<std::uint16_t>& mosaic) { return make_raf(mosaic, o); });
}

// 3fr, iiq, mos, sti, erf and mef.
bool medium_format_kind(std::string_view kind) {
    constexpr std::array<std::string_view, 6> kKinds = {"3fr", "iiq", "mos", "sti", "erf", "mef"};
    return std::ranges::find(kKinds, kind) != kKinds.end();
}

int make_medium_format_command(int argc, char** argv) {
    const std::string_view kind = argv[1];
    MakerArgs m{
        kind == "sti" ? 4992u : 1024u, kind == "sti" ? 6668u : 768u, 1, "", "", "", std::nullopt};
    bool calibrated = false;
    for (int i = 3; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--calibrated") {
            calibrated = true;
        } else if (!maker_arg(m, i, argc, argv)) {
            return usage();
        }
    }
    if (m.width == 0 || m.height == 0) return usage();
    const auto write = [&](std::uint32_t bits, auto&& make) {
        return write_maker_file(argv[2], m, make_mosaic(m.width, m.height, bits, m.seed), make);
    };
    if (kind == "3fr") {
        FrOptions o;
        o.width = m.width;
        o.height = m.height;
        if (m.coding != "" && m.coding != "stream" && m.coding != "plain16") return usage();
        o.compressed = m.coding != "plain16";
        if (!m.model.empty()) o.model = m.model;
        return write(16, [&](std::vector<std::uint16_t>& s) { return make_3fr(s, o); });
    }
    if (kind == "iiq") {
        IiqOptions o;
        o.width = m.width;
        o.height = m.height;
        constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> kFormats = {
            {{"plain", 0}, {"coded", 3}, {"curve", 5}, {"compressed", 6}, {"unshifted", 8}}};
        const auto* f = std::ranges::find(kFormats, m.coding.empty() ? "coded" : m.coding,
                                          &std::pair<std::string_view, std::uint32_t>::first);
        if (f == kFormats.end()) return usage();
        o.format = f->second;
        if (!m.model.empty()) o.model = m.model;
        if (calibrated) o.calibration = sample_iiq_calibration(o.width, o.height);
        return write(16, [&](std::vector<std::uint16_t>& s) { return make_iiq(s, o); });
    }
    if (kind == "mos") {
        MosOptions o;
        o.width = m.width;
        o.height = m.height;
        if (m.coding != "" && m.coding != "ljpeg" && m.coding != "plain16") return usage();
        o.compressed = m.coding != "plain16";
        if (m.model == "Aptus 75") o.records[0].value = "13";
        if (m.model == "AFi-II 12") {
            o.records[0].value = "38";
            o.alternating_lines = true;
        }
        return write(16, [&](std::vector<std::uint16_t>& s) { return make_mos(s, o); });
    }
    if (kind == "sti") {
        StiOptions o;
        o.width = m.width;
        o.height = m.height;
        if (!m.model.empty()) o.model = m.model;
        return write(14, [&](std::vector<std::uint16_t>& s) { return make_sti(s, o); });
    }
    ErfMefOptions o;
    o.width = m.width;
    o.height = m.height;
    o.mamiya = kind == "mef";
    o.model = m.model;
    return write(12, [&](std::vector<std::uint16_t>& s) { return make_erf_mef(s, o); });
}

// dcs, dcr, kdc, dc120, headerless and rpi.
bool kodak_kind(std::string_view kind) {
    constexpr std::array<std::string_view, 6> kKinds = {"dcs",   "dcr",        "kdc",
                                                        "dc120", "headerless", "rpi"};
    return std::ranges::find(kKinds, kind) != kKinds.end();
}

int make_kodak_command(int argc, char** argv) {
    const std::string_view kind = argv[1];
    MakerArgs m{
        kind == "rpi" ? 3280u : 1024u, kind == "rpi" ? 2464u : 768u, 1, "", "", "", std::nullopt};
    for (int i = 3; i < argc; ++i) {
        if (!maker_arg(m, i, argc, argv)) return usage();
    }
    if (kind == "headerless") {
        HeaderlessOptions o;
        if (!m.model.empty()) o.model = m.model;
        o.seed = m.seed;
        if (!m.coding.empty()) o.kodak_kind = static_cast<std::uint32_t>(std::stoul(m.coding));
        try {
            const auto file = make_headerless(o);
            if (!file) return usage();
            if (!write_file(argv[2], file->bytes)) return 1;
            if (!m.mosaic_path.empty() && !write_mosaic(m.mosaic_path, file->samples)) return 1;
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "rawgen: %s\n", e.what());
            return 2;
        }
        return 0;
    }
    if (kind == "rpi") {
        RpiOptions o;
        o.rows = m.height;
        return write_maker_file(argv[2], m, make_mosaic(3280, o.rows, 10, m.seed),
                                [&](std::vector<std::uint16_t>& s) { return make_rpi(s, o); });
    }
    KodakOptions o;
    o.width = m.width;
    o.height = m.height;
    o.model = m.model;
    if (kind == "dcs") {
        if (m.coding != "" && m.coding != "lossless" && m.coding != "8bit") return usage();
        o.eight_bit = m.coding == "8bit";
        o.curve_size = o.eight_bit ? 256 : 4096;
        return write_maker_file(argv[2], m,
                                make_mosaic(m.width, m.height, o.eight_bit ? 8 : 12, m.seed),
                                [&](std::vector<std::uint16_t>& s) { return make_dcs(s, o); });
    }
    if (kind == "dcr") {
        return write_maker_file(argv[2], m, make_mosaic(m.width, m.height, 12, m.seed),
                                [&](std::vector<std::uint16_t>& s) { return make_dcr(s, o); });
    }
    if (kind == "kdc") {
        o.wb_mode = 3;
        o.wb_values = {400, 512, 600};
        return write_maker_file(argv[2], m, make_mosaic(m.width, m.height, 12, m.seed),
                                [&](std::vector<std::uint16_t>& s) { return make_kdc(s, o); });
    }
    if (m.coding != "" && m.coding != "rows" && m.coding != "jpeg") return usage();
    o.jpeg = m.coding == "jpeg";
    return write_maker_file(argv[2], m, make_mosaic(848, 976, 8, m.seed),
                            [&](std::vector<std::uint16_t>& s) { return make_dc120(s, o); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "fuzz-seeds") {
        write_fuzz_seeds(argv[2]);
        return 0;
    }
    if (argc >= 3 && std::string_view(argv[1]) == "orf") return make_orf_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "raf") return make_raf_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "arw") return make_arw_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "srw") return make_srw_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "arq") return make_arq_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "mrw") return make_mrw_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "rw2") return make_rw2_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "cr2") return make_cr2_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "crw") return make_crw_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "cr3") return make_cr3_command(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "canon-tif") {
        return make_canon_tif_command(argc, argv);
    }
    if (argc >= 3 && (std::string_view(argv[1]) == "nef" || std::string_view(argv[1]) == "pef" ||
                      std::string_view(argv[1]) == "coolscan")) {
        return make_nikon_pentax_command(argc, argv);
    }
    if (argc >= 3 && medium_format_kind(argv[1])) return make_medium_format_command(argc, argv);
    if (argc >= 3 && kodak_kind(argv[1])) return make_kodak_command(argc, argv);
    if (argc < 3 || std::string_view(argv[1]) != "ljpeg-dng") return usage();
    DngOptions o;
    o.width = 512;
    o.height = 384;
    std::uint64_t seed = 1;
    std::string mosaic_path;
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto number = [&](std::uint64_t& v) {
            if (i + 1 >= argc) return false;
            v = std::stoull(argv[++i]);
            return true;
        };
        std::uint64_t v = 0;
        if (a == "--big-endian") {
            o.little_endian = false;
        } else if (a == "--sub-ifd") {
            o.in_sub_ifd = true;
        } else if (a == "--mosaic" && i + 1 < argc) {
            mosaic_path = argv[++i];
        } else if (a == "--width" && number(v)) {
            o.width = v;
        } else if (a == "--height" && number(v)) {
            o.height = v;
        } else if (a == "--bits" && number(v) && v >= 2 && v <= 16) {
            o.bits = static_cast<std::uint32_t>(v);
        } else if (a == "--predictor" && number(v) && v >= 1 && v <= 7) {
            o.predictor = static_cast<std::uint32_t>(v);
        } else if (a == "--components" && number(v) && (v == 1 || v == 2)) {
            o.components = static_cast<std::uint32_t>(v);
        } else if (a == "--tile" && number(v) && v > 0 && v <= 65535) {
            o.tile = v;
        } else if (a == "--seed" && number(v)) {
            seed = v;
        } else {
            return usage();
        }
    }
    if (o.width == 0 || o.height == 0) return usage();
    const auto mosaic = make_mosaic(o.width, o.height, o.bits, seed);
    if (!write_file(argv[2], make_ljpeg_dng(mosaic, o))) return 1;
    if (!mosaic_path.empty() && !write_mosaic(mosaic_path, mosaic)) return 1;
    return 0;
}
