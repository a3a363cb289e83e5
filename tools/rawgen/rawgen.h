#pragma once
// rawgen: the file maker for the RAW decoders' tests, benchmarks and fuzz seeds. A TIFF/DNG
// writer (either byte order, strips, tiles, SubIFDs, any tag) and encoders written from the
// formats' bitstream descriptions: lossless JPEG (predictors 1-7, 1-4 components, restart
// intervals, subsampled frames), 12-bit DCT tiles, VC-5 tiles and Deflate-compressed floats.
// Encoders are independent of the decoders: they share no code with src/rawdec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervix::rawgen {

using Bytes = std::vector<std::uint8_t>;

// The usable area a maker file states of its coded frame, in the maker's own tags: top, left,
// width, height.
using StatedCrop = std::array<std::uint32_t, 4>;

// ---------------------------------------------------------------------------------------------
// TIFF / DNG writer
// ---------------------------------------------------------------------------------------------

enum TiffType : std::uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kUndefined = 7,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
};

// One entry: its values as unsigned numbers (rationals as numerator, denominator pairs; floats
// and doubles as their bit patterns), written in the file's byte order.
struct TiffField {
    std::uint16_t tag = 0;
    std::uint16_t type = kLong;
    std::vector<std::uint64_t> values;
};

struct TiffDir;

// A directory whose offset a LONG entry of its parent holds (Exif, maker or Kodak directories).
struct TaggedDir {
    std::uint16_t tag = 0;
    std::vector<TiffDir> dir;  // exactly one
};

// One directory: its fields, its pieces (strips or tiles, whose offset and byte-count tags the
// writer adds), its SubIFDs (tag 330, written by the writer), directories named by a tag of their
// own, and a chained next directory.
struct TiffDir {
    std::vector<TiffField> fields;
    std::vector<Bytes> pieces;
    bool tiled = false;
    std::vector<TiffDir> sub_dirs;
    std::vector<TaggedDir> tagged_dirs;

    void set(std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> values);
    void set_ascii(std::uint16_t tag, const std::string& text);
    void set_bytes(std::uint16_t tag, std::uint16_t type, std::span<const std::uint8_t> bytes);
    // A directory written after this one, its offset in a LONG entry with the tag.
    void link(std::uint16_t tag, TiffDir dir);
};

// Field values of the numeric types from doubles: SRATIONAL and RATIONAL with a fixed denominator
// (numerators rounded), DOUBLE and FLOAT as their bit patterns.
std::vector<std::uint64_t> srationals(std::span<const double> values, std::int32_t denominator);
std::vector<std::uint64_t> rationals(std::span<const double> values, std::uint32_t denominator);
std::vector<std::uint64_t> doubles(std::span<const double> values);
std::vector<std::uint64_t> floats(std::span<const double> values);

// Where the writer put one piece: byte offset and length.
struct PlacedPiece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// IFD0 and the directories chained after it, entries sorted by tag. `placed`, when given,
// receives every piece's position in the order written (a directory's pieces, then its SubIFDs').
// IFD0 starts at first_ifd_at; the bytes between the header and it stay zero for the caller.
Bytes write_tiff(std::span<const TiffDir> chain, bool little_endian,
                 std::vector<PlacedPiece>* placed = nullptr, std::uint64_t first_ifd_at = 8);
// One directory (with what it links) written at `start`, after `start` zero bytes that the caller
// fills with a header of its own; offsets count from byte 0 (maker-note bodies).
Bytes write_dir_at(const TiffDir& dir, bool little_endian, std::uint64_t start);

// ---------------------------------------------------------------------------------------------
// Entropy-coding helpers shared by the JPEG encoders
// ---------------------------------------------------------------------------------------------

// A Huffman table in DHT form: counts of codes per length 1..16 and the symbols in code order.
struct HuffmanSpec {
    std::array<std::uint8_t, 16> counts{};
    std::vector<std::uint8_t> symbols;
};

