// The Nikon NEF reader and the Nikon maker note.
#include "rawdec/nef.h"

#include <string>

#include "rawdec/camera_tables.h"
#include "rawdec/helpers.h"
#include "rawdec/nef_codec.h"
#include "rawdec/nef_small.h"
#include "rawdec/orf.h"
#include "rawdec/orf_codec.h"
#include "rawdec/stated_frame.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagNikonWb = 0x000C;
constexpr std::uint16_t kTagNikonWbBlock = 0x0014;
constexpr std::uint16_t kTagNikonBlack = 0x003D;
constexpr std::uint16_t kTagNikonCompression = 0x0093;
constexpr std::uint16_t kTagNikonLinearization = 0x0096;
constexpr std::uint16_t kTagNikonColorBalance = 0x0097;
constexpr std::uint32_t kNefCompressionBigEndian16 = 7;
constexpr std::uint32_t kNefCompressionPacked12 = 9;
constexpr std::uint64_t kWbBlockSize = 2560;
constexpr double kWbBlockUnit = 256.0;
constexpr std::uint32_t kNefFourColorIlluminant = 21;

using Wide = unsigned __int128;

// A missing or unreadable value counts as 0, which loses a comparison by area and fails the depth
// check in decode_nef.
std::uint64_t first_or_zero(const TiffView& view, const Ifd& ifd, std::uint16_t tag) {
    return ifd_first_u32(view, ifd, tag).value_or(0);
}

// How the samples are stored and cut into pieces. bits is the depth handed on to the frame and can
// differ from the directory's BitsPerSample, as with 16-bit words. compression stays 1 for samples
// that turn out to be stored plainly, even when the directory states Nikon compression.
struct NefLayout {
    RawCoding coding;
    StripPieces pieces;
    std::uint32_t bits = 12;
    std::uint32_t compression = 1;
    std::optional<std::vector<std::uint16_t>> linearization = std::nullopt;

    NefLayout(RawCoding c, StripPieces p, std::uint32_t b, std::uint32_t comp = 1)
        : coding(std::move(c)), pieces(std::move(p)), bits(b), compression(comp) {}
};

bool coolpix_model(const std::string& model) {
    return model.size() >= 7 && model.starts_with("COOLPIX");
}

// The size test comes first so that a model of just "E" is not indexed past its last character.
bool coolpix_e_model(const std::string& model) {
    return model.size() >= 2 && model[0] == 'E' && model[1] >= '0' && model[1] <= '9';
}

// The sample coding of the raw directory, by the first rule that applies.
struct CodingInput {
    // Holds references and spans into decode_nef's locals, so it must not outlive the call it is
    // built for.
    std::span<const std::uint8_t> bytes;
    const std::string& make;
    const std::string& model;
    std::optional<std::uint32_t> compression;
    const std::optional<MakerNoteIfd>& note;
    std::optional<std::uint32_t> nef_compression;
    std::span<const std::uint32_t> offsets;
    std::span<const std::uint32_t> counts;
    // Already widened to the stored row when packed10 is set.
    std::uint64_t w;
    std::uint64_t h;
    std::uint32_t b;
    // Rows per strip, at most h.
    std::uint64_t r;
    std::uint64_t total;
    bool packed10;
};

