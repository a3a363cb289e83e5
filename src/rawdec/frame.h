#pragma once
// The decoded RAW frame: where the stored samples lie, how they are coded, how the colour filter
// array is arranged, and every level, colour and geometry value the develop needs. Every format
// reader fills one RawFrame; the develop's preparation extends it into a PreparedRaw. A frame
// holds no pixels (the samples stay in the file's bytes) and owns all its data: it is moved, never
// shared.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rawdec/develop_options.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Boxed payloads
// ---------------------------------------------------------------------------------------------

// An owned value on the heap, so that large coding payloads keep RawCoding small. Copies are deep
// and equality compares the boxed values.
template <class T>
class Box {
public:
    Box() : value_(std::make_unique<T>()) {}
    Box(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : value_(std::make_unique<T>(*o.value_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) value_ = std::make_unique<T>(*o.value_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    bool operator==(const Box& o) const { return *value_ == *o.value_; }

private:
    std::unique_ptr<T> value_;  // never null, except in a moved-from box
};

// ---------------------------------------------------------------------------------------------
// Pieces and reader kinds
// ---------------------------------------------------------------------------------------------

// One strip or tile of stored samples: a byte range of the file. Valid when offset + length
// neither overflows nor passes the file's end (piece_in_file).
struct RawPiece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const RawPiece&) const = default;
};

// True when the piece's bytes lie wholly inside a file of file_size bytes.
bool piece_in_file(const RawPiece& piece, std::uint64_t file_size);

// Which reader produced a frame; the value indexes the table of name texts. 0 and 25 are the DNG
// kinds, 1 to 24 the maker kinds.
enum class RawFormat : std::uint8_t {
    Dng = 0,
    Cr2 = 1,
    Arw = 2,
    Cr3 = 3,
    Nef = 4,
    Rw2 = 5,
    Orf = 6,
    Pef = 7,
    Srw = 8,
    Mrw = 9,
    Iiq = 10,
    Crw = 11,
    Headerless = 12,
    Raf = 13,
    Fr3 = 14,
    Erf = 15,
    Mef = 16,
    Mos = 17,
    Kdc = 18,
    Dcr = 19,
    KodakDcsTif = 20,
    CanonTif = 21,
    Sti = 22,
    Arq = 23,
    SmallNef = 24,
    DngDct = 25,
};

inline constexpr std::size_t kRawFormatCount = 26;

// The name text of a reader kind ("DNG", "CR2", ..., "DNG DCT").
std::string_view raw_format_name(RawFormat format);
// True for the DNG kinds (0 and 25).
bool is_dng_format(RawFormat format);

// ---------------------------------------------------------------------------------------------
// Gain corrections of DNG opcode lists
// ---------------------------------------------------------------------------------------------

// One GainMap opcode: gains over a grid of map points, applied to an area of some planes. Equality:
// every integer field equal, spacing and origin bit for bit identical, gains pairwise equal.
struct GainMap {
    std::vector<float> gains;  // MapPlanes x (column + MapPointsH x row) + plane
    double map_spacing_v = 0.0;
    double map_spacing_h = 0.0;
    double map_origin_v = 0.0;
    double map_origin_h = 0.0;
    std::uint32_t top = 0;
    std::uint32_t left = 0;
    std::uint32_t bottom = 0;  // exclusive
    std::uint32_t right = 0;   // exclusive
    std::uint32_t plane = 0;
    std::uint32_t planes = 0;
    std::uint32_t row_pitch = 1;
    std::uint32_t col_pitch = 1;
    std::uint32_t map_points_v = 1;
    std::uint32_t map_points_h = 1;
    std::uint32_t map_planes = 1;