// The length-limited (16 bits) optimal table of ITU T.81 Annex K.2 for the symbol frequencies
// (no code of all one bits). Symbols of frequency 0 get no code.
HuffmanSpec optimal_huffman(std::span<const std::uint64_t, 256> frequencies);

// ---------------------------------------------------------------------------------------------
// Lossless JPEG
// ---------------------------------------------------------------------------------------------

struct LjpegOptions {
    std::uint32_t precision = 16;      // 2..16
    std::uint32_t predictor = 1;       // 1..7
    std::uint32_t components = 1;      // 1..4 (3 when subsampled)
    std::uint64_t width = 0;           // X: samples per line
    std::uint64_t height = 0;          // Y: lines
    std::uint64_t restart_lines = 0;   // restart interval in whole lines; 0: none
    bool table_per_component = false;  // else one table for all components
    // Subsampled frame: the first component sampled h x v (2x1 or 2x2), MCU rows of
    // width / h MCUs of h x v + 2 samples.
    std::uint32_t h_sampling = 1;
    std::uint32_t v_sampling = 1;
    std::uint8_t first_component_id = 1;
};

// The differences of interleaved samples (line-major) under the T.81 predictors, lines after a
// restart predicted as the first line; each difference in -32767..32768.
std::vector<std::int32_t> ljpeg_differences(std::span<const std::uint16_t> samples,
                                            const LjpegOptions& options);

// A whole stream (SOI, DHT, SOF3, DRI, SOS, coded differences with RST markers, EOI) coding the
// given differences in scan order. For a subsampled frame the differences come MCU by MCU.
Bytes write_ljpeg(std::span<const std::int32_t> differences, const LjpegOptions& options);

// ljpeg_differences then write_ljpeg.
Bytes encode_ljpeg(std::span<const std::uint16_t> samples, const LjpegOptions& options);

// ---------------------------------------------------------------------------------------------
// 12-bit DCT tiles of DNG (one component; the JPEG frame is twice as wide and half as tall)
// ---------------------------------------------------------------------------------------------

// A stream (SOF1, 12 bits) coding quantized 8 x 8 blocks (natural order, raster order of the
// frame's blocks) with the given quantizer (natural order).
Bytes write_dct_jpeg(std::span<const std::array<std::int32_t, 64>> blocks,
                     const std::array<std::uint16_t, 64>& quantizer, std::uint64_t frame_width,
                     std::uint64_t frame_height);

// A tile of tile_width x tile_length samples (0..4095) through a double-precision forward DCT
// and the quantizer.
Bytes encode_dct_tile(std::span<const std::uint16_t> tile, std::uint64_t tile_width,
                      std::uint64_t tile_length, const std::array<std::uint16_t, 64>& quantizer);

// ---------------------------------------------------------------------------------------------
// VC-5 tiles
// ---------------------------------------------------------------------------------------------

// The stored coefficients of one channel: subband 0 (level-2 lowpass, plain numbers) and
// subbands 1..9 (highpass, coded with the VC-5 codebook, each value in -255..255).
struct Vc5ChannelBands {
    std::array<std::vector<std::int32_t>, 10> subbands;
};

