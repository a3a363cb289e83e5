// The baseline JPEG decoder against libjpeg-turbo's raw-data decode (no upsampling, the
// integer inverse DCT) on cjpeg streams and the libjxl test JPEGs, bit for bit; its refusals.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "rawdec/baseline_jpeg.h"
#include "rawdec/jpeg_huffman.h"
#include "rawdec/kodak_codec.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Istreambuf iterators copy bytes unformatted, so values that look like white space survive. A
// file that cannot be opened gives an empty vector, not an error.
Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One component as libjpeg writes it. Width and height cover whole blocks, while the buffer behind
// them is larger, so a sample is found at y * stride + x and not at y * width + x.
struct OraclePlane {
    std::uint64_t width = 0;   // width_in_blocks x 8
    std::uint64_t height = 0;  // height_in_blocks x 8
    std::uint64_t stride = 0;
    std::vector<std::uint8_t> samples;
};

// The result of one libjpeg decode. The planes may be compared only when ok is true, which is set
// after the last libjpeg call has returned.
struct Oracle {
    bool ok = false;
    bool single_scan = false;
    std::vector<OraclePlane> planes;
};

// The libjpeg manager must stay the first member: libjpeg hands back a pointer to it, and on_error
// casts that pointer to the whole struct to reach the jump buffer.
struct ErrorExit {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. Jumping back
// to the setjmp in libjpeg_planes turns a fatal stream error into a result with ok false.
void on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

// libjpeg-turbo's planes of a stream: raw data out, JDCT_ISLOW.
Oracle libjpeg_planes(const Bytes& stream) {
    Oracle o;
    jpeg_decompress_struct cinfo{};
    ErrorExit err{};
    // jpeg_std_error fills in every handler of the manager, so the replacement of error_exit has
    // to come after it or it would be overwritten.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    // The jump target has to be set before the first libjpeg call that can fail. The decompressor
    // was zeroed above, so destroying it also works when creation itself fails.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        o.ok = false;
        return o;
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg reads from this memory in place, so the stream must outlive the decode; here it is
    // the caller's reference.
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    // These fields are known only once the header has been read up to the first scan. Three
    // components sent in three scans give comps_in_scan 1 against num_components 3, hence false.
    o.single_scan = !jpeg_has_multiple_scans(&cinfo) && !cinfo.progressive_mode &&
                    cinfo.comps_in_scan == cinfo.num_components;
    // jpeg_read_header resets the decode parameters to their defaults, so these settings belong
    // between it and jpeg_start_decompress. Raw output hands over each component at its own
    // sampled size, before colour conversion.
    cinfo.raw_data_out = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    const int vmax = cinfo.max_v_samp_factor;
    const int hmax = cinfo.max_h_samp_factor;
    // Rounded up to whole MCUs: a 203 x 117 picture sampled 2x2 has MCUs of 16 x 16, so (117 + 15)
    // / 16 = 8 rows and (203 + 15) / 16 = 13 columns.
    const std::uint64_t mcu_rows = (cinfo.image_height + 8 * vmax - 1) / (8 * vmax);
    const std::uint64_t mcu_cols = (cinfo.image_width + 8 * hmax - 1) / (8 * hmax);
    o.planes.resize(cinfo.num_components);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& ci = cinfo.comp_info[c];
        OraclePlane& p = o.planes[c];
        p.width = ci.width_in_blocks * 8;
        p.height = ci.height_in_blocks * 8;
        // The buffer spans whole MCUs plus 64 spare columns and rows, because libjpeg is given row
        // pointers for full MCU rows. In the 2x2 example the luma is 120 rows high in blocks, but
        // its pointers run over 8 x 16 = 128.
        p.stride = mcu_cols * ci.h_samp_factor * 8 + 64;
        p.samples.assign(p.stride * (mcu_rows * ci.v_samp_factor * 8 + 64), 0);
    }
    // libjpeg takes one array of row pointers for each component. These vectors own the pointers
    // and are refilled for every MCU row, while the samples themselves stay in the planes.
    std::vector<std::vector<JSAMPROW>> rows(cinfo.num_components);
    std::vector<JSAMPARRAY> arrays(cinfo.num_components);
    std::uint64_t row = 0;
    // Each read advances output_scanline by a whole MCU row, so it may pass output_height: for 117
    // lines in steps of 16, the eighth read takes it to 128 and ends the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            const int n = cinfo.comp_info[c].v_samp_factor * 8;
            rows[c].resize(n);
            for (int r = 0; r < n; ++r) {
                // The counter row counts MCU rows, not sample rows. Sampled 2x2, its step is 16
                // lines in the luma plane and 8 in a chroma plane.
                rows[c][r] = o.planes[c].samples.data() +
                             (row * cinfo.comp_info[c].v_samp_factor * 8 + r) * o.planes[c].stride;
            }
            arrays[c] = rows[c].data();
        }
        // The line count must cover a full MCU row of the tallest component, or libjpeg raises an
        // error instead of writing.
        jpeg_read_raw_data(&cinfo, arrays.data(), vmax * 8);
        ++row;
    }
    // Finishing can still fail on the rest of the stream and jump back, so ok is set only after
    // it.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    o.ok = true;
    return o;
}

