// The Sony ARW reader.
#include "rawdec/sony.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "rawdec/camera_tables.h"
#include "rawdec/helpers.h"
#include "rawdec/orf.h"
#include "rawdec/sony_codec.h"
#include "rawdec/stated_frame.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// Turns the bytes of a TIFF-structured file into a RawFrame that states where the samples lie, how
// they are coded and how to scale them; the samples themselves are not decoded. decode_arw finds
// the raw directory, reads its piece layout, picks a coding from it and then gathers levels, white
// balance, geometry and calibration before it fills the frame. Without a raw directory,
// decode_a100 takes over. Black levels and white balance come from the raw directory or, failing
// that, from a deciphered copy of the private data, which must stay alive while its parsed view is
// in use.
constexpr std::uint16_t kTagYccSubsampling = 530;
constexpr std::uint16_t kTagPrivateData = 50740;
constexpr std::uint16_t kTagSonyKind = 0x7000;
constexpr std::uint16_t kTagToneCurve = 0x7010;
constexpr std::uint16_t kTagImageSize = 0x7038;
constexpr std::uint16_t kTagBlack = 0x7310;
constexpr std::uint16_t kTagBlackOrdered = 0x7300;
constexpr std::uint16_t kTagWhiteBalance = 0x7313;
constexpr std::uint16_t kTagWhiteBalanceOrdered = 0x7303;
constexpr std::uint16_t kTagSr2Offset = 0x7200;
constexpr std::uint16_t kTagSr2Length = 0x7201;
constexpr std::uint16_t kTagSr2Key = 0x7221;

constexpr std::uint32_t kPhotometricYcc = 6;
constexpr std::uint32_t kCompressionPlain = 1;
constexpr std::uint32_t kCompressionJpeg = 7;
constexpr std::uint32_t kCompressionSony = 32767;
constexpr std::uint32_t kVersion1Kind = 3;
constexpr std::uint64_t kVersion1ExtraRows = 8;
constexpr double kYccWhite = 16512.0;
constexpr std::uint32_t kPhotometricYccFrame = 34892;

constexpr RawdecReason kNoGeometry = "a camera and frame size without geometry";
constexpr RawdecReason kNotReadHere = "a Sony coding not read here";
constexpr RawdecReason kNoWhiteBalance = "no stated white balance";
constexpr std::string_view kA100 = "DSLR-A100";

// The sample layouts told apart here. choose_sony_coding picks one from the tags and the byte
// count, and recorded translates it into the codec, depth and compression stored in the frame.
enum class SonyCoding : std::uint8_t { Plain, PlainBigEndian, Packed12, Arw2, Arw1, Tiles, Ycc };

// NewSubfileType absent, unreadable, empty or starting with 0.
bool main_image(const TiffView& view, const Ifd& ifd) {
    return ifd_first_u32(view, ifd, kTagNewSubfileType).value_or(0) == 0;
}

// Both loops start at 1, so the first directory is never chosen. They are separate so that a
// colour-filter directory wins over a YCbCr one even when it comes later; a YCbCr directory must
// also be JPEG-compressed, which keeps out other YCbCr images.
const Ifd* find_raw_directory(const TiffView& view, std::span<const Ifd> ifds) {
    for (std::size_t i = 1; i < ifds.size(); ++i) {
        if (ifd_first_u32(view, ifds[i], kTagPhotometric) == kPhotometricCfa &&
            main_image(view, ifds[i])) {
            return &ifds[i];
        }
    }
    for (std::size_t i = 1; i < ifds.size(); ++i) {
        if (ifd_first_u32(view, ifds[i], kTagPhotometric) == kPhotometricYcc &&
            ifd_first_u32(view, ifds[i], kTagCompression) == kCompressionJpeg &&
            main_image(view, ifds[i])) {
            return &ifds[i];
        }
    }
    return nullptr;
}