struct Vc5Options {
    std::uint64_t width = 0;  // image width and height (even)
    std::uint64_t height = 0;
    std::uint32_t lowpass_precision = 16;
    std::array<std::uint16_t, 10> quantization{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::uint16_t prescale = 0xA800;  // tag 109: levels 0, 1, 2 in bits 15-14, 13-12, 11-10
};

// Band sizes of a level (0..2) for an image: every halving rounds up.
std::array<std::uint64_t, 2> vc5_band_size(std::uint64_t width, std::uint64_t height,
                                           std::uint32_t level);

// The subband sizes of a channel in subband order: (width, height) of its wavelet level.
std::array<std::array<std::uint64_t, 2>, 10> vc5_subband_sizes(std::uint64_t width,
                                                               std::uint64_t height);

// A tile of four channels: "VC-5", the header parameters, then per channel the lowpass band and
// the nine highpass bands with their quantization.
Bytes write_vc5(std::span<const Vc5ChannelBands, 4> channels, const Vc5Options& options);

// The code and length of a single coefficient of magnitude m (1..255) or a zero run, as the
// writer emits them (for the tests of the codebook).
struct Vc5Code {
    std::uint32_t code = 0;
    std::uint32_t length = 0;
};
Vc5Code vc5_magnitude_code(std::uint32_t magnitude);
Vc5Code vc5_band_end_code();

// ---------------------------------------------------------------------------------------------
// Deflate-compressed floats
// ---------------------------------------------------------------------------------------------

// Samples given as their stored bit patterns (16, 24 or 32 bits), width x rows, regrouped into
// byte planes, differenced with the predictor's stride (3: 1, 34894: 2, 34895: 4) and deflated
// into a zlib stream.
Bytes encode_deflate_floats(std::span<const std::uint32_t> patterns, std::uint64_t width,
                            std::uint64_t rows, std::uint32_t bits_per_sample,
                            std::uint32_t predictor);
// A float as a half-precision pattern (round to nearest even) and as the 24-bit pattern.
std::uint32_t float_to_half(float v);
std::uint32_t float_to_float24(float v);

// ---------------------------------------------------------------------------------------------
// Mosaics and DNG files
// ---------------------------------------------------------------------------------------------

// A deterministic mosaic of `bits`-bit samples: a smooth scene of per-colour gradients and soft
// shapes with sensor-like noise, so coders see realistic statistics.
std::vector<std::uint16_t> make_mosaic(std::uint64_t width, std::uint64_t height,
                                       std::uint32_t bits, std::uint64_t seed);

struct DngOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bits = 14;
    std::uint32_t predictor = 1;
    std::uint32_t components = 2;  // lossless JPEG components per tile line (1 or 2)
    std::uint64_t tile = 256;      // tile width and length
    bool little_endian = true;
    bool in_sub_ifd = false;  // the raw image in a SubIFD under a small IFD0
};

// A CFA DNG (RGGB) whose raw image is the mosaic, stored as lossless-JPEG tiles in row-major
// tile order; `tiles`, when given, receives the tiles' positions.
Bytes make_ljpeg_dng(std::span<const std::uint16_t> mosaic, const DngOptions& options,
                     std::vector<PlacedPiece>* tiles = nullptr);

// An uncompressed CFA DNG: 16-bit samples in the file's byte order, in strips of rows_per_strip
// rows (0: one strip) or square tiles of `tile` samples (0: strips), with its identity, level and
// colour tags in the raw directory (or in IFD0 above a SubIFD raw directory).
struct PlainDngOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool little_endian = true;
    bool in_sub_ifd = false;  // IFD0 is an 8 x 8 RGB preview (NewSubfileType 1)
    std::uint64_t rows_per_strip = 0;
    std::uint64_t tile = 0;
    std::array<std::uint8_t, 4> cfa{0, 1, 1, 2};
    std::string make = "Rawgen";
    std::string model = "Plain Mosaic";
    std::uint32_t black = 0;
    std::uint32_t white = 65535;
    std::vector<double> color_matrix1;  // XYZ to camera, nine values; empty: none
    std::uint32_t illuminant1 = 21;
    std::vector<double> as_shot_neutral;  // empty: none
    std::uint16_t orientation = 1;
};

// The raw directory (pieces included) of a plain DNG, so that a test can change its fields; then
// the whole file.
TiffDir plain_dng_raw_dir(std::span<const std::uint16_t> mosaic, const PlainDngOptions& options);
// The DNG identity tags (DNGVersion 1.4, Make, Model, UniqueCameraModel, Orientation) and the
// colour tags of the options.
void add_plain_dng_identity(TiffDir& dir, const PlainDngOptions& options);
Bytes make_plain_dng(std::span<const std::uint16_t> mosaic, const PlainDngOptions& options);