// Every sample libjpeg writes (whole blocks inside the image) equals this decoder's.
void expect_same_planes(const Bytes& stream, const std::string& what) {
    // The asserts leave only this helper, so a caller looping over streams goes on to the next one
    // after a failure.
    const Oracle oracle = libjpeg_planes(stream);
    ASSERT_TRUE(oracle.ok) << what;
    const auto image = decode_baseline_jpeg(stream);
    ASSERT_TRUE(image) << what << ": " << image.error();
    ASSERT_EQ(image->planes.size(), oracle.planes.size()) << what;
    for (std::size_t c = 0; c < oracle.planes.size(); ++c) {
        const OraclePlane& want = oracle.planes[c];
        const JpegPlane& got = image->planes[c];
        // This decoder's planes may be larger, since they are padded to whole MCUs where libjpeg's
        // sizes count blocks. A luma plane of 117 lines sampled 2x2 is 120 high here and 128
        // there.
        ASSERT_LE(want.width, got.width) << what;
        ASSERT_LE(want.height, got.height) << what;
        // Differences are counted and checked once for each component, so a broken decode gives
        // one line with its extent and not thousands of failures.
        std::uint64_t differing = 0;
        for (std::uint64_t y = 0; y < want.height; ++y) {
            for (std::uint64_t x = 0; x < want.width; ++x) {
                // The two buffers have different strides: libjpeg's planes carry spare columns,
                // while this decoder's rows follow each other at the plane's width.
                differing += want.samples[y * want.stride + x] != got.samples[y * got.width + x];
            }
        }
        EXPECT_EQ(differing, 0u) << what << ", component " << c;
    }
}

