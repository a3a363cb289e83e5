// The Canon CR2 reader.
#include "rawdec/canon.h"

#include <string>

#include "rawdec/camera_tables.h"
#include "rawdec/canon_stated.h"
#include "rawdec/makernote.h"
#include "rawdec/orf.h"
#include "rawdec/sraw.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// The bound also stops a chain whose next offset points back to an earlier directory, which would
// otherwise be walked forever.
constexpr std::uint64_t kMaxChain = 8;
// Counted from zero, so the main chain must hold at least four directories.
constexpr std::uint64_t kRawDirectory = 3;
// The top of a 14-bit range, 2^14 - 1, given to every sRAW frame in place of the geometry row's
// level.
constexpr std::uint32_t kSrawWhite = 16383;
constexpr std::uint32_t kCompressionLosslessJpeg = 7;
constexpr std::uint64_t kBlackColorDataSize = 2560;
constexpr std::uint64_t kWbRecordBytes = 32;
// Position in the camera settings values of the number that canon_wb_slot turns into a record.
constexpr std::uint64_t kSettingsWbIndex = 7;

// The directories of the main chain, at most eight; a directory that does not parse ends it.
// `cut` tells whether it ended at a directory that would lie past the end of the file.
std::vector<Ifd> main_chain(const TiffView& view, bool& cut) {
    std::vector<Ifd> chain;
    cut = false;
    std::uint64_t offset = view.u32(4).value_or(0);
    // An offset below the minimum ends the chain normally and leaves the cut flag false.
    while (offset >= kMinIfdOffset && chain.size() < kMaxChain) {
        auto parsed = TiffReader::parse_ifd(view, offset);
        if (!parsed) {
            const auto count = view.u16(offset);
            // A directory is a 2-byte count followed by 12-byte entries, so 10 entries at offset
            // 1000 need a file of at least 1122 bytes. A directory that fits but still does not
            // parse leaves the flag false, and decode_cr2 then reports a missing raw directory
            // instead of a damaged file.
            cut = !count || offset + 2 + std::uint64_t{*count} * 12 > view.size();
            break;
        }
        chain.push_back(std::move(parsed->ifd));
        offset = parsed->next_offset;
    }
    return chain;
}

// The level index is where the four sRAW levels start in ColorData; the form and value end up in
// the layout's version and conversion fields.
struct Conversion {
    std::uint64_t level_index = 0;
    std::uint32_t form = kSrawLumaOffset;
    std::uint64_t value = 0;
};

// The level position and conversion of a ColorData version, for sRAW frames.
std::expected<Conversion, RawdecError> sraw_conversion(std::int16_t version, std::uint64_t hv,
                                                       std::string_view model) {
    switch (version) {
        case 3:
            return Conversion{78, kSrawLumaOffset, 512};
        case 6:
        case 7:
        // These versions share the level position of version 3, but their conversion value depends
        // on the body and the chroma sampling, so an unlisted body is refused here.
        case 9: {
            const auto hue = sraw_hue_for_body(hv, model);
            if (!hue) return std::unexpected(hue.error());
            return Conversion{78, kSrawHue, *hue};
        }
        case 10:
        case 11:
            return Conversion{123, kSrawLumaOffset, 0};
        case 12:
        case 13:
        case 15:
            return Conversion{128, kSrawLumaOffset, 0};
        default:
            return fail_not_here("an sRAW of a ColorData version not known");
    }
}

// Saturating keeps an oversized dimension from being truncated to a small number that could match
// the wrong geometry row.
std::uint32_t clamp_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

