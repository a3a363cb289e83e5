// The Samsung SRW reader.
#include "rawdec/srw.h"

#include <string>

#include "rawdec/camera_tables.h"
#include "rawdec/makernote.h"
#include "rawdec/orf.h"
#include "rawdec/sample_stats.h"
#include "rawdec/tiff.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// Builds a RawFrame that describes the raw strip of an SRW file, leaving its samples undecoded.
// decode_srw checks the directory and its strip first, then choose turns the Compression tag, the
// depth and the strip length into a Kind. That Kind later decides where black comes from and which
// coding the frame carries. White balance and black levels pass from the maker note through
// note_values and subtract_four_values. A step that fails returns its error at once, so a frame
// comes back only when the whole chain has succeeded.
constexpr std::uint16_t kTagTableOffset = 0xA010;
constexpr std::uint16_t kTagTableLength = 0xA011;
constexpr std::uint16_t kTagSrwWbLevels = 0xA021;
constexpr std::uint16_t kTagSrwBlackLevels = 0xA028;
constexpr std::uint16_t kTagLevelBase = 0xA020;
constexpr std::uint32_t kSchemeRows = 32770;
constexpr std::uint32_t kSchemeCode = 32772;
constexpr std::uint32_t kSchemeBlocks = 32773;
constexpr std::uint32_t kPlainWords = 32769;
constexpr std::uint32_t kPackedLowFirstSamples = 3;

constexpr RawdecReason kSrwNotReadHere = "a Samsung coding not read here";
constexpr RawdecReason kSrwNoWhiteBalance = "no stated white balance";

enum class Kind : std::uint8_t { Samsung, Plain12, PackedLow12, Words16 };

// The payload is filled only for Kind::Samsung; the other kinds leave it at its defaults, and
// decode_srw then doesn't read it.
struct SrwChoice {
    Kind kind = Kind::Samsung;
    coding::SamsungCoded payload;
    // The depth the strip is stored in: the tag's BitsPerSample, except 16 for Words16.
    std::uint32_t bits = 0;
};

// Compression alone doesn't settle the coding: under 32770 the strip length tells packed rows from
// compressed ones, so the caller must pass the real byte count and the full frame size, masked
// borders included.
std::expected<SrwChoice, RawdecError> choose(const TiffView& view, const Ifd& raw, std::uint64_t w,
                                             std::uint64_t h, std::uint64_t strip,
                                             std::uint32_t bits) {
    const auto compression = TiffEntry::find_u32(raw.entries, kTagCompression, view);
    if (!compression) return fail_not_here(kSrwNotReadHere);
    // Both sides come from 32-bit tags, so 2 * area and area * 3 could pass 64 bits; the 128-bit
    // type keeps the comparisons below exact.
    const unsigned __int128 area = static_cast<unsigned __int128>(w) * h;
    SrwChoice out;
    out.bits = bits;
    switch (*compression) {
        case kSchemeCode:
        case kSchemeBlocks:
            // These schemes have no row table, so the first two fields stay 0. The last one
            // reaches decode_samsung_32773 as the sample depth that sets its clamp limit.
            out.payload = {0, 0, *compression, bits};
            return out;
        case kPlainWords:
            // Each sample takes two bytes, so 4000 x 3000 needs at least 24,000,000 bytes.
            if (strip < 2 * area || (bits != 12 && bits != 14))
                return fail_not_here(kSrwNotReadHere);
            out.kind = Kind::Words16;
            out.bits = 16;
            return out;
        case kSchemeRows: {
            // At 12 bits, packed rows take 1.5 bytes a sample: 4000 x 3000 needs 18,000,000 bytes,
            // and a shorter strip is taken as compressed. An even width makes the halving exact.
            if (bits == 12 && w % 2 == 0 && strip >= (area * 3) >> 1) {
                const auto spp = TiffEntry::find_u32(raw.entries, kTagSamplesPerPixel, view);
                // An absent SamplesPerPixel compares unequal to 3 and so gives Plain12.
                out.kind = spp == kPackedLowFirstSamples ? Kind::PackedLow12 : Kind::Plain12;
                return out;
            }
            const auto offset = TiffEntry::find_u32(raw.entries, kTagTableOffset, view);
            const auto length = TiffEntry::find_u32(raw.entries, kTagTableLength, view);
            if (!offset || !length) return fail_damaged("no SRW row offsets");
            // Widened to 64 bits before adding, as two 32-bit values could wrap and pass the test.
            // The offset counts from the start of the file, not of the strip; whether the table
            // has an entry for each row is checked by decode_samsung_32770.
            if (std::uint64_t{*offset} + *length > view.data.size()) {
                return fail_damaged("SRW row offsets past the end of the file");
            }
            out.payload = {*offset, *length, kSchemeRows, bits};
            return out;
        }
        default:
            return fail_not_here(kSrwNotReadHere);
    }
}