std::expected<NefLayout, RawdecError> choose_nef_coding(const CodingInput& in) {
    // 128-bit arithmetic, since the product of two 32-bit sizes times 3 no longer fits 64 bits.
    const Wide area = Wide{in.w} * in.h;
    // Bytes of the frame at 12 bits a sample, two samples in three bytes: 3000 x 2000 gives
    // 9,000,000, against 12,000,000 for 16-bit words.
    const Wide p = area * 3 / 2;
    const bool one = in.offsets.size() == 1;
    const auto all = [&](std::uint64_t rows) {
        return pieces_from_strips(in.w, rows, in.offsets, in.counts);
    };
    // One piece for the whole frame, leaving out whatever follows it in the strip. Callers have
    // established that there is exactly one strip and pass a length no greater than total, so the
    // narrowing loses nothing.
    const auto first_piece = [&](Wide length) {
        StripPieces s{{}, in.w, in.h};
        s.pieces.push_back({in.offsets[0], static_cast<std::uint64_t>(length)});
        return s;
    };
    if (in.compression == 1u) {
        // The 16-bit test must come first: a strip that large would also satisfy the 12-bit size
        // tests below.
        if (in.total >= 2 * area) return NefLayout{coding::Plain{}, all(in.r), 16};
        if (in.b != 12) return fail_not_here("a Nikon coding not read here");
        // This layout needs rows of whole 4-byte words: width 2048 gives 3072 bytes and qualifies,
        // 2050 gives 3075 and does not. Both model rules stand before the general 12-bit rule,
        // which would otherwise take their files with the strips as listed.
        if (coolpix_model(in.model) && one && in.total >= p && (in.w * 3 / 2) % 4 == 0) {
            return NefLayout{
                coding::OlympusCoded{static_cast<std::uint64_t>(OrfLayout::SwappedWords), 0},
                first_piece(p), 12};
        }
        if (coolpix_e_model(in.model) && one && in.total >= p) {
            return NefLayout{coding::Plain{}, first_piece(p), 12};
        }
        if (in.total >= p) return NefLayout{coding::Plain{}, all(in.r), 12};
        return fail_not_here("a Nikon coding not read here");
    }
    // A missing Compression compares unequal and is refused here as well.
    if (in.compression != kNikonCompression) return fail_not_here("a Nikon coding not read here");
    if (in.packed10) return NefLayout{coding::Packed12Groups{}, first_piece(in.total), 12};
    const std::uint64_t q = in.total / in.h;
    const bool whole_rows = in.total % in.h == 0;
    // When the bytes do not divide into whole rows, l is 0 and matches neither of the row sizes
    // tested next, as w is at least 1.
    const std::uint64_t l = whole_rows ? q : 0;
    // The directory says compressed, but rows of exactly one and a half bytes a sample show plain
    // 12-bit packing.
    if (one && in.b == 12 && in.nef_compression == kNefCompressionPacked12 &&
        Wide{l} == Wide{in.w} * 3 / 2) {
        return NefLayout{coding::Plain{}, all(in.r), 12};
    }
    if (one && in.b == 12 && in.nef_compression == kNefCompressionBigEndian16 &&
        Wide{l} == 2 * Wide{in.w}) {
        NefLayout out{coding::Packed14{}, all(in.r), 16};
        const auto white = find_white_level(in.make, in.model, 12);
        // Without a white level, or with one that fits 12 bits, the 16-bit words go through the
        // shifted table; a white of 4096 or more leaves them as stored.
        if (!white || *white < 4096) out.linearization = shifted_range_table(0, 65535, 4);
        return out;
    }
    // Bytes of a packed row at b bits, rounded up. Rows up to 15 bytes longer are taken as padded:
    // width 3000 at 14 bits needs 5250 bytes, so 5264 is accepted and 5266 is not.
    const Wide d = (Wide{in.b} * in.w + 7) / 8;
    if (whole_rows && one && d <= q && q < d + 16) {
        if (q == d) return NefLayout{coding::Plain{}, all(in.r), in.b};
        // Padded rows become one piece each, so that the next row starts at its own offset instead
        // of in the padding of the previous one.
        StripPieces rows{{}, in.w, 1};
        rows.pieces.reserve(in.h);
        for (std::uint64_t i = 0; i < in.h; ++i) rows.pieces.push_back({in.offsets[0] + i * q, q});
        return NefLayout{coding::Plain{}, std::move(rows), in.b};
    }
    if (!one) return fail_not_here("a Nikon coding not read here");
    // Looked at before the maker note, so that such a file gets its own refusal and not the one
    // about a missing table.
    const auto head = TiffView{in.bytes, false}.slice(in.offsets[0], 4);
    if (head.size() == 4 && head[0] == 0xFF && head[1] == 0x10 && head[2] == 0xFF &&
        head[3] == 0x50) {
        return fail_not_here("a Nikon High Efficiency NEF");
    }
    const TiffEntry* lin = in.note ? in.note->ifd.find(kTagNikonLinearization) : nullptr;
    if (lin == nullptr) return fail_not_here("no NEFLinearizationTable");
    auto read = read_nef_linearization(*in.note, *lin, in.b);
    if (!read) return std::unexpected(read.error());
    // The coding is built before the curve is moved out of read; the other way round it would be
    // handed a moved-from curve.
    NefLayout out{nikon_huffman_coding(*read), all(in.r), in.b, kNikonCompression};
    out.linearization = std::move(read->curve);
    return out;
}

