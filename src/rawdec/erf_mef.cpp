// The Epson ERF and Mamiya MEF reader.
#include "rawdec/erf_mef.h"

#include "base/byte_view.h"
#include "rawdec/camera_tables.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/makernote.h"
#include "rawdec/orf.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagErfMefBlack = 0x0401;
constexpr std::uint16_t kTagErfMefWhiteBalance = 0x0E80;
constexpr std::uint32_t kEpsonCompression = 32769;
constexpr std::uint32_t kBits = 12;
constexpr std::uint16_t kDefaultWhite = 4095;

}  // namespace

// A tag the directory lacks compares unequal to the wanted value, so incomplete directories are
// skipped like mismatched ones. The result points into `ifds` and is valid only as long as that
// storage.
const Ifd* find_erf_mef_raw_ifd(const TiffView& view, std::span<const Ifd> ifds, ErfMefKind kind) {
    const std::uint32_t compression = kind == ErfMefKind::Epson ? kEpsonCompression : 1;
    for (const Ifd& ifd : ifds) {
        if (ifd_first_u32(view, ifd, kTagPhotometric) != kPhotometricCfa ||
            ifd_first_u32(view, ifd, kTagBitsPerSample) != kBits ||
            ifd_first_u32(view, ifd, kTagCompression) != compression) {
            continue;
        }
        const TiffEntry* strips = ifd.find(kTagStripOffsets);
        const auto offsets = strips ? strips->values_u32(view) : std::nullopt;
        // The decoder reads only the first offset and byte count and describes a single piece, so
        // a directory with several strips is passed over.
        if (offsets && offsets->size() == 1) return &ifd;
    }
    return nullptr;
}

namespace {

// The maker-note directory behind "EPSON\0" in the Exif directory's MakerNote.
std::optional<Ifd> find_epson_maker_notes(const TiffView& view, const Ifd& ifd0) {
    const auto exif_at = ifd_first_u32(view, ifd0, kTagExifIfd);
    if (!exif_at) return std::nullopt;
    const auto exif = TiffReader::parse_ifd(view, *exif_at);
    if (!exif) return std::nullopt;
    const TiffEntry* note = exif->ifd.find(kTagMakerNote);
    if (note == nullptr) return std::nullopt;
    const std::uint64_t off = note->data_offset;
    // The explicit length 6 keeps the closing NUL in the comparison; a view built from the bare
    // literal would stop after five characters. Byte order plays no part in matching bytes.
    if (!base::ByteView{view.data, false}.matches(off, std::string_view("EPSON\0", 6))) {
        return std::nullopt;
    }
    // The directory starts 8 bytes into the note, two past the matched signature; those two bytes
    // are not checked.
    auto parsed = TiffReader::parse_ifd(view, off + 8);
    if (!parsed) return std::nullopt;
    return std::move(parsed->ifd);
}

}  // namespace

std::optional<ErfMefKind> classify_erf_mef_make(const TiffView& view, const Ifd& ifd0) {
    const TiffEntry* make = ifd0.find(kTagMake);
    const auto text = make ? make->ascii(view) : std::nullopt;
    if (!text) return std::nullopt;
    if (upper_starts_with(*text, "SEIKO EPSON")) return ErfMefKind::Epson;
    if (upper_starts_with(*text, "MAMIYA")) return ErfMefKind::Mamiya;
    return std::nullopt;
}

std::uint64_t erf_mef_row_bytes(ErfMefKind kind, std::uint64_t width) {
    // Epson rows round up to whole groups: 3040 samples take 304 groups, 4864 bytes, and 3041 take
    // 305, 4880 bytes. Mamiya rows round up to whole bytes: 3 samples are 36 bits, so 5 bytes.
    // Width 0 gives 0 for both.
    return kind == ErfMefKind::Epson ? (width + 9) / 10 * 16 : (width * 12 + 7) / 8;
}