TEST(BaselineJpegPeer, CjpegStreamsDecodeAsLibjpegDoes) {
    if (std::system("command -v cjpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cjpeg";
    const testing::ScratchDir scratch("baseline_jpeg");
    const fs::path& dir = scratch.path();
    // A 203 x 117 colour picture (sizes that leave partial MCUs).
    const std::uint64_t w = 203, h = 117;
    const auto r = rawgen::make_mosaic(w, h, 8, 1);
    const auto g = rawgen::make_mosaic(w, h, 8, 2);
    const auto b = rawgen::make_mosaic(w, h, 8, 3);
    const fs::path ppm = dir / "in.ppm";
    {
        // The inner scope closes the stream, so the whole picture is on disk before cjpeg opens
        // it.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (std::uint64_t i = 0; i < w * h; ++i) {
            out.put(static_cast<char>(r[i]));
            // The green index steps by 7 and wraps at 203 x 117 = 23,751, and the blue has its low
            // five bits flipped in a cycle of 32 pixels, so the chroma planes carry detail of
            // their own.
            out.put(static_cast<char>(g[(i * 7) % (w * h)]));
            out.put(static_cast<char>(b[i] ^ (i & 31)));
        }
    }
    // Sampling, component count and restart intervals vary. Sampled 2x1 there are 13 MCUs to a
    // row, so restarts every 3 MCUs fall inside rows and across their ends. At quality 20 the
    // standard luma quantizer's 121 scales by 250 percent to 303; -baseline caps it at 255, which
    // keeps the table at 8 bits, as this decoder requires.
    const std::pair<const char*, const char*> variants[] = {
        {"444", "-sample 1x1"},
        {"422", "-sample 2x1"},
        {"420", "-sample 2x2"},
        {"grey", "-grayscale"},
        {"restart rows", "-sample 2x2 -restart 1"},
        {"restart blocks", "-sample 2x1 -restart 3B -quality 95"},
        {"quality 20", "-quality 20 -baseline -sample 1x2"},
    };
    for (const auto& [name, options] : variants) {
        const fs::path out = dir / (std::string(name) + ".jpg");
        // Variant names such as "restart rows" contain a space and become file names, so the paths
        // are quoted for the shell.
        const std::string command = std::string("cjpeg -dct int ") + options + " -outfile '" +
                                    out.string() + "' '" + ppm.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        expect_same_planes(read_bytes(out), name);
    }
}

TEST(BaselineJpegTestdata, LibjxlJpegsDecodeAsLibjpegDoesOrAreRefused) {
    const fs::path root = "/usr/share/libjxl-testdata/jxl";
    if (!fs::exists(root)) GTEST_SKIP() << "libjxl-testdata is not installed";
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".jpg") continue;
        const Bytes stream = read_bytes(entry.path());
        const Oracle oracle = libjpeg_planes(stream);
        const std::string name = entry.path().filename().string();
        // Only a stream whose single scan carries every component is held against libjpeg; the
        // others take the refusal branch.
        if (oracle.single_scan) {
            RecordProperty(name, "compared");
            expect_same_planes(stream, name);
            ++compared;
        } else {
            // One scan carrying every component is all this decoder reads: progressive streams
            // are refused; streams of several sequential scans are not compared.
            const auto image = decode_baseline_jpeg(stream);
            // The progressive files are recognised by their name, so only those must give the
            // refusal text.
            if (name.find("progr") != std::string::npos) {
                ASSERT_FALSE(image) << name;
                EXPECT_EQ(image.error(), "a JPEG coding other than baseline") << name;
            }
        }
    }
    RecordProperty("compared", compared);
    // Without a lower bound the test would pass with nothing compared, for instance if the data
    // moved or no file counted as single scan.
    EXPECT_GE(compared, 12);
}

// A DHT payload of one table (class and id byte) holding one code of length 1 for the symbol.
Bytes one_code(std::uint8_t class_id, std::uint8_t symbol) {
    Bytes out(17, 0);
    out[0] = class_id;
    // The payload is the class and id byte, then 16 counts for lengths 1 to 16. One code of length
    // 1 is the single bit 0, so zero bytes of data decode to this symbol again and again.
    out[1] = 1;
    out.push_back(symbol);
    return out;
}

// The stream followed by n zero bytes of entropy-coded data.
Bytes with_data(Bytes s, std::size_t n) {
    s.insert(s.end(), n, 0x00);
    return s;
}