// Step 15: the white balance as shot.
std::optional<WhiteBalanceMultipliers> stated_balance(const std::string& model,
                                                      const std::optional<MakerNoteIfd>& note) {
    // These two models get equal multipliers whatever their maker note states.
    if (model == "E5700" || model == "NIKON D1") return WhiteBalanceMultipliers{1, 1, 1, 1};
    if (!note) return std::nullopt;
    const TiffEntry* e = note->ifd.find(kTagNikonWb);
    const auto values = e ? e->values_f64(note->view) : std::nullopt;
    // The entry holds red and then blue, relative to a green of 1: 2.1 and 1.4 become 2.1, 1, 1.4,
    // 1. A short, unreadable or non-positive entry falls back to the other notes.
    if (values && values->size() >= 2 && (*values)[0] > 0 && (*values)[1] > 0) {
        return WhiteBalanceMultipliers{(*values)[0], 1, (*values)[1], 1};
    }
    return nikon_wb_from_notes(*note);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Maker note
// ---------------------------------------------------------------------------------------------

std::optional<MakerNoteIfd> find_nikon_maker_note(const TiffView& file, std::span<const Ifd> ifds) {
    const TiffEntry* entry = nullptr;
    for (const Ifd& ifd : ifds) {
        // The first directory with a MakerNote entry settles the choice; if that note does not
        // parse, no later one is tried.
        if ((entry = ifd.find(kTagMakerNote)) != nullptr) break;
    }
    if (entry == nullptr) return std::nullopt;
    const auto data = entry->data(file);
    if (!data) return std::nullopt;
    const TiffView raw{*data, false};
    // The length is given explicitly because a view made from the bare literal would stop before
    // its zero byte.
    if (data->size() >= 6 && raw.matches(0, std::string_view("Nikon\0", 6))) {
        if (data->size() < 12) return std::nullopt;
        const auto order = base::tiff_byte_order(data->subspan(10, 2));
        if (!order) return std::nullopt;
        // The note carries its own TIFF header at byte 10, so its byte order may differ from the
        // file's and its offsets count from there. The 18 bytes required below reach the end of
        // the directory offset, at bytes 14 to 17.
        const TiffView note{data->subspan(10), *order};
        if (data->size() < 14 || note.u16(2) != 42u) return std::nullopt;
        if (data->size() < 18) return std::nullopt;
        const auto at = note.u32(4);
        auto parsed = at ? TiffReader::parse_ifd(note, *at) : std::nullopt;
        if (!parsed) return std::nullopt;
        return MakerNoteIfd{note, std::move(parsed->ifd)};
    }
    // Without that header the directory starts right at the data and uses the file's byte order,
    // with offsets counted from the start of the file.
    auto parsed = TiffReader::parse_ifd(file, entry->data_offset);
    if (!parsed) return std::nullopt;
    return MakerNoteIfd{file, std::move(parsed->ifd)};
}

std::optional<WhiteBalanceMultipliers> read_nikon_color_balance(const MakerNoteIfd& note) {
    const TiffEntry* e = note.ifd.find(kTagNikonColorBalance);
    const auto data = e ? e->data(note.view) : std::nullopt;
    if (!data || data->size() <= 3) return std::nullopt;
    if ((*data)[0] != '0' || (*data)[1] != '1' || (*data)[2] != '0') return std::nullopt;
    // Offsets are listed in the order of the result: red, green, blue, second green. Version 0100
    // stores blue before the greens and 0102 stores it last, hence the uneven sequences.
    std::array<std::uint64_t, 4> at{};
    switch ((*data)[3]) {
        case '0':
            at = {72, 76, 74, 78};
            break;
        case '2':
            at = {10, 12, 16, 14};
            break;
        case '3':
            at = {20, 22, 24, 26};
            break;
        default:
            return std::nullopt;
    }
    WhiteBalanceMultipliers out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto v = note.view.u16(e->data_offset + at[i]);
        // One zero or unreadable value drops the whole balance, so callers can divide by each
        // multiplier.
        if (!v || *v == 0) return std::nullopt;
        out[i] = *v;
    }
    return out;
}

