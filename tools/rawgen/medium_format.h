#pragma once
// rawgen's medium-format makers: Phase One IIQ files (plain, coded and compressed rows, with a
// calibration block). Written from the format's description, independent of src/rawdec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

// A flat-field grid of the calibration block: tag 1025 (f32 gains, one plane), 1035 (u16, two
// planes) or 1040 / 1046 (u16, one plane).
struct IiqFlatSpec {
    std::uint32_t tag = 1040;
    std::array<std::uint16_t, 6> header{};  // x0, y0, width, height, column step, row step
    std::vector<float> gains;               // points row by row, planes interleaved
};

// The calibration of an IIQ: main-directory tags 541, 546 to 549 and the calibration block's
// entries; every part optional.
struct IiqCalibrationSpec {
    std::uint32_t black = 0;  // tag 541
    std::optional<std::uint32_t> split_column;
    std::optional<std::uint32_t> split_row;
    std::vector<std::pair<std::int16_t, std::int16_t>> row_black;     // tag 547
    std::vector<std::pair<std::int16_t, std::int16_t>> column_black;  // tag 549
    std::vector<std::array<std::uint16_t, 3>> defects;                // column, row, type
    std::vector<IiqFlatSpec> flats;
    std::optional<std::array<std::array<std::int32_t, 16>, 4>> quarter_levels;  // tag 1055
    std::optional<std::array<float, 4>> quarter_multipliers;                    // tag 1054
    std::vector<std::uint32_t> factors;             // tag 1073 (empty: none)
    bool factor_flag = false;                       // tag 1065
    std::optional<std::array<float, 3>> cubic;      // tag 1050: c1, c2, c3
    std::optional<std::array<float, 4>> quadratic;  // tag 1049: p3, p5, p6, p7
    std::optional<float> temperature;               // main tag 528
    bool block_magic = true;                        // the block starts "IIII"
};

struct IiqOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t format = 3;  // 0 plain, 3 / 5 / 8 coded rows, 6 compressed rows
    std::string make = "Phase One A/S";
    std::string model = "IQ180";
    std::array<float, 3> wb{2.0F, 1.0F, 1.5F};      // red, green, blue
    std::optional<std::uint32_t> orientation_code;  // tag 256
    std::uint32_t entry_padding = 0;                // extra unused main entries
    bool tiff_header = true;
    bool calibration_block = true;  // tag 272
    IiqCalibrationSpec calibration;
};

// A calibration of every kind for a frame of this size: black level and offsets, split lines,
// pixel and column defects, a flat field over the frame, quarter levels and a response cubic.
IiqCalibrationSpec sample_iiq_calibration(std::uint64_t width, std::uint64_t height);

// An IIQ whose samples code the mosaic. The coded formats store mosaic >> 2 (format 8: the
// mosaic) and the compressed one mosaic / 4: `mosaic` is changed to what a decoder reads back.
Bytes make_iiq(std::vector<std::uint16_t>& mosaic, const IiqOptions& options);

// One coded row (formats 3, 5, 8) of stored values and one compressed row (format 6) of values
// below 16384, as the rows are written into the samples.
Bytes encode_iiq_row(std::span<const std::uint16_t> values);
Bytes encode_iiq_compressed_row(std::span<const std::uint16_t> values);

// ---------------------------------------------------------------------------------------------
// Hasselblad 3FR
// ---------------------------------------------------------------------------------------------

struct FrOptions {
    std::uint64_t width = 0;  // even
    std::uint64_t height = 0;
    bool compressed = true;  // the coded stream (Compression 7), else 16-bit samples
    bool little_endian = true;
    std::string make = "Hasselblad";
    std::string model = "Hasselblad X1D";
    std::vector<std::uint32_t> masked_areas;  // MaskedAreas values; empty: none
    std::optional<std::uint32_t> black_level;
    std::optional<std::uint32_t> white_level;
    std::vector<double> neutral{0.5, 1.0, 0.7};  // empty: no AsShotNeutral
    std::uint16_t orientation = 1;
    std::uint32_t bits = 16;
    std::uint16_t base = 0;           // subtracted from every sample before coding
    bool two_tables = false;          // a decoy table first, the real one in a second FFC4
    bool table_first = true;          // false: the scan comes before any table
    bool short_frame_header = false;  // an FFC3 payload of 5 bytes
    std::uint64_t frame_lines = 0;    // the frame header's lines (0: the height)
};