    bool operator==(const GainMap& o) const;
};

// A FixVignetteRadial opcode: coefficients k0..k4 and the optical centre.
struct RadialVignette {
    std::array<double, 5> k{};
    double cx = 0.0;
    double cy = 0.0;
    bool operator==(const RadialVignette&) const = default;
};

// One correction of OpcodeList3: a radial vignette or a gain map.
using PixelCorrection = std::variant<RadialVignette, GainMap>;

// ---------------------------------------------------------------------------------------------
// Sample codings
// ---------------------------------------------------------------------------------------------
// The payloads below fix the shape each reader stores; the reader that fills a variant and the
// unpacker that reads it give the fields their meaning.

namespace coding {

// The pieces, compression, bits, sample format and predictor say everything.
struct Plain {
    bool operator==(const Plain&) const = default;
};
// The lossless JPEG's rows cut into vertical slices whose widths add up to the frame width.
struct CanonSlices {
    std::uint64_t count = 0;
    std::uint64_t width = 0;
    std::uint64_t last_width = 0;
    bool operator==(const CanonSlices&) const = default;
};
// A subsampled three-colour lossless JPEG.
struct CanonSrawLayout {
    std::array<std::uint64_t, 3> slices{};  // count, width, last width (0 when unsliced)
    std::uint64_t h_sampling = 0;           // luma sampling factors
    std::uint64_t v_sampling = 0;
    std::uint64_t jpeg_width = 0;          // MCU columns
    std::uint64_t jpeg_height = 0;         // MCU rows
    std::array<std::int32_t, 4> levels{};  // level multipliers (R, G, B; 1024 is 1.0)
    std::uint32_t version = 0;             // conversion variant: 0 luma offset, 1 hue
    std::uint64_t conversion = 0;          // the luma offset or the hue term
    std::uint64_t output_width = 0;        // the RGB image the conversion produces
    std::uint64_t output_height = 0;
    bool operator==(const CanonSrawLayout&) const = default;
};
struct CanonSraw {
    Box<CanonSrawLayout> layout;
    bool operator==(const CanonSraw&) const = default;
};
// A three-colour YCbCr frame.
struct SonyYccLayout {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tiles;  // offset, byte count
    std::array<std::uint64_t, 7> params{};
    bool operator==(const SonyYccLayout&) const = default;
};
struct SonyYcc {
    Box<SonyYccLayout> layout;
    bool operator==(const SonyYcc&) const = default;
};
// A rectangle of masked photosites: first row, first column, end row, end column (exclusive).
struct MaskedArea {
    std::uint64_t top = 0;
    std::uint64_t left = 0;
    std::uint64_t bottom = 0;
    std::uint64_t right = 0;
    bool operator==(const MaskedArea&) const = default;
};
struct HasselbladLayout {
    std::vector<MaskedArea> masked_areas;
    std::uint16_t base = 0;
    std::uint8_t compressed = 0;
    std::uint8_t little_endian = 0;  // uncompressed 16-bit strips
    bool operator==(const HasselbladLayout&) const = default;
};
struct HasselbladStream {
    Box<HasselbladLayout> layout;
    bool operator==(const HasselbladStream&) const = default;
};
struct SonyArw2 {
    bool operator==(const SonyArw2&) const = default;
};
struct SonyArw1 {
    bool operator==(const SonyArw1&) const = default;
};
// Lossless-JPEG tiles whose JPEG rows each carry two image rows as 2 x 2 blocks.
struct SonyLossless {
    bool operator==(const SonyLossless&) const = default;
};
// Uncompressed samples packed least significant bit first.
struct PackedLowFirst {
    bool operator==(const PackedLowFirst&) const = default;
};
// The diagonal SuperCCD layout: how the stored sensor rows are packed (as HeaderlessPacked
// rows), the two sides A and B of the turned grid, the sample region's origin on the sensor and
// which placement applies (0: B rows of 2A samples; 1: 2B rows of A samples).
struct SuperCcdLayout {
    std::uint64_t diagonal_width = 0;   // A
    std::uint64_t diagonal_height = 0;  // B
    std::uint64_t top = 0;
    std::uint64_t left = 0;
    std::uint8_t rotated_layout = 0;
    std::uint64_t frame_width = 0;  // the stored sensor frame
    std::uint64_t frame_height = 0;
    std::uint64_t data_offset = 0;  // the packed rows
    std::uint64_t row_pitch = 0;
    std::uint64_t byte_group = 1;
    std::uint32_t bits = 16;
    std::uint32_t shift = 0;
    bool operator==(const SuperCcdLayout&) const = default;
};
struct SuperCcd {
    Box<SuperCcdLayout> layout;
    bool operator==(const SuperCcd&) const = default;
};
struct SamsungCoded {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    bool operator==(const SamsungCoded&) const = default;
};
// An uncompressed strip storing the even rows first, then the odd rows.
struct AllRows {
    bool operator==(const AllRows&) const = default;
};
struct LeafJpeg {
    std::uint8_t alternating_halves = 0;  // rows alternate between the top and bottom half
    bool operator==(const LeafJpeg&) const = default;
};
// 12-bit samples, ten in each 16-byte group, rows padded to whole groups.
struct Packed12Groups {
    bool operator==(const Packed12Groups&) const = default;
};
// 16-bit samples read big-endian whatever the file's byte order.
struct Packed14 {
    bool operator==(const Packed14&) const = default;
};
// 16-bit samples read little-endian whatever the file's byte order.
struct Packed15 {
    bool operator==(const Packed15&) const = default;
};
// The strip's bytes swapped in pairs, then read as Plain.
struct Packed16 {
    bool operator==(const Packed16&) const = default;
};
// One coded piece of a C-RAW plane: a byte range and its size in samples; for a frame without
// wavelet levels also where it lands: its first mosaic row and column and its plane (the 2 x 2
// position: row parity plane >> 1, column parity plane & 1).
struct CrxPiece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint8_t plane = 0;
    bool operator==(const CrxPiece&) const = default;
};
struct CrxTiles {
    std::vector<CrxPiece> pieces;
    bool operator==(const CrxTiles&) const = default;
};
// A C-RAW quantizer map: values row by row.
struct CrxQuantizerMap {
    std::vector<std::int32_t> values;
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
    std::uint32_t bits = 0;
    std::int32_t base = 0;
    bool operator==(const CrxQuantizerMap&) const = default;
};
// One wavelet subband of a C-RAW tile plane: its bytes and quantizer values.
struct CrxBandRef {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t q = 0;
    std::int32_t q2 = 0;
    bool operator==(const CrxBandRef&) const = default;
};
struct CrxMappedLayout {
    std::uint8_t encoding = 0;
    std::optional<CrxQuantizerMap> map;  // encoding 3 needs it
    // Per plane, per tile across: the tile plane's subbands in header order.
    std::array<std::vector<std::vector<CrxBandRef>>, 4> bands;
    std::uint64_t plane_width = 0;
    std::uint64_t plane_height = 0;
    std::uint64_t half_tile_width = 0;
    std::array<std::uint8_t, 4> plane_flags{};
    bool operator==(const CrxMappedLayout&) const = default;
};
struct CrxMapped {
    Box<CrxMappedLayout> layout;
    bool operator==(const CrxMapped&) const = default;
};
// One code of a maker prefix-code table: code, its length in bits, the symbol.
struct PrefixCode {
    std::uint16_t code = 0;
    std::uint8_t length = 0;
    std::uint8_t symbol = 0;
    bool operator==(const PrefixCode&) const = default;
};
struct NikonHuffmanLayout {
    std::vector<PrefixCode> codes;
    std::vector<std::uint64_t> curve_params;
    bool operator==(const NikonHuffmanLayout&) const = default;
};
struct NikonHuffman {
    Box<NikonHuffmanLayout> layout;
    bool operator==(const NikonHuffman&) const = default;
};
struct PanasonicBlock {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const PanasonicBlock&) const = default;
};
// A RawFormat 8 tile of the frame: its first column and row and its size.
struct PanasonicTile {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const PanasonicTile&) const = default;
};
struct PanasonicCoded {
    std::vector<PanasonicBlock> blocks;
    std::vector<PanasonicTile> tiles;  // RawFormat 8, in the order of the frame's pieces
    std::vector<std::pair<std::uint32_t, std::uint32_t>> codes;
    std::uint64_t coded_rows = 0;  // 0 = the frame height
    std::uint32_t raw_format = 0;
    std::uint32_t bits = 0;
    bool operator==(const PanasonicCoded&) const = default;
};
struct OlympusCoded {
    std::uint64_t kind = 0;  // 0..3
    std::uint64_t param = 0;
    bool operator==(const OlympusCoded&) const = default;
};
// One code of a Pentax Huffman table: its length (1 to 12) and the code, right-aligned.
struct PentaxCode {
    std::uint32_t length = 0;
    std::uint32_t code = 0;
    bool operator==(const PentaxCode&) const = default;
};
struct PentaxHuffman {
    std::vector<PentaxCode> codes;
    bool operator==(const PentaxHuffman&) const = default;
};
// One defect of a Phase One back: a single photosite, or a whole column (row unused).
struct IiqDefect {
    enum class Kind : std::uint8_t { Pixel, Column };
    Kind kind = Kind::Pixel;
    std::uint64_t column = 0;
    std::uint64_t row = 0;
    bool operator==(const IiqDefect&) const = default;
};
// A flat-field gain grid of a Phase One calibration: grid points row by row, the planes' values
// interleaved per point, 32768 = unit gain; kind is the calibration tag it came from.
struct IiqFlatField {
    std::vector<float> gains;
    std::int64_t origin_x = 0;
    std::int64_t origin_y = 0;
    std::uint64_t covered_width = 0;
    std::uint64_t covered_height = 0;
    std::uint64_t column_step = 0;
    std::uint64_t row_step = 0;
    std::uint64_t points_across = 0;
    std::uint64_t points_down = 0;
    std::uint32_t planes = 1;
    std::uint32_t kind = 0;
    bool operator==(const IiqFlatField&) const = default;
};
// The calibration of the Phase One back that took a frame, applied to the whole stored frame
// before the window is cut (rawdec/iiq_cal.h).
struct IiqCalibration {
    std::uint32_t black = 0;
    std::optional<std::uint64_t> split_column;  // right half: column >= split column
    std::optional<std::uint64_t> split_row;     // bottom half: row >= split row
    std::vector<std::pair<std::int32_t, std::int32_t>> row_black_offsets;     // left, right
    std::vector<std::pair<std::int32_t, std::int32_t>> column_black_offsets;  // top, bottom
    std::vector<IiqDefect> defects;                                           // in list order
    std::vector<IiqFlatField> flat_fields;
    // Top-left, top-right, bottom-left, bottom-right; entry v + 8192 for v in -8192..73727.
    std::optional<std::array<std::vector<std::int32_t>, 4>> quarter_curves;
    std::optional<std::array<float, 3>> response_cubic;        // c1, c2, c3
    std::optional<std::array<float, 2>> right_half_quadratic;  // k1, k2
    bool operator==(const IiqCalibration&) const = default;
};
struct PhaseOneLayout {
    IiqCalibration calibration;
    std::vector<std::uint64_t> row_offsets;  // one per stored row, into the samples; format 0: none
    std::uint32_t row_width = 0;
    std::uint8_t shift = 0;  // of the samples of the coded rows: 0 for format 8, else 2
    std::uint32_t kind = 0;  // the format: 0 plain little-endian, 3, 5 and 8 coded, 6 compressed
    std::optional<std::vector<std::uint16_t>> curve;
    bool operator==(const PhaseOneLayout&) const = default;
};
struct PhaseOneCoded {
    Box<PhaseOneLayout> layout;
    bool operator==(const PhaseOneCoded&) const = default;
};
struct CanonCrw {
    std::uint64_t table = 0;
    std::uint64_t height = 0;
    std::uint8_t low_bits = 0;
    std::uint8_t width_2672 = 0;
    bool operator==(const CanonCrw&) const = default;
};
// Rows of row_pitch bytes; in each row the order of every byte_group bytes is reversed, then
// samples of `bits` bits (most significant first) are read and shifted right by `shift`.
struct HeaderlessPacked {
    std::optional<std::uint64_t> data_offset;  // none: the rows end at the end of the file
    std::uint64_t row_pitch = 0;
    std::uint64_t byte_group = 1;
    std::uint8_t interlaced = 0;
    std::uint8_t repair_zero_pixels = 0;
    std::uint32_t bits = 16;
    std::uint32_t shift = 0;
    bool operator==(const HeaderlessPacked&) const = default;
};
// A compressed RAF section: its blocks (absolute file ranges, block order), the lossy sections'
// quantisation bases (strips bytes per block, block by block; empty when lossless), the frame
// and block geometry and, for X-Trans frames, the 6 x 6 pattern (0 red, 1 green, 2 blue).
struct FujiCompressedLayout {
    std::vector<RawPiece> blocks;
    std::vector<std::uint8_t> q_bases;
    std::uint64_t height = 0;
    std::uint64_t width = 0;
    std::uint64_t block_size = 0;
    std::uint64_t strips = 0;
    std::uint32_t bits = 0;
    std::array<std::uint8_t, 36> pattern{};
    bool xtrans = false;
    bool operator==(const FujiCompressedLayout&) const = default;
};
struct FujiCompressed {
    Box<FujiCompressedLayout> layout;
    bool operator==(const FujiCompressed&) const = default;
};
struct Kodak65000Layout {
    std::vector<std::uint32_t> params;
    std::vector<std::uint16_t> curve;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const Kodak65000Layout&) const = default;
};
struct Kodak65000 {
    Box<Kodak65000Layout> layout;
    bool operator==(const Kodak65000&) const = default;
};
struct KodakHeaderless {
    std::uint8_t kind = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const KodakHeaderless&) const = default;
};
struct Dc120 {
    std::uint8_t jpeg_framed = 0;
    bool operator==(const Dc120&) const = default;
};
// 10-bit packed rows of this many bytes.
struct RaspberryPi {
    std::uint64_t row_bytes = 0;
    bool operator==(const RaspberryPi&) const = default;
};
struct NikonSmall {
    std::uint64_t offset = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const NikonSmall&) const = default;
};
// How one channel of a scan is encoded for display: the tone curve from a stored value (0 to 1)
// to linear light (0 to 1). Kind 0: none (the samples are linear); 1: the parametric curve of ICC
// function type `type` (0 to 4) with its parameters, a gamma being type 0; 2: a table of values
// 0 to 65535 over inputs spaced evenly from 0 to 1.
struct ScanToneCurve {
    std::uint8_t kind = 0;
    std::uint8_t type = 0;
    std::array<float, 7> params{};
    std::vector<std::uint16_t> table;
    bool operator==(const ScanToneCurve&) const = default;
};
struct CoolscanLayout {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t offset = 0;
    std::uint32_t bits = 0;
    std::array<ScanToneCurve, 3> curves;  // red, green, blue
    bool operator==(const CoolscanLayout&) const = default;
};
struct CoolscanRgb {
    Box<CoolscanLayout> layout;
    bool operator==(const CoolscanRgb&) const = default;
};
struct PixelShiftLayout {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    std::vector<std::uint64_t> params;
    std::array<float, 4> levels{};
    bool operator==(const PixelShiftLayout&) const = default;
};
struct SonyPixelShift {
    Box<PixelShiftLayout> layout;
    bool operator==(const SonyPixelShift&) const = default;
};

}  // namespace coding