// The maker notes: the first directory of the walk that holds tag 37500, and the directory at
// that entry's value offset. Nothing when either is missing (no maker notes, or notes that do not
// parse).
struct FoundNotes {
    // Points into the directory list that was searched, so that list must outlive this result. The
    // parsed notes are held by value.
    const TiffEntry* entry = nullptr;
    std::optional<ParsedIfd> notes;
};
FoundNotes find_maker_notes(const TiffView& view, const std::vector<Ifd>& tree) {
    FoundNotes out;
    for (const Ifd& ifd : tree) {
        // The first directory with the tag settles the search, even if its notes then fail to
        // parse. An entry without notes is therefore distinguishable from no entry at all, and
        // decode_cr2 reports the two differently.
        if ((out.entry = ifd.find(kTagMakerNote)) != nullptr) break;
    }
    if (out.entry != nullptr) out.notes = TiffReader::parse_ifd(view, out.entry->data_offset);
    return out;
}

// The per-channel black levels a ColorData of n values keeps (versions -4 and -3 of 2560 values).
std::optional<std::array<double, 4>> color_data_black(const std::vector<std::uint32_t>& c) {
    if (c.size() != kBlackColorDataSize) return std::nullopt;
    // The version is a signed 16-bit number held in an unsigned value: 65532 reads as -4.
    const auto version = static_cast<std::int16_t>(c[0]);
    if (version != -4 && version != -3) return std::nullopt;
    // Index of the first of four consecutive levels, 333 to 336 or 264 to 267, both well inside
    // the 2560 values checked above. They are passed on in the order cfa_black_levels expects.
    const std::uint64_t b = version == -4 ? 333 : 264;
    return std::array<double, 4>{static_cast<double>(c[b]), static_cast<double>(c[b + 1]),
                                 static_cast<double>(c[b + 2]), static_cast<double>(c[b + 3])};
}

// The white level the maker notes' ColorData states for samples of `bits` bits.
// The white level of a body whose row has none: the level its ColorData states, or for the layout
// that keeps none, the top of the samples' range (a rule of the reader).
struct CanonWhite {
    std::uint32_t level = 0;
    ValueSource source = ValueSource::File;
};

std::optional<CanonWhite> stated_white(const TiffView& view, const std::vector<Ifd>& tree,
                                       std::uint32_t bits) {
    const FoundNotes found = find_maker_notes(view, tree);
    const TiffEntry* tag = found.notes ? found.notes->ifd.find(kTagCanonColorData) : nullptr;
    const auto color = tag ? read_color_data(view, *tag) : std::nullopt;
    if (!color || color->empty()) return std::nullopt;
    const auto version = static_cast<std::int16_t>((*color)[0]);
    // For 14 bits the level is 16383. The range test keeps the shift valid; a depth outside it
    // falls through to the index lookup below.
    if (canon_layout_without_white(color->size(), version) && bits >= 1 && bits <= 16) {
        return CanonWhite{(std::uint32_t{1} << bits) - 1, ValueSource::Reader};
    }
    const auto index = canon_white_level_index(color->size(), version, false);
    if (!index) return std::nullopt;
    // A layout without known black levels counts as black 0 in the white level calculation.
    const auto black = color_data_black(*color).value_or(std::array<double, 4>{});
    const double black_max = *std::max_element(black.begin(), black.end());
    const auto level =
        canon_stated_white(*color, *index, bits, static_cast<std::uint32_t>(black_max));
    if (!level) return std::nullopt;
    return CanonWhite{*level, ValueSource::File};
}

}  // namespace

std::optional<std::vector<std::uint32_t>> read_color_data(const TiffView& view,
                                                          const TiffEntry& entry) {
    // Data of the undefined type carries no element size, so it is read below as 16-bit words in
    // the file's byte order; other types already state their values.
    if (entry.field_type != kTiffUndefined) return entry.values_u32(view);
    const auto bytes = entry.data(view);
    if (!bytes) return std::nullopt;
    std::vector<std::uint32_t> out;
    out.reserve(bytes->size() / 2);
    const TiffView words{*bytes, view.little_endian};
    // Stopping at i + 1 means both bytes of a word exist, so the read has a value to dereference.
    // An odd last byte is dropped: 5 bytes give two words.
    for (std::uint64_t i = 0; i + 1 < bytes->size(); i += 2) out.push_back(*words.u16(i));
    return out;
}