// Exactly four values as reals, read only when all their bytes lie inside the view.
std::optional<std::array<double, 4>> four_reals(const TiffView& view, const Ifd& ifd,
                                                std::uint16_t tag) {
    const TiffEntry* e = ifd.find(tag);
    const auto values = e ? e->values_f64(view) : std::nullopt;
    if (!values || values->size() != 4) return std::nullopt;
    return std::array<double, 4>{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

// The view is parsed over the buffer of an Sr2Subdirectory; decode_arw keeps that object in a
// local for as long as it uses this one.
struct Sr2View {
    TiffView view;
    Ifd ifd;
};

// A copy whose header or directory does not parse counts as absent, so the lookups then have the
// raw directory alone to rely on.
std::optional<Sr2View> sr2_view(const std::optional<Sr2Subdirectory>& sr2) {
    if (!sr2) return std::nullopt;
    const auto header =
        TiffHeader::parse(std::span<const std::uint8_t>(sr2->buffer.data(), sr2->buffer.size()));
    if (!header) return std::nullopt;
    auto parsed = TiffReader::parse_ifd(*header, sr2->offset);
    if (!parsed) return std::nullopt;
    return Sr2View{*header, std::move(parsed->ifd)};
}

// Three places are tried in turn: the raw directory, then the two black tags of the deciphered
// directory. The result is in one order whichever place supplied it, since cfa_black_levels gets
// no hint of the source.
std::optional<std::array<double, 4>> black_levels(const TiffView& view, const Ifd& raw,
                                                  const std::optional<Sr2View>& sr2,
                                                  bool packed12) {
    if (auto levels = four_reals(view, raw, kTagBlack)) return levels;
    if (!sr2) return std::nullopt;
    if (auto levels = four_reals(sr2->view, sr2->ifd, kTagBlack)) {
        if (packed12) {
            // Brings the deciphered levels to the scale of 12-bit packed samples, for example 512
            // to 128. Levels from the raw directory or from kTagBlackOrdered are not divided.
            for (double& v : *levels) v *= 0.25;
        }
        return levels;
    }
    if (auto l = four_reals(sr2->view, sr2->ifd, kTagBlackOrdered)) {
        // This tag holds its last two values the other way round: stored a, b, c, d are returned
        // as a, b, d, c.
        return std::array<double, 4>{(*l)[0], (*l)[1], (*l)[3], (*l)[2]};
    }
    return std::nullopt;
}

// The result is in the order red, green, second green, blue, which is why callers pass element 3
// before element 2 to set_white_balance.
std::optional<std::array<double, 4>> sony_white_balance(const TiffView& view, const Ifd& raw,
                                                        const std::optional<Sr2View>& sr2) {
    std::optional<std::array<double, 4>> wb = four_reals(view, raw, kTagWhiteBalance);
    if (!wb && sr2) wb = four_reals(sr2->view, sr2->ifd, kTagWhiteBalance);
    if (!wb && sr2) {
        if (auto w = four_reals(sr2->view, sr2->ifd, kTagWhiteBalanceOrdered)) {
            // This tag stores green, red, blue, second green, so both pairs are swapped to reach
            // the common order.
            wb = std::array<double, 4>{(*w)[1], (*w)[0], (*w)[3], (*w)[2]};
        }
    }
    if (!wb) return std::nullopt;
    for (const double v : *wb) {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values; red and blue become divisors later.
        if (!(v > 0.0)) return std::nullopt;
    }
    return wb;
}

// Saturates where a plain cast would wrap: 2^32 + 5 becomes 4294967295, not 5, so an oversized
// value cannot pass for a small one.
std::uint32_t capped_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

void set_white_balance(RawFrame& f, double r, double g, double b, double g2) {
    // The neutral is the inverse of the gains with green as 1: r = 2000, g = 1000, b = 1600 gives
    // 0.5, 1, 0.625. Both r and b must be nonzero, which the two white balance readers ensure. The
    // second green goes into stated_white only.
    f.as_shot_neutral = std::vector<double>{g / r, 1.0, g / b};
    f.stated_white = std::array<float, 4>{static_cast<float>(r), static_cast<float>(g),
                                          static_cast<float>(b), static_cast<float>(g2)};
}

std::expected<std::uint16_t, RawdecError> orientation(const TiffView& view, const Ifd& ifd0) {
    const std::uint32_t o = ifd_first_u32(view, ifd0, kTagOrientation).value_or(1);
    if (o < 1 || o > 8) return fail_not_here("an orientation tag outside 1 to 8");
    return static_cast<std::uint16_t>(o);
}

// The A100's white balance: the WBG sub-block of the MRI block behind DNGPrivateData.
std::optional<std::array<std::uint32_t, 4>> a100_white_balance(const TiffView& view,
                                                               const Ifd& ifd0) {
    const TiffEntry* e = ifd0.find(kTagPrivateData);
    if (e == nullptr) return std::nullopt;
    // The entry's data hold a file position, and the block begins there with a four-byte name and
    // a four-byte length.
    const auto p = TiffReader::u32_at(view, e->data_offset);
    const std::span<const std::uint8_t> bytes = view.data;
    const std::uint64_t size = bytes.size();
    if (!p || std::uint64_t{*p} + 8 > size) return std::nullopt;
    const base::ByteView le{bytes, true};
    if (!le.matches(*p, std::string_view("\0MRI", 4))) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(*p + 8 + *le.u32(*p + 4), size);
    std::uint64_t at = *p + 8;
    while (at + 8 <= end) {
        const std::uint64_t length = *le.u32(at + 4);
        if (le.matches(at, std::string_view("\0WBG", 4))) {
            // The four 16-bit values start 12 bytes into the sub-block, after its name, its length
            // and four bytes that are passed over, so 20 bytes must be present.
            if (at + 12 + 8 > size) return std::nullopt;
            std::array<std::uint32_t, 4> wb{};
            for (std::size_t i = 0; i < 4; ++i) {
                wb[i] = *le.u16(at + 12 + 2 * i);
                // One zero gain rejects the whole set, as the values are divided by each other in
                // set_white_balance.
                if (wb[i] == 0) return std::nullopt;
            }
            return wb;
        }
        // Each step moves on by at least the 8 header bytes, so the walk ends even when a length
        // is 0. A sub-block at 100 with length 16 puts the next one at 124.
        at += 8 + length;
    }
    return std::nullopt;
}

// Reached for each file without a raw directory, so the model test comes first and turns away all
// other bodies. Frame size and white level come from the geometry table, as they are not read from
// the file here.
std::expected<RawFrame, RawdecError> decode_a100(const TiffView& view, const Ifd& ifd0) {
    RawFrame f;
    f.make = ifd_text(view, ifd0, kTagMake);
    f.model = ifd_text(view, ifd0, kTagModel);
    if (f.model != kA100) return fail_not_here("no CFA raw frame");
    // For this body the tag is taken as the position of the raw stream itself, not of a directory.
    const auto data = ifd_first_u32(view, ifd0, kTagSubIfds);
    if (!data) return fail_damaged("SubIFDs");
    const std::uint64_t size = view.data.size();
    if (*data >= size) return fail_damaged("a raw stream past the end of the file");
    const auto wb = a100_white_balance(view, ifd0);
    if (!wb) return fail_not_here(kNoWhiteBalance);
    const CameraGeometry* row = nullptr;
    for (const CameraGeometry& g : geometry_table()) {
        if (g.make == f.make && g.model == kA100) {
            row = &g;
            break;
        }
    }
    // A size-free row cannot place a stream whose size the file does not state.
    if (row == nullptr || row->raw_width == 0 || !row->cfa) return fail_not_here(kNoGeometry);
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());
    const auto orient = orientation(view, ifd0);
    if (!orient) return std::unexpected(orient.error());
    fill_maker_frame(f, **calibration, *row, *row->cfa);
    f.coding = coding::SonyArw1{};
    // No length is read for the stream, so the piece runs to the end of the file.
    f.pieces = {RawPiece{*data, size - *data}};
    f.width = f.piece_width = row->raw_width;
    f.height = f.piece_height = row->raw_height;
    f.black_levels = {0.0, 0.0, 0.0, 0.0};
    f.white_levels = {static_cast<double>(row->white)};
    set_white_balance(f, (*wb)[0], (*wb)[1], (*wb)[3], (*wb)[2]);
    f.bits_per_sample = 12;
    f.compression = kCompressionSony;
    f.orientation = *orient;
    f.format = RawFormat::Arw;
    return f;
}

struct SonyLayout {
    std::vector<RawPiece> pieces;
    std::uint64_t piece_width = 0;
    std::uint64_t piece_height = 0;
};

// Returns one piece for a strip file or one for each tile, and guarantees to its callers that
// there is at least one piece, that the piece size is nonzero, that the pieces number exactly what
// the frame needs and that each lies inside the file.
std::expected<SonyLayout, RawdecError> read_sony_layout(const TiffView& view, const Ifd& raw,
                                                        std::uint64_t width, std::uint64_t height) {
    SonyLayout out;
    const TiffEntry* tw = raw.find(kTagTileWidth);
    const TiffEntry* tl = raw.find(kTagTileLength);
    const auto tile_w = tw ? tw->first_u32(view) : std::nullopt;
    const auto tile_h = tl ? tl->first_u32(view) : std::nullopt;
    // Both tile sizes must be readable to take this branch; with only one of them the strip tags
    // are used.
    if (tile_w && tile_h) {
        const TiffEntry* oe = raw.find(kTagTileOffsets);
        const auto offsets = oe ? oe->values_u32(view) : std::nullopt;
        if (!offsets) return fail_damaged("TileOffsets");
        const TiffEntry* ce = raw.find(kTagTileByteCounts);
        const auto counts = ce ? ce->values_u32(view) : std::nullopt;
        if (!counts) return fail_damaged("TileByteCounts");
        // Lists of unequal length are cut to the shorter one; if that leaves too few pieces, the
        // grid check below refuses the layout.
        const std::size_t n = std::min(offsets->size(), counts->size());
        for (std::size_t i = 0; i < n; ++i) out.pieces.push_back({(*offsets)[i], (*counts)[i]});
        out.piece_width = *tile_w;
        out.piece_height = *tile_h;
    } else {
        const auto offset = ifd_first_u32(view, raw, kTagStripOffsets);
        if (!offset) return fail_damaged("StripOffsets");
        const auto count = ifd_first_u32(view, raw, kTagStripByteCounts);
        if (!count) return fail_damaged("StripByteCounts");
        // The first offset and count stand for the whole frame, so a strip layout is a single
        // piece of full width and height.
        out.pieces = {RawPiece{*offset, *count}};
        out.piece_width = width;
        out.piece_height = height;
    }
    // Must come before the grid is computed, which divides by both sizes.
    if (out.piece_width == 0 || out.piece_height == 0)
        return fail_damaged("the tile or strip layout");
    // The grid in 32-bit arithmetic, as the stored sizes are 32-bit values; an empty grid holds
    // no piece to read and is refused as a layout too.
    const std::uint32_t across = capped_u32((width + out.piece_width - 1) / out.piece_width);
    const std::uint32_t down = capped_u32((height + out.piece_height - 1) / out.piece_height);
    // Partial tiles at the right and bottom count in full: 6000 x 4000 in tiles of 512 x 512 makes
    // 12 x 8 = 96 pieces.
    const std::uint64_t grid = std::uint64_t{across} * down;
    if (grid == 0 || grid != out.pieces.size()) return fail_damaged("the tile or strip layout");
    for (const RawPiece& piece : out.pieces) {
        if (!piece_in_file(piece, view.data.size())) {
            return fail_damaged("a raw piece past the end of the file");
        }
    }
    return out;
}

// The curve is set for Arw2 alone and ends up as the frame's linearization.
struct Choice {
    SonyCoding coding = SonyCoding::Plain;
    std::optional<std::vector<std::uint16_t>> curve;
};

// Works from the compression tag, then from the piece layout, and for kCompressionSony from the
// byte count as well. The tests within a case overlap, so their order is part of the rule. A
// combination that matches none is refused instead of being read by the nearest codec.
std::expected<Choice, RawdecError> choose_sony_coding(const TiffView& view, const Ifd& raw,
                                                      const std::string& model,
                                                      const SonyLayout& layout, std::uint64_t width,
                                                      std::uint64_t height, std::uint32_t bits,
                                                      bool ycc) {
    const auto compression = ifd_first_u32(view, raw, kTagCompression);
    if (!compression) return fail_not_here(kNotReadHere);
    // One piece is not enough: a lone tile wider than the frame does not count as single. Strip
    // layouts pass, since they take the frame's width.
    const bool single = layout.pieces.size() == 1 && layout.piece_width == width;
    const std::uint64_t data = layout.pieces.front().length;
    // The product of two 32-bit sizes fits 64 bits, but two or three times that product may not;
    // the wider type keeps the comparisons below from wrapping.
    const unsigned __int128 area = static_cast<unsigned __int128>(width) * height;
    const bool even = layout.piece_width % 2 == 0 && layout.piece_height % 2 == 0;
    Choice out;
    switch (*compression) {
        case kCompressionPlain:
            // Two bytes for each sample are the minimum; longer data are accepted.
            if (!single || data < 2 * area) return fail_not_here(kNotReadHere);
            out.coding = model == "DSC-R1" ? SonyCoding::PlainBigEndian : SonyCoding::Plain;
            return out;
        case kCompressionSony: {
            if (!single) return fail_not_here(kNotReadHere);
            if (ifd_first_u32(view, raw, kTagSonyKind) == kVersion1Kind) {
                out.coding = SonyCoding::Arw1;
                return out;
            }
            // Exactly 1.5 bytes a sample: 4256 x 2848 makes 12121088 samples and 18181632 bytes.
            // This has to precede the Arw2 test, which the same frame would also pass, as 4256 is
            // a multiple of 32 and the data exceed one byte a sample.
            if (data == area * 3 / 2 && bits == 12) {
                out.coding = SonyCoding::Packed12;
                return out;
            }
            // Needs at least one byte a sample and a width in whole groups of 32. The tone curve's
            // knots are then required, so a file without them is refused instead of being read
            // without a curve.
            if (width % 32 == 0 && data >= area) {
                const TiffEntry* e = raw.find(kTagToneCurve);
                const auto knots = keep_four_u32(e ? e->values_u32(view) : std::nullopt);
                if (!knots) return fail_not_here("no tone curve");
                out.coding = SonyCoding::Arw2;
                out.curve =
                    build_sony_tone_curve({(*knots)[0], (*knots)[1], (*knots)[2], (*knots)[3]});
                return out;
            }
            return fail_not_here(kNotReadHere);
        }
        case kCompressionJpeg:
            // Tested before the plain tiles, because a YCbCr frame with a stated depth of 8 to 16
            // would match that test too.
            if (ycc && !single && even) {
                out.coding = SonyCoding::Ycc;
                return out;
            }
            if (!single && even && bits >= 8 && bits <= 16) {
                out.coding = SonyCoding::Tiles;
                return out;
            }
            return fail_not_here(kNotReadHere);
        default:
            return fail_not_here(kNotReadHere);
    }
}

struct Recorded {
    RawCoding coding;
    std::uint32_t bits = 0;
    std::uint32_t compression = 0;
};

// Describes the chosen coding instead of repeating the file's tags: 12-bit packed data found under
// kCompressionSony are recorded as kCompressionPlain. The stated depth is passed through for Tiles
// only; the other codings have a fixed one.
Recorded recorded(SonyCoding c, std::uint32_t bits) {
    switch (c) {
        case SonyCoding::Plain:
            return {coding::Plain{}, 16, kCompressionPlain};
        case SonyCoding::PlainBigEndian:
            return {coding::Packed14{}, 16, kCompressionPlain};
        case SonyCoding::Packed12:
            // The bodies pack the samples least significant bit first.
            return {coding::PackedLowFirst{}, 12, kCompressionPlain};
        case SonyCoding::Arw2:
            return {coding::SonyArw2{}, 16, kCompressionSony};
        case SonyCoding::Arw1:
            return {coding::SonyArw1{}, 12, kCompressionSony};
        case SonyCoding::Tiles:
            return {coding::SonyLossless{}, bits, kCompressionJpeg};
        case SonyCoding::Ycc:
            // Leaves the switch for the return at the end, so every path returns a value. The
            // SonyYcc made there has no layout yet; decode_arw replaces it once the tiles are
            // known.
            break;
    }
    return {coding::SonyYcc{}, 16, kCompressionJpeg};
}

}  // namespace