// A lossy DNG (Compression 34892): a LinearRaw image of three 8-bit samples a pixel in square
// tiles, each a libjpeg baseline JPEG of quality 90 sampled 1 by 1 and marked YCbCr by its Adobe
// segment, with one MapPolynomial a colour in OpcodeList2 (value^2 x 0.9 + value x 0.1), the
// identity and colour tags of the options; `rgb` is width x height x 3 samples.
struct LossyDngOptions {
    std::uint64_t tile = 256;
    PlainDngOptions identity;  // width, height, make, model, colour matrix, neutral
};
Bytes make_lossy_dng(std::span<const std::uint8_t> rgb, const LossyDngOptions& options);
// One tile of such a file: width x height RGB pixels as the baseline JPEG described above, with
// the Adobe marker (transform 1) or, for a test of its absence, a JFIF header instead.
Bytes lossy_dng_tile(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                     bool adobe_marker = true);

// ---------------------------------------------------------------------------------------------
// Olympus ORF
// ---------------------------------------------------------------------------------------------

enum class OrfCoding : std::uint8_t {
    Stream12,
    Stream14,
    Blocks10,
    SwappedWords,
    Interlaced,
    Plain16
};

struct OrfOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    OrfCoding coding = OrfCoding::Stream12;
    bool little_endian = true;  // IIRO (IIRS for Interlaced) or MMOR
    std::string make = "OLYMPUS CORPORATION";
    std::string model = "E-M10MarkIV";
    bool cfa_tag = true;                // EXIF CFAPattern (0xA302) RGGB in the Exif directory
    std::uint64_t rows_per_strip = 16;  // Interlaced and Plain16 strips
    std::array<std::uint32_t, 2> wb{512, 384};               // red, blue levels (x 256)
    std::array<std::uint32_t, 4> black{250, 251, 252, 253};  // maker-note black levels
    bool black_in_note = true;  // false: the reader takes the black-level table's
    // The image-processing directory's crop (0x0612 to 0x0615: left, top, width, height).
    std::optional<StatedCrop> stated_crop;
};

// The Olympus compressed stream of a mosaic (samples below 65536, width x height), without its
// header: every sample coded as a difference from the stream's predictor, the bit counts adapting
// per column parity as the decoder's carries do.
Bytes encode_orf_stream(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                        std::uint64_t height);
// The ten 12-bit samples of a 16-byte little-endian block, sample j at bits 12j.
void pack_orf_block10(std::span<const std::uint16_t> samples, std::uint8_t* block);
// A whole ORF file: header, IFD0, Exif directory with the maker note ("OLYMPUS\0II", its
// image-processing directory with white-balance levels and black levels) and the samples in the
// chosen coding (12-bit for the packed codings and Stream12, 14-bit for Stream14).
Bytes make_orf(std::span<const std::uint16_t> mosaic, const OrfOptions& options);

// ---------------------------------------------------------------------------------------------
// Panasonic RW2
// ---------------------------------------------------------------------------------------------

struct Rw2Options {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t raw_format = 4;  // 0, 2, 3, 4, 5, 6, 7 or 8
    std::uint32_t bits = 12;       // BitsPerSample (tag 10)
    std::string make = "Panasonic";
    std::string model = "DC-G100";
    std::uint32_t sensor_pattern = 1;                // tag 9, 1 to 4; 0: no tag
    std::array<std::uint32_t, 3> black{60, 61, 62};  // tags 28 to 30
    std::array<std::uint32_t, 3> wb{500, 256, 400};  // tags 36 to 38
    std::array<std::uint32_t, 2> borders{2, 2};      // tags 4 and 6 (RawFormat 7)
    // The sensor borders, tags 4 to 7 (top, left, bottom, right), of any RawFormat.
    std::optional<StatedCrop> stated_crop;
    std::uint64_t tile_width = 64;                   // RawFormat 8 tiles (even)
    std::uint64_t tile_height = 32;
};

