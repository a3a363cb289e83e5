// The Leaf MOS reader.
#include "rawdec/leaf.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/byte_view.h"
#include "base/text.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/orf.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint32_t kCompressionLeafJpeg = 99;
constexpr std::uint32_t kBackAlternating = 38;
constexpr std::string_view kRecord = "PKTS";
// A record is the four-byte mark at 0, its name at 8, its data size at 48 and its data from 52 on,
// so a record with no data still takes 52 bytes.
constexpr std::uint64_t kRecordHead = 52;
constexpr std::uint64_t kNameBytes = 40;

// The view stays beside the directory because every later read of an entry's values goes through
// both.
struct MosFrame {
    TiffView view;
    Ifd ifd0;
};

// Tells a Leaf MOS from other TIFF files by content: the first directory must hold a metadata
// block that starts with the record mark and a tile offsets tag, and must have no DNG version tag.
// Any failed test gives nullopt, which decode_mos_in reports as "not a MOS" and not as damage.
std::optional<MosFrame> find_mos_frame(std::span<const std::uint8_t> bytes) {
    const auto view = TiffHeader::parse(bytes);
    if (!view) return std::nullopt;
    std::vector<Ifd> ifds = TiffReader::collect_ifds(*view);
    if (ifds.empty()) return std::nullopt;
    Ifd& ifd0 = ifds.front();
    const TiffEntry* leaf = ifd0.find(kTagLeafMetadata);
    const auto block = leaf ? leaf->data(*view) : std::nullopt;
    if (!block || block->size() < 4 || !base::ByteView{*block, false}.matches(0, kRecord)) {
        return std::nullopt;
    }
    if (ifd0.find(kTagDngVersion) != nullptr || ifd0.find(kTagTileOffsets) == nullptr) {
        return std::nullopt;
    }
    return MosFrame{*view, std::move(ifd0)};
}

std::span<const std::uint8_t> metadata_block(const MosFrame& m) {
    const TiffEntry* leaf = m.ifd0.find(kTagLeafMetadata);
    const auto block = leaf ? leaf->data(m.view) : std::nullopt;
    return block.value_or(std::span<const std::uint8_t>{});
}

// Brings a number read from text into 32 bits before the cast, since casting a double outside the
// target's range is undefined. Fractions are cut: 38.9 gives 38.
std::uint32_t saturated_u32(double v) {
    if (!(v > 0.0)) return 0;  // negative and NaN
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}

// Only the first line of the record counts; nullopt when the record is missing or unreadable.
std::optional<std::uint32_t> back_type(std::span<const LeafMetaEntry> entries) {
    const auto numbers = leaf_meta_numbers(entries, "ShootObj_back_type");
    if (!numbers || numbers->empty()) return std::nullopt;
    return saturated_u32(numbers->front());
}

// Doubles as the list of accepted backs: a null result makes decode_mos_in refuse the file. The
// names must match those in the geometry and calibration tables, which are searched by them.
const char* back_model(std::uint32_t type) {
    switch (type) {
        case 12:
            return "Aptus 22";
        case 13:
            return "Aptus 75";
        case kBackAlternating:
            return "AFi-II 12";
        default:
            return nullptr;
    }
}

// A missing tag and one whose values cannot be read both come back as an empty list, so callers
// test the size alone.
std::vector<std::uint32_t> values_of(const MosFrame& m, std::uint16_t tag) {
    const TiffEntry* e = m.ifd0.find(tag);
    return (e ? e->values_u32(m.view) : std::nullopt).value_or(std::vector<std::uint32_t>{});
}

}  // namespace

std::vector<LeafMetaEntry> read_leaf_metadata(std::span<const std::uint8_t> block) {
    std::vector<LeafMetaEntry> out;
    std::unordered_set<std::string> names;
    const base::ByteView v{block, false};
    std::uint64_t start = 0;
    while (true) {
        const auto it = std::search(block.begin() + static_cast<std::ptrdiff_t>(start), block.end(),
                                    kRecord.begin(), kRecord.end());
        if (it == block.end()) break;
        const auto pos = static_cast<std::uint64_t>(it - block.begin());
        // The whole head must fit before the name and size are read. Marks further on have even
        // less room, so the search ends here.
        if (pos + kRecordHead > block.size()) break;
        const auto name_bytes = block.subspan(pos + 8, kNameBytes);
        // A name that fills all 40 bytes has no zero, and the search then stops at the field's
        // end.
        const auto nul = std::ranges::find(name_bytes, 0);
        const std::string name(name_bytes.begin(), nul);
        const std::uint64_t size = *v.u32(pos + 48);
        // The size is compared with the bytes left after the head, a subtraction that cannot wrap
        // after the test above. The name is inserted last, so a record rejected for its size does
        // not claim the name from a later good one.
        if (size <= block.size() - pos - kRecordHead && !name.empty() &&
            base::is_valid_utf8(name) && names.insert(name).second) {
            out.push_back({name, block.subspan(pos + kRecordHead, size)});
        }
        // Steps past the mark only, not past the record's data, which is how records nested inside
        // that data are found.
        start = pos + 4;
    }
    return out;
}