// Follows the first directory's private data to a small directory that states the offset, length
// and key of a ciphered range, and deciphers that range in a copy. The input bytes stay unchanged.
// A missing item or a range past the end of the file gives none, which callers treat as having no
// such data.
std::optional<Sr2Subdirectory> read_sr2_subdirectory(const TiffView& view,
                                                     std::span<const Ifd> ifds) {
    if (ifds.empty()) return std::nullopt;
    const TiffEntry* e = ifds.front().find(kTagPrivateData);
    if (e == nullptr) return std::nullopt;
    const auto at = TiffReader::u32_at(view, e->data_offset);
    if (!at) return std::nullopt;
    const auto dir = TiffReader::parse_ifd(view, *at);
    if (!dir) return std::nullopt;
    const TiffEntry* key_entry = dir->ifd.find(kTagSr2Key);
    const auto key = key_entry ? TiffReader::u32_at(view, key_entry->data_offset) : std::nullopt;
    const auto offset = ifd_first_u32(view, dir->ifd, kTagSr2Offset);
    const auto length = ifd_first_u32(view, dir->ifd, kTagSr2Length);
    if (!key || !offset || !length) return std::nullopt;
    // Added in 64 bits, so that a large offset and length cannot wrap to a small end and pass the
    // check.
    const std::uint64_t end = std::uint64_t{*offset} + *length;
    const std::span<const std::uint8_t> bytes = view.data;
    if (end > bytes.size()) return std::nullopt;
    // The copy starts at byte 0 of the file, not at the range, so the TIFF header is there to
    // parse again and the offset stays usable as it is.
    auto copy = engine::alloc_filled<std::uint8_t>(end, 0, kSr2CopyLabel);
    // Unlike the other failures, which give none, a failed allocation leaves by exception and
    // passes through decode_arw.
    if (!copy) throw copy.error();
    if (end > 0) std::memcpy(copy->data(), bytes.data(), end);
    decipher_sr2(std::span<std::uint8_t>(copy->data() + *offset, *length), *key);
    return Sr2Subdirectory{std::move(*copy), *offset};
}