// The coded stream of a mosaic (width x height, samples less `base` wrapping at 16 bits).
Bytes encode_hasselblad_stream(std::span<const std::uint16_t> mosaic, const FrOptions& options);
Bytes make_3fr(std::span<const std::uint16_t> mosaic, const FrOptions& options);

// ---------------------------------------------------------------------------------------------
// Sinar STI, Epson ERF and Mamiya MEF
// ---------------------------------------------------------------------------------------------

struct StiOptions {
    std::uint64_t width = 4992;
    std::uint64_t height = 6668;
    bool little_endian = true;
    std::string make = "Sinar AG";
    std::string model = "Sinarback eVolution 75, Sinar p3 / f3";
    std::string text = "Exposure 1/125\nNeutral 0.5 1 0.8\n";  // tag 50455; empty: none
    std::uint16_t orientation = 1;                             // of the raw directory
    bool two_tiles = false;  // the tile's offset and count stated twice
};
// An STI: IFD0 with the identity and text, the raw directory in a SubIFD holding one tile.
Bytes make_sti(std::span<const std::uint16_t> mosaic, const StiOptions& options);

struct ErfMefOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool mamiya = false;  // an MEF (plain 12-bit rows), else an ERF (16-byte groups)
    bool little_endian = true;
    std::string make;   // empty: "SEIKO EPSON CORP." or "Mamiya-OP Co.,Ltd."
    std::string model;  // empty: "R-D1" or "MAMIYA ZD"
    std::vector<std::uint32_t> black{63, 64, 65, 66};  // maker-note 0x0401
    std::array<std::uint16_t, 2> wb{32768, 32768};     // words 48 and 50 of 0x0E80
    bool maker_note = true;
    std::uint16_t orientation = 1;
};
// The 12-bit rows of the file's packing and the whole file.
Bytes pack_erf_mef_rows(std::span<const std::uint16_t> mosaic, std::uint64_t width, bool mamiya);
Bytes make_erf_mef(std::span<const std::uint16_t> mosaic, const ErfMefOptions& options);

// ---------------------------------------------------------------------------------------------
// Leaf MOS
// ---------------------------------------------------------------------------------------------

// One named record of the Leaf metadata block and its text value.
struct LeafRecord {
    std::string name;
    std::string value;
};

struct MosOptions {
    std::uint64_t width = 0;  // even
    std::uint64_t height = 0;
    bool compressed = true;  // a lossless-JPEG tile (Compression 99), else 16-bit samples
    bool little_endian = true;
    // In block order; the default states back type 12, an RGGB pattern and neutrals.
    std::vector<LeafRecord> records{{"ShootObj_back_type", "12"},
                                    {"CaptProf_mosaic_pattern", "1\n2\n3\n0"},
                                    {"NeutObj_neutrals", "4\n2\n2\n3"}};
    // Decoded line 2k holds frame row k and line 2k + 1 row height - 1 - k (the AFi-II 12).
    bool alternating_lines = false;
};

// The metadata block of the records ("PKTS", 4 unused bytes, the name in 40 bytes, the value's
// big-endian size, the value) and the whole file.
Bytes leaf_metadata_block(std::span<const LeafRecord> records);
Bytes make_mos(std::span<const std::uint16_t> mosaic, const MosOptions& options);

// Seed files of the medium-format readers for the dispatch, front-end, calibration and stream
// targets (called by write_fuzz_seeds).
void write_medium_format_seeds(const std::filesystem::path& root);

}  // namespace tervix::rawgen
