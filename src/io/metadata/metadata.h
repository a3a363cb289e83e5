#pragma once
// The metadata inspector: every field found in a file's leading bytes (JPEG, RAF, PNG, CR3 and
// TIFF-based files) as rows of group, name and value text, for the UI's view of all metadata.
//
// Readers never fail: what they cannot read gives fewer rows. Every length, offset and count is
// tested against the bytes before use, and every walk is bounded by the limits below.

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_view.h"

namespace tervix::io {

// ---- Limits -------------------------------------------------------------------------------------

inline constexpr std::size_t kMetadataMaxValues = 64;         // numbers read from one entry
inline constexpr std::size_t kMetadataShownValues = 16;       // numbers written in one value
inline constexpr std::uint32_t kMetadataMaxEntries = 512;     // entries walked per directory
inline constexpr std::uint32_t kMetadataMaxChildren = 8;      // directories per pointer entry
inline constexpr std::size_t kMetadataMaxDirectories = 24;    // queued directories per block
inline constexpr std::uint32_t kIccMaxTags = 256;             // ICC tag-table entries examined
inline constexpr std::size_t kXmpMaxStartTags = 4096;         // start tags of one XMP walk
inline constexpr std::size_t kXmpMaxDepth = 64;               // open XMP elements
inline constexpr std::uint32_t kPanasonicTextMaxBytes = 128;  // bytes of a maker-note text
// Embedded JPEG previews read inside an embedded preview's own TIFF block, and so on: bounded so
// that a file made of nested previews cannot exhaust the stack.
inline constexpr int kMetadataMaxNesting = 4;
// The leading bytes of a file that the inspector's callers hand in.
inline constexpr std::size_t kMetadataLeadingBytes = 1'048'576;

// ---- Rows ---------------------------------------------------------------------------------------

// One field: group label ("File", "EXIF", "GPS", "Thumbnail", "ICC Profile", "XMP", "Derived",
// the directory groups), display name, display value, and for the size and focal-length entries
// of the main and EXIF directories their numeric value (used only by the derived rows).
struct MetadataRow {
    std::optional<double> number{};
    std::string group{};
    std::string name{};
    std::string value{};

    bool operator==(const MetadataRow&) const = default;
};

// Appends `more` to `rows`, moving its rows.
inline void append_rows(std::vector<MetadataRow>& rows, std::vector<MetadataRow> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
}

MetadataRow metadata_row(std::string_view group, std::string_view name, std::string_view value);
MetadataRow metadata_row_with_value(std::string_view group, std::string_view name,
                                    std::string value);

// The kind of a TIFF directory: its group label, name table and value formatting.
enum class DirectoryKind : std::uint8_t {
    Main = 0,          // the first directory of a block and its chain ("EXIF")
    Exif = 1,          // tag 34665 ("EXIF")
    Gps = 2,           // tag 34853 ("GPS")
    Interop = 3,       // tag 40965 ("Interop")
    SubIfd = 4,        // tag 330 of a main or sub-directory ("Sub IFD")
    PanasonicRaw = 5,  // the first directory of an RW2 file ("Panasonic")
    PanasonicNote = 6  // a Panasonic maker note ("Panasonic")
};

// A child directory found by the walker: the offset as stored, and its kind.
struct IfdChild {
    std::uint64_t offset = 0;
    DirectoryKind kind = DirectoryKind::Main;
};

// ---- Reading a file -----------------------------------------------------------------------------

// Every row of the file's leading bytes, repeated rows removed, the derived rows last.
std::vector<MetadataRow> read_metadata_rows(std::span<const std::uint8_t> bytes);
// The rows of one TIFF-structured block ("Exif Byte Order", the queued directories, then the
// thumbnail directory's rows), not finished.
std::vector<MetadataRow> read_tiff_block_rows(std::span<const std::uint8_t> block, int nesting = 0);
// The rows of a JPEG's metadata segments, not finished (an embedded preview's rows).
std::vector<MetadataRow> read_jpeg_rows(std::span<const std::uint8_t> jpeg, int nesting = 0);
// Repeated rows (same group, name and value) kept once, then the "Derived" rows appended.
std::vector<MetadataRow> finish_metadata_rows(std::vector<MetadataRow> rows);
// "S" or "W" when `reference` begins with `second`, "N" or "E" when with `first`, else empty.
std::string gps_ref_letter(std::string_view reference, std::string_view first,
                           std::string_view second);

// ---- The directory walker -----------------------------------------------------------------------

// Walks one directory: appends a row per entry that has a value text (following XMP packets,
// Panasonic maker notes and RW2 previews in place) and returns the child directories in order.
std::vector<IfdChild> read_ifd_rows(const base::ByteView& block, std::uint64_t offset,
                                    DirectoryKind kind, std::vector<MetadataRow>& rows,
                                    int nesting = 0);

// ---- Value texts --------------------------------------------------------------------------------

// The display text of one entry, or none (no row).
std::optional<std::string> ifd_value_text(DirectoryKind kind, const base::ByteView& block,
                                          std::uint16_t tag, std::uint64_t entry,
                                          std::uint16_t type, std::uint32_t count);
// A whole number within 1e-9 as an integer ("6000", "-2"), else four decimals trimmed ("2.5").
std::string number_text(double x);
// x with a fixed number of decimals ("24.0", "26.46"); a NaN of either sign is "NaN" and the
// infinities "inf" and "-inf", as number_text writes them.
std::string fixed_decimals_text(double x, int decimals);
// At most 64 values of an entry as numbers (a zero denominator reads as 0; ASCII gives none).
std::vector<double> ifd_numbers(const base::ByteView& block, std::uint64_t entry,
                                std::uint16_t type, std::uint32_t count);
// "{number} m".
std::string metres_text(double v);
// "hh:mm:ss" of three values.
std::string gps_time_text(double h, double m, double s);
// The printable ASCII run at the start of a maker note's first 16 bytes, trimmed.
std::string maker_note_label(std::span<const std::uint8_t> bytes);
// "-", "Y", "Cb", "Cr", "R", "G", "B" for 0 to 6, else "?".
std::string_view component_names(double v);
// The first (at most 8) bytes of an entry when they are all ASCII digits ("0232").
std::optional<std::string> ifd_digits_text(const base::ByteView& block, std::uint64_t entry,
                                           std::uint16_t type, std::uint32_t count);

// Bytes seen as text, unchanged.
inline std::string_view byte_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
// The text without NUL characters at either end.
std::string_view trim_nul_characters(std::string_view text);

// ---- ICC profile header and XMP packets ---------------------------------------------------------

// The header fields and the description and copyright tags of an ICC profile ("ICC Profile").
std::vector<MetadataRow> read_icc_header_rows(std::span<const std::uint8_t> profile);
// The properties of an XMP packet ("XMP"): rdf:Description attributes, then element values.
std::vector<MetadataRow> read_xmp_rows(std::string_view packet);
// A 4-byte signature at an offset as text, NULs then white space trimmed.
std::string icc_signature_text(std::span<const std::uint8_t> profile, std::size_t offset);
// Text with NULs then white space trimmed at both ends; none when nothing is left.
std::optional<std::string> clean_icc_text(std::string_view text);
// The five predefined XML entities replaced in one pass (numeric references kept).
std::string unescape_xml_entities(std::string_view text);
// A display name from a property name: "exif:FNumber" gives "F Number".
std::string xmp_property_label(std::string_view name);
// Big-endian 16-bit units of a byte range (an odd last byte is left out).
std::vector<char16_t> collect_be_u16(std::span<const std::uint8_t> bytes);

}  // namespace tervix::io