// The symbol lookup of the first bits finds what the canonical search finds, code by code, for
// tables of standard form and for malformed ones (counts that overflow their lengths, fewer values
// than codes), including its faults, and consumes the same bits; the coefficient lookup holds the
// symbol and its value bits where both end within it.
TEST(JpegHuffman, TheLookupFindsWhatTheCanonicalSearchFinds) {
    // A plain reference search: it takes the first length k at which the leading k bits fall among
    // that length's codes.
    const auto search = [](const DctHuffmanTable& t, std::uint64_t bits)
        -> std::pair<std::uint32_t, int> {  // (length, value), value -1 for a fault
        for (std::uint32_t k = 1; k <= 16; ++k) {
            // The subtraction is unsigned, so a prefix below the first code wraps to a huge number
            // and fails the comparison. With the standard luma AC counts, bits 100 miss at length
            // 2 (2 is not below 2) and match at length 3, where 4 - 4 = 0 is below 1, giving index
            // 2.
            const std::uint32_t d = static_cast<std::uint32_t>(bits >> (64 - k)) - t.first_codes[k];
            if (d < t.counts[k]) {
                const std::uint64_t index = t.shorter_codes[k] + d;
                if (index >= t.values.size()) return {0, -1};
                return {k, t.values[index]};
            }
        }
        return {0, -1};
    };
    struct Table {
        const char* name;
        std::array<std::uint8_t, 16> counts;
        std::size_t values;
    };
    // The last three are malformed or empty: three codes of length 1 where one bit allows two, 2 +
    // 4 + 8 = 14 codes with only 5 values, and no codes, where every search is a fault.
    const Table tables[] = {
        {"standard luma AC", {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125}, 162},
        {"standard chroma DC", {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 12},
        {"overflowing counts", {3, 5, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 17},
        {"fewer values", {0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5},
        {"empty", {}, 0},
    };
    for (const Table& tb : tables) {
        std::vector<std::uint8_t> values(tb.values);
        // Since 7 is odd and there are at most 162 values, the products stay distinct modulo 256,
        // so a lookup landing on a wrong index gives a wrong symbol.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 7);
        const DctHuffmanTable t = build_dct_huffman_table(tb.counts, values);
        // The first 16 bits step by 3 through their range, which is enough to cover the longest
        // code; the fixed bytes after them supply the value bits that are read later.
        for (std::uint32_t p = 0; p < (1u << 16); p += 3) {
            if ((p >> 8) == 0xFF || (p & 0xFF) == 0xFF) continue;  // a marker, not bits
            const std::array<std::uint8_t, 8> data = {
                static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p), 0x12, 0x34,
                0x56, 0x70, 0x00, 0x00};
            JpegHuffmanBits reader(data, 0);
            JpegCodeFault fault = JpegCodeFault::None;
            // The same eight bytes as data, as one big-endian word, so search and reader see
            // identical bits.
            const std::uint64_t bits = std::uint64_t{p} << 48 | 0x123456700000ull;
            const auto [length, expected] = search(t, bits);
            // The coefficient lookup: the searched symbol's run and its extended value bits, or
            // nothing where the search faults, the size is 0 or the bits run past the lookup.
            JpegHuffmanBits ac_reader(data, 0);
            // A second reader is used for the peek, so the one that checks symbol and bit
            // consumption starts untouched.
            const DctFastAc e = ac_reader.peek_ac(t);
            // An AC symbol holds the zero run in its high four bits and the size of the value in
            // its low four. A size of 0 has no value bits and must be kept out of the shift by 64
            // - size below.
            const std::uint32_t size = expected < 0 ? 0 : static_cast<std::uint32_t>(expected) & 15;
            if (size != 0 && length + size <= kDctFastAcBits) {
                const auto raw = static_cast<std::int32_t>((bits << length) >> (64 - size));
                // JPEG's sign extension: values whose top bit is clear are negative. With size 3,
                // raw 101 is 5 and stays 5, while raw 010 is 2 and becomes 2 - 8 + 1 = -5.
                const std::int32_t value = raw >= (1 << (size - 1)) ? raw : raw - (1 << size) + 1;
                EXPECT_EQ(e.bits, length + size) << tb.name << " " << p;
                EXPECT_EQ(e.run, expected >> 4) << tb.name << " " << p;
                EXPECT_EQ(e.value, value) << tb.name << " " << p;
            } else {
                EXPECT_EQ(e.bits, 0) << tb.name << " " << p;
            }
            const std::uint8_t v = reader.symbol(t, fault);
            // After a fault there is no code length, so what the reader consumed cannot be
            // compared.
            if (expected < 0) {
                EXPECT_NE(fault, JpegCodeFault::None) << tb.name << " " << p;
                continue;
            }
            ASSERT_EQ(fault, JpegCodeFault::None) << tb.name << " " << p;
            EXPECT_EQ(v, expected) << tb.name << " " << p;
            // The same bits consumed: what follows reads alike.
            EXPECT_EQ(reader.get_bits(16),
                      static_cast<std::uint32_t>((bits << length) >> 48))
                << tb.name << " " << p;
        }
    }
}

TEST(BaselineJpeg, RefusalTexts) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* text;
    };
    // Appends a marker segment to a copy of the stream, so nested calls read from the inside out.
    // The length counts its own two bytes but not the marker: a payload of 9 bytes is stored as
    // 11.
    auto seg = [](Bytes s, std::uint8_t marker, Bytes payload) {
        s.push_back(0xFF);
        s.push_back(marker);
        s.push_back(static_cast<std::uint8_t>((payload.size() + 2) >> 8));
        s.push_back(static_cast<std::uint8_t>(payload.size() + 2));
        s.insert(s.end(), payload.begin(), payload.end());
        return s;
    };
    const Bytes soi = {0xFF, 0xD8};
    // A valid frame of 8 bits, 16 x 16, with one component of id 1 sampled 1x1; later cases add
    // one faulty segment to it.
    const Bytes frame = seg(soi, 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
    // Each stream is well formed up to the fault it names, so the order of the decoder's checks
    // matters. A scan payload of {0} names no component, yet those cases get as far as the frame,
    // size and table checks. The 0x51 sampling is 5 across and 1 down.
    const Case list[] = {
        {"short", {0xFF}, "not a JPEG"},
        {"no marker", {0xFF, 0xD8, 0x00}, "a JPEG marker expected"},
        {"ends before a scan", soi, "a JPEG marker expected"},
        {"cut short", {0xFF, 0xD8, 0xFF, 0xE0, 0}, "a JPEG cut short"},
        {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0, 9, 0}, "a JPEG segment past the end"},
        {"12-bit frame", seg(soi, 0xC0, {12, 0, 8, 0, 8, 1, 1, 0x11, 0}),
         "a JPEG frame not of 8 bits"},
        {"frame cut short", seg(soi, 0xC0, {8, 0, 8, 0, 8, 2, 1, 0x11, 0}),
         "a JPEG frame cut short"},
        {"progressive", seg(soi, 0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0}),
         "a JPEG coding other than baseline"},
        {"table class", seg(frame, 0xC4, Bytes(17, 0x20)), "a JPEG table of an unknown class"},
        {"table cut short",
         seg(frame, 0xC4, {0x00, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         "a JPEG table cut short"},
        {"16-bit quantizer", seg(frame, 0xDB, Bytes(65, 0x10)), "a 16-bit JPEG quantizer"},
        {"unknown component", seg(frame, 0xDA, {1, 7, 0, 0, 63, 0}),
         "a JPEG scan of an unknown component"},
        {"scan cut short", seg(frame, 0xDA, {2, 1, 0}), "a JPEG scan cut short"},
        {"no frame", seg(soi, 0xDA, {0}), "a JPEG without a frame"},
        {"sampled 5", seg(seg(soi, 0xC0, {8, 0, 8, 0, 8, 1, 1, 0x51, 0}), 0xDA, {0}),
         "a JPEG of more than four components or sampled outside 1 to 4"},
        {"larger than its data",
         seg(seg(soi, 0xC0, {8, 0x10, 0, 0x10, 0, 1, 1, 0x11, 0}), 0xDA, {0}),
         "a JPEG frame larger than its data"},
        {"no tables", seg(seg(frame, 0xDA, {0}), 0xD9, {}), "a JPEG DC table missing"},
        {"no AC table", with_data(seg(seg(frame, 0xC4, one_code(0x00, 0x00)), 0xDA, {0}), 4),
         "a JPEG AC table missing"},
        // Runs of 15 zeros before a coefficient of one bit: the fourth run reaches k = 64.
        {"past 64 coefficients",
         with_data(seg(seg(seg(frame, 0xC4, one_code(0x00, 0x00)), 0xC4, one_code(0x10, 0xF1)),
                       0xDA, {0}),
                   4),
         "a JPEG block past 64 coefficients"},
    };
    for (const Case& c : list) {
        const auto r = decode_baseline_jpeg(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.text) << c.what;
    }
}

TEST(BaselineJpeg, PlanesArePaddedToWholeMcus) {
    // X = 10, Y = 10, one component 1x1, a flat block: a 16 x 16 plane of 128 (no quantizer).
    Bytes s = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 10, 0, 10, 1, 1, 0x11, 0};
    // Segment length 20 is 2 for itself, 1 for class and id, 16 counts and 1 symbol. Symbol 0
    // means a zero difference in the DC table and end of block in the AC table, so each block
    // takes two zero bits.
    const Bytes dht_dc = {0xFF, 0xC4, 0, 20, 0x00, 1, 0, 0, 0, 0, 0,
                          0,    0,    0, 0,  0,    0, 0, 0, 0, 0, 0};
    const Bytes dht_ac = {0xFF, 0xC4, 0, 20, 0x10, 1, 0, 0, 0, 0, 0,
                          0,    0,    0, 0,  0,    0, 0, 0, 0, 0, 0};
    s.insert(s.end(), dht_dc.begin(), dht_dc.end());
    s.insert(s.end(), dht_ac.begin(), dht_ac.end());
    const Bytes sos = {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0};
    s.insert(s.end(), sos.begin(), sos.end());
    s.push_back(0x00);  // four blocks of DC 0 and EOB: eight zero bits
    s.push_back(0xFF);
    s.push_back(0xD9);
    const auto image = decode_baseline_jpeg(s);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->planes.size(), 1u);
    EXPECT_EQ(image->planes[0].width, 16u);
    EXPECT_EQ(image->planes[0].height, 16u);
    // With all coefficients zero the inverse DCT gives 0, and the level shift of 8-bit JPEG adds
    // 128.
    for (const std::uint8_t v : image->planes[0].samples) ASSERT_EQ(v, 128);
}

