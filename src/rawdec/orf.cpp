// The Olympus ORF reader and the strip and pattern helpers shared with other maker readers.
#include "rawdec/orf.h"

#include <string>

#include "rawdec/camera_tables.h"
#include "rawdec/helpers.h"
#include "rawdec/orf_codec.h"
#include "rawdec/stated_frame.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// Builds the description of an ORF frame from the header, the directories and the maker note, and
// leaves the samples packed. decode_orf drives the rest: it reads size and strips from the first
// directory, and choose_layout then infers the sample coding from how the strip bytes compare with
// the frame's area. White balance, crop and black levels come from the maker note where stated,
// with the camera tables behind them for geometry, levels and colour. The layout has to be settled
// before the levels, because its bit depth and word shift fix their scale. A step that fails
// returns its error at once, so no half-filled frame comes out.
constexpr std::uint16_t kOrfMagic = 0x4F52;    // "RO" read little-endian, "OR" big-endian
constexpr std::uint16_t kOrfRsMagic = 0x5352;  // "RS" little-endian, "SR" big-endian
// Looked up in the maker note's own directory, and used when the image-processing directory gives
// fewer than two white-balance levels.
constexpr std::uint16_t kTagRedBalance = 0x1017;
constexpr std::uint16_t kTagBlueBalance = 0x1018;
// Looked up in the image-processing directory; its first two values are taken as red and blue.
constexpr std::uint16_t kTagWbLevels = 0x0100;
constexpr std::uint16_t kTagBlackLevels = 0x0600;
// The image-processing directory's crop of the coded frame: left, top, width, height.
constexpr std::array<std::uint16_t, 4> kTagCrop = {0x0612, 0x0613, 0x0614, 0x0615};
constexpr std::uint16_t kTagExifCfaPattern = 0xA302;
// A stored balance of 256 stands for a gain of 1, green being the reference.
constexpr double kOlympusBalanceUnit = 256.0;
// Whole 16-bit words: a little-endian file's sample is the word shifted right by 4, a big-endian
// file's by 6; levels are stated for the first reading, four times the second's.
constexpr std::uint32_t kLittleEndianWordShift = 4;
constexpr std::uint32_t kBigEndianWordShift = 6;
// The largest word, 65535, reads as 4095 after the shift by 4 and as 1023 after the shift by 6,
// hence a factor of 1 << 2 = 4 between the two scales.
constexpr std::uint32_t kBigEndianLevelScale = 1u << (kBigEndianWordShift - kLittleEndianWordShift);

// Maker-note header forms: text, size at least, byte order position, directory position.
struct NoteForm {
    std::string_view text;
    // Equals order_at + 2 in both forms, so the two byte-order characters lie inside the note once
    // this size is met.
    std::uint64_t min_size;
    std::uint64_t order_at;
    std::uint64_t directory_at;
};
// The explicit lengths keep the closing zero byte in each text; a view made from the bare literal
// would stop before it and match longer words too.
constexpr std::array<NoteForm, 2> kNoteForms = {{
    {std::string_view("OM SYSTEM\0", 10), 14, 12, 16},
    {std::string_view("OLYMPUS\0", 8), 10, 8, 12},
}};
constexpr std::string_view kOlympText{"OLYMP\0", 6};
constexpr std::uint64_t kOlympDirectory = 8;

using Wide = unsigned __int128;

// A missing tag and an unreadable one both give none, so a caller that must tell them apart has to
// look the entry up itself.
std::optional<std::vector<std::uint32_t>> all_of(const TiffView& view, const Ifd& ifd,
                                                 std::uint16_t tag) {
    const TiffEntry* e = ifd.find(tag);
    return e ? e->values_u32(view) : std::nullopt;
}

// The zero bytes before the first non-zero byte (the whole strip when all zero).
std::uint64_t leading_zeros(std::span<const std::uint8_t> strip) {
    std::uint64_t z = 0;
    while (z < strip.size() && strip[z] == 0) ++z;
    return z;
}