// An RW2 file ("IIU\0") whose samples code the mosaic in the options' RawFormat. The lossy block
// codings (RawFormats 2, 3, 4 and 6) store the nearest values they can reach; `mosaic` is changed
// to the values a decoder reads back (samples past the coded rows of RawFormat 7 become 0).
Bytes make_rw2(std::vector<std::uint16_t>& mosaic, const Rw2Options& options);

// The delta block coder of RawFormats 2, 3 and 4 on 14 samples: the 16-byte block, `samples`
// changed to what the block decodes to.
std::array<std::uint8_t, 16> encode_rw2_delta_block(std::span<std::uint16_t, 14> samples);
// The RawFormat 6 block coder at depth 12 (14 samples) or 14 (11 samples), likewise.
std::array<std::uint8_t, 16> encode_rw2_rf6_block(std::span<std::uint16_t> samples,
                                                  std::uint32_t bits);

// The 17 RawFormat 8 codes rawgen writes, (length, code) for the difference bit counts 0..16, and
// the coded differences of one tile of the mosaic (frame_width wide); `bits` receives their count.
std::array<std::pair<std::uint32_t, std::uint32_t>, 17> rw2_rf8_codes();
Bytes encode_rw2_tile(const std::vector<std::uint16_t>& mosaic, std::uint64_t frame_width,
                      std::uint64_t left, std::uint64_t top, std::uint64_t width,
                      std::uint64_t height, std::uint64_t& bits);

// ---------------------------------------------------------------------------------------------
// Canon CR2, sRAW and EOS-1D raw TIFF
// ---------------------------------------------------------------------------------------------

// A maker-note directory (offsets from the start of the file) placed in the Exif directory's
// MakerNote of a chain, behind the note's own header bytes, the chain written with IFD0 at
// first_ifd_at.
Bytes write_tiff_with_maker_note(std::vector<TiffDir> chain, std::size_t exif_in, TiffDir note,
                                 bool little_endian, std::uint64_t first_ifd_at = 8,
                                 const Bytes& note_header = {});

struct Cr2Options {
    std::uint64_t width = 0;  // the mosaic (or, for sRAW, the luma image)
    std::uint64_t height = 0;
    std::uint32_t bits = 14;
    bool little_endian = true;
    std::string make = "Canon";
    std::string model = "Canon EOS 1000D";
    std::uint32_t components = 2;           // lossless-JPEG components of a mosaic line
    std::array<std::uint32_t, 3> slices{};  // count, width, last width; all 0: no slice tag
    std::uint32_t sraw_h = 0;               // 2 with sraw_v 1 or 2: a small-RAW stream
    std::uint32_t sraw_v = 0;
    std::uint32_t color_data_size = 653;  // 0: no ColorData (the shot-info white balance)
    std::int16_t color_data_version = 3;
    bool color_data_undefined = false;                        // type UNDEFINED rather than SHORT
    std::array<std::uint32_t, 4> wb{2000, 1024, 1024, 1500};  // R, G, G, B
    std::array<std::uint32_t, 4> black{};  // ColorData of 2560, versions -4 and -3
    std::array<std::uint32_t, 4> sraw_levels{1500, 1024, 1024, 1800};  // R, G, G, B
    std::uint32_t wb_index = 0;  // tag 0x0004 value 7 (without ColorData)
    // The normal and specular white levels, where the ColorData layout keeps them (0: unstated).
    std::array<std::uint32_t, 2> white_levels{};
    std::uint16_t orientation = 1;
};

// Where a ColorData layout keeps its normal white level (the specular one follows), by its length
// and version for CR2 files and by its version for CR3 files; 0 when it keeps none.
std::uint64_t canon_white_place(std::uint64_t n, std::int32_t version, bool cr3);

// The ColorData values of the options (version first, white balance at its index, black levels,
// sRAW levels and white levels where the version keeps them).
std::vector<std::uint16_t> cr2_color_data(const Cr2Options& options);