std::optional<WhiteBalanceMultipliers> nikon_wb_from_notes(const MakerNoteIfd& note) {
    // The colour balance entry takes precedence; the white balance block is consulted when it
    // gives nothing.
    if (auto balance = read_nikon_color_balance(note)) return balance;
    const TiffEntry* e = note.ifd.find(kTagNikonWbBlock);
    const auto data = e ? e->data(note.view) : std::nullopt;
    if (!data || data->size() < 8) return std::nullopt;
    const TiffView block{*data, true};
    std::optional<std::uint64_t> base;
    // The longer prefix must be tested first, since a block starting with "NRW 0100" also starts
    // with "NRW 01".
    if (block.matches(0, "NRW 0100")) {
        base = 1556;
    } else if (block.matches(0, "NRW 01")) {
        base = 56;
    }
    if (base) {
        if (data->size() < *base + 16) return std::nullopt;
        std::array<double, 4> v{};
        bool all = true;
        for (std::size_t i = 0; i < 4; ++i) {
            v[i] = *block.u32(*base + 4 * i);
            all = all && v[i] != 0;
        }
        // Stored as red, green, second green, blue, with red and blue at half the scale of the
        // greens: 300, 256, 256, 200 become 600, 256, 400, 256. Any zero among them leaves the
        // decision to the block size test below.
        if (all) return WhiteBalanceMultipliers{2 * v[0], v[1], 2 * v[3], v[2]};
    }
    if (data->size() != kWbBlockSize) return std::nullopt;
    const TiffView big{*data, false};
    // Big-endian values in units of 1/256, with green taken as 1: 512 reads as 2.0. The exact size
    // test above covers both reads.
    const double r = *big.u16(14) / kWbBlockUnit;
    const double b = *big.u16(16) / kWbBlockUnit;
    if (r > 0 && b > 0) return WhiteBalanceMultipliers{r, 1, b, 1};
    return std::nullopt;
}

// Divides by red and blue, which stated_balance gives as nonzero on each of its routes.
// Multipliers 2, 1, 1.6 give 0.5, 1, 0.625.
std::vector<double> neutral_from_multipliers(double r, double g, double b) {
    return {g / r, 1.0, g / b};
}

std::array<double, 4> black_by_position(const std::array<std::uint8_t, 4>& pattern,
                                        const std::array<double, 4>& levels) {
    // A temporary geometry carrying just the pattern lets cfa_black_levels do the placing.
    CameraGeometry g;
    g.cfa = pattern;
    return *cfa_black_levels(g, levels);
}