// How the stored samples are coded; 34 variants in this order. Two codings are equal when the
// variants match and every payload field is equal (floating fields by value).
using RawCoding =
    std::variant<coding::Plain, coding::CanonSlices, coding::CanonSraw, coding::SonyYcc,
                 coding::HasselbladStream, coding::SonyArw2, coding::SonyArw1, coding::SonyLossless,
                 coding::PackedLowFirst, coding::SuperCcd, coding::SamsungCoded, coding::AllRows,
                 coding::LeafJpeg, coding::Packed12Groups, coding::Packed14, coding::Packed15,
                 coding::Packed16, coding::CrxTiles, coding::CrxMapped, coding::NikonHuffman,
                 coding::PanasonicCoded, coding::OlympusCoded, coding::PentaxHuffman,
                 coding::PhaseOneCoded, coding::CanonCrw, coding::HeaderlessPacked,
                 coding::FujiCompressed, coding::Kodak65000, coding::KodakHeaderless, coding::Dc120,
                 coding::RaspberryPi, coding::NikonSmall, coding::CoolscanRgb,
                 coding::SonyPixelShift>;

inline constexpr std::size_t kRawCodingCount = 34;
static_assert(std::variant_size_v<RawCoding> == kRawCodingCount);

// ---------------------------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------------------------