std::optional<std::vector<double>> leaf_meta_numbers(std::span<const LeafMetaEntry> entries,
                                                     std::string_view key) {
    const auto it = std::ranges::find(entries, key, &LeafMetaEntry::name);
    if (it == entries.end()) return std::nullopt;
    const auto nul = std::ranges::find(it->data, 0);
    const std::string_view text(reinterpret_cast<const char*>(it->data.data()),
                                static_cast<std::size_t>(nul - it->data.begin()));
    if (!base::is_valid_utf8(text)) return std::nullopt;
    std::vector<double> out;
    std::size_t at = 0;
    while (true) {
        // On the last line find returns npos, which min turns into the text's length. For "1\n2"
        // the ends are 1 and 3, and the loop stops at 3. One unreadable line drops the whole list,
        // so a caller never gets a partial one.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const auto number = base::parse_double(base::trim_white_space(text.substr(at, end - at)));
        if (!number) return std::nullopt;
        out.push_back(*number);
        if (end == text.size()) break;
        at = end + 1;
    }
    return out;
}

std::expected<RawFrame, RawdecError> decode_mos(std::span<const std::uint8_t> bytes) {
    return decode_mos_in(bytes, LeafTables{geometry_table(), {}});
}

std::expected<RawFrame, RawdecError> decode_mos_in(std::span<const std::uint8_t> bytes,
                                                   const LeafTables& tables) {
    const auto mos = find_mos_frame(bytes);
    if (!mos) return fail_not_here("not a MOS");
    const std::span<const std::uint8_t> block = metadata_block(*mos);
    const std::vector<LeafMetaEntry> entries = read_leaf_metadata(block);
    const auto type = back_type(entries);
    const char* model = type ? back_model(*type) : nullptr;
    if (model == nullptr) return fail_not_here("a Leaf back not read here");
    if (mos->ifd0.find(kTagLeafMetadata) == nullptr) return fail_damaged("Leaf metadata");

    // Returns 0 for a missing tag, which the size test below refuses together with a stated zero.
    const auto first = [&](std::uint16_t tag) -> std::uint64_t {
        const auto values = values_of(*mos, tag);
        return values.empty() ? 0 : values.front();
    };
    const std::uint64_t width = first(kTagImageWidth);
    const std::uint64_t height = first(kTagImageLength);
    const auto offsets = values_of(*mos, kTagTileOffsets);
    const auto counts = values_of(*mos, kTagTileByteCounts);
    const auto tag_value = [&](std::uint16_t tag) {
        return ifd_first_u32(mos->view, mos->ifd0, tag);
    };
    // One tile must cover the whole 16-bit image, since the frame is passed on as a single piece.
    // A missing tag compares unequal and is refused too. Width must be non-zero before the
    // division by it further down.
    if (width == 0 || width % 2 != 0 || height == 0 || offsets.size() != 1 || counts.size() != 1 ||
        tag_value(kTagBitsPerSample) != 16u || tag_value(kTagTileWidth) != width ||
        tag_value(kTagTileLength) != height) {
        return fail_not_here("a MOS frame of this size or layout");
    }
    const std::uint64_t offset = offsets.front();
    const std::uint64_t count = counts.front();
    // Both values come from 32-bit tags, so their 64-bit sum cannot wrap.
    if (offset + count > bytes.size()) return fail_damaged("a tile past the end of the file");
    const bool alternating = *type == kBackAlternating;
    const auto compression = tag_value(kTagCompression);
    RawFrame f;
    if (compression == kCompressionLeafJpeg) {
        // The stored compression 99 is passed on as 7, TIFF's own number for JPEG, while the
        // coding keeps the Leaf variant: 1 for the alternating back, otherwise 0.
        f.coding = coding::LeafJpeg{static_cast<std::uint8_t>(alternating ? 1 : 0)};
        f.compression = 7;
    } else if (compression == 1u && count / 2 / width >= height && !alternating) {
        f.coding = coding::Plain{};
        f.compression = 1;
    } else {
        return fail_not_here("a Leaf coding not read here");
    }
    const auto pattern_numbers = leaf_meta_numbers(entries, "CaptProf_mosaic_pattern");
    std::array<std::uint8_t, 4> pattern{};
    if (!pattern_numbers || pattern_numbers->size() != 4) return fail_not_here("no mosaic pattern");
    for (std::size_t i = 0; i < 4; ++i) {
        // Maps the file's colour numbers to the frame's: a pattern of 1, 2, 3, 0 becomes 0, 1, 1,
        // 2.
        constexpr std::array<std::uint8_t, 4> kColours = {2, 0, 1, 1};
        const std::uint32_t n = saturated_u32((*pattern_numbers)[i]);
        if (n > 3) return fail_not_here("no mosaic pattern");
        pattern[i] = kColours[n];
    }
    const auto neutrals = leaf_meta_numbers(entries, "NeutObj_neutrals");
    // The last three neutrals are divisors below, so zero must not get through; NaN fails the
    // comparison as well.
    if (!neutrals || neutrals->size() != 4 ||
        !std::ranges::all_of(*neutrals, [](double n) { return n > 0.0; })) {
        return fail_not_here("no stated white balance");
    }
    const auto rotation = leaf_meta_numbers(entries, "ImgProf_rotation_angle");
    // Upright unless the record says otherwise; a turn of 90 becomes orientation 6, and angles
    // other than 0 and 90 are refused.
    std::uint16_t orientation = 1;
    if (rotation && !rotation->empty()) {
        if (rotation->front() == 90.0) {
            orientation = 6;
        } else if (rotation->front() != 0.0) {
            return fail_not_here("a Leaf rotation not read here");
        }
    }
    f.make = "Leaf";
    f.model = model;
    const auto geometry =
        find_geometry_in(tables.geometry, f.make, f.model, static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height));
    if (!geometry) return fail_not_here("a camera and frame size without geometry");
    const CameraCalibration* camera = nullptr;
    // An empty table selects the built-in calibrations, whose own error is passed on. A given
    // table is searched alone, with no fallback to the built-in ones.
    if (tables.calibration.empty()) {
        auto found = require_calibration(f.make, f.model);
        if (!found) return std::unexpected(found.error());
        camera = *found;
    } else {
        camera = find_calibration_in(tables.calibration, f.make, f.model);
        if (camera == nullptr) return fail_not_here("a camera without calibrations");
    }

    // Must come before the assignments below, so that the values read from this file have the last
    // word.
    fill_maker_frame(f, *camera, *geometry, pattern);
    f.pieces = {RawPiece{offset, count}};
    f.piece_width = width;
    f.piece_height = height;
    f.black_levels = {0.0};
    f.sources.black = ValueSource::Reader;
    f.black_rows = 1;
    f.black_cols = 1;
    // A zero white in the geometry means none is given: full 16-bit scale is used and the reader
    // is recorded as its source.
    f.white_levels = {geometry->white != 0 ? static_cast<double>(geometry->white) : 65535.0};
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    const auto& n = *neutrals;
    // Multipliers are the first neutral over each channel's own: 1000, 400, 800, 500 give 2.5,
    // 1.25 and 2.0, with green repeated in the fourth place. The as-shot neutral holds their
    // reciprocals, 0.4, 0.8 and 0.5.
    const auto red = static_cast<float>(n[0] / n[1]);
    const auto green = static_cast<float>(n[0] / n[2]);
    const auto blue = static_cast<float>(n[0] / n[3]);
    f.stated_white = std::array<float, 4>{red, green, blue, green};
    f.as_shot_neutral =
        std::vector<double>{1.0 / static_cast<double>(red), 1.0 / static_cast<double>(green),
                            1.0 / static_cast<double>(blue)};
    f.width = width;
    f.height = height;
    f.bits_per_sample = 16;
    f.orientation = orientation;
    f.format = RawFormat::Mos;
    return f;
}

}  // namespace tervix::rawdec