// No samples are unpacked here: the frame records where the strip lies, how it is coded, and its
// levels and colour data. The make is settled first because it selects the compression to search
// for, the row size and whether maker notes are needed.
std::expected<RawFrame, RawdecError> decode_erf_mef(std::span<const std::uint8_t> bytes) {
    const auto view = TiffHeader::parse(bytes);
    if (!view) return fail_not_here("not a TIFF");
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*view);
    if (ifds.empty()) return fail_not_here("no directory");
    // `ifd0` and `raw` both refer into `ifds`, so the vector must stay unchanged while they are
    // used.
    const Ifd& ifd0 = ifds.front();
    const auto kind = classify_erf_mef_make(*view, ifd0);
    if (!kind) return fail_not_here("not an ERF or MEF");
    const Ifd* raw = find_erf_mef_raw_ifd(*view, ifds, *kind);
    if (raw == nullptr) return fail_not_here("no CFA raw frame");
    RawFrame f;
    f.make = ifd_text(*view, ifd0, kTagMake);
    f.model = ifd_text(*view, ifd0, kTagModel);
    const std::uint64_t width = ifd_first_u32(*view, *raw, kTagImageWidth).value_or(0);
    const std::uint64_t height = ifd_first_u32(*view, *raw, kTagImageLength).value_or(0);
    const auto offset = ifd_first_u32(*view, *raw, kTagStripOffsets);
    if (!offset) return fail_damaged("StripOffsets");
    const auto count = ifd_first_u32(*view, *raw, kTagStripByteCounts);
    if (!count) return fail_damaged("StripByteCounts");
    const std::uint64_t row_bytes = erf_mef_row_bytes(*kind, width);
    // The zero-width test must come first, since the row size is then 0 and the division would
    // trap. Dividing the byte count avoids a row size times height product that could overflow 64
    // bits, and widening the offset keeps the sum from wrapping at 32. A strip longer than needed
    // is accepted.
    if (width == 0 || height == 0 || *count / row_bytes < height ||
        std::uint64_t{*offset} + *count > bytes.size()) {
        return fail_not_here("a frame of this size or layout");
    }
    const bool epson = *kind == ErfMefKind::Epson;
    if (epson) {
        const auto note = find_epson_maker_notes(*view, ifd0);
        if (!note) return fail_not_here("no Epson maker notes");
        const TiffEntry* black = note->find(kTagErfMefBlack);
        const auto levels = black ? black->values_u32(*view) : std::nullopt;
        if (!levels || levels->size() != 4) return fail_not_here("no stated black level");
        f.black_levels.assign(levels->begin(), levels->end());
        const TiffEntry* wb = note->find(kTagErfMefWhiteBalance);
        const auto data = wb ? wb->data(*view) : std::nullopt;
        // The words read below sit at bytes 48 and 50, so 52 bytes are the least that make both
        // reads valid.
        if (!data || data->size() < 52) return fail_not_here("no stated white balance");
        const base::ByteView words{*data, view->little_endian};
        // A stored word of 256 gives a red multiplier of 256 * 567 / 65536, about 2.21.
        const float red = static_cast<float>(*words.u16(48)) * 567.0F / 65536.0F;
        const float blue = static_cast<float>(*words.u16(50)) * 431.0F / 65536.0F;
        if (!(red > 0.0F) || !(blue > 0.0F)) return fail_not_here("no stated white balance");
        // The neutral is the reciprocal of the multipliers, so a red of 2.0 becomes 0.5; the check
        // above rules out dividing by zero.
        f.as_shot_neutral = std::vector<double>{1.0 / static_cast<double>(red), 1.0,
                                                1.0 / static_cast<double>(blue)};
        f.stated_white = std::array<float, 4>{red, 1.0F, blue, 1.0F};
    } else {
        f.black_levels = {0.0, 0.0, 0.0, 0.0};
    }
    const auto geometry = find_geometry(f.make, f.model, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
    if (!geometry || !geometry->cfa) {
        return fail_not_here("a camera and frame size without geometry");
    }
    const std::uint32_t orientation = ifd_first_u32(*view, ifd0, kTagOrientation).value_or(1);
    if (orientation < 1 || orientation > 8) {
        return fail_not_here("an orientation tag outside 1 to 8");
    }
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());

    // This runs before the assignments below, so they replace whatever it puts in the same fields.
    fill_maker_frame(f, **camera, *geometry, *geometry->cfa);
    f.pieces = {RawPiece{*offset, *count}};
    f.piece_width = width;
    f.piece_height = height;
    // A geometry white of 0 means none is given; the 12-bit maximum then stands in, and the source
    // is marked as the reader.
    f.white_levels = {static_cast<double>(geometry->white != 0 ? geometry->white : kDefaultWhite)};
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    if (epson) {
        f.coding = coding::Packed12Groups{};
    } else {
        f.coding = coding::Plain{};
    }
    f.width = width;
    f.height = height;
    f.bits_per_sample = kBits;
    // Set to 1 for Epson too, although its tag holds 32769; `coding` carries the packing.
    f.compression = 1;
    f.orientation = static_cast<std::uint16_t>(orientation);
    f.format = epson ? RawFormat::Erf : RawFormat::Mef;
    return f;
}

}  // namespace tervix::rawdec
