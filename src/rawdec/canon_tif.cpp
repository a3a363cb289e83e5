// The Canon EOS-1D raw TIFF reader.
#include "rawdec/canon_tif.h"

#include "rawdec/camera_tables.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/orf.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagCanonWhiteBalance = 0x00A4;
constexpr std::uint64_t kHeaderReach = 4096;
constexpr std::uint64_t kFrameHeaderBytes = 10;
constexpr std::uint32_t kCanonTifBits = 12;
constexpr std::uint32_t kCompressionCanonTifJpeg = 7;

}  // namespace

// Takes the frame size from the JPEG header, the white balance from the maker note, and the
// geometry, white level and calibration from the camera tables. Any of these missing ends the read
// with an error; the samples stay packed.
std::expected<RawFrame, RawdecError> decode_canon_tif(std::span<const std::uint8_t> bytes) {
    const ParsedTiff parsed = ParsedTiff::parse(bytes);
    const auto probe = probe_canon_tif(parsed);
    if (!probe) return fail_not_here("not a Canon raw TIFF");
    const TiffView& view = probe->view;
    RawFrame f;
    f.make = ifd_text(view, probe->ifd0, kTagMake);
    f.model = ifd_text(view, probe->ifd0, kTagModel);

    // The first SOF3 marker within reach of the stream's start.
    const std::uint64_t start = probe->jpeg_offset;
    std::optional<std::uint64_t> marker;
    // Steps byte by byte instead of following segment lengths, and asks for two bytes each time so
    // that the second one can be read at the end of the file.
    for (std::uint64_t i = 0; i < kHeaderReach && view.has(start + i, 2); ++i) {
        if (bytes[start + i] == 0xFF && bytes[start + i + 1] == 0xC3) {
            marker = start + i;
            break;
        }
    }
    // A marker too close to the end counts as damage; past this point the reads at offsets 5, 7
    // and 9 are inside the file.
    if (!marker || !view.has(*marker, kFrameHeaderBytes)) {
        return fail_damaged("the frame's JPEG header");
    }
    // JPEG header fields are big-endian whatever the TIFF's byte order, so they need a view of
    // their own.
    const TiffView jpeg{bytes, false};
    const std::uint64_t lines = *jpeg.u16(*marker + 5);
    const std::uint64_t samples = *jpeg.u16(*marker + 7);
    if (bytes[*marker + 9] != 2) return fail_not_here("a Canon JPEG of this layout");
    const std::uint64_t width = samples;
    // Each JPEG line carries two sensor rows. With 2500 samples of 2 components, a line holds 5000
    // values, or two rows of 2500; 800 such lines make a height of 1600.
    const std::uint64_t height = 2 * lines;

    const TiffEntry* wb_tag = probe->maker_note.find(kTagCanonWhiteBalance);
    const auto wb = wb_tag ? wb_tag->values_u32(view) : std::nullopt;
    // Red and blue are divisors further down, so a zero has to be refused here.
    if (!wb || wb->size() < 3 || (*wb)[0] == 0 || (*wb)[1] == 0 || (*wb)[2] == 0) {
        return fail_not_here("no stated white balance");
    }
    const auto geometry = find_geometry(f.make, f.model, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
    if (!geometry || !geometry->cfa) {
        return fail_not_here("a camera and frame size without geometry");
    }
    const std::uint32_t orient = ifd_first_u32(view, probe->ifd0, kTagOrientation).value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());

    fill_maker_frame(f, **calibration, *geometry, *geometry->cfa);
    // One piece running from the stream's start to the end of the file.
    f.pieces = {RawPiece{start, bytes.size() - start}};
    f.piece_width = width;
    f.piece_height = height;
    f.black_levels = {0.0};
    f.black_rows = 1;
    f.black_cols = 1;
    // The white level comes from the geometry row, not from the file.
    f.white_levels = {static_cast<double>(geometry->white)};
    const auto r = static_cast<double>((*wb)[0]);
    const auto g = static_cast<double>((*wb)[1]);
    const auto b = static_cast<double>((*wb)[2]);
    // The neutral is the inverse of the levels, scaled to green: levels 2000, 1000, 1600 give 0.5,
    // 1, 0.625.
    f.as_shot_neutral = std::vector<double>{g / r, 1.0, g / b};
    f.stated_white = std::array<float, 4>{static_cast<float>(r), static_cast<float>(g),
                                          static_cast<float>(b), static_cast<float>(g)};
    f.coding = coding::Plain{};
    f.width = width;
    f.height = height;
    f.bits_per_sample = kCanonTifBits;
    f.compression = kCompressionCanonTifJpeg;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::CanonTif;
    return f;
}

}  // namespace tervix::rawdec
