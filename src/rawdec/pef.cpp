// The Pentax PEF reader.
#include "rawdec/pef.h"

#include <string>

#include "rawdec/camera_tables.h"
#include "rawdec/makernote.h"
#include "rawdec/orf.h"
#include "rawdec/stated_frame.h"
#include "rawdec/tiff.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// Turns the bytes of a TIFF-based raw file into a frame description without decoding a sample. The
// first directory gives the size, the strip and the compression, the maker note gives white
// balance, black levels and the code table, and the camera tables give geometry and calibration.
// The strip is checked against the file before its length helps choose a coding, and the chosen
// bit depth later supplies the white level where the geometry has none. Each failed step returns
// at once, so the order of the checks decides which refusal a caller sees.
constexpr std::uint16_t kTagPentaxBlack = 0x0200;
constexpr std::uint16_t kTagPentaxWb = 0x0201;
constexpr std::uint32_t kCompressionPacked12 = 32773;
constexpr std::uint32_t kCompressionPentax = 65535;

// Values are read through the note's own view, not the file's. A missing tag, unreadable values or
// a count other than four all give nullopt, so callers may index 0 to 3 once the result is set.
std::optional<std::vector<std::uint32_t>> four_values(const MakerNoteIfd& note, std::uint16_t tag) {
    const TiffEntry* e = note.ifd.find(tag);
    auto values = e ? e->values_u32(note.view) : std::nullopt;
    if (!values || values->size() != 4) return std::nullopt;
    return values;
}

// Takes a copy, so the uppercasing leaves the frame's make as the file spells it. Only ASCII
// letters change, and text after the prefix is accepted.
bool samsung_make(std::string make) {
    for (char& c : make) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return make.starts_with("SAMSUNG");
}

}  // namespace