// A CR2 file ("II*\0" or "MM\0*", "CR" 2 at byte 8, four directories, the raw strip in the
// fourth) whose lossless-JPEG stream codes the mosaic in its slices, or, for sRAW, `samples`
// given as MCU after MCU of the un-sliced image (h x v luma, Cb, Cr; chroma biased by 16384).
Bytes make_cr2(std::span<const std::uint16_t> samples, const Cr2Options& options);

// The differences of a subsampled stream's MCUs (luma chained through each MCU's block, every
// component's first MCU of a line predicted from the line above's first).
std::vector<std::int32_t> sraw_differences(std::span<const std::uint16_t> mcus,
                                           std::uint64_t mcu_columns, std::uint64_t mcu_rows,
                                           std::uint32_t samples_per_mcu, std::uint32_t precision);

// Test MCUs of a small-RAW image of width x height luma samples: luma from the test mosaic,
// chroma gently varying around the bias.
std::vector<std::uint16_t> make_sraw_mcus(std::uint64_t width, std::uint64_t height,
                                          std::uint32_t h, std::uint32_t v, std::uint64_t seed);

struct CanonTifOptions {
    std::uint64_t width = 0;  // even height: each JPEG line carries two rows
    std::uint64_t height = 0;
    bool little_endian = false;
    std::string model = "Canon EOS-1D";
    std::array<std::uint32_t, 3> wb{1800, 1024, 1400};  // R, G, B (maker-note tag 0x00A4)
    std::uint64_t jpeg_gap = 0;  // bytes between the stream's start and its frame header
};

// An EOS-1D raw TIFF: its maker note's tag 0x0081 points to a 12-bit two-component lossless JPEG
// of the mosaic that runs to the end of the file.
Bytes make_canon_tif(std::span<const std::uint16_t> mosaic, const CanonTifOptions& options);

// ---------------------------------------------------------------------------------------------
// Canon CRW
// ---------------------------------------------------------------------------------------------

struct CrwOptions {
    std::uint64_t width = 0;  // width x height a multiple of 64 (compressed frames)
    std::uint64_t height = 0;
    std::string make = "Canon";
    std::string model = "Canon EOS D30";
    bool low_bits = false;      // 12-bit samples: their two low bits stored apart
    std::uint32_t table = 0;    // Huffman table set 0, 1 or 2
    bool sensor_record = true;  // record 0x1031; without it the data are 10-bit packed samples
    std::array<std::uint16_t, 4> wb{1800, 1024, 1024, 1400};  // R, G, G2, B (record 0x10A9)
    std::uint32_t rotation = 0;                               // record 0x1810
    std::uint64_t extra_depth = 0;  // more heaps around the image-properties heap
    bool white_balance = true;      // record 0x10A9
    // The camera's rendering: a JPEG in record 0x2007 of the root heap, and the inclusive
    // left, top, right and bottom borders it shows in the sensor record.
    Bytes rendering;
    std::optional<std::array<std::uint16_t, 4>> rendered_area;
};

// A baseline JPEG (libjpeg, the default 2 x 2 chroma sampling) of width x height RGB pixels.
Bytes encode_rgb_jpeg(std::span<const std::uint8_t> rgb, std::uint64_t width,
                      std::uint64_t height, int quality = 92);

// A CIFF record: its tag and data (placed in the heap), or, for tags whose top bits are 01, the
// eight bytes kept in the record itself.
struct CiffRecord {
    std::uint16_t tag = 0;
    Bytes data;
};
// A heap: the records' data one after another, then the table (count, 10-byte records) and the
// table's offset in the last four bytes.
Bytes write_heap(const std::vector<CiffRecord>& records);
// "II", the header length 26, "HEAPCCDR", then the root heap.
Bytes write_ciff_file(const Bytes& root_heap);

// The Huffman-coded blocks of a 10-bit mosaic (samples below 1024), with byte stuffing.
Bytes encode_crw_blocks(std::span<const std::uint16_t> samples, std::uint64_t width,
                        std::uint32_t table);