TEST(BaselineJpeg, FrameOf848By488Sampled2x1) {
    // Only the plane geometry: data of all-zero bits with one-code tables.
    Bytes s = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17,   8, 0x01, 0xE8, 0x03, 0x50,
               3,    1,    0x21, 0,    2, 0x11, 0, 3,    0x11, 0};
    // One segment can hold several tables: 2 + 18 + 18 = 38 bytes for a DC and an AC table, each
    // with a single one-bit code for symbol 0.
    const Bytes dht = {0xFF, 0xC4, 0,    38, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0,    0,    0x10, 1,  0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.insert(s.end(), dht.begin(), dht.end());
    const Bytes sos = {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0};
    s.insert(s.end(), sos.begin(), sos.end());
    // MCUs of 16 x 8 make 53 columns by 61 rows. Each holds four blocks of two bits, so one byte
    // serves an MCU: 3,233 bytes and one to spare.
    s.insert(s.end(), 53 * 61 * 4 / 4 + 1, 0x00);
    const auto image = decode_baseline_jpeg(s);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->planes.size(), 3u);
    EXPECT_EQ(image->planes[0].width, 848u);
    EXPECT_EQ(image->planes[0].height, 488u);
    // Chroma has half the luma's width, 53 x 8 = 424, and its full height, 61 x 8 = 488.
    EXPECT_EQ(image->planes[1].width, 424u);
    EXPECT_EQ(image->planes[2].height, 488u);
}

