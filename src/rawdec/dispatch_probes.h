#pragma once
// The recognition tests of the decoder dispatch and the probes it shares with the format readers.
// One parse of a file's TIFF header and directory tree (ParsedTiff) serves every TIFF-based test;
// the byte-signature tests look at the bytes alone. A test answers true or false and never fails:
// an unreadable structure makes it false. Probes return the structures their readers start from.
// Pure functions over read-only bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawdec/makernote.h"
#include "rawdec/tiff.h"
#include "rawdec/tiff_tags.h"
#include "rawdec/value_lists.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// The shared parse
// ---------------------------------------------------------------------------------------------

// A file's bytes with its TIFF header and directory tree read once.
struct ParsedTiff {
    std::span<const std::uint8_t> bytes;
    std::optional<TiffView> view;     // none: not a TIFF
    std::vector<Ifd> ifds;            // TiffReader::collect_ifds order; IFD0 first
    std::optional<std::string> make;  // IFD0's first Make entry as text; none: missing, unreadable
    std::optional<std::string> model;
    bool has_dng_version = false;  // IFD0 holds a DNGVersion entry (read or not)

    // The header and the walk; Make, Model and the DNGVersion flag from IFD0.
    static ParsedTiff parse(std::span<const std::uint8_t> bytes);
    // The first directory, or nullptr.
    const Ifd* ifd0() const;
};

// ---------------------------------------------------------------------------------------------
// Probes shared with the readers
// ---------------------------------------------------------------------------------------------

// A Kodak KDC file: Make "Eastman Kodak Company" in any case; no DNGVersion; IFD0's first tag
// 65024 entry's first value is the offset of a directory holding tag 64019.
struct KdcProbe {
    TiffView view;
    Ifd ifd0;
    Ifd kodak_ifd;
};
std::optional<KdcProbe> probe_kdc(const ParsedTiff& file);

// A Kodak DCS TIFF: Make "KODAK" or "Kodak", or Make "Canon" with Model "EOS D2000C"; no
// DNGVersion; tag 33424 or 291 in IFD0; a raw sub-directory (widest_sub_ifd with is_dcs_raw_ifd).
struct DcsProbe {
    TiffView view;
    Ifd ifd0;
    Ifd raw_ifd;
};
std::optional<DcsProbe> probe_kodak_dcs(const ParsedTiff& file);

// A Kodak DCR: Make exactly "Kodak"; no DNGVersion; the Kodak directory at IFD0's tag 33424
// parses; a 65000-coded sub-directory (find_dcr_raw_ifd).
struct DcrProbe {
    TiffView view;
    Ifd ifd0;
    Ifd kodak_ifd;
    Ifd raw_ifd;
};
std::optional<DcrProbe> probe_kodak_dcr(const ParsedTiff& file);

// A Kodak DC120 KDC: Make "Eastman Kodak Company", Model "Kodak DC120 ZOOM Digital Camera"
// exactly; no tag 65024; the first SubIFDs directory parses with PhotometricInterpretation 32803,
// Compression 1 or 7 and one strip inside the file.
struct Dc120Probe {
    TiffView view;
    Ifd ifd0;
    std::uint32_t strip_offset = 0;
    std::uint32_t strip_bytes = 0;
    bool jpeg = false;
};
std::optional<Dc120Probe> probe_dc120(const ParsedTiff& file);

// A Sinar STI file: Make exactly "Sinar AG"; no DNGVersion; a raw directory (find_sti_raw_ifd).
struct StiProbe {
    TiffView view;
    Ifd ifd0;
    Ifd raw_ifd;  // with its file offset
};
std::optional<StiProbe> probe_sti(const ParsedTiff& file);
// The first directory in walk order with PhotometricInterpretation 32803, BitsPerSample 16,
// Compression 1 (first values) and exactly one TileOffsets value.
const Ifd* find_sti_raw_ifd(const TiffView& view, std::span<const Ifd> ifds);

// A Canon raw TIFF: Make exactly "Canon", Model exactly "Canon EOS-1D" or "Canon EOS-1DS"; no
// DNGVersion; IFD0's Exif directory holds a MakerNote whose data position parses as a directory
// (the file's byte order, offsets from the start of the file), whose first tag 0x0081 value P
// has a JPEG start (FF D8) at P.
struct CanonTifProbe {
    TiffView view;
    Ifd ifd0;
    Ifd maker_note;
    std::uint64_t jpeg_offset = 0;
};
std::optional<CanonTifProbe> probe_canon_tif(const ParsedTiff& file);

// The sensor rows of a Raspberry Pi capture: 4,128 bytes each, behind a 32,768-byte header.
inline constexpr std::uint64_t kRpiRowBytes = 4128;
inline constexpr std::uint64_t kRpiHeaderBytes = 32768;
inline constexpr std::uint64_t kRpiFirstRowCount = 2464;
inline constexpr std::uint64_t kRpiLastRowCount = 2496;
// Where the raw block of `rows` sensor rows starts when the file ends with one: "BRCM", "imx219"
// at block byte 16 and "full" or "full2" at block byte 176, each followed by a zero byte or a
// space. None otherwise.
std::optional<std::uint64_t> probe_rpi_block(std::span<const std::uint8_t> bytes,
                                             std::uint64_t rows);
// A JPEG start (FF D8) and, for the first row count from 2,464 to 2,496 that passes
// probe_rpi_block, its block start.
std::optional<std::uint64_t> find_rpi_block(std::span<const std::uint8_t> bytes);

// The IIQ directory of a file that starts 49 49 2A 00 with "IIII" at byte 8: D = the
// little-endian u32 at byte 16, the entry count at D + 8 (at most 4,096), that many 16-byte
// entries from D + 16, all inside the file. None otherwise.
std::optional<std::vector<IiqEntry>> read_iiq_directory(std::span<const std::uint8_t> bytes);
// The same directory whatever the first eight bytes hold.
std::optional<std::vector<IiqEntry>> read_phase_one_directory(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------------------------
// Name tests
// ---------------------------------------------------------------------------------------------

// The text equals `name` in ASCII letter case folding (same length).
bool equals_any_case(std::string_view text, std::string_view name);
// The ASCII upper-cased text starts with `prefix` (given in upper case).
bool upper_starts_with(std::string_view text, std::string_view prefix);

}  // namespace tervix::rawdec