// The number of values identifies the layout, and the result is the index of the first of four
// values stored as red, green, second green, blue. Sizes not listed share 63, which needs at least
// 67 values, so the caller must check the index against the size.
std::uint64_t cr2_white_balance_index(std::uint64_t n) {
    switch (n) {
        case 582:
            return 25;
        case 653:
            return 34;
        case 2560:
            return 71;
        default:
            return 63;
    }
}

// Turns the camera's white balance setting into a record number: setting 5 uses record 6, 14 uses
// record 5 and 17 uses record 7. Settings past the table fall back to record 0.
std::uint64_t canon_wb_slot(std::uint32_t index) {
    constexpr std::array<std::uint8_t, 18> kSlots = {0, 1, 2, 3, 4, 6, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 5, 8, 9, 7};
    return index < kSlots.size() ? kSlots[index] : 0;
}

// The white balance for files without ColorData: the setting in the camera settings picks one
// 32-byte record of the shot white balance tag. The result is in the order red, green, blue,
// second green, as decode_cr2 keeps it.
std::optional<std::array<std::uint32_t, 4>> canon_wb_from_shot_info(
    const TiffView& view, std::span<const TiffEntry> maker_note) {
    const TiffEntry* settings = nullptr;
    const TiffEntry* records = nullptr;
    for (const TiffEntry& e : maker_note) {
        if (e.tag == kTagCanonCameraSettings && settings == nullptr) settings = &e;
        if (e.tag == kTagCanonShotWhiteBalance && records == nullptr) records = &e;
    }
    const auto values = settings ? settings->values_u32(view) : std::nullopt;
    if (!values || values->size() <= kSettingsWbIndex || records == nullptr) return std::nullopt;
    // Record 5 starts 160 bytes into the tag's data, and its four 32-bit values start 8 bytes
    // further on, at 168.
    const std::uint64_t p = records->data_offset + canon_wb_slot((*values)[kSettingsWbIndex]) *
                                                       kWbRecordBytes;  // both below 2^40
    std::array<std::uint32_t, 4> at{};
    for (std::uint64_t k = 0; k < 4; ++k) {
        const auto v = TiffReader::u32_at(view, p + 8 + 4 * k);
        // Read as signed, so both 0 and values from 2^31 up are refused. decode_cr2 later divides
        // by the red and blue values, which must not be 0.
        if (!v || static_cast<std::int32_t>(*v) <= 0) return std::nullopt;
        at[k] = *v;
    }
    // The reads above only had to lie inside the file; this makes the whole record lie inside the
    // tag's own data, so bytes that follow it are not taken for levels.
    if (p + kWbRecordBytes > records->data_offset + records->byte_size()) return std::nullopt;
    // The record stores green before red, so the first two values change places.
    return std::array<std::uint32_t, 4>{at[1], at[0], at[2], at[3]};
}

// Gathers the slices and the scan's sampling and size. The output size, levels and conversion stay
// at their defaults until decode_cr2 has read ColorData.
coding::CanonSrawLayout sraw_layout_from_header(const TiffView& view,
                                                std::span<const TiffEntry> raw_ifd,
                                                const LjpegHeader& header) {
    coding::CanonSrawLayout layout;
    for (const TiffEntry& e : raw_ifd) {
        if (e.tag != kTagCanonSlices) continue;
        const auto v = e.values_u32(view);
        // Three values that sum to 0 in 32 bits describe no slices, so the layout keeps its
        // default ones.
        if (v && v->size() == 3 && static_cast<std::uint32_t>((*v)[0] + (*v)[1] + (*v)[2]) != 0) {
            layout.slices = {(*v)[0], (*v)[1], (*v)[2]};
        }
        // Only the first slices entry counts, whether or not it was usable.
        break;
    }
    layout.h_sampling = header.h_sampling;
    layout.v_sampling = header.v_sampling;
    layout.jpeg_width = header.width;
    layout.jpeg_height = header.height;
    return layout;
}