// A CIFF file: the root heap holding the raw data and the image-properties heap (image
// information; a camera heap with make and model; a shot heap with white balance, sensor and
// decoder table), itself inside `extra_depth` more heaps. The raw data: the low
// bits (when asked), 514 skipped bytes and the coded blocks; or, without a sensor record, the
// samples packed 10 bits each, most significant first.
Bytes make_crw(std::span<const std::uint16_t> mosaic, const CrwOptions& options);

// ---------------------------------------------------------------------------------------------
// Canon CR3 (CRX)
// ---------------------------------------------------------------------------------------------

struct Cr3Options {
    std::uint64_t width = 0;  // even
    std::uint64_t height = 0;
    std::uint32_t bits = 14;
    std::string make = "Canon";
    std::string model = "Canon EOS 1000D";
    bool wavelet = true;             // three wavelet levels (one tile across); else flat planes
    std::uint32_t encoding = 0;      // 0, or 3 (wavelet, with a quantizer map)
    std::uint32_t tile_version = 1;  // 2: second-version tiles with a quantizer map
    std::uint64_t tile_width = 0;    // flat frames: tiles of this size (0: one tile)
    std::uint64_t tile_height = 0;
    std::uint32_t color_version = 64;
    std::array<std::uint32_t, 4> wb{2000, 1024, 1024, 1500};  // R, G, G2, B
    std::array<std::uint32_t, 4> black{510, 511, 512, 513};   // R, G1, G2, B
    // The normal and specular white levels in ColorData (0: unstated).
    std::array<std::uint32_t, 2> white_levels{};
    // The sensor's active area, inclusive left, top, right and bottom, in the SensorInfo of a
    // CMT3 box of maker notes (none: no CMT3 box).
    std::optional<std::array<std::uint32_t, 4>> sensor_area;
    std::uint16_t orientation = 1;
};

// The coded lines of one band: the predicted coder (with the bit depth) or the unpredicted one.
Bytes encode_crx_predicted(std::span<const std::int32_t> values, std::uint64_t width,
                           std::uint64_t height, std::uint32_t bits);
Bytes encode_crx_unpredicted(std::span<const std::int32_t> values, std::uint64_t width,
                             std::uint64_t height);
// A quantizer map block of map_width x map_rows values with the base.
Bytes encode_crx_quantizer_map(std::span<const std::int32_t> values, std::uint64_t map_width,
                               std::uint64_t map_rows, std::int32_t base);
// The ten subbands (LL3, then levels 3, 2 and 1: high-low, low-high, high-high) of a plane by the
// forward 5/3 lifting, each with its width and height.
struct CrxPlaneBands {
    std::array<std::vector<std::int32_t>, 10> values;
    std::array<std::array<std::uint64_t, 2>, 10> sizes{};
};
CrxPlaneBands crx_forward_wavelet(std::span<const std::int32_t> plane, std::uint64_t width,
                                  std::uint64_t height);

// A CR3 file: the ftyp and moov boxes (IFD0 in a Canon uuid box, three tracks with the raw one
// third, a metadata track with ColorData) and the track data. Encoding 3 changes the mosaic to
// what the plane conversion gives back.
Bytes make_cr3(std::vector<std::uint16_t>& mosaic, const Cr3Options& options);

// Seed streams for the codec fuzz targets and seed files for the dispatch and opcode-list
// targets, one folder per target under root.
void write_fuzz_seeds(const std::filesystem::path& root);
// The Canon readers' and codecs' seeds (called by write_fuzz_seeds).
void write_canon_fuzz_seeds(const std::filesystem::path& root);

// Writes `bytes` as dir/name, making the folder first (the fuzz corpora's seed files).
void save_seed(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes);
// `body` behind `prefix` (a target's input prefix and the bytes it reads).
Bytes prefixed(Bytes prefix, const Bytes& body);

}  // namespace tervix::rawgen
