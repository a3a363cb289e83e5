// Lossless-JPEG DNG files written by rawgen, read by the peer (libraw's unprocessed_raw) and by
// the TIFF reader with the tile decoder: both give exactly the encoder's mosaic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rawdec/ljpeg.h"
#include "rawdec/pieces.h"
#include "rawdec/tiff.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::uint16_t>;

// The stream-buffer iterators copy the bytes without skipping whitespace, and a file that does not
// open gives an empty vector rather than an error.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples of a 16-bit binary PGM (P5, maximum above 255: big-endian samples).
Samples read_pgm16(const fs::path& p, std::uint64_t& width, std::uint64_t& height) {
    const auto bytes = read_bytes(p);
    std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    // %n stores the number of characters consumed and is not counted in the result, so a full
    // header returns 3. On a mismatch width and height keep the values the caller gave them.
    if (std::sscanf(head.c_str(), "P5 %u %u %u%n", &w, &h, &max, &used) != 3) return {};
    width = w;
    height = h;
    Samples out(static_cast<std::size_t>(w) * h);
    // One whitespace byte separates the maximum from the samples. With "P5", "600", "300" and
    // "16383" joined by single separators, used is 16 and the first sample starts at byte 17.
    const std::size_t start = static_cast<std::size_t>(used) + 1;
    // A file shorter than its header promises ends the loop early, and the samples not reached
    // stay zero instead of being read past the end.
    for (std::size_t i = 0; i < out.size() && start + 2 * i + 1 < bytes.size(); ++i) {
        out[i] = static_cast<std::uint16_t>(bytes[start + 2 * i] << 8 | bytes[start + 2 * i + 1]);
    }
    return out;
}

// The raw image decoded by this system: the tiled CFA directory of the file, every tile through
// decode_ljpeg_rows into its place.
Samples decode_with_tiff_reader(const std::vector<std::uint8_t>& file) {
    const auto view = TiffHeader::parse(file);
    if (!view) return {};
    for (const Ifd& ifd : TiffReader::collect_ifds(*view)) {
        const auto* offsets = ifd.find(324);
        const auto* counts = ifd.find(325);
        // Directories without both tile offsets and tile byte counts are passed over, so the first
        // tiled directory is the one decoded.
        if (offsets == nullptr || counts == nullptr) continue;
        const auto w = TiffEntry::find_u32(ifd.entries, 256, *view);
        const auto h = TiffEntry::find_u32(ifd.entries, 257, *view);
        const auto tw = TiffEntry::find_u32(ifd.entries, 322, *view);
        const auto tl = TiffEntry::find_u32(ifd.entries, 323, *view);
        const auto off = offsets->values_u32(*view);
        const auto len = counts->values_u32(*view);
        if (!w || !h || !tw || !tl || !off || !len) return {};
        Samples frame(static_cast<std::size_t>(*w) * *h);
        // Rounded up, because the last column of tiles may be only partly covered by the image:
        // 600 samples in tiles of 256 give (600 + 255) / 256 = 3 tiles across.
        const std::uint64_t across = (*w + *tw - 1) / *tw;
        std::vector<RawPiece> pieces;
        for (std::size_t i = 0; i < off->size(); ++i) pieces.push_back({(*off)[i], (*len)[i]});
        const auto done = for_each_piece(
            nullptr, file, pieces,
            [&](std::uint64_t i, FileBytes bytes) -> std::expected<void, RawdecError> {
                // Tiles are numbered row by row, so the quotient by across gives the tile row and
                // the remainder the tile column. With 3 across and 256 x 256 tiles, tile 4 starts
                // at row 256, column 256. Tile 2 starts at column 512 and is wider than what is
                // left of a 600-sample row, so the sink also gets the frame's size.
                LjpegTileSink sink{
                    {frame, 0, 0, *w, *h, (i / across) * *tl, (i % across) * *tw, *tw, {}}};
                auto r = decode_ljpeg_rows(bytes, nullptr, sink);
                if (!r) return std::unexpected(r.error());
                return {};
            });
        EXPECT_TRUE(done) << done.error().message();
        return frame;
    }
    return {};
}

TEST(LjpegDngPeer, UnprocessedRawReadsEveryPredictorAndComponentLayoutExactly) {
    // The peer is an external program, so a machine without it skips the test instead of failing
    // it.
    if (std::system("command -v unprocessed_raw >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unprocessed_raw (libraw-bin) is not installed";
    }
    const testing::ScratchDir scratch("ljpeg_peer");
    const fs::path& dir = scratch.path();
    const std::uint64_t width = 600;
    const std::uint64_t height = 300;
    for (const std::uint32_t comps : {1u, 2u}) {
        for (std::uint32_t predictor = 1; predictor <= 7; ++predictor) {
            rawgen::DngOptions o;
            o.width = width;
            o.height = height;
            // The bit depth, byte order and directory placement vary with the predictor, which
            // covers them without more loops: even predictors use 12 bits, 3 is big-endian and 5
            // puts the image in a sub-directory.
            o.bits = predictor % 2 ? 14 : 12;
            o.predictor = predictor;
            o.components = comps;
            o.tile = 256;
            o.little_endian = predictor != 3;
            o.in_sub_ifd = predictor == 5;
            const Samples mosaic = rawgen::make_mosaic(width, height, o.bits, predictor);
            const auto file = rawgen::make_ljpeg_dng(mosaic, o);
            const fs::path path =
                dir / ("p" + std::to_string(predictor) + "c" + std::to_string(comps) + ".dng");
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
            const std::string command = "unprocessed_raw '" + path.string() + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            std::uint64_t pw = 0, ph = 0;
            const Samples peer = read_pgm16(path.string() + ".pgm", pw, ph);
            const auto trace = ::testing::Message()
                               << comps << " components, predictor " << predictor;
            // The sizes are asserted before the samples, so a PGM header that could not be read
            // stops here with 0 against 600.
            ASSERT_EQ(pw, width) << trace;
            ASSERT_EQ(ph, height) << trace;
            EXPECT_EQ(peer, mosaic) << trace;
            EXPECT_EQ(decode_with_tiff_reader(file), mosaic) << trace;
        }
    }
}

}  // namespace
}  // namespace tervix::rawdec