// The first argument is the product of the horizontal and vertical sampling factors. For 2 x 1
// sampling the result is 8 for the first group of bodies and 2 for the second; for 2 x 2 it is 16
// and 6.
std::expected<std::uint64_t, RawdecError> sraw_hue_for_body(std::uint64_t hv,
                                                            std::string_view model) {
    if (model == "Canon EOS 7D" || model == "Canon EOS 50D") return 4 * hv;
    if (model == "Canon EOS 5D Mark II" || model == "Canon EOS 60D" ||
        model == "Canon EOS-1D Mark IV") {
        return 2 * hv - 2;
    }
    return fail_not_here("an sRAW of a body whose conversion is not known");
}

// Works from the container inwards: raw directory, strip, stream header, frame size, geometry,
// maker notes, white balance, calibration, then the frame itself. Each step relies on the checks
// before it, and their order decides which error a file with several problems gets. A damaged
// result means the file contradicts itself or is cut short; a not-here result means a kind of file
// or camera that is not covered.
std::expected<RawFrame, RawdecError> decode_cr2(std::span<const std::uint8_t> bytes) {
    // Header and the main chain.
    const auto order = base::tiff_byte_order(bytes);
    // The fallback order only lets the view be built; a file without a recognised byte order is
    // refused on the next line before anything is read through it.
    const TiffView view{bytes, order.value_or(true)};
    if (!order || view.u16(2) != 42u) return fail_not_here("not a TIFF");
    bool cut = false;
    const std::vector<Ifd> chain = main_chain(view, cut);
    if (chain.size() <= kRawDirectory) {
        return cut ? fail_damaged("a CR2 cut short")
                   : fail_not_here("a CR2 without its raw directory");
    }
    const Ifd& ifd0 = chain.front();
    const Ifd& raw = chain[kRawDirectory];

    RawFrame f;
    f.make = ifd_text(view, ifd0, kTagMake);
    f.model = ifd_text(view, ifd0, kTagModel);

    // The strip.
    const auto offset = ifd_first_u32(view, raw, kTagStripOffsets);
    if (!offset) return fail_damaged("the raw strip's offset");
    const auto length = ifd_first_u32(view, raw, kTagStripByteCounts);
    if (!length) return fail_damaged("the raw strip's length");
    // Added in 64 bits, because two 32-bit values near their maximum would wrap and seem to lie
    // inside the file.
    if (std::uint64_t{*offset} + *length > bytes.size()) {
        return fail_damaged("a raw strip past the end of the file");
    }
    const auto stream = bytes.subspan(*offset, *length);

    // The stream's kind and the frame size.
    std::optional<coding::CanonSrawLayout> sraw;
    LjpegHeader header;
    // The subsampled reading is tried first, since subsampling is what marks an sRAW. A 1 x 1
    // result or a failure goes to the plain reader, whose error is the one reported.
    if (const auto sub = read_ljpeg_header_subsampled(stream);
        sub && !(sub->h_sampling == 1 && sub->v_sampling == 1)) {
        header = *sub;
        sraw = sraw_layout_from_header(view, raw.entries, header);
    } else {
        auto plain = read_ljpeg_header(stream);
        if (!plain) return std::unexpected(plain.error());
        header = *plain;
    }
    if (sraw) {
        const auto size = sraw_frame_size(*sraw);
        if (!size) return fail_damaged("sRAW slices that do not fit the scan");
        f.width = size->first;
        f.height = size->second;
        // Marks only the kind for now; the filled layout replaces it at the end, once ColorData
        // has supplied the levels and the conversion.
        f.coding = coding::CanonSraw{};
    } else {
        // Multiplied in 128 bits so that the product of the three header fields cannot wrap before
        // it is divided into rows.
        const unsigned __int128 samples =
            static_cast<unsigned __int128>(header.width) * header.components * header.height;
        const TiffEntry* tag = raw.find(kTagCanonSlices);
        const auto v = tag ? tag->values_u32(view) : std::nullopt;
        // The values are a count of equal slices, their width and the width of the last slice. A
        // zero total counts as unusable, which also keeps the remainder below from dividing by
        // zero.
        const bool usable = v && v->size() == 3 && ((*v)[0] != 0 || (*v)[1] != 0) &&
                            static_cast<std::uint32_t>((*v)[0] * (*v)[1] + (*v)[2]) != 0;
        if (usable) {
            // Slices 2, 1728, 1888 make rows of 5344 samples. A scan of 1336 columns, 4 components
            // and 3516 lines then divides evenly into 3516 rows.
            const std::uint64_t total = std::uint64_t{(*v)[0]} * (*v)[1] + (*v)[2];
            if (samples % total != 0)
                return fail_not_here("slices that do not add up to the frame");
            f.width = total;
            f.height = static_cast<std::uint64_t>(samples / total);
            f.coding = coding::CanonSlices{(*v)[0], (*v)[1], (*v)[2]};
        } else {
            // The scan interleaves its components along the row, so 1000 columns of 2 components
            // are 2000 sensor columns.
            f.width = header.width * header.components;  // both below 2^16
            f.height = header.height;
            f.coding = coding::Plain{};
        }
    }

    // Geometry.
    const auto geometry =
        sraw ? find_alt_geometry(f.make, f.model, clamp_u32(f.width), clamp_u32(f.height))
             : find_geometry(f.make, f.model, clamp_u32(f.width), clamp_u32(f.height));
    // A mosaic frame must have its pattern here, because the black levels at the end are placed on
    // it without a further check.
    if (!geometry || (!sraw && !geometry->cfa)) {
        return fail_not_here("a camera and frame size without geometry");
    }
    // A row without a white level takes the level the maker notes' ColorData states.
    const std::vector<Ifd> tree = TiffReader::collect_ifds(view);
    std::optional<CanonWhite> white_from_file;
    if (geometry->white == 0) {
        white_from_file = stated_white(view, tree, header.precision);
        if (!white_from_file) return fail_not_here("a CR2 camera without a white level");
    }

    // Maker notes.
    const FoundNotes found = find_maker_notes(view, tree);
    if (found.entry == nullptr) return fail_not_here("no maker notes");
    if (!found.notes) return fail_damaged("the maker notes");
    const Ifd& notes = found.notes->ifd;

    // White balance, and the sRAW levels.
    std::array<std::uint32_t, 4> wb{};  // R, G, B, second G
    const TiffEntry* color_tag = notes.find(kTagCanonColorData);
    const auto color = color_tag ? read_color_data(view, *color_tag) : std::nullopt;
    std::optional<std::array<double, 4>> channel_black;
    if (color) {
        const std::vector<std::uint32_t>& c = *color;
        const std::uint64_t n = c.size();
        const std::uint64_t i = cr2_white_balance_index(n);
        // ColorData of 60 values would use index 63 and is refused here, before any value is read.
        if (i + 4 > n) return fail_damaged("ColorData");
        // ColorData stores both greens before blue, so the last two values change places.
        wb = {c[i], c[i + 1], c[i + 3], c[i + 2]};
        for (const std::uint32_t v : wb) {
            if (v == 0) return fail_not_here("no white balance as shot");
        }
        const auto version = static_cast<std::int16_t>(c[0]);
        if (sraw) {
            const std::uint64_t hv = sraw->h_sampling * sraw->v_sampling;
            const auto conversion = sraw_conversion(version, hv, f.model);
            if (!conversion) return std::unexpected(conversion.error());
            // The output is trimmed to the active size only when the active area starts at row 0
            // and column 0; with a top or left margin the whole frame is kept.
            const bool unmargined = geometry->top == 0 && geometry->left == 0;
            sraw->output_width = unmargined ? geometry->active_width : f.width;
            sraw->output_height = unmargined ? geometry->active_height : f.height;
            const std::uint64_t l = conversion->level_index;
            if (l + 4 > n) return fail_damaged("ColorData");
            const std::uint32_t g = c[l + 1];
            // Both greens must agree and be non-zero, as one green value scales all three levels
            // below.
            if (g == 0 || g != c[l + 2]) return fail_damaged("ColorData's sRAW levels");
            // Each level is multiplied by green and divided by 1024: red 2000, green 2048 and blue
            // 1500 become 4000, 4096 and 3000.
            sraw->levels = {static_cast<std::int32_t>((c[l] * g) >> 10),
                            static_cast<std::int32_t>((g * g) >> 10),
                            static_cast<std::int32_t>((c[l + 3] * g) >> 10), 0};
            // Holds the form of the conversion, not the ColorData version it was chosen by.
            sraw->version = conversion->form;
            sraw->conversion = conversion->value;
        }
        // Stays empty for every other ColorData layout, which later leaves the black levels at 0
        // and sets needs_reframe.
        channel_black = color_data_black(c);
    } else {
        const auto shot = canon_wb_from_shot_info(view, notes.entries);
        if (!shot) return fail_not_here("no ColorData");
        // The shot white balance holds no sRAW levels, so an sRAW cannot be converted from it.
        if (sraw) return fail_not_here("an sRAW without ColorData");
        wb = *shot;
    }

    // Orientation and calibration.
    const std::uint32_t orient = ifd_first_u32(view, ifd0, kTagOrientation).value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());

    // The frame.
    fill_maker_frame(f, **calibration, *geometry,
                     geometry->cfa.value_or(std::array<std::uint8_t, 4>{}));
    f.pieces = {RawPiece{*offset, *length}};
    f.piece_width = f.width;
    f.piece_height = f.height;
    // The neutral is the inverse of the multipliers relative to green: 2000, 1000, 1600 give 0.5,
    // 1 and 0.625.
    f.as_shot_neutral = std::vector<double>{static_cast<double>(wb[1]) / wb[0], 1.0,
                                            static_cast<double>(wb[1]) / wb[2]};
    f.stated_white = std::array<float, 4>{static_cast<float>(wb[0]), static_cast<float>(wb[1]),
                                          static_cast<float>(wb[2]), static_cast<float>(wb[3])};
    f.bits_per_sample = header.precision;
    f.compression = kCompressionLosslessJpeg;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::Cr2;
    if (white_from_file) f.sources.white = white_from_file->source;
    if (sraw) {
        // An sRAW pixel already has three samples, so the frame carries no pattern and takes a
        // single black level of 0 for all positions.
        f.cfa_pattern.clear();
        f.cfa_rows = 0;
        f.cfa_cols = 0;
        f.black_levels = {0.0};
        f.black_rows = 1;
        f.black_cols = 1;
        f.white_levels = {static_cast<double>(kSrawWhite)};
        // Replaces the source set just above, because the constant white level also replaces any
        // level found in the maker notes.
        f.sources.white = ValueSource::Reader;
        f.photometric = kPhotometricLinearRaw;
        f.samples_per_pixel = 3;
        f.coding = coding::CanonSraw{Box<coding::CanonSrawLayout>(*sraw)};
        return f;
    }
    // Always has a value here, since a mosaic geometry without a pattern was refused above.
    // Without stated black levels all four positions get 0.
    const auto black = cfa_black_levels(*geometry, channel_black.value_or(std::array<double, 4>{}));
    f.black_levels.assign(black->begin(), black->end());
    f.white_levels = {
        static_cast<double>(white_from_file ? white_from_file->level : geometry->white)};
    f.photometric = kPhotometricCfa;
    f.samples_per_pixel = 1;
    // Set exactly when the zeros above stand for unknown black levels rather than stated ones.
    f.needs_reframe = !channel_black.has_value();
    return f;
}

}  // namespace tervix::rawdec