const Ifd* largest_cfa_ifd(const TiffView& view, std::span<const Ifd* const> candidates) {
    const Ifd* best = nullptr;
    Wide best_area = 0;
    for (const Ifd* ifd : candidates) {
        const Wide area = Wide{first_or_zero(view, *ifd, kTagImageWidth)} *
                          first_or_zero(view, *ifd, kTagImageLength);
        // On equal areas the later candidate wins. The result is null only for an empty list.
        if (best == nullptr || area >= best_area) {
            best = ifd;
            best_area = area;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

std::expected<RawFrame, RawdecError> decode_nef(std::span<const std::uint8_t> bytes) {
    const auto header = TiffHeader::parse(bytes);
    if (!header) return fail_not_here("not a TIFF");
    const TiffView view = *header;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    if (ifds.empty()) return fail_not_here("no directory");
    if (ifds.size() == 1) return fail_not_here("no CFA raw frame");
    std::vector<const Ifd*> candidates;
    // The search starts after the first directory, which serves for make, model and orientation. A
    // missing NewSubfileType counts as 0, so such a directory stays a candidate. The pointers
    // refer into ifds, which must not change from here on.
    for (std::size_t i = 1; i < ifds.size(); ++i) {
        const auto subfile = ifd_first_u32(view, ifds[i], kTagNewSubfileType);
        if (ifd_first_u32(view, ifds[i], kTagPhotometric) == kPhotometricCfa &&
            subfile.value_or(0) == 0) {
            candidates.push_back(&ifds[i]);
        }
    }
    if (candidates.empty()) return fail_not_here("no CFA raw frame");
    const Ifd& raw = *largest_cfa_ifd(view, candidates);
    const Ifd& ifd0 = ifds.front();

    RawFrame f;
    f.make = ifd_text(view, ifd0, kTagMake);
    f.model = ifd_text(view, ifd0, kTagModel);
    // Small NEFs leave here, before the size and depth checks. An orientation outside 1 to 8
    // becomes 1 for them, while the paths below refuse it.
    if (const auto small = find_small_nef(bytes)) {
        const std::uint32_t o = ifd_first_u32(view, ifd0, kTagOrientation).value_or(1);
        return small_nef_frame(*small, std::move(f.make), std::move(f.model),
                               static_cast<std::uint16_t>(o >= 1 && o <= 8 ? o : 1));
    }
    const auto width = ifd_first_u32(view, raw, kTagImageWidth);
    if (!width) return fail_damaged("ImageWidth");
    const auto height = ifd_first_u32(view, raw, kTagImageLength);
    if (!height) return fail_damaged("ImageLength");
    std::uint64_t w = *width;
    const std::uint64_t h = *height;
    const auto b = static_cast<std::uint32_t>(first_or_zero(view, raw, kTagBitsPerSample));
    // The bounds on b are relied on later: the black level is shifted by 14 - b and the default
    // white is computed from 1 << b.
    if (w == 0 || h == 0 || b < 12 || b > 14) {
        return fail_not_here("a NEF frame of this size or depth");
    }
    const auto strips = read_strip_lists(view, raw, bytes.size());
    if (!strips) return std::unexpected(strips.error());
    const std::vector<std::uint32_t>* offsets = &strips->offsets;
    const std::vector<std::uint32_t>* counts = &strips->counts;
    const std::uint64_t total = strips->total;
    const auto stated_rows = ifd_first_u32(view, raw, kTagRowsPerStrip);
    // RowsPerStrip may be far larger than the frame to mean a single strip, as the TIFF default
    // is, so it is capped at the height.
    const std::uint64_t r = stated_rows ? std::min<std::uint64_t>(*stated_rows, h) : h;
    const auto note = find_nikon_maker_note(view, ifds);
    const auto nc =
        note ? ifd_first_u32(note->view, note->ifd, kTagNikonCompression) : std::nullopt;
    const std::uint64_t l = total % h == 0 ? total / h : 0;
    const auto compression = ifd_first_u32(view, raw, kTagCompression);
    bool packed10 = false;
    if (compression == kNikonCompression && offsets->size() == 1 && b == 12 &&
        (!note || note->ifd.find(kTagNikonLinearization) == nullptr) && l % 16 == 0) {
        // Each 16 bytes of a row hold 10 samples, so rows of 3200 bytes hold 2000. A stated width
        // of 1991 to 2000 is then raised to 2000, counting the samples that fill up the last
        // group.
        const std::uint64_t c = l / 8 * 5;
        if (w <= c && c < w + 10) {
            w = c;
            packed10 = true;
        }
    }
    auto layout = choose_nef_coding({bytes, f.make, f.model, compression, note, nc, *offsets,
                                     *counts, w, h, b, r, total, packed10});
    if (!layout) return std::unexpected(layout.error());
    const std::uint64_t piece_rows = layout->pieces.piece_height;
    // The pieces must cover the height exactly, the last one possibly in part: 2000 rows in pieces
    // of 64 need 31 + 1 = 32.
    if (piece_rows == 0 || layout->pieces.pieces.size() != h / piece_rows + (h % piece_rows != 0)) {
        return fail_damaged("the strip layout");
    }

    const auto balance = stated_balance(f.model, note);
    std::array<double, 4> black{};
    const TiffEntry* black_entry = note ? note->ifd.find(kTagNikonBlack) : nullptr;
    const auto stated_black = black_entry ? black_entry->values_u32(note->view) : std::nullopt;
    if (stated_black) {
        if (stated_black->size() != 4) return fail_not_here("a black level not read here");
        // Stated levels are on a 14-bit scale and are brought down to the depth of the samples:
        // 600 becomes 150 at 12 bits.
        for (std::size_t i = 0; i < 4; ++i) black[i] = (*stated_black)[i] >> (14 - b);
    } else if (const auto table = find_black_levels(f.make, f.model)) {
        for (std::size_t i = 0; i < 4; ++i) black[i] = (*table)[i];
        f.sources.black = ValueSource::Table;
    } else {
        f.sources.black = ValueSource::Reader;  // a black level of 0
    }
    const std::uint32_t orient = ifd_first_u32(view, ifd0, kTagOrientation).value_or(1);
    // Clamped, not truncated, so that an oversized width cannot wrap round to one the geometry
    // table lists.
    const auto w32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, UINT32_MAX));
    const auto h32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(h, UINT32_MAX));

    f.unique_camera_model = f.model;
    f.pieces = std::move(layout->pieces.pieces);
    f.piece_width = layout->pieces.piece_width;
    f.piece_height = layout->pieces.piece_height;
    f.coding = std::move(layout->coding);
    f.width = w;
    f.height = h;
    f.linearization = std::move(layout->linearization);
    f.bits_per_sample = layout->bits;
    f.compression = layout->compression;
    f.format = RawFormat::Nef;
    if (balance) {
        f.stated_white = std::array<float, 4>{
            static_cast<float>((*balance)[0]), static_cast<float>((*balance)[1]),
            static_cast<float>((*balance)[2]), static_cast<float>((*balance)[3])};
    }

    // A body with four-colour geometry is completed here, with an 8 x 2 pattern and a black level
    // for each of its 16 cells. Its balance is carried in stated_white alone; as_shot_neutral is
    // not set on this path.
    if (const FourColorGeometry* four = find_four_color_geometry(f.make, f.model, w32, h32)) {
        const FourColorCalibration* cal = find_four_color_calibration(f.make, f.model);
        if (cal == nullptr) return fail_not_here("a camera without calibrations");
        if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
        f.cfa_pattern.assign(four->pattern.begin(), four->pattern.end());
        f.cfa_rows = 8;
        f.cfa_cols = 2;
        f.black_rows = 8;
        f.black_cols = 2;
        for (const std::uint8_t c : four->pattern) f.black_levels.push_back(four->black[c & 3]);
        f.white_levels = {static_cast<double>(four->white)};
        f.color_matrices[0] = std::vector<double>(cal->values.begin(), cal->values.end());
        // Top, left, bottom, right; widening before the addition keeps the sums from wrapping at
        // 32 bits.
        f.active_area = {four->top, four->left, std::uint64_t{four->top} + four->active_height,
                         std::uint64_t{four->left} + four->active_width};
        f.photometric = kPhotometricCfa;
        f.samples_per_pixel = 1;
        f.illuminants = {kNefFourColorIlluminant, 0, 0};
        f.orientation = static_cast<std::uint16_t>(orient);
        return f;
    }
    // The raw directory's CFAPattern (and a DefaultCrop, where one is written) serve a body the
    // tables do not know.
    const StatedFrame stated{tiff_default_crop(view, raw),
                             file_cfa_pattern(view, std::span<const Ifd>(&raw, 1))};
    const auto chosen = geometry_or_stated(geometry_table(), f.make, f.model, w, h, stated);
    if (!chosen) return std::unexpected(chosen.error());
    const CameraGeometry* geometry = &chosen->geometry;
    // The D1X gets twice the vertical scale, as its pixels are taller than they are wide.
    const double vertical = f.model == "NIKON D1X" ? 2.0 : 1.0;
    const auto table_white = find_white_level(f.make, f.model, b);
    // Without a table entry the white is the largest value of the depth: 4095 at 12 bits, 16383 at
    // 14.
    const std::uint32_t white = table_white.value_or((1u << b) - 1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());
    fill_maker_frame(f, **calibration, *geometry, *geometry->cfa);
    // Black and white are set after fill_maker_frame, so the values found here are the ones that
    // stay.
    const auto placed = black_by_position(*geometry->cfa, black);
    f.black_levels.assign(placed.begin(), placed.end());
    f.white_levels = {static_cast<double>(white)};
    if (!table_white) f.sources.white = ValueSource::Reader;
    note_stated_sources(f, *chosen);
    // Without a balance the frame is still returned, with as_shot_neutral not set here.
    if (balance) {
        f.as_shot_neutral = neutral_from_multipliers((*balance)[0], (*balance)[1], (*balance)[2]);
    }
    f.default_scale = {1.0, vertical};
    f.orientation = static_cast<std::uint16_t>(orient);
    return f;
}

}  // namespace tervix::rawdec