// Everything that can be refused is checked before the frame's main fields are filled, so an error
// never comes with a partly built frame. The layout precedes the coding, and the coding precedes
// the black levels, because each needs the one before.
std::expected<RawFrame, RawdecError> decode_arw(std::span<const std::uint8_t> bytes) {
    const auto header = TiffHeader::parse(bytes);
    if (!header) return fail_not_here("not a TIFF");
    const TiffView view = *header;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    if (ifds.empty()) return fail_not_here("no directory");
    const Ifd& ifd0 = ifds.front();
    const Ifd* found = ifds.size() > 1 ? find_raw_directory(view, ifds) : nullptr;
    if (found == nullptr) return decode_a100(view, ifd0);
    const Ifd& raw = *found;
    const bool ycc = ifd_first_u32(view, raw, kTagPhotometric) == kPhotometricYcc;
    // The vertical subsampling, 1 or 2, matters to YCbCr frames alone; the horizontal one must be
    // 2.
    std::uint64_t v_sampling = 2;
    if (ycc) {
        const TiffEntry* e = raw.find(kTagYccSubsampling);
        const auto s = e ? e->values_u32(view) : std::nullopt;
        if (!s || s->size() != 2 || (*s)[0] != 2 || ((*s)[1] != 1 && (*s)[1] != 2)) {
            return fail_not_here("a YCbCr frame sampled otherwise");
        }
        v_sampling = (*s)[1];
    }
    RawFrame f;
    f.make = ifd_text(view, ifd0, kTagMake);
    f.model = ifd_text(view, ifd0, kTagModel);
    const auto width32 = ifd_first_u32(view, raw, kTagImageWidth);
    if (!width32) return fail_damaged("ImageWidth");
    const auto height32 = ifd_first_u32(view, raw, kTagImageLength);
    if (!height32) return fail_damaged("ImageLength");
    const std::uint64_t width = *width32;
    std::uint64_t height = *height32;
    auto layout = read_sony_layout(view, raw, width, height);
    if (!layout) return std::unexpected(layout.error());
    const std::uint32_t bits = ifd_first_u32(view, raw, kTagBitsPerSample).value_or(0);
    auto choice = choose_sony_coding(view, raw, f.model, *layout, width, height, bits, ycc);
    if (!choice) return std::unexpected(choice.error());
    // The coding is chosen with the stated height, and only then are the extra rows added: 2848
    // becomes 2856. The single piece covers the whole frame, so its height follows, and the
    // geometry lookup below sees the larger height.
    if (choice->coding == SonyCoding::Arw1) {
        height += kVersion1ExtraRows;
        layout->piece_height = height;
    }
    const std::optional<Sr2Subdirectory> sr2 = read_sr2_subdirectory(view, ifds);
    const std::optional<Sr2View> sr2v = sr2_view(sr2);
    // Black levels and white balance are demanded of YCbCr frames too, although those are later
    // given a black of 0 and equal gains.
    const auto black = black_levels(view, raw, sr2v, choice->coding == SonyCoding::Packed12);
    if (!black) return fail_not_here("no stated black level");
    const auto wb = sony_white_balance(view, raw, sr2v);
    if (!wb) return fail_not_here(kNoWhiteBalance);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> image_size;
    if (const TiffEntry* e = raw.find(kTagImageSize)) {
        const auto s = e->values_u32(view);
        // A size that is zero or larger than the frame is dropped without an error here; only the
        // YCbCr branch insists on having one.
        if (s && s->size() == 2 && (*s)[0] != 0 && (*s)[1] != 0 && (*s)[0] <= width &&
            (*s)[1] <= height) {
            image_size = {{(*s)[0], (*s)[1]}};
        }
    }
    CameraGeometry geometry;
    ChosenGeometry chosen;
    if (ycc) {
        if (!image_size) return fail_not_here("an M or S size without its image's size");
        std::uint64_t crop_w = image_size->first;
        std::uint64_t crop_h = image_size->second;
        if (const auto alt =
                find_alt_geometry(f.make, f.model, capped_u32(width), capped_u32(height))) {
            // The table can narrow the size stated by the file but not widen it, so the crop stays
            // inside the frame.
            crop_w = std::min<std::uint64_t>(alt->active_width, crop_w);
            crop_h = std::min<std::uint64_t>(alt->active_height, crop_h);
        }
        geometry.active_width = capped_u32(crop_w);
        geometry.active_height = capped_u32(crop_h);
    } else {
        // The raw directory's DefaultCrop and CFAPattern serve a body the tables do not know.
        const StatedFrame stated{tiff_default_crop(view, raw),
                                 file_cfa_pattern(view, std::span<const Ifd>(&raw, 1))};
        auto g = geometry_or_stated(geometry_table(), f.make, f.model, width, height, stated);
        if (!g) return std::unexpected(g.error());
        geometry = g->geometry;
        chosen = *g;
    }
    double white = geometry.white;
    bool white_from_file = false;
    // A readable white level in the raw directory overrides the one from the geometry, and the
    // flag lets the frame record that source.
    if (const TiffEntry* e = raw.find(kTagWhiteLevel)) {
        if (const auto v = e->value_f64_at(view, 0)) {
            white = *v;
            white_from_file = true;
        }
    }
    // Reached after the override, so a zero from the table is accepted when the file supplies a
    // nonzero level. YCbCr frames use kYccWhite instead.
    if (!ycc && white == 0.0) return fail_not_here("no white level");
    const auto orient = orientation(view, ifd0);
    if (!orient) return std::unexpected(orient.error());
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());

    const Recorded rec = recorded(choice->coding, bits);
    f.coding = rec.coding;
    f.bits_per_sample = rec.bits;
    f.compression = rec.compression;
    f.pieces = std::move(layout->pieces);
    f.piece_width = layout->piece_width;
    f.piece_height = layout->piece_height;
    f.width = width;
    f.height = height;
    f.orientation = *orient;
    f.format = RawFormat::Arw;
    if (ycc) {
        // The pattern only serves the call: these frames carry three values per sample, so the
        // filter fields are cleared below, which has to happen after it.
        fill_maker_frame(f, **calibration, geometry, {0, 1, 1, 2});
        coding::SonyYccLayout l;
        // Reads the pieces from the frame, as they have already been moved out of the layout.
        for (const RawPiece& p : f.pieces) l.tiles.emplace_back(p.offset, p.length);
        l.params = {f.piece_width,         f.piece_height,        2, v_sampling, width,
                    geometry.active_width, geometry.active_height};
        f.coding = coding::SonyYcc{std::move(l)};
        f.cfa_pattern.clear();
        f.cfa_rows = f.cfa_cols = 0;
        f.black_rows = f.black_cols = 1;
        f.black_levels = {0.0};
        f.white_levels = {kYccWhite};
        f.sources.white = ValueSource::Reader;
        f.as_shot_neutral = std::vector<double>{1.0, 1.0, 1.0};
        f.stated_white = std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};
        f.photometric = kPhotometricYccFrame;
        f.samples_per_pixel = 3;
        return f;
    }
    fill_maker_frame(f, **calibration, geometry, *geometry.cfa);
    const auto placed = cfa_black_levels(geometry, *black);
    f.black_levels.assign(placed->begin(), placed->end());
    f.white_levels = {white};
    if (white_from_file) f.sources.white = ValueSource::File;
    note_stated_sources(f, chosen);
    // Empty for every coding but Arw2.
    f.linearization = std::move(choice->curve);
    set_white_balance(f, (*wb)[0], (*wb)[1], (*wb)[3], (*wb)[2]);
    return f;
}

}  // namespace tervix::rawdec