// The offset of the coded data of a stream strip (7 or 8), or none without a stream header.
std::optional<std::uint64_t> stream_data_offset(std::span<const std::uint8_t> strip) {
    const std::uint64_t z = leading_zeros(strip);
    // Four zeros followed by 1, 0, 0 put the data at 7, five zeros put it at 8. The size test
    // comes before the three marker bytes are read, and it also turns away a strip of nothing but
    // zeros, where z equals the strip's size.
    if ((z != 4 && z != 5) || strip.size() < z + 3) return std::nullopt;
    if (strip[z] != 1 || strip[z + 1] != 0 || strip[z + 2] != 0) return std::nullopt;
    return z + 3;
}

struct OrfStripLayout {
    RawCoding coding;
    StripPieces pieces;
    // 16 for whole words, 14 for a stream whose data starts at 8, otherwise 12. decode_orf scales
    // stated black levels and derives a missing white level from it.
    std::uint32_t bits = 12;
    // Set when the piece height is the file's RowsPerStrip, which may be zero; decode_orf tests
    // that before it divides by the height.
    bool uses_rows_per_strip = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

std::optional<std::uint32_t> ifd_first_u32(const TiffView& view, const Ifd& ifd,
                                           std::uint16_t tag) {
    const TiffEntry* e = ifd.find(tag);
    return e ? e->first_u32(view) : std::nullopt;
}

std::string ifd_text(const TiffView& view, const Ifd& ifd, std::uint16_t tag) {
    const TiffEntry* e = ifd.find(tag);
    const auto text = e ? e->ascii(view) : std::nullopt;
    // Text that is present but unreadable also becomes empty, so a bad make or model shows up
    // later, as a failed table lookup, and not here.
    return text.value_or("");
}

void fill_maker_frame(RawFrame& f, const CameraCalibration& cal, const CameraGeometry& geometry,
                      const std::array<std::uint8_t, 4>& pattern) {
    // Copied from the frame itself, so the caller has to set f.model before the call.
    f.unique_camera_model = f.model;
    f.cfa_pattern.assign(pattern.begin(), pattern.end());
    f.color_matrices[0] = matrix_option_to_vec(cal.color_matrix1);
    f.color_matrices[1] = matrix_option_to_vec(cal.color_matrix2);
    f.forward_matrices[0] = matrix_option_to_vec(cal.forward_matrix1);
    f.forward_matrices[1] = matrix_option_to_vec(cal.forward_matrix2);
    f.cfa_rows = 2;
    f.cfa_cols = 2;
    f.black_rows = 2;
    f.black_cols = 2;
    // The edges run top, left, bottom, right, with bottom and right one past the last row and
    // column: top 4 and active height 3000 give bottom 3004. Widening the first operand makes the
    // sum 64-bit.
    f.active_area = {geometry.top, geometry.left,
                     std::uint64_t{geometry.top} + geometry.active_height,
                     std::uint64_t{geometry.left} + geometry.active_width};
    f.photometric = kPhotometricCfa;
    f.samples_per_pixel = 1;
    f.illuminants = {cal.illuminant1, cal.illuminant2, 0};
    f.has_profile_maps = cal.has_profile_tables;
    // The black level's source is left alone here, which lets decode_orf mark it before this call
    // without losing the mark.
    f.sources.area = ValueSource::Table;
    f.sources.cfa = ValueSource::Table;
    f.sources.white = ValueSource::Table;
}

StripPieces pieces_from_strips(std::uint64_t width, std::uint64_t rows_per_piece,
                               std::span<const std::uint32_t> offsets,
                               std::span<const std::uint32_t> counts) {
    StripPieces out{{}, width, rows_per_piece};
    const std::size_t n = std::min(offsets.size(), counts.size());
    out.pieces.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.pieces.push_back({offsets[i], counts[i]});
    return out;
}

std::expected<StripLists, RawdecError> read_strip_lists(const TiffView& view, const Ifd& ifd,
                                                        std::uint64_t file_size) {
    StripLists out;
    auto offsets = all_of(view, ifd, kTagStripOffsets);
    if (!offsets) return fail_damaged("StripOffsets");
    auto counts = all_of(view, ifd, kTagStripByteCounts);
    if (!counts) return fail_damaged("StripByteCounts");
    // Callers lean on this: after it both lists hold at least one strip and can be indexed in
    // step.
    if (offsets->empty() || offsets->size() != counts->size()) {
        return fail_damaged("a raw strip past the end of the file");
    }
    for (std::size_t i = 0; i < offsets->size(); ++i) {
        // Added in 64 bits, since offset 0xFFFFFFF0 plus count 0x20 would wrap to 0x10 in 32 bits
        // and pass. A strip that ends exactly at the end of the file is accepted.
        if (std::uint64_t{(*offsets)[i]} + (*counts)[i] > file_size) {
            return fail_damaged("a raw strip past the end of the file");
        }
        out.total += (*counts)[i];
    }
    out.offsets = std::move(*offsets);
    out.counts = std::move(*counts);
    return out;
}

StripPieces single_strip_piece(std::uint64_t width, std::uint64_t height,
                               std::span<const std::uint32_t> offsets,
                               std::span<const std::uint32_t> counts) {
    // Asking an empty span for its first element is undefined, so the length is capped by the
    // list's size; an empty list yields no piece.
    return pieces_from_strips(width, height,
                              offsets.first(std::min<std::size_t>(1, offsets.size())),
                              counts.first(std::min<std::size_t>(1, counts.size())));
}

std::optional<std::array<std::uint8_t, 4>> file_cfa_pattern(const TiffView& view,
                                                            std::span<const Ifd> ifds) {
    // Shared check for both tags: exactly four bytes, with colour codes no higher than 2.
    const auto colours =
        [](std::span<const std::uint8_t> p) -> std::optional<std::array<std::uint8_t, 4>> {
        if (p.size() != 4) return std::nullopt;
        for (const std::uint8_t c : p) {
            if (c > 2) return std::nullopt;
        }
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    // The first directory that holds either tag decides, and within one directory the EXIF tag
    // goes first. A malformed value ends the search with none; later directories are not
    // consulted.
    for (const Ifd& ifd : ifds) {
        if (const TiffEntry* e = ifd.find(kTagExifCfaPattern)) {
            const auto data = e->data(view);
            if (data && data->size() == 8) {
                // The repeat sizes are written in either byte order by different cameras.
                const auto two = [](std::uint8_t a, std::uint8_t b) {
                    return (a == 0 && b == 2) || (a == 2 && b == 0);
                };
                // Each size is tested on its own pair of bytes, so 00 02 00 02 and 02 00 02 00
                // both pass without knowing the byte order.
                const bool two_by_two = two((*data)[0], (*data)[1]) && two((*data)[2], (*data)[3]);
                if (two_by_two) return colours(data->subspan(4));
            }
            return std::nullopt;
        }
        if (const TiffEntry* e = ifd.find(kTagCfaPattern)) {
            const auto data = e->data(view);
            return data ? colours(*data) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::array<std::uint8_t, 4> shift_cfa_pattern(const std::optional<std::array<std::uint8_t, 4>>& old,
                                              std::uint64_t dy, std::uint64_t dx,
                                              const std::array<std::uint8_t, 4>& fallback) {
    if (!old) return fallback;
    std::array<std::uint8_t, 4> out{};
    for (std::uint64_t r = 0; r < 2; ++r) {
        for (std::uint64_t c = 0; c < 2; ++c) {
            // Only the parity of the move matters. The pattern 0 1 1 2 moved by dy = 1, dx = 0
            // becomes 1 2 0 1: the old second row comes first. An even move in both directions
            // returns the pattern unchanged.
            out[2 * r + c] = (*old)[2 * ((r + dy) % 2) + (c + dx) % 2];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Maker note
// ---------------------------------------------------------------------------------------------

std::optional<MakerNoteIfd> find_olympus_maker_note(const TiffView& file,
                                                    std::span<const Ifd> ifds) {
    const TiffEntry* entry = nullptr;
    for (const Ifd& ifd : ifds) {
        if ((entry = ifd.find(kTagMakerNote)) != nullptr) break;
    }
    if (entry == nullptr) return std::nullopt;
    const auto data = entry->data(file);
    if (!data) return std::nullopt;
    // Runs on to the end of the file, past the entry's own bytes, so offsets counted from the
    // note's start can reach values stored after it. The byte-order flag given here is replaced
    // below by the one the note states.
    const TiffView note{file.data.subspan(entry->data_offset), false};
    const TiffView data_view{*data, false};
    for (const NoteForm& form : kNoteForms) {
        // The size test stands first, because the byte order is cut from the note right after a
        // match.
        if (data->size() < form.min_size || !data_view.matches(0, form.text)) continue;
        const auto order = base::tiff_byte_order(data->subspan(form.order_at, 2));
        // Once the header text has matched, a bad byte order or directory ends the search; the
        // remaining forms are not tried.
        if (!order) return std::nullopt;
        const TiffView ordered{note.data, *order};
        auto parsed = TiffReader::parse_ifd(ordered, form.directory_at);
        if (!parsed) return std::nullopt;
        return MakerNoteIfd{ordered, std::move(parsed->ifd)};
    }
    // A note that begins with OLYMPUS and a zero byte but is too short for its form is not
    // tried as the old form.
    if (data->size() >= 8 && data_view.matches(0, kNoteForms[1].text)) return std::nullopt;
    if (data->size() < kOlympText.size() || !data_view.matches(0, kOlympText)) return std::nullopt;
    // This form has no byte order of its own, and its offsets count from the start of the file: a
    // note at 1000 has its directory at 1008 in the file's view.
    auto parsed = TiffReader::parse_ifd(file, entry->data_offset + kOlympDirectory);
    if (!parsed) return std::nullopt;
    return MakerNoteIfd{file, std::move(parsed->ifd)};
}

std::optional<MakerNoteIfd> find_image_processing_ifd(const MakerNoteIfd& note) {
    const TiffEntry* e = note.ifd.find(kTagOlympusImageProcessing);
    if (e == nullptr) return std::nullopt;
    std::uint64_t at = e->data_offset;
    // An UNDEFINED entry carries the directory as its own data, so the entry's data offset is the
    // position; with other types the value is a pointer to it.
    if (e->field_type != kTiffUndefined) {
        const auto first = e->first_u32(note.view);
        if (!first) return std::nullopt;
        at = *first;
    }
    // Either position counts from the start of the note's view, which is the note's first byte for
    // the two newer forms and the file's first byte for the OLYMP form. The result keeps that view
    // so its values are read with the same origin and byte order.
    auto parsed = TiffReader::parse_ifd(note.view, at);
    if (!parsed) return std::nullopt;
    return MakerNoteIfd{note.view, std::move(parsed->ifd)};
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

bool is_orf(std::span<const std::uint8_t> bytes) {
    const auto order = base::tiff_byte_order(bytes);
    if (!order || bytes.size() < 4) return false;
    // Reading with the file's own byte order folds the four headers into two numbers: the bytes RO
    // little-endian and OR big-endian both give 0x4F52.
    const auto magic = TiffView{bytes, *order}.u16(2);
    return magic == kOrfMagic || magic == kOrfRsMagic;
}

namespace {

std::expected<OrfStripLayout, RawdecError> choose_layout(std::span<const std::uint8_t> bytes,
                                                         bool rs, bool b12, std::uint64_t w,
                                                         std::uint64_t h, std::uint64_t r,
                                                         std::span<const std::uint32_t> offsets,
                                                         std::span<const std::uint32_t> counts) {
    // Sums and areas are kept in 128 bits: two dimensions near 2^32 already multiply to nearly
    // 2^64, and doubling that would wrap in 64 bits and choose the wrong layout.
    Wide total = 0;
    for (const std::uint32_t c : counts) total += c;
    const std::uint64_t n = offsets.size();
    const Wide area = Wide{w} * h;
    const Wide packed12 = area * 3 / 2;
    // The tests go from the most bytes per sample downwards. For 4000 x 3000, whole words need at
    // least 24,000,000 bytes, ten-sample blocks exactly 19,200,000, interlaced rows at least
    // 17,994,000, swapped words exactly 18,000,000, and a stream has fewer than 18,000,000.
    if (total >= 2 * area) {
        return OrfStripLayout{coding::Plain{}, pieces_from_strips(w, r, offsets, counts), 16, true};
    }
    // Ten 12-bit samples fill 120 of a block's 128 bits. The width test comes before the
    // comparison so that area / 10 is exact.
    if (n == 1 && w % 10 == 0 && total == area / 10 * 16) {
        return OrfStripLayout{
            coding::OlympusCoded{static_cast<std::uint64_t>(OrfLayout::Blocks10), 0},
            single_strip_piece(w, h, offsets, counts), 12, false};
    }
    // The bound is h - 1 packed rows, so a total one row short is still taken as this layout. The
    // even width makes a row of 3w / 2 bytes whole, and h >= 1 keeps the unsigned 3h - 3 from
    // wrapping.
    if (rs && b12 && w % 2 == 0 && h >= 1 && total >= Wide{w} * (3 * Wide{h} - 3) / 2) {
        StripPieces pieces{{}, w, r};
        // The piece length is computed from the rows and not taken from the byte counts: width
        // 4000 with 100 rows gives 600,000 bytes. A product beyond 64 bits is held at the maximum
        // instead of being cut to a small number.
        const Wide length = Wide{w} * r * 3 / 2;
        for (const std::uint32_t o : offsets) {
            pieces.pieces.push_back(
                {o, length > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(length)});
        }
        return OrfStripLayout{
            coding::OlympusCoded{static_cast<std::uint64_t>(OrfLayout::Interlaced), r},
            std::move(pieces), 12, true};
    }
    // A width divisible by 8 makes each row a multiple of 12 bytes, so the four-byte words
    // reversed by unpack_orf_swapped do not straddle two rows.
    if (b12 && !rs && n == 1 && total == packed12 && w % 8 == 0) {
        return OrfStripLayout{
            coding::OlympusCoded{static_cast<std::uint64_t>(OrfLayout::SwappedWords), 0},
            single_strip_piece(w, h, offsets, counts), 12, false};
    }
    // Fewer bytes than 12 bits per sample means the data is compressed. The strip's first bytes
    // then have to show the stream header, whose length also tells 14-bit data (offset 8) from
    // 12-bit (offset 7); the offset travels on in the coding.
    if (n == 1 && total < packed12) {
        const auto strip = TiffView{bytes, true}.slice(offsets[0], counts[0]);
        const auto data = stream_data_offset(strip);
        if (!data) return fail_not_here("an ORF stream header not read here");
        return OrfStripLayout{
            coding::OlympusCoded{static_cast<std::uint64_t>(OrfLayout::Stream), *data},
            single_strip_piece(w, h, offsets, counts), *data == 8 ? 14u : 12u, false};
    }
    return fail_not_here("an ORF layout not read here");
}

}  // namespace

std::expected<RawFrame, RawdecError> decode_orf(std::span<const std::uint8_t> bytes) {
    if (!is_orf(bytes)) return fail_not_here("not an ORF");
    const bool little = bytes[0] == 'I';
    const bool rs = bytes[2] == 'R' && bytes[3] == 'S';
    const TiffView view{bytes, little};
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    if (ifds.empty()) return fail_not_here("no directory");
    const Ifd& ifd0 = ifds.front();

    RawFrame f;
    f.make = ifd_text(view, ifd0, kTagMake);
    f.model = ifd_text(view, ifd0, kTagModel);
    const auto width = ifd_first_u32(view, ifd0, kTagImageWidth);
    if (!width) return fail_damaged("ImageWidth");
    auto height = ifd_first_u32(view, ifd0, kTagImageLength);
    if (!height) return fail_damaged("ImageLength");
    std::uint64_t w = *width;
    std::uint64_t h = *height;
    // An odd height of 3001 becomes 3002 here, and the area tests, the piece count, the geometry
    // lookup and f.height all use the raised value.
    if (rs && h % 2 == 1) ++h;
    const bool b12 = ifd_first_u32(view, ifd0, kTagBitsPerSample) == 12u;
    // The tag reads 1 for the compressed stream too, so it cannot tell the layouts apart; a
    // missing tag is refused like a different value.
    if (w == 0 || h == 0 || ifd_first_u32(view, ifd0, kTagCompression) != 1u) {
        return fail_not_here("an ORF frame of this size or compression");
    }
    const auto strips = read_strip_lists(view, ifd0, bytes.size());
    if (!strips) return std::unexpected(strips.error());
    const std::vector<std::uint32_t>* offsets = &strips->offsets;
    const std::vector<std::uint32_t>* counts = &strips->counts;
    const auto stated_rows = ifd_first_u32(view, ifd0, kTagRowsPerStrip);
    // Without the tag one strip covers the whole frame, and a larger stated value is cut to the
    // height.
    const std::uint64_t r = stated_rows ? std::min<std::uint64_t>(*stated_rows, h) : h;

    auto layout = choose_layout(bytes, rs, b12, w, h, r, *offsets, *counts);
    if (!layout) return std::unexpected(layout.error());
    // Has to come before the division by the piece height below. Layouts that ignore RowsPerStrip
    // use h, already known to be non-zero, so a stated 0 does not matter to them.
    if (layout->uses_rows_per_strip && r == 0) return fail_damaged("the strip layout");
    const std::uint64_t piece_rows = layout->pieces.piece_height;
    // Rounded up: 3000 rows in strips of 64 need 46 whole pieces and a partial one, 47 in all.
    if (layout->pieces.pieces.size() < h / piece_rows + (h % piece_rows != 0)) {
        return fail_damaged("the strip layout");
    }

    const auto note = find_olympus_maker_note(view, ifds);
    const auto processing = note ? find_image_processing_ifd(*note) : std::nullopt;
    std::optional<std::uint32_t> red;
    std::optional<std::uint32_t> blue;
    const auto levels =
        processing ? all_of(processing->view, processing->ifd, kTagWbLevels) : std::nullopt;
    if (levels && levels->size() >= 2) {
        red = (*levels)[0];
        blue = (*levels)[1];
    } else if (note) {
        red = ifd_first_u32(note->view, note->ifd, kTagRedBalance);
        blue = ifd_first_u32(note->view, note->ifd, kTagBlueBalance);
    }
    // A zero balance is refused along with a missing one because both values become divisors in
    // as_shot_neutral.
    if (!red || !blue || *red == 0 || *blue == 0) return fail_not_here("no stated white balance");

    // Most Olympus rows carry no pattern, and bodies the tables do not know state their crop in
    // the image-processing directory: the file's own pattern, moved to the crop's origin.
    StatedFrame stated{std::nullopt, file_cfa_pattern(view, ifds)};
    if (processing) {
        std::array<std::uint32_t, 4> crop{};
        bool whole = true;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto v = ifd_first_u32(processing->view, processing->ifd, kTagCrop[i]);
            whole = whole && v.has_value();
            crop[i] = v.value_or(0);
        }
        // A crop counts only when all four tags could be read; a partial one is dropped whole. The
        // tags run left, top, so the first two change places here.
        if (whole) stated.crop = StatedFrame::Crop{crop[1], crop[0], crop[2], crop[3]};
    }
    const auto chosen = geometry_or_stated(geometry_table(), f.make, f.model, w, h, stated);
    if (!chosen) return std::unexpected(chosen.error());
    const CameraGeometry* geometry = &chosen->geometry;

    // Whole 16-bit words of a big-endian file are read two bits further down than the levels are
    // stated (the tables' and the maker note's): those levels are brought to the same scale, so
    // that the develop does not depend on where the words are cut.
    const bool narrowed = std::holds_alternative<coding::Plain>(layout->coding) && !little;
    const double level_scale = narrowed ? 1.0 / kBigEndianLevelScale : 1.0;
    std::array<double, 4> black{};
    const auto stated_black =
        processing ? all_of(processing->view, processing->ifd, kTagBlackLevels) : std::nullopt;
    if (stated_black && stated_black->size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            // Stated levels are on the 12-bit scale, so 14-bit data needs them four times larger:
            // 256 becomes 1024.
            black[i] = static_cast<double>(std::uint64_t{(*stated_black)[i]}
                                           << (layout->bits == 14 ? 2 : 0));
        }
    } else if (const auto table = find_black_levels(f.make, f.model)) {
        for (std::size_t i = 0; i < 4; ++i) black[i] = (*table)[i];
        f.sources.black = ValueSource::Table;
    } else {
        return fail_not_here("no stated black level");
    }
    for (double& b : black) b *= level_scale;
    const auto placed = cfa_black_levels(*geometry, black);
    if (!placed) return fail_not_here("no stated black level");

    std::uint32_t white = geometry->white;
    if (narrowed) white /= kBigEndianLevelScale;
    // With no white level to use, the largest value the coding can give serves: 4095 for 12 bits,
    // 16383 for 14, and for whole words 65535 after the same shift the samples get, 4095 or 1023.
    if (white == 0) {
        white = (1u << layout->bits) - 1;
        if (std::holds_alternative<coding::Plain>(layout->coding)) {
            white >>= little ? kLittleEndianWordShift : kBigEndianWordShift;
        }
    }
    const auto orientation = ifd_first_u32(view, ifd0, kTagOrientation);
    const std::uint32_t orient = orientation.value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());

    // Has to run before the source marks below, because it marks area, pattern and white as the
    // tables' and would overwrite them.
    fill_maker_frame(f, **calibration, *geometry, *geometry->cfa);
    f.pieces = std::move(layout->pieces.pieces);
    f.piece_width = layout->pieces.piece_width;
    f.piece_height = layout->pieces.piece_height;
    f.black_levels.assign(placed->begin(), placed->end());
    f.white_levels = {static_cast<double>(white)};
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    note_stated_sources(f, *chosen);
    if (std::holds_alternative<coding::Plain>(layout->coding)) {
        // Whole words are not shifted by the unpacking; the shift travels as a 65536-entry lookup
        // table, so 0xFFF0 in a little-endian file comes out as 4095.
        f.linearization =
            shifted_range_table(0, 65535, little ? kLittleEndianWordShift : kBigEndianWordShift);
    }
    // Neutral values are the inverse of the gains put into stated_white below: a red balance of
    // 512 gives 0.5 here and 2.0 there.
    f.as_shot_neutral =
        std::vector<double>{kOlympusBalanceUnit / *red, 1.0, kOlympusBalanceUnit / *blue};
    // Moved late on purpose: the tests for coding::Plain above still read layout->coding.
    f.coding = std::move(layout->coding);
    f.width = w;
    f.height = h;
    f.stated_white = std::array<float, 4>{static_cast<float>(*red / kOlympusBalanceUnit), 1.0f,
                                          static_cast<float>(*blue / kOlympusBalanceUnit), 1.0f};
    f.bits_per_sample = layout->bits;
    f.compression = 1;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::Orf;
    return f;
}

}  // namespace tervix::rawdec
