// The DNG reader's structure steps: the header, the directory walk, DNGVersion, the choice of the
// raw directory, the frame size and the strip or tile layout with its checks, and the DCT probe of
// the first tile. The tag steps between them are in dng_tags.cpp.
#include "rawdec/dng.h"

#include "rawdec/dct_dng.h"
#include "rawdec/dng_steps.h"

namespace tervix::rawdec {
namespace {

// This is a minimum: a DNGVersion with more values is accepted, one with fewer is refused as
// damaged.
constexpr std::size_t kDngVersionValues = 4;

// Where the raw image lies: its pieces in TIFF order and the size of one piece.
struct DngLayout {
    std::vector<RawPiece> pieces;
    // These are nominal sizes. Pieces at the right or bottom edge may cover less of the frame, and
    // a side still 0 is refused by check_layout.
    std::uint64_t piece_width = 0;
    std::uint64_t piece_height = 0;
};

// The first directory that is not a secondary image (a NewSubfileType whose first value is not 0)
// and whose PhotometricInterpretation is CFA or LinearRaw.
const Ifd* choose_raw_directory(const TiffView& view, std::span<const Ifd> ifds) {
    for (const Ifd& ifd : ifds) {
        const auto subfile = TiffEntry::find_u32(ifd.entries, kTagNewSubfileType, view);
        // A directory without a readable NewSubfileType counts as a main image and stays a
        // candidate.
        if (subfile && *subfile != 0) continue;
        const auto photometric = TiffEntry::find_u32(ifd.entries, kTagPhotometric, view);
        // The first match in walk order wins, even if a later directory holds a larger image.
        if (photometric == kPhotometricCfa || photometric == kPhotometricLinearRaw) return &ifd;
    }
    return nullptr;
}

// The values of the directory's first entry with the tag, or the damage that names the tag.
std::expected<std::vector<std::uint32_t>, RawdecError> required_values(const TiffView& view,
                                                                       const Ifd& ifd,
                                                                       std::uint16_t tag,
                                                                       RawdecReason reason) {
    const TiffEntry* entry = ifd.find(tag);
    auto values = entry ? entry->values_u32(view) : std::nullopt;
    // A missing tag and unreadable values are refused alike, with the reason the caller passes.
    if (!values) return fail_damaged(reason);
    return std::move(*values);
}

// ceil(height x width x samples x bits / 8), or none when the product overflows 64 bits.
std::optional<std::uint64_t> uncompressed_bytes(const RawFrame& frame) {
    // The bits are counted over the whole frame without padding each row: 3 x 2 pixels of one
    // 12-bit sample make 72 bits, or 9 bytes, where rows padded to whole bytes would take 10.
    std::uint64_t bits = frame.height;
    for (const std::uint64_t factor : {frame.width, std::uint64_t{frame.samples_per_pixel},
                                       std::uint64_t{frame.bits_per_sample}}) {
        // A zero factor skips the division and makes the product 0.
        if (factor != 0 && bits > UINT64_MAX / factor) return std::nullopt;
        bits *= factor;
    }
    // Rounding up through the remainder avoids adding 7 first, which could overflow near the
    // 64-bit limit; 36 bits give 4 + 1 = 5 bytes.
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

// The frame's width, height, samples and bits must already be set, because the strip path derives
// the piece size and the expected length from them. The result is unchecked until check_layout has
// seen it.
std::expected<DngLayout, RawdecError> read_dng_layout(const TiffView& view, const Ifd& raw,
                                                      const RawFrame& frame) {
    using namespace dng_steps;
    DngLayout layout;
    const auto tile_width = TiffEntry::find_u32(raw.entries, kTagTileWidth, view);
    const auto tile_length = TiffEntry::find_u32(raw.entries, kTagTileLength, view);
    // Tiles are chosen only when both sides can be read; with just one of them the directory is
    // treated as strips.
    if (tile_width && tile_length) {
        const auto offsets = required_values(view, raw, kTagTileOffsets, "TileOffsets");
        if (!offsets) return std::unexpected(offsets.error());
        const auto counts = required_values(view, raw, kTagTileByteCounts, "TileByteCounts");
        if (!counts) return std::unexpected(counts.error());
        // Lists of unequal length are cut to the shorter one here, and check_layout then refuses
        // the file if too few pieces remain.
        layout.pieces = zip_pieces(*offsets, *counts);
        layout.piece_width = *tile_width;
        layout.piece_height = *tile_length;
        return layout;
    }
    const auto offsets = required_values(view, raw, kTagStripOffsets, "StripOffsets");
    if (!offsets) return std::unexpected(offsets.error());
    const auto counts = required_values(view, raw, kTagStripByteCounts, "StripByteCounts");
    if (!counts) return std::unexpected(counts.error());
    layout.pieces = zip_pieces(*offsets, *counts);
    layout.piece_width = frame.width;
    const auto rows_per_strip = TiffEntry::find_u32(raw.entries, kTagRowsPerStrip, view);
    // A RowsPerStrip beyond the frame, such as 4,294,967,295 for a single strip, is clamped to the
    // frame height. A value of 0 stays 0 and is refused later.
    layout.piece_height =
        rows_per_strip ? std::min<std::uint64_t>(frame.height, *rows_per_strip) : frame.height;
    // A single uncompressed strip whose stated length is short of the frame is read in full when
    // the file holds it.
    const auto expected = uncompressed_bytes(frame);
    // The length is only ever raised, never cut. A 4,000 x 3,000 frame with one 12-bit sample
    // needs 18,000,000 bytes, so a strip stated as 17,000,000 grows to that if the file reaches
    // far enough; otherwise the stated length stands.
    if (TiffEntry::find_u32(raw.entries, kTagCompression, view) == kCompressionNone &&
        layout.pieces.size() == 1 && expected && layout.pieces[0].length < *expected &&
        view.has(layout.pieces[0].offset, *expected)) {
        layout.pieces[0].length = *expected;
    }
    return layout;
}

// Division rounded up, so a partial piece at the edge counts as one: 6,000 / 256 is 23 with 112
// left over, giving 24. The piece side must not be 0.
std::uint64_t pieces_along(std::uint64_t side, std::uint64_t piece_side) {
    return side / piece_side + (side % piece_side != 0 ? 1 : 0);
}

std::expected<void, RawdecError> check_layout(const DngLayout& layout, const RawFrame& frame,
                                              std::uint64_t file_size) {
    // This test has to come first, as pieces_along divides by both sides.
    if (layout.piece_width == 0 || layout.piece_height == 0) {
        return fail_damaged("the tile or strip layout");
    }
    const std::uint64_t across = pieces_along(frame.width, layout.piece_width);
    const std::uint64_t down = pieces_along(frame.height, layout.piece_height);
    // A 6,000 x 4,000 frame in 256 x 256 tiles needs 24 x 16 = 384 pieces, no more and no fewer.
    // The product fits 64 bits because the frame sides come from 32-bit tag values.
    if (layout.pieces.size() != across * down) return fail_damaged("the tile or strip layout");
    for (const RawPiece& piece : layout.pieces) {
        if (!piece_in_file(piece, file_size)) {
            return fail_damaged("a tile or strip past the end of the file");
        }
    }
    return {};
}

}  // namespace

std::expected<RawFrame, RawdecError> decode_dng(std::span<const std::uint8_t> bytes) {
    const auto view = TiffHeader::parse(bytes);
    if (!view) return fail_not_here("not a TIFF");
    // The temporary directory list lives until the call returns, so the span passed to
    // decode_dng_tree stays valid throughout it.
    return decode_dng_tree(*view, TiffReader::collect_ifds(*view));
}

std::expected<RawFrame, RawdecError> decode_dng_tree(const TiffView& view,
                                                     std::span<const Ifd> ifds) {
    using namespace dng_steps;
    if (ifds.empty()) return fail_not_here("no directory");
    const Ifd& ifd0 = ifds.front();
    const TiffEntry* version_entry = ifd0.find(kTagDngVersion);
    const auto version = version_entry ? version_entry->values_u32(view) : std::nullopt;
    // Without a readable DNGVersion the file is refused as another kind; from a readable one
    // onward, missing structure is mostly reported as damage.
    if (!version) return fail_not_here("not a DNG");
    if (version->size() < kDngVersionValues) return fail_damaged("DNGVersion");

    const Ifd* raw = choose_raw_directory(view, ifds);
    if (raw == nullptr) return fail_not_here("no raw image");
    RawFrame frame;
    // The dereference needs no test: choose_raw_directory returned this directory because the same
    // lookup gave a matching value.
    frame.photometric = *TiffEntry::find_u32(raw->entries, kTagPhotometric, view);
    const auto width = TiffEntry::find_u32(raw->entries, kTagImageWidth, view);
    if (!width) return fail_damaged("ImageWidth");
    const auto height = TiffEntry::find_u32(raw->entries, kTagImageLength, view);
    if (!height) return fail_damaged("ImageLength");
    frame.width = *width;
    frame.height = *height;
    // Samples and bits fall back to 1 when their tags are missing or unreadable, whereas a missing
    // width or height refuses the file.
    frame.samples_per_pixel =
        TiffEntry::find_u32(raw->entries, kTagSamplesPerPixel, view).value_or(1);
    frame.bits_per_sample = TiffEntry::find_u32(raw->entries, kTagBitsPerSample, view).value_or(1);

    auto layout = read_dng_layout(view, *raw, frame);
    if (!layout) return std::unexpected(layout.error());
    if (auto checked = check_layout(*layout, frame, view.size()); !checked) {
        return std::unexpected(checked.error());
    }
    frame.pieces = std::move(layout->pieces);
    frame.piece_width = layout->piece_width;
    frame.piece_height = layout->piece_height;

    const DngLookup lookup{view, *raw, ifd0};
    // Of the tag steps called here, this is the one whose result is tested and can still refuse
    // the file.
    if (auto cfa = dng_steps::read_cfa_and_active_area(lookup, frame); !cfa) {
        return std::unexpected(cfa.error());
    }
    dng_steps::read_black_levels_and_crop(lookup, frame);
    frame.compression = TiffEntry::find_u32(raw->entries, kTagCompression, view).value_or(1);
    frame.format = RawFormat::Dng;
    // front() needs a non-empty list, which the layout check alone does not promise: a tiled frame
    // of width 0 calls for 0 pieces.
    if (frame.photometric == kPhotometricCfa && frame.compression == kCompressionJpeg &&
        !frame.pieces.empty()) {
        const RawPiece& first = frame.pieces.front();
        // The subspan depends on check_layout having already placed every piece inside the file.
        // Only the first piece is probed, and its answer sets the format of the whole frame.
        if (probe_dct_tile(view.data.subspan(first.offset, first.length))) {
            frame.format = RawFormat::DngDct;
        }
    }
    dng_steps::read_identity_and_color(lookup, *version, frame);
    // Both fields are set after the tag steps, so whatever those steps left in them is replaced.
    frame.coding = coding::Plain{};
    frame.stated_white.reset();
    return frame;
}

std::vector<RawPiece> zip_pieces(std::span<const std::uint32_t> offsets,
                                 std::span<const std::uint32_t> counts) {
    const std::size_t n = std::min(offsets.size(), counts.size());
    std::vector<RawPiece> out;
    out.reserve(n);
    // Offsets and counts pair up by index; three offsets with two counts give two pieces.
    for (std::size_t k = 0; k < n; ++k) out.push_back({offsets[k], counts[k]});
    return out;
}

// The base is where piece 0 would lie, not where the first returned piece lies, and the end is
// exclusive: base 1,000, size 50, first 2 and end 4 give pieces at 1,100 and 1,150. The list is
// empty when first is not below end.
std::vector<RawPiece> uniform_pieces(std::uint64_t base, std::uint64_t size, std::uint64_t first,
                                     std::uint64_t end) {
    std::vector<RawPiece> out;
    for (std::uint64_t k = first; k < end; ++k) out.push_back({base + k * size, size});
    return out;
}

// The pieces keep the order of the offsets and share one length; nothing here compares them with
// the file size.
std::vector<RawPiece> fixed_length_pieces(std::span<const std::uint32_t> offsets,
                                          std::uint64_t length) {
    std::vector<RawPiece> out;
    out.reserve(offsets.size());
    for (const std::uint32_t offset : offsets) out.push_back({offset, length});
    return out;
}

}  // namespace tervix::rawdec