// A DC120 frame as the camera stores it: an 848 x h JPEG with the given sampling of its three
// components, of all-zero codes, its bytes swapped in pairs.
Bytes dc120_jpeg(std::uint16_t height, std::uint8_t luma_sampling, bool swapped = true) {
    Bytes s = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17,
               8,    static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
               0x03, 0x50, 3, 1, luma_sampling, 0, 2, 0x11, 0, 3, 0x11, 0};
    const Bytes dht = {0xFF, 0xC4, 0,    38, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0,    0,    0x10, 1,  0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.insert(s.end(), dht.begin(), dht.end());
    const Bytes sos = {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0};
    s.insert(s.end(), sos.begin(), sos.end());
    // Enough for every sampling used here: at 1x1 throughout, 106 x 61 MCUs of three blocks take 6
    // bits each, about 4,850 bytes. Too little data would bring a different refusal from the one
    // under test.
    s.insert(s.end(), 6000, 0x00);
    // The pair swap needs an even length; otherwise the last byte would be left where it is.
    if (s.size() % 2 != 0) s.push_back(0);
    if (swapped) {
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    }
    return s;
}

TEST(Dc120Jpeg, TakesOnlySwappedFramesOf848By488Sampled2x1) {
    const auto good = decode_dc120_jpeg(dc120_jpeg(488, 0x21));
    ASSERT_TRUE(good) << good.error().message();
    // Flat planes of 128 give R = G = B = 128 (the rounded factors cancel the offsets 179, 135
    // and 227), so every cell's 2G, R + R, B + B and 2G are 256.
    ASSERT_EQ(good->size(), 848u * 976u);
    for (std::size_t i = 0; i < good->size(); ++i) ASSERT_EQ((*good)[i], 256) << i;
    // This case and the next each change one thing from the good frame, height or sampling, so
    // each refusal can be tied to its own check.
    EXPECT_EQ(decode_dc120_jpeg(dc120_jpeg(490, 0x21)).error(),
              RawdecError::damaged("a DC120 JPEG not 848 by 488"));
    EXPECT_EQ(decode_dc120_jpeg(dc120_jpeg(488, 0x11)).error(),
              RawdecError::damaged("a JPEG not sampled 2x1, 1x1, 1x1"));
    // Unswapped, the stream begins D8 FF and the baseline decoder refuses it.
    EXPECT_FALSE(decode_dc120_jpeg(dc120_jpeg(488, 0x21, false)));
}

}  // namespace
}  // namespace tervix::rawdec