// Where a frame's value came from: stated by the file, looked up in the camera tables, or a fixed
// rule of its reader (a bit depth's largest sample, a level every file of the format has).
enum class ValueSource : std::uint8_t { File, Table, Reader };

// The sources of the values the camera tables may have to supply: the active area, the colour
// pattern, the white level and the black levels.
struct ValueSources {
    ValueSource area = ValueSource::File;
    ValueSource cfa = ValueSource::File;
    ValueSource white = ValueSource::File;
    ValueSource black = ValueSource::File;
    bool operator==(const ValueSources&) const = default;
};

// "file", "table" or "reader".
std::string_view value_source_name(ValueSource source);

// The camera's own rendering of the picture, kept in the file beside the samples: a baseline
// JPEG and the part of the stored frame it shows (top, left, bottom, right; bottom and right
// exclusive).
struct CameraRendering {
    RawPiece jpeg;
    std::array<std::uint64_t, 4> area{};
    bool operator==(const CameraRendering&) const = default;
};

struct RawFrame {
    // DefaultCrop origin x, origin y, width, height: present only when DefaultCropOrigin and
    // DefaultCropSize each hold exactly two values.
    std::optional<std::array<double, 4>> default_crop;
    std::optional<std::array<double, 2>> as_shot_white_xy;
    std::string make;  // empty when the file names none
    std::string model;
    std::string unique_camera_model;
    std::vector<RawPiece> pieces;            // in file order
    std::uint64_t piece_width = 0;           // tile width, or the frame width for strips
    std::uint64_t piece_height = 0;          // tile height, or rows per strip
    std::vector<std::uint8_t> cfa_pattern;   // row-major colour index: 0 R, 1 G, 2 B, 3 fourth
    std::vector<double> black_levels;        // black_rows x black_cols (x samples) in TIFF order
    std::vector<double> black_deltas_h;      // one per column
    std::vector<double> black_deltas_v;      // one per row
    std::vector<double> white_levels;        // only the first is used; empty: none stated
    std::vector<std::uint8_t> opcode_list1;  // raw big-endian opcode lists as stored
    std::vector<std::uint8_t> opcode_list2;
    std::vector<std::uint8_t> opcode_list3;
    std::optional<std::vector<std::uint16_t>> linearization;
    std::optional<std::vector<double>> as_shot_neutral;                // one value per colour
    std::array<std::optional<std::vector<double>>, 3> color_matrices;  // XYZ to camera
    std::array<std::optional<std::vector<double>>, 3> camera_calibrations;
    std::optional<std::vector<double>> analog_balance;
    std::array<std::optional<std::vector<double>>, 3> forward_matrices;
    RawCoding coding;
    std::uint64_t width = 0;  // the full stored frame
    std::uint64_t height = 0;
    std::uint64_t cfa_rows = 0;  // 2 x 2 Bayer, 6 x 6 X-Trans, 8 x 2 four-colour (maker readers)
    std::uint64_t cfa_cols = 0;
    std::uint64_t black_rows = 1;
    std::uint64_t black_cols = 1;
    // Top, left, bottom, right (bottom and right exclusive). Readers set it; the whole frame is
    // (0, 0, height, width).
    std::array<std::uint64_t, 4> active_area{};
    std::array<double, 2> default_scale{1.0, 1.0};     // horizontal, vertical pixel aspect
    double baseline_exposure = 0.0;                    // EV
    std::optional<std::array<float, 4>> stated_white;  // per colour index; never for DNG
    std::uint32_t dng_version = 0;  // the tag's four bytes, first byte lowest; 0 for makers
    std::uint32_t bits_per_sample = 0;
    std::uint32_t compression = 1;
    std::uint32_t photometric = 0;  // 32803 CFA, 34892 LinearRaw
    std::uint32_t samples_per_pixel = 0;
    std::uint32_t sample_format = 1;  // 1 unsigned integer, 3 IEEE float
    std::uint32_t predictor = 1;
    std::uint32_t cfa_layout = 1;
    std::array<std::uint32_t, 3> illuminants{};  // CalibrationIlluminant1..3; 0 when absent
    std::uint16_t orientation = 1;               // TIFF Orientation 1..8
    bool has_profile_maps = false;  // hue/saturation maps or a look table in the profile
    bool needs_reframe = false;     // develop measures black on the masked border
    RawFormat format = RawFormat::Dng;
    ValueSources sources;
    // A frame that states no white balance may carry the camera's rendering, whose balance the
    // develop then takes (rendered_balance.h).
    std::optional<CameraRendering> rendering;