std::expected<RawFrame, RawdecError> decode_pef(std::span<const std::uint8_t> bytes) {
    const auto header = TiffHeader::parse(bytes);
    if (!header) return fail_not_here("not a TIFF");
    const TiffView view = *header;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    if (ifds.empty()) return fail_not_here("no directory");
    const Ifd& ifd0 = ifds.front();
    RawFrame f;
    f.make = ifd_text(view, ifd0, kTagMake);
    f.model = ifd_text(view, ifd0, kTagModel);
    const auto width = ifd_first_u32(view, ifd0, kTagImageWidth);
    if (!width) return fail_damaged("ImageWidth");
    const auto height = ifd_first_u32(view, ifd0, kTagImageLength);
    if (!height) return fail_damaged("ImageLength");
    // An absent tag becomes 0, which rules out the two codings that test the depth but not the
    // uncompressed one, which ignores it.
    const std::uint32_t bits = ifd_first_u32(view, ifd0, kTagBitsPerSample).value_or(0);
    const TiffEntry* offsets_entry = ifd0.find(kTagStripOffsets);
    const auto offsets = offsets_entry ? offsets_entry->values_u32(view) : std::nullopt;
    if (!offsets) return fail_damaged("StripOffsets");
    const TiffEntry* counts_entry = ifd0.find(kTagStripByteCounts);
    const auto counts = counts_entry ? counts_entry->values_u32(view) : std::nullopt;
    if (!counts) return fail_damaged("StripByteCounts");
    const std::uint64_t w = *width;
    const std::uint64_t h = *height;
    // Exactly one strip is required because the frame gets a single piece covering its full width
    // and height.
    if (w == 0 || h == 0 || offsets->size() != 1 || counts->size() != 1) {
        return fail_not_here("a PEF frame of this size or layout");
    }
    const RawPiece piece{(*offsets)[0], (*counts)[0]};
    if (!piece_in_file(piece, bytes.size())) {
        return fail_damaged("a raw strip past the end of the file");
    }
    const auto note = find_pentax_makernote(view, ifds);
    if (!note) return fail_not_here("no Pentax maker notes");

    const auto compression = ifd_first_u32(view, ifd0, kTagCompression);
    // 128 bits wide because two 32-bit sides can give a product near 2^64, and the doubling or
    // tripling below would wrap in 64 bits and let a short strip pass.
    const unsigned __int128 area = static_cast<unsigned __int128>(w) * h;
    // An absent compression tag equals none of the tested values and ends in the final refusal.
    if (compression == 1u && piece.length >= 2 * area) {
        f.bits_per_sample = 16;
        f.compression = 1;
        if (view.little_endian) {
            f.coding = coding::Packed14{};
        } else {
            f.coding = coding::Plain{};
        }
    } else if (compression == kCompressionPacked12 && bits == 12 && piece.length >= area * 3 / 2) {
        f.bits_per_sample = 12;
        f.compression = 1;
        f.coding = coding::Plain{};
    } else if (compression == kCompressionPentax && bits >= 12 && bits <= 14) {
        const auto table = read_pentax_huffman_table(note->view, note->ifd.entries);
        if (!table) return fail_not_here("a Pentax Huffman code not read here");
        f.bits_per_sample = bits;
        f.compression = kCompressionPentax;
        f.coding = coding::PentaxHuffman{table->codes};
    } else {
        return fail_not_here("a Pentax coding not read here");
    }

    const bool samsung = samsung_make(f.make);
    const bool linear = ifd_first_u32(view, ifd0, kTagPhotometric) == kPhotometricLinearRaw;
    if (!samsung && !linear) {
        const auto wb = four_values(*note, kTagPentaxWb);
        // Red and blue are divisors below, so a zero must be refused first.
        if (!wb || (*wb)[0] == 0 || (*wb)[1] == 0 || (*wb)[2] == 0 || (*wb)[3] == 0) {
            return fail_not_here("no stated white balance");
        }
        const double r = (*wb)[0];
        const double g = (*wb)[1];
        const double b = (*wb)[3];
        // Neutral is the inverse of the gains with green at 1: stored values 16000, 8000, 8000,
        // 10000 give 0.5, 1.0, 0.8. The second green, at index 2, goes last in stated_white.
        f.as_shot_neutral = std::vector<double>{g / r, 1.0, g / b};
        f.stated_white = std::array<float, 4>{static_cast<float>(r), static_cast<float>(g),
                                              static_cast<float>(b), static_cast<float>((*wb)[2])};
    }
    std::array<double, 4> black{};
    if (!samsung) {
        const auto levels = four_values(*note, kTagPentaxBlack);
        if (!levels) return fail_not_here("no stated black level");
        for (std::size_t i = 0; i < 4; ++i) black[i] = (*levels)[i];
    }
    // The raw directory's DefaultCrop and the file's CFAPattern serve a body the tables do not
    // know.
    const StatedFrame stated{tiff_default_crop(view, ifd0), file_cfa_pattern(view, ifds)};
    const auto chosen = geometry_or_stated(geometry_table(), f.make, f.model, w, h, stated);
    if (!chosen) return std::unexpected(chosen.error());
    // Points into chosen, which must stay alive until the frame is filled.
    const CameraGeometry* geometry = &chosen->geometry;
    // A table white of 0 means none is given, so the largest value of the depth is used: 12 bits
    // give 4095, 14 bits 16383.
    const std::uint32_t white = geometry->white != 0
                                    ? geometry->white
                                    : static_cast<std::uint32_t>((1u << f.bits_per_sample) - 1);
    const std::uint32_t orient = ifd_first_u32(view, ifd0, kTagOrientation).value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    // Linear frames skip the calibration lookup and use this default one, so a camera without
    // calibration is not refused for them.
    CameraCalibration empty;
    const CameraCalibration* calibration = &empty;
    if (!linear) {
        const auto found = require_calibration(f.make, f.model);
        if (!found) return std::unexpected(found.error());
        calibration = *found;
    }
    fill_maker_frame(f, *calibration, *geometry, *geometry->cfa);
    const auto placed = cfa_black_levels(*geometry, black);
    f.black_levels.assign(placed->begin(), placed->end());
    f.white_levels = {static_cast<double>(white)};
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    if (samsung) f.sources.black = ValueSource::Reader;  // a black level of 0
    note_stated_sources(f, *chosen);
    f.pieces = {piece};
    f.piece_width = w;
    f.piece_height = h;
    f.width = w;
    f.height = h;
    if (linear) f.photometric = kPhotometricLinearRaw;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::Pef;
    return f;
}

}  // namespace tervix::rawdec
