// The Minolta MRW reader.
#include "rawdec/mrw.h"

#include <string>

#include "base/byte_view.h"
#include "rawdec/camera_tables.h"
#include "rawdec/orf.h"
#include "rawdec/stated_frame.h"
#include "rawdec/tiff.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// Names compare as one big-endian word, a zero byte and then three ASCII letters: 50 52 44 is PRD.
constexpr std::uint32_t kPrd = 0x00505244;
constexpr std::uint32_t kWbg = 0x00574247;
constexpr std::uint32_t kTtw = 0x00545457;
constexpr std::uint8_t kStorage16 = 0x52;
constexpr std::uint8_t kStorage12 = 0x59;
constexpr std::string_view kA200 = "DiMAGE A200";
constexpr double kMrwDefaultWhite = 4095;
constexpr std::uint64_t kPrdBayerPattern = 23;

// The first block of the name whose content lies inside the file.
const MrwBlock* find_block(const MrwBlocks& blocks, std::uint32_t name, std::uint64_t size) {
    for (const MrwBlock& b : blocks.blocks) {
        if (b.name != name) continue;
        // The first block with this name decides, and null is returned if it runs past the file.
        // Testing content first keeps the subtraction from wrapping.
        return b.content <= size && b.length <= size - b.content ? &b : nullptr;
    }
    return nullptr;
}

// A big-endian field of a block's content; 0 when the block does not cover it.
std::uint32_t field(const base::ByteView& be, const MrwBlock& b, std::uint64_t at,
                    std::uint64_t width) {
    // find_block has already placed the whole block inside the file, so this one test is enough
    // for the dereferences below.
    if (at + width > b.length) return 0;
    return width == 1 ? *be.u8(b.content + at) : *be.u16(b.content + at);
}