    // The copies (frame_copy.cpp), moves (frame_move.cpp), destruction and comparison (frame.cpp)
    // are compiled once: with the coding's many alternatives they are large, and most files that
    // hold a frame only pass it on.
    RawFrame();
    RawFrame(const RawFrame&);
    RawFrame(RawFrame&&) noexcept;
    RawFrame& operator=(const RawFrame&);
    RawFrame& operator=(RawFrame&&) noexcept;
    ~RawFrame();
    bool operator==(const RawFrame&) const;
};

// The frame, checked and extended by the develop's preparation; the front end adds the options it
// used and whether it fell back to a half-size develop.
struct PreparedRaw {
    // The four-colour road's re-anchored 8 x 2 pattern and 3 x 4 camera-to-output matrix.
    struct FourColorMatrix {
        std::array<std::uint8_t, 16> pattern{};
        std::array<float, 12> matrix{};  // row-major
        bool operator==(const FourColorMatrix&) const = default;
    };

    RawFrame frame;
    std::vector<std::uint32_t> black_table;    // black_pattern_rows x black_pattern_cols, row-major
    std::vector<GainMap> gain_maps;            // OpcodeList2
    std::vector<PixelCorrection> pixel_gains;  // OpcodeList3
    std::uint64_t crop_top = 0;                // the developed window inside the stored frame
    std::uint64_t crop_left = 0;
    std::uint64_t crop_width = 0;
    std::uint64_t crop_height = 0;
    std::uint64_t black_pattern_rows = 1;
    std::uint64_t black_pattern_cols = 1;
    std::array<float, 4> wb_multipliers{};  // per colour index
    std::uint64_t piece_threads = 1;        // repeat period of the lossless-JPEG tiles' components
    std::optional<Box<FourColorMatrix>> four_color_matrix;
    // Colour indices of the 2 x 2 cell at the window origin, one byte each, (0, 0) lowest.
    std::uint32_t bayer_colors = 0;
    std::uint32_t white_level = 0;
    std::array<float, 9> camera_to_output{};  // white-balanced camera to output, row-major
    std::optional<std::array<std::uint8_t, 36>> xtrans_pattern;
    std::uint8_t flip = 0;  // bit 0 mirrors columns, bit 1 mirrors rows, bit 2 transposes
    RawDevelopOptions options;
    bool half_size_fallback = false;

    // Compiled once, in frame.cpp, as the frame's members are.
    PreparedRaw();
    PreparedRaw(const PreparedRaw&);
    PreparedRaw(PreparedRaw&&) noexcept;
    PreparedRaw& operator=(const PreparedRaw&);
    PreparedRaw& operator=(PreparedRaw&&) noexcept;
    ~PreparedRaw();
    bool operator==(const PreparedRaw&) const;
};

// The develop's orientation flags for a TIFF orientation: 1 -> 0, 2 -> 1, 3 -> 3, 4 -> 2, 5 -> 4,
// 6 -> 6, 7 -> 7, 8 -> 5, anything else 0.
std::uint8_t flip_from_orientation(std::uint16_t orientation);

}  // namespace tervix::rawdec