// The maker note's values of a tag as numbers: at least four, else none.
std::optional<std::vector<double>> note_values(const MakerNoteIfd& note, std::uint16_t tag) {
    const TiffEntry* e = note.ifd.find(tag);
    auto values = e ? e->values_f64(note.view) : std::nullopt;
    if (!values || values->size() < 4) return std::nullopt;
    return values;
}

}  // namespace

// Indexes without a size test; note_values gives decode_srw's calls their four values.
std::array<double, 4> subtract_four_values(std::span<const double> a, std::span<const double> b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
}

std::expected<RawFrame, RawdecError> decode_srw(std::span<const std::uint8_t> bytes) {
    const auto header = TiffHeader::parse(bytes);
    if (!header) return fail_not_here("not a TIFF");
    const TiffView view = *header;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    if (ifds.empty()) return fail_not_here("no directory");
    // Points into ifds, which must stay alive and unchanged while raw is used.
    const Ifd* found = nullptr;
    for (const Ifd& ifd : ifds) {
        if (ifd.find(kTagCfaRepeatPatternDim) != nullptr) {
            found = &ifd;
            break;
        }
    }
    if (found == nullptr) return fail_not_here("no CFA raw frame");
    const Ifd& raw = *found;
    // Make, model and orientation are read from the first directory, while sizes and strip tags
    // come from the raw one, which may be a different directory.
    const Ifd& ifd0 = ifds.front();
    RawFrame f;
    f.make = ifd_text(view, ifd0, kTagMake);
    f.model = ifd_text(view, ifd0, kTagModel);
    const TiffEntry* we = raw.find(kTagImageWidth);
    const auto widths = we ? we->values_u32(view) : std::nullopt;
    if (!widths || widths->empty()) return fail_damaged("ImageWidth");
    const TiffEntry* he = raw.find(kTagImageLength);
    const auto height32 = he ? he->first_u32(view) : std::nullopt;
    if (!height32) return fail_damaged("ImageLength");
    // A missing depth becomes 0, which rules out the packed and 16-bit kinds and leaves a frame
    // without a white level unless the geometry states one.
    const std::uint32_t bits = ifd_first_u32(view, raw, kTagBitsPerSample).value_or(0);
    const TiffEntry* oe = raw.find(kTagStripOffsets);
    const auto offsets = oe ? oe->values_u32(view) : std::nullopt;
    if (!offsets) return fail_damaged("StripOffsets");
    const TiffEntry* ce = raw.find(kTagStripByteCounts);
    const auto counts = ce ? ce->values_u32(view) : std::nullopt;
    if (!counts) return fail_damaged("StripByteCounts");
    const std::uint32_t w = widths->front();
    const std::uint32_t h = *height32;
    if (w == 0 || h == 0 || offsets->size() != 1 || counts->size() != 1) {
        return fail_not_here("an SRW frame of this size or layout");
    }
    const RawPiece piece{offsets->front(), counts->front()};
    // Must come before the subspan used for measuring black, which relies on the strip lying
    // inside the file.
    if (!piece_in_file(piece, bytes.size())) {
        return fail_damaged("a raw strip past the end of the file");
    }
    const auto geometry = find_geometry(f.make, f.model, w, h);
    if (!geometry || !geometry->cfa) {
        return fail_not_here("a camera and frame size without geometry");
    }
    const auto choice = choose(view, raw, w, h, piece.length, bits);
    if (!choice) return std::unexpected(choice.error());
    const auto note = find_samsung_makernote(view, ifds);
    if (!note) return fail_not_here("no Samsung maker notes");
    const auto wb_values = note_values(*note, kTagSrwWbLevels);
    const auto black_values = note_values(*note, kTagSrwBlackLevels);
    const auto base = note_values(*note, kTagLevelBase);
    // All three tags are required, even for Plain12, whose black levels from the note are replaced
    // below.
    if (!wb_values || !black_values || !base) return fail_not_here(kSrwNoWhiteBalance);
    const std::array<double, 4> wb = subtract_four_values(*wb_values, *base);
    std::array<double, 4> black = subtract_four_values(*black_values, *base);
    if (choice->kind == Kind::Plain12) {
        // The masked columns lie outside the active area, so the measurement needs the full row
        // width as well as the active rectangle.
        const auto means = measure_samsung_masked_black(
            bytes.subspan(piece.offset, piece.length), w, geometry->top, geometry->left,
            geometry->active_width, geometry->active_height);
        if (!means) return fail_not_here("no masked columns to measure black on");
        const auto slots = cfa_values_by_colour(*means, *geometry->cfa);
        for (std::size_t i = 0; i < 4; ++i) black[i] = slots[i];
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // Written as negated comparisons so that a NaN is refused too. Positive white balance
        // values also keep the divisions for as_shot_neutral from dividing by zero.
        if (!(wb[i] > 0.0) || !(black[i] >= 0.0)) return fail_not_here(kSrwNoWhiteBalance);
    }
    // A 0 in the geometry means no stated white, and the largest value of the tag's depth stands
    // in. The tag's depth is used rather than choice->bits, which is 16 for Words16.
    double white = geometry->white;
    if (white == 0.0) {
        if (bits == 12) {
            white = 4095;
        } else if (bits == 14) {
            white = 16383;
        } else {
            return fail_not_here("no white level");
        }
    }
    const std::uint32_t orient =
        TiffEntry::find_u32(ifd0.entries, kTagOrientation, view).value_or(1);
    // The bound also makes the later cast to 16 bits lossless.
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());

    fill_maker_frame(f, **calibration, *geometry, *geometry->cfa);
    const auto placed = cfa_black_levels(*geometry, black);
    f.black_levels.assign(placed->begin(), placed->end());
    f.white_levels = {white};
    // Marks the white level as the reader's own only when the fallback above supplied it.
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    // Neutral is the inverse of the gains, scaled to green: levels of 512, 256, 256, 384 after
    // subtraction give 0.5, 1 and about 0.667.
    f.as_shot_neutral = std::vector<double>{wb[1] / wb[0], 1.0, wb[1] / wb[3]};
    // The last two swap places: index 3, used as the third channel above, comes before the second
    // green at index 2.
    f.stated_white = std::array<float, 4>{static_cast<float>(wb[0]), static_cast<float>(wb[1]),
                                          static_cast<float>(wb[3]), static_cast<float>(wb[2])};
    f.bits_per_sample = choice->bits;
    // Set to 1 whatever the file's tag says; for the Samsung kind the scheme number travels in the
    // payload instead.
    f.compression = 1;
    switch (choice->kind) {
        case Kind::Samsung:
            f.coding = choice->payload;
            break;
        case Kind::Plain12:
            f.coding = coding::Plain{};
            f.bits_per_sample = 12;
            break;
        case Kind::PackedLow12:
            f.coding = coding::PackedLowFirst{};
            f.bits_per_sample = 12;
            break;
        case Kind::Words16: {
            f.coding = coding::Packed15{};
            // Tests the tag's depth, since choice->bits is already 16 here. The table has an entry
            // for every 16-bit word and halves it, so 8190 becomes 4095; 14-bit frames get no
            // table.
            if (bits == 12) {
                std::vector<std::uint16_t> table(65536);
                for (std::size_t v = 0; v < table.size(); ++v) {
                    table[v] = static_cast<std::uint16_t>(v >> 1);
                }
                f.linearization = std::move(table);
            }
            break;
        }
    }
    // The single strip holds the whole frame, so the piece and the frame share one size.
    f.pieces = {piece};
    f.piece_width = w;
    f.piece_height = h;
    f.width = w;
    f.height = h;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::Srw;
    return f;
}

}  // namespace tervix::rawdec