// The 2 x 2 pattern at the frame's origin that PRD's Bayer pattern byte states: 1 red, green /
// green, blue; 4 green, blue / red, green; none for any other value.
std::optional<std::array<std::uint8_t, 4>> prd_pattern(const base::ByteView& be,
                                                       const MrwBlock& prd) {
    // A PRD too short to hold this byte reads as 0 and so takes the default branch, stating no
    // pattern.
    switch (field(be, prd, kPrdBayerPattern, 1)) {
        case 1:
            return std::array<std::uint8_t, 4>{0, 1, 1, 2};
        case 4:
            return std::array<std::uint8_t, 4>{1, 2, 0, 1};
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<MrwBlocks> parse_mrw_blocks(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return std::nullopt;
    const base::ByteView be{bytes, false};
    const std::uint64_t header = *be.u32(4);
    MrwBlocks out;
    out.data_offset = header + 8;
    std::uint64_t p = 8;
    // A block header takes 8 bytes, so one starting at or before header still ends by data_offset.
    // With header 40, a block at 8 of length 16 leads to p = 32, and one there of length 8 leads
    // to p = 48, which ends the walk exactly at data_offset 48. Block contents are not checked
    // against the file here; find_block does that.
    while (p <= header) {
        if (!be.has(p, 8)) return std::nullopt;
        const MrwBlock b{p + 8, *be.u32(p), *be.u32(p + 4)};
        out.blocks.push_back(b);
        p = b.content + b.length;  // both below 2^33: no overflow
    }
    return out;
}

std::expected<RawFrame, RawdecError> decode_mrw(std::span<const std::uint8_t> bytes) {
    const auto blocks = parse_mrw_blocks(bytes);
    if (!blocks) return fail_damaged("the MRW header");
    const std::uint64_t size = bytes.size();
    const base::ByteView be{bytes, false};
    const MrwBlock* prd = find_block(*blocks, kPrd, size);
    if (prd == nullptr) return fail_damaged("no PRD block");
    const std::uint64_t h = field(be, *prd, 8, 2);
    const std::uint64_t w = field(be, *prd, 10, 2);
    const std::uint32_t storage = field(be, *prd, 18, 1);
    // The width must be even because 12-bit storage packs two samples into three bytes: a row of
    // 3000 samples takes 4500 bytes.
    if (h == 0 || w == 0 || w % 2 != 0) return fail_not_here("an MRW frame of this size");
    std::uint32_t bits = 16;
    std::uint64_t row = 2 * w;
    if (storage == kStorage12) {
        bits = 12;
        row = w + w / 2;
    } else if (storage != kStorage16) {
        return fail_not_here("an MRW storage not read here");
    }
    // This counts bytes, not samples, and becomes the length of the frame's single piece.
    const std::uint64_t samples = h * row;  // below 2^34
    if (blocks->data_offset > size || samples > size - blocks->data_offset) {
        return fail_damaged("MRW samples past the end of the file");
    }
    const MrwBlock* wbg = find_block(*blocks, kWbg, size);
    // A block of 8 to 11 bytes passes this test, but field gives 0 for what it lacks and the loop
    // below refuses it. That loop also keeps zero out of the divisions that make as_shot_neutral.
    if (wbg == nullptr || wbg->length < 8) return fail_not_here("no stated white balance");
    const std::array<double, 4> c = {
        static_cast<double>(field(be, *wbg, 4, 2)), static_cast<double>(field(be, *wbg, 6, 2)),
        static_cast<double>(field(be, *wbg, 8, 2)), static_cast<double>(field(be, *wbg, 10, 2))};
    for (const double v : c) {
        if (v == 0.0) return fail_not_here("no stated white balance");
    }
    const MrwBlock* ttw = find_block(*blocks, kTtw, size);
    if (ttw == nullptr) return fail_not_here("no MRW TIFF block");
    // The block is a TIFF of its own, so its offsets count from the start of the block's content,
    // not of the file.
    const auto tiff = TiffHeader::parse(bytes.subspan(ttw->content, ttw->length));
    if (!tiff) return fail_damaged("the TTW block");
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*tiff);
    if (ifds.empty()) return fail_damaged("the TTW block");
    const Ifd& ifd0 = ifds.front();
    RawFrame f;
    f.make = ifd_text(*tiff, ifd0, kTagMake);
    f.model = ifd_text(*tiff, ifd0, kTagModel);
    const bool a200 = f.model == kA200;
    // The A200 stores green, blue, red, second green; other models store red, green, second green,
    // blue. Stored values 400, 256, 256, 500 on another model give red 400 and blue 500, hence a
    // neutral of 0.64, 1, 0.512.
    const double red = a200 ? c[2] : c[0];
    const double green = a200 ? c[0] : c[1];
    const double blue = a200 ? c[1] : c[3];
    const double green2 = a200 ? c[3] : c[2];
    // A body without a row takes the whole frame PRD states and its Bayer pattern.
    const StatedFrame stated{std::nullopt, prd_pattern(be, *prd)};
    const auto chosen = geometry_or_stated(geometry_table(), f.make, f.model, w, h, stated);
    if (!chosen) return std::unexpected(chosen.error());
    const CameraGeometry* geometry = &chosen->geometry;
    // A white of 0 in the geometry means none is given. The default then applies to both storages,
    // and the white's source is recorded as Reader below.
    const double white = geometry->white != 0 ? geometry->white : kMrwDefaultWhite;
    const std::uint32_t orient = ifd_first_u32(*tiff, ifd0, kTagOrientation).value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());

    fill_maker_frame(f, **calibration, *geometry, *geometry->cfa);
    f.pieces = {RawPiece{blocks->data_offset, samples}};
    f.piece_width = w;
    f.piece_height = h;
    f.width = w;
    f.height = h;
    f.black_levels = {0.0, 0.0, 0.0, 0.0};
    f.white_levels = {white};
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    note_stated_sources(f, *chosen);
    f.as_shot_neutral = std::vector<double>{green / red, 1.0, green / blue};
    f.stated_white = std::array<float, 4>{static_cast<float>(red), static_cast<float>(green),
                                          static_cast<float>(blue), static_cast<float>(green2)};
    f.coding = coding::Plain{};
    f.bits_per_sample = bits;
    f.compression = 1;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::Mrw;
    return f;
}

}  // namespace tervix::rawdec
