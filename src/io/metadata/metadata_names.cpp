/*
 * Looks up display text for metadata: names of EXIF, GPS, interop and Panasonic tags, labels of
 * enumerated values, words for GPS reference letters and a phrase list for the flash bits. Name
 * and label tables are written as readable rows, which pack turns into PackedTable constants
 * through kPacked during compilation. The public lookups hand one such table to find_name or
 * find_label, which scan it in row order and return a view into its text. The flash and GPS word
 * tables are scanned as written, without packing. No lookup changes any state, and a key without a
 * row gives an empty optional.
 */
#include "io/metadata/metadata_names.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "io/tiff/tiff_values.h"

namespace tervix::io {
namespace {

// One row of a name table as a maintainer edits it. It is input for pack, and the lookups read the
// PackedName made from it. A tag should appear once in a table, since the first row with it wins.
struct TagName {
    std::uint16_t tag;
    std::string_view name;
};

// One row of a value table as it is edited; pack makes a PackedLabel of it. The key is tag and
// value together, so the same value can stand under many tags: 1 is "Manual" for 34850 and "sRGB"
// for 40961.
struct ValueLabel {
    std::uint16_t tag;
    // Signed and 64 bits wide, so it holds an unsigned 32-bit value unchanged and a negative one
    // as well. The Panasonic table uses both for tag 0x003C, where -1 and 65535 are separate rows
    // with the same text.
    std::int64_t value;
    std::string_view text;
};

// Keyed by tag and letter, because a letter alone is ambiguous: 'N' is "North" for tag 1, "knots"
// for tag 12 and "Nautical Miles" for tag 25.
struct GpsWord {
    std::uint16_t tag;
    char letter;
    std::string_view word;
};

// One possible part of the flash text. The row applies when the flash byte, reduced to the bits of
// mask, equals bits. Every bit set in bits must therefore also be set in mask, or the row could
// not match at all.
struct FlashPhrase {
    std::uint8_t mask;
    // Zero is a real state and not a missing entry: mask 0x01 with bits 0x00 is the row for "Did
    // not fire".
    std::uint8_t bits;
    std::string_view phrase;
};

// The name and label tables as the program keeps them: their texts in one block of characters,
// each row holding its text's place in the block. No row holds an address, so the tables need no
// relocation when a program starts (their pages stay untouched until a lookup); the tables below
// are written with their texts in place and packed when the program is compiled.
struct PackedName {
    // The stored form of a TagName, with the view replaced by a position and a length. It can be
    // read only together with the table it came from.
    std::uint16_t tag;
    // Counted in characters from the start of the owning table's text block, not from the start of
    // the program's data. The same offset in another table leads to other text.
    std::uint32_t offset;
    std::uint32_t size;
};

// The stored form of a ValueLabel. Beside the text position it keeps the value at full width, so
// packing loses nothing that find_label compares.
struct PackedLabel {
    std::uint16_t tag;
    std::int64_t value;
    std::uint32_t offset;
    std::uint32_t size;
};

// Row is PackedName or PackedLabel, N the number of rows and Chars the total length of their
// texts. As the sizes are part of the type, each table may have its own type, which is why
// find_name and find_label are templates.
template <class Row, std::size_t N, std::size_t Chars>
struct PackedTable {
    // Kept in the order of the source table. The searches take the first match, so this order
    // would decide between two rows with the same key.
    std::array<Row, N> rows{};
    // The texts follow one another with no separator and no zero byte between them. A text is
    // bounded by its row's size alone and must not be handled as a C string.
    std::array<char, Chars> text{};

    // The row must belong to this table, as nothing here checks offset or size. The view points
    // into the table itself and is valid as long as the table is; for the kPacked constants that
    // is the whole run of the program, so callers may keep the views.
    std::string_view text_of(const Row& row) const { return {text.data() + row.offset, row.size}; }
};

// This overload and the next give both source row types one way to reach their text, so that
// text_bytes and pack need only one version each. A new kind of source row needs its own
// text_field and packed_row.
constexpr std::string_view text_field(const TagName& row) {
    return row.name;
}

constexpr std::string_view text_field(const ValueLabel& row) {
    return row.text;
}

// The overload chosen here also settles the row type of the packed table, since pack takes it from
// the return type. The caller supplies the offset, because a row cannot know how much text stands
// before it.
constexpr PackedName packed_row(const TagName& row, std::uint32_t offset) {
    return {row.tag, offset, static_cast<std::uint32_t>(row.name.size())};
}

// Does the same for value rows and carries the value over. The length is narrowed to 32 bits to
// fit the stored field, ample for short labels.
constexpr PackedLabel packed_row(const ValueLabel& row, std::uint32_t offset) {
    return {row.tag, row.value, offset, static_cast<std::uint32_t>(row.text.size())};
}

// Adds up the text lengths to give the exact block size for pack. For the interop table that is 13
// for "Interop Index" plus 15 for "Interop Version", 28 in all. Equal texts are counted once for
// each row, as pack does not share them.
template <class T, std::size_t N>
consteval std::size_t text_bytes(const T (&rows)[N]) {
    std::size_t bytes = 0;
    for (const T& row : rows) bytes += text_field(row).size();
    return bytes;
}

// Chars has to come from text_bytes for the same rows. A smaller number would make the copy write
// past the array, which stops the compilation because the function runs only at compile time; a
// larger one would leave unused zero bytes at the end.
template <std::size_t Chars, class T, std::size_t N>
consteval auto pack(const T (&rows)[N]) {
    // The decltype calls packed_row in name only, to learn whether the rows become PackedName or
    // PackedLabel. The braces set all members to zero first, and the loop then overwrites them.
    PackedTable<decltype(packed_row(rows[0], 0)), N, Chars> out{};
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        // The offset has to be stored before the text is copied, since the copy moves at forward.
        // For the interop table, row 0 gets offset 0 and size 13, row 1 gets offset 13 and size
        // 15, and at ends at 28.
        out.rows[i] = packed_row(rows[i], at);
        for (const char c : text_field(rows[i])) out.text[at++] = c;
    }
    return out;
}

// The packed form of a table written above.
template <const auto& table>
constexpr auto kPacked = pack<text_bytes(table)>(table);

// ---- Enumerated EXIF and TIFF values ------------------------------------------------------------

constexpr ValueLabel kExifValueNames[] = {
    {259, 1, "Uncompressed"},
    {259, 6, "JPEG (old-style)"},
    {259, 7, "JPEG"},
    {259, 8, "Adobe Deflate"},
    {259, 34892, "Lossy JPEG"},
    {262, 1, "BlackIsZero"},
    {262, 2, "RGB"},
    {262, 6, "YCbCr"},
    {262, 32803, "Color Filter Array"},
    {262, 34892, "Linear Raw"},
    {274, 1, "Horizontal (normal)"},
    {274, 2, "Mirror horizontal"},
    {274, 3, "Rotate 180"},
    {274, 4, "Mirror vertical"},
    {274, 5, "Mirror horizontal and rotate 270 CW"},
    {274, 6, "Rotate 90 CW"},
    {274, 7, "Mirror horizontal and rotate 90 CW"},
    {274, 8, "Rotate 270 CW"},
    {296, 1, "None"},
    {296, 2, "inches"},
    {296, 3, "cm"},
    {531, 1, "Centered"},
    {531, 2, "Co-sited"},
    {34850, 0, "Not Defined"},
    {34850, 1, "Manual"},
    {34850, 2, "Program AE"},
    {34850, 3, "Aperture-priority AE"},
    {34850, 4, "Shutter speed priority AE"},
    {34850, 5, "Creative (Slow speed)"},
    {34850, 6, "Action (High speed)"},
    {34850, 7, "Portrait"},
    {34850, 8, "Landscape"},
    {34850, 9, "Bulb"},
    {34864, 1, "Standard Output Sensitivity"},
    {34864, 2, "Recommended Exposure Index"},
    {34864, 3, "ISO Speed"},
    {34864, 4, "Standard Output Sensitivity and Recommended Exposure Index"},
    {37383, 0, "Unknown"},
    {37383, 1, "Average"},
    {37383, 2, "Center-weighted average"},
    {37383, 3, "Spot"},
    {37383, 4, "Multi-spot"},
    {37383, 5, "Multi-segment"},
    {37383, 6, "Partial"},
    {37384, 0, "Unknown"},
    {37384, 1, "Daylight"},
    {37384, 2, "Fluorescent"},
    {37384, 3, "Tungsten (Incandescent)"},
    {37384, 4, "Flash"},
    {37384, 9, "Fine Weather"},
    {37384, 10, "Cloudy"},
    {37384, 11, "Shade"},
    {37384, 17, "Standard Light A"},
    {37384, 18, "Standard Light B"},
    {37384, 19, "Standard Light C"},
    {37384, 20, "D55"},
    {37384, 21, "D65"},
    {37384, 22, "D75"},
    {37384, 23, "D50"},
    {37384, 255, "Other"},
    {40961, 1, "sRGB"},
    {40961, 2, "Adobe RGB"},
    {40961, 65535, "Uncalibrated"},
    {41488, 2, "inches"},
    {41488, 3, "cm"},
    {41495, 1, "Not defined"},
    {41495, 2, "One-chip color area"},
    {41495, 3, "Two-chip color area"},
    {41495, 4, "Three-chip color area"},
    {41495, 5, "Color sequential area"},
    {41495, 7, "Trilinear"},
    {41495, 8, "Color sequential linear"},
    {41728, 1, "Film Scanner"},
    {41728, 2, "Reflection Print Scanner"},
    {41728, 3, "Digital Camera"},
    {41729, 1, "Directly photographed"},
    {41985, 0, "Normal"},
    {41985, 1, "Custom"},
    {41985, 2, "HDR (no original saved)"},
    {41985, 3, "HDR (original saved)"},
    {41985, 4, "Original (for HDR)"},
    {41985, 6, "Panorama"},
    {41985, 7, "Portrait HDR"},
    {41985, 8, "Portrait"},
    {41986, 0, "Auto"},
    {41986, 1, "Manual"},
    {41986, 2, "Auto bracket"},
    {41987, 0, "Auto"},
    {41987, 1, "Manual"},
    {41990, 0, "Standard"},
    {41990, 1, "Landscape"},
    {41990, 2, "Portrait"},
    {41990, 3, "Night"},
    {41990, 4, "Other"},
    {41991, 0, "None"},
    {41991, 1, "Low gain up"},
    {41991, 2, "High gain up"},
    {41991, 3, "Low gain down"},
    {41991, 4, "High gain down"},
    {41992, 0, "Normal"},
    {41992, 1, "Low"},
    {41992, 2, "High"},
    {41993, 0, "Normal"},
    {41993, 1, "Low"},
    {41993, 2, "High"},
    {41994, 0, "Normal"},
    {41994, 1, "Low"},
    {41994, 2, "High"},
    {41996, 0, "Unknown"},
    {41996, 1, "Macro"},
    {41996, 2, "Close"},
    {41996, 3, "Distant"},
    {42080, 0, "Unknown"},
    {42080, 1, "Not a Composite Image"},
    {42080, 2, "General Composite Image"},
    {42080, 3, "Composite Image Captured While Shooting"},
};

// The Flash sentence, phrase by phrase in order: the mode (bits 3-4), fired (bit 0), the return
// state (bits 1-2), no flash function (bit 5), red-eye reduction (bit 6).
constexpr FlashPhrase kFlashPhrases[] = {
    {0x18, 0x08, "On"},
    {0x18, 0x10, "Off"},
    {0x18, 0x18, "Auto"},
    {0x01, 0x01, "Fired"},
    {0x01, 0x00, "Did not fire"},
    {0x06, 0x04, "Return not detected"},
    {0x06, 0x06, "Return detected"},
    {0x20, 0x20, "No flash function"},
    {0x40, 0x40, "Red-eye reduction"},
};

// ---- Tag names ----------------------------------------------------------------------------------

constexpr TagName kExifTagNames[] = {
    {0x00FE, "Subfile Type"},
    {0x0100, "Image Width"},
    {0x0101, "Image Height"},
    {0x0102, "Bits Per Sample"},
    {0x0103, "Compression"},
    {0x0106, "Photometric Interpretation"},
    {0x010E, "Image Description"},
    {0x010F, "Make"},
    {0x0110, "Camera Model Name"},
    {0x0111, "Strip Offsets"},
    {0x0112, "Orientation"},
    {0x0115, "Samples Per Pixel"},
    {0x0116, "Rows Per Strip"},
    {0x0117, "Strip Byte Counts"},
    {0x011A, "X Resolution"},
    {0x011B, "Y Resolution"},
    {0x011C, "Planar Configuration"},
    {0x0128, "Resolution Unit"},
    {0x0131, "Software"},
    {0x0132, "Modify Date"},
    {0x013B, "Artist"},
    {0x013C, "Host Computer"},
    {0x013E, "White Point"},
    {0x013F, "Primary Chromaticities"},
    {0x014A, "Sub IFD"},
    {0x0201, "Thumbnail Offset"},
    {0x0202, "Thumbnail Length"},
    {0x0211, "Y Cb Cr Coefficients"},
    {0x0212, "Y Cb Cr Sub Sampling"},
    {0x0213, "Y Cb Cr Positioning"},
    {0x0214, "Reference Black White"},
    {0x02BC, "XMP"},
    {0x4746, "Rating"},
    {0x4749, "Rating Percent"},
    {0x8298, "Copyright"},
    {0x829A, "Exposure Time"},
    {0x829D, "F Number"},
    {0x83BB, "IPTC"},
    {0x8773, "ICC Profile"},
    {0x8822, "Exposure Program"},
    {0x8824, "Spectral Sensitivity"},
    {0x8827, "ISO"},
    {0x8828, "Opto-Electric Conv Factor"},
    {0x882A, "Time Zone Offset"},
    {0x8830, "Sensitivity Type"},
    {0x8831, "Standard Output Sensitivity"},
    {0x8832, "Recommended Exposure Index"},
    {0x8833, "ISO Speed"},
    {0x9000, "Exif Version"},
    {0x9003, "Date/Time Original"},
    {0x9004, "Create Date"},
    {0x9010, "Offset Time"},
    {0x9011, "Offset Time Original"},
    {0x9012, "Offset Time Digitized"},
    {0x9101, "Components Configuration"},
    {0x9102, "Compressed Bits Per Pixel"},
    {0x9201, "Shutter Speed Value"},
    {0x9202, "Aperture Value"},
    {0x9203, "Brightness Value"},
    {0x9204, "Exposure Compensation"},
    {0x9205, "Max Aperture Value"},
    {0x9206, "Subject Distance"},
    {0x9207, "Metering Mode"},
    {0x9208, "Light Source"},
    {0x9209, "Flash"},
    {0x920A, "Focal Length"},
    {0x9214, "Subject Area"},
    {0x927C, "Maker Note"},
    {0x9286, "User Comment"},
    {0x9290, "Sub Sec Time"},
    {0x9291, "Sub Sec Time Original"},
    {0x9292, "Sub Sec Time Digitized"},
    {0x9400, "Ambient Temperature"},
    {0x9401, "Humidity"},
    {0x9402, "Pressure"},
    {0x9403, "Water Depth"},
    {0x9404, "Acceleration"},
    {0x9405, "Camera Elevation Angle"},
    {0x9C9B, "XP Title"},
    {0x9C9C, "XP Comment"},
    {0x9C9D, "XP Author"},
    {0x9C9E, "XP Keywords"},
    {0x9C9F, "XP Subject"},
    {0xA000, "Flashpix Version"},
    {0xA001, "Color Space"},
    {0xA002, "Exif Image Width"},
    {0xA003, "Exif Image Height"},
    {0xA004, "Related Sound File"},
    {0xA20B, "Flash Energy"},
    {0xA20E, "Focal Plane X Resolution"},
    {0xA20F, "Focal Plane Y Resolution"},
    {0xA210, "Focal Plane Resolution Unit"},
    {0xA214, "Subject Location"},
    {0xA215, "Exposure Index"},
    {0xA217, "Sensing Method"},
    {0xA300, "File Source"},
    {0xA301, "Scene Type"},
    {0xA302, "CFA Pattern"},
    {0xA401, "Custom Rendered"},
    {0xA402, "Exposure Mode"},
    {0xA403, "White Balance"},
    {0xA404, "Digital Zoom Ratio"},
    {0xA405, "Focal Length In 35mm Format"},
    {0xA406, "Scene Capture Type"},
    {0xA407, "Gain Control"},
    {0xA408, "Contrast"},
    {0xA409, "Saturation"},
    {0xA40A, "Sharpness"},
    {0xA40C, "Subject Distance Range"},
    {0xA420, "Image Unique ID"},
    {0xA430, "Owner Name"},
    {0xA431, "Serial Number"},
    {0xA432, "Lens Info"},
    {0xA433, "Lens Make"},
    {0xA434, "Lens Model"},
    {0xA435, "Lens Serial Number"},
    {0xA460, "Composite Image"},
    {0xA461, "Composite Image Count"},
    {0xA462, "Composite Image Exposure Times"},
    {0xA500, "Gamma"},
    {0xC4A5, "Print IM"},
    {0xC612, "DNG Version"},
    {0xC613, "DNG Backward Version"},
    {0xC614, "Unique Camera Model"},
    {0xC615, "Localized Camera Model"},
    {0xC621, "Color Matrix 1"},
    {0xC622, "Color Matrix 2"},
    {0xC623, "Camera Calibration 1"},
    {0xC624, "Camera Calibration 2"},
    {0xC627, "Analog Balance"},
    {0xC628, "As Shot Neutral"},
    {0xC629, "As Shot White XY"},
    {0xC62A, "Baseline Exposure"},
    {0xC62B, "Baseline Noise"},
    {0xC62C, "Baseline Sharpness"},
    {0xC62F, "Camera Serial Number"},
    {0xC630, "DNG Lens Info"},
    {0xC65A, "Calibration Illuminant 1"},
    {0xC65B, "Calibration Illuminant 2"},
    {0xC68B, "Original Raw File Name"},
    {0xC6F4, "Profile Calibration Signature"},
    {0xC6F8, "Profile Name"},
    {0xC6FE, "Profile Copyright"},
    {0xC716, "Preview Application Name"},
    {0xC717, "Preview Application Version"},
    {0xC71A, "Preview Color Space"},
    {0xC71B, "Preview Date Time"},
};

// GPS tags are numbered from 0 in a directory of their own and overlap other tables: tag 1 is "GPS
// Latitude Ref" here, "Interop Index" in the interop table and "Image Quality" in the Panasonic
// notes. The tables must therefore stay separate, and the caller has to know which directory a tag
// came from.
constexpr TagName kGpsTagNames[] = {
    {0, "GPS Version ID"},         {1, "GPS Latitude Ref"},
    {2, "GPS Latitude"},           {3, "GPS Longitude Ref"},
    {4, "GPS Longitude"},          {5, "GPS Altitude Ref"},
    {6, "GPS Altitude"},           {7, "GPS Time Stamp"},
    {8, "GPS Satellites"},         {9, "GPS Status"},
    {10, "GPS Measure Mode"},      {11, "GPS DOP"},
    {12, "GPS Speed Ref"},         {13, "GPS Speed"},
    {14, "GPS Track Ref"},         {15, "GPS Track"},
    {16, "GPS Img Direction Ref"}, {17, "GPS Img Direction"},
    {18, "GPS Map Datum"},         {19, "GPS Dest Latitude Ref"},
    {20, "GPS Dest Latitude"},     {21, "GPS Dest Longitude Ref"},
    {22, "GPS Dest Longitude"},    {23, "GPS Dest Bearing Ref"},
    {24, "GPS Dest Bearing"},      {25, "GPS Dest Distance Ref"},
    {26, "GPS Dest Distance"},     {27, "GPS Processing Method"},
    {28, "GPS Area Information"},  {29, "GPS Date Stamp"},
    {30, "GPS Differential"},      {31, "GPS Horizontal Positioning Error"},
};

// Names for the first directory of a Panasonic raw file. Some numbers are shared with the EXIF
// table but named differently: 0x011C is "Gamma" here and "Planar Configuration" there, 0x02BC is
// "Application Notes" here and "XMP" there. Two tags, 0x0017 and 0x0037, are both called "ISO", so
// a name does not identify a tag.
constexpr TagName kPanasonicRawTagNames[] = {
    {0x0001, "Panasonic Raw Version"},
    {0x0002, "Sensor Width"},
    {0x0003, "Sensor Height"},
    {0x0004, "Sensor Top Border"},
    {0x0005, "Sensor Left Border"},
    {0x0006, "Sensor Bottom Border"},
    {0x0007, "Sensor Right Border"},
    {0x0008, "Samples Per Pixel"},
    {0x0009, "CFA Pattern"},
    {0x000A, "Bits Per Sample"},
    {0x000B, "Compression"},
    {0x000E, "Linearity Limit Red"},
    {0x000F, "Linearity Limit Green"},
    {0x0010, "Linearity Limit Blue"},
    {0x0011, "Red Balance"},
    {0x0012, "Blue Balance"},
    {0x0013, "WB Info"},
    {0x0017, "ISO"},
    {0x0018, "High ISO Multiplier Red"},
    {0x0019, "High ISO Multiplier Green"},
    {0x001A, "High ISO Multiplier Blue"},
    {0x001B, "Noise Reduction Params"},
    {0x001C, "Black Level Red"},
    {0x001D, "Black Level Green"},
    {0x001E, "Black Level Blue"},
    {0x0024, "WB Red Level"},
    {0x0025, "WB Green Level"},
    {0x0026, "WB Blue Level"},
    {0x0027, "WB Info 2"},
    {0x002D, "Raw Format"},
    {0x002F, "Crop Top"},
    {0x0030, "Crop Left"},
    {0x0031, "Crop Bottom"},
    {0x0032, "Crop Right"},
    {0x0037, "ISO"},
    {0x010F, "Make"},
    {0x0110, "Model"},
    {0x0111, "Strip Offsets"},
    {0x0112, "Orientation"},
    {0x0116, "Rows Per Strip"},
    {0x0117, "Strip Byte Counts"},
    {0x0118, "Raw Data Offset"},
    {0x0119, "Distortion Info"},
    {0x011C, "Gamma"},
    {0x0120, "Camera IFD"},
    {0x0121, "Multishot"},
    {0x0127, "Jpg From Raw 2"},
    {0x013B, "Artist"},
    {0x02BC, "Application Notes"},
};

// Names for the tags inside the Panasonic maker note. Several names occur more than once: 0x003B,
// 0x003E, 0x8008 and 0x8009 are all "Text Stamp", and 0x0033 and 0x8010 are both "Baby Age". Code
// that must tell them apart has to use the number. The enumerated values of many of these tags
// have labels in kPanasonicNoteLabels, which must use the same tag numbers.
constexpr TagName kPanasonicNoteTagNames[] = {
    {0x0001, "Image Quality"},
    {0x0002, "Firmware Version"},
    {0x0003, "White Balance"},
    {0x0007, "Focus Mode"},
    {0x000F, "AF Area Mode"},
    {0x001A, "Image Stabilization"},
    {0x001C, "Macro Mode"},
    {0x001F, "Shooting Mode"},
    {0x0020, "Audio"},
    {0x0021, "Data Dump"},
    {0x0023, "White Balance Bias"},
    {0x0024, "Flash Bias"},
    {0x0025, "Internal Serial Number"},
    {0x0026, "Panasonic Exif Version"},
    {0x0027, "Video Frame Rate"},
    {0x0028, "Color Effect"},
    {0x0029, "Time Since Power On"},
    {0x002A, "Burst Mode"},
    {0x002B, "Sequence Number"},
    {0x002C, "Contrast Mode"},
    {0x002D, "Noise Reduction"},
    {0x002E, "Self Timer"},
    {0x0030, "Rotation"},
    {0x0031, "AF Assist Lamp"},
    {0x0032, "Color Mode"},
    {0x0033, "Baby Age"},
    {0x0034, "Optical Zoom Mode"},
    {0x0035, "Conversion Lens"},
    {0x0036, "Travel Day"},
    {0x0038, "Battery Level"},
    {0x0039, "Contrast"},
    {0x003A, "World Time Location"},
    {0x003B, "Text Stamp"},
    {0x003C, "Program ISO"},
    {0x003D, "Advanced Scene Type"},
    {0x003E, "Text Stamp"},
    {0x003F, "Faces Detected"},
    {0x0040, "Saturation"},
    {0x0041, "Sharpness"},
    {0x0042, "Film Mode"},
    {0x0043, "JPEG Quality"},
    {0x0044, "Color Temp Kelvin"},
    {0x0045, "Bracket Settings"},
    {0x0046, "WB Shift AB"},
    {0x0047, "WB Shift GM"},
    {0x0048, "Flash Curtain"},
    {0x0049, "Long Exposure Noise Reduction"},
    {0x004B, "Panasonic Image Width"},
    {0x004C, "Panasonic Image Height"},
    {0x004D, "AF Point Position"},
    {0x004E, "Face Det Info"},
    {0x0051, "Lens Type"},
    {0x0052, "Lens Serial Number"},
    {0x0053, "Accessory Type"},
    {0x0054, "Accessory Serial Number"},
    {0x0059, "Transform"},
    {0x005D, "Intelligent Exposure"},
    {0x0060, "Lens Firmware Version"},
    {0x0061, "Face Rec Info"},
    {0x0062, "Flash Warning"},
    {0x0063, "Recognized Face Flags"},
    {0x0065, "Title"},
    {0x0066, "Baby Name"},
    {0x0067, "Location"},
    {0x0069, "Country"},
    {0x006B, "State"},
    {0x006D, "City"},
    {0x006F, "Landmark"},
    {0x0070, "Intelligent Resolution"},
    {0x0076, "Merged Images"},
    {0x0077, "Burst Speed"},
    {0x0079, "Intelligent D-Range"},
    {0x007C, "Clear Retouch"},
    {0x0080, "City 2"},
    {0x0086, "Manometer Pressure"},
    {0x0089, "Photo Style"},
    {0x008A, "Shading Compensation"},
    {0x008B, "WB Shift Intelligent Auto"},
    {0x008C, "Accelerometer Z"},
    {0x008D, "Accelerometer X"},
    {0x008E, "Accelerometer Y"},
    {0x008F, "Camera Orientation"},
    {0x0090, "Roll Angle"},
    {0x0091, "Pitch Angle"},
    {0x0092, "WB Shift Creative Control"},
    {0x0093, "Sweep Panorama Direction"},
    {0x0094, "Sweep Panorama Field Of View"},
    {0x0096, "Timer Recording"},
    {0x009D, "Internal ND Filter"},
    {0x009E, "HDR"},
    {0x009F, "Shutter Type"},
    {0x00A1, "Filter Effect"},
    {0x00A3, "Clear Retouch Value"},
    {0x00A7, "Output LUT"},
    {0x00AB, "Touch AE"},
    {0x00AC, "Monochrome Filter Effect"},
    {0x00AD, "Highlight Shadow"},
    {0x00AF, "Time Stamp"},
    {0x00B3, "Video Burst Resolution"},
    {0x00B4, "Multi Exposure"},
    {0x00B9, "Red Eye Removal"},
    {0x00BB, "Video Burst Mode"},
    {0x00BC, "Diffraction Correction"},
    {0x00BD, "Focus Bracket"},
    {0x00BE, "Long Exposure NR Used"},
    {0x00BF, "Post Focus Merging"},
    {0x00C1, "Video Preburst"},
    {0x00C4, "Lens Type Make"},
    {0x00C5, "Lens Type Model"},
    {0x00CA, "Sensor Type"},
    {0x00D1, "ISO"},
    {0x00D2, "Monochrome Grain Effect"},
    {0x00D4, "Hybrid Log Gamma"},
    {0x00D6, "Noise Reduction Strength"},
    {0x00DE, "AF Area Size"},
    {0x00E4, "Lens Type Model"},
    {0x00E8, "Minimum ISO"},
    {0x00E9, "AF Subject Detection"},
    {0x00EE, "Dynamic Range Boost"},
    {0x00F1, "LUT 1Name"},
    {0x00F3, "LUT 1Opacity"},
    {0x00F4, "LUT 2Name"},
    {0x00F5, "LUT 2Opacity"},
    {0x0E00, "Print IM"},
    {0x2003, "Time Info"},
    {0x8000, "Maker Note Version"},
    {0x8001, "Scene Mode"},
    {0x8002, "Highlight Warning"},
    {0x8003, "Dark Focus Environment"},
    {0x8004, "WB Red Level"},
    {0x8005, "WB Green Level"},
    {0x8006, "WB Blue Level"},
    {0x8008, "Text Stamp"},
    {0x8009, "Text Stamp"},
    {0x8010, "Baby Age"},
    {0x8012, "Transform"},
};

// Panasonic maker-note values.
constexpr ValueLabel kPanasonicNoteLabels[] = {
    {0x0001, 1, "TIFF"},
    {0x0001, 2, "High"},
    {0x0001, 3, "Normal"},
    {0x0001, 6, "Very High"},
    {0x0001, 7, "RAW"},
    {0x0001, 9, "Motion Picture"},
    {0x0001, 11, "Full HD Movie"},
    {0x0001, 12, "4k Movie"},
    {0x0003, 1, "Auto"},
    {0x0003, 2, "Daylight"},
    {0x0003, 3, "Cloudy"},
    {0x0003, 4, "Incandescent"},
    {0x0003, 5, "Manual"},
    {0x0003, 8, "Flash"},
    {0x0003, 10, "Black & White"},
    {0x0003, 11, "Manual 2"},
    {0x0003, 12, "Shade"},
    {0x0003, 13, "Kelvin"},
    {0x0003, 14, "Manual 3"},
    {0x0003, 15, "Manual 4"},
    {0x0003, 19, "Auto (cool)"},
    {0x0007, 1, "Auto"},
    {0x0007, 2, "Manual"},
    {0x0007, 4, "Auto, Focus button"},
    {0x0007, 5, "Auto, Continuous"},
    {0x0007, 6, "AF-S"},
    {0x0007, 7, "AF-C"},
    {0x0007, 8, "AF-F"},
    {0x001A, 2, "On, Optical"},
    {0x001A, 3, "Off"},
    {0x001A, 4, "On, Mode 2"},
    {0x001A, 5, "On, Optical Panning"},
    {0x001A, 6, "On, Body-only"},
    {0x001A, 7, "On, Body-only Panning"},
    {0x001A, 9, "Dual IS"},
    {0x001A, 10, "Dual IS Panning"},
    {0x001A, 11, "Dual2 IS"},
    {0x001A, 12, "Dual2 IS Panning"},
    {0x001C, 1, "On"},
    {0x001C, 2, "Off"},
    {0x001C, 257, "Tele-Macro"},
    {0x001C, 513, "Macro Zoom"},
    {0x0020, 1, "Yes"},
    {0x0020, 2, "No"},
    {0x0020, 3, "Stereo"},
    {0x0027, 0, "n/a"},
    {0x0028, 1, "Off"},
    {0x0028, 2, "Warm"},
    {0x0028, 3, "Cool"},
    {0x0028, 4, "Black & White"},
    {0x0028, 5, "Sepia"},
    {0x0028, 6, "Happy"},
    {0x0028, 8, "Vivid"},
    {0x002A, 0, "Off"},
    {0x002A, 1, "On"},
    {0x002A, 2, "Auto Exposure Bracketing (AEB)"},
    {0x002A, 3, "Focus Bracketing"},
    {0x002A, 4, "Unlimited"},
    {0x002A, 8, "White Balance Bracketing"},
    {0x002A, 17, "On (with flash)"},
    {0x002A, 18, "Aperture Bracketing"},
    {0x002C, 0, "Normal"},
    {0x002C, 1, "Low"},
    {0x002C, 2, "High"},
    {0x002C, 5, "Normal 2"},
    {0x002C, 6, "Medium Low"},
    {0x002C, 7, "Medium High"},
    {0x002C, 13, "High Dynamic"},
    {0x002C, 24, "Dynamic Range (film-like)"},
    {0x002C, 46, "Match Filter Effects Toy"},
    {0x002C, 55, "Match Photo Style L. Monochrome"},
    {0x002C, 256, "Low"},
    {0x002C, 272, "Normal"},
    {0x002C, 288, "High"},
    {0x002D, 0, "Standard"},
    {0x002D, 1, "Low (-1)"},
    {0x002D, 2, "High (+1)"},
    {0x002D, 3, "Lowest (-2)"},
    {0x002D, 4, "Highest (+2)"},
    {0x002D, 5, "+5"},
    {0x002D, 6, "+6"},
    {0x002D, 65531, "-5"},
    {0x002D, 65532, "-4"},
    {0x002D, 65533, "-3"},
    {0x002D, 65534, "-2"},
    {0x002D, 65535, "-1"},
    {0x002E, 0, "Off (0)"},
    {0x002E, 1, "Off"},
    {0x002E, 2, "10 s"},
    {0x002E, 3, "2 s"},
    {0x002E, 4, "10 s / 3 pictures"},
    {0x002E, 258, "2 s after shutter pressed"},
    {0x002E, 266, "10 s after shutter pressed"},
    {0x002E, 778, "3 photos after 10 s"},
    {0x0030, 1, "Horizontal (normal)"},
    {0x0030, 3, "Rotate 180"},
    {0x0030, 6, "Rotate 90 CW"},
    {0x0030, 8, "Rotate 270 CW"},
    {0x0031, 1, "Fired"},
    {0x0031, 2, "Enabled but Not Used"},
    {0x0031, 3, "Disabled but Required"},
    {0x0031, 4, "Disabled and Not Required"},
    {0x0032, 0, "Normal"},
    {0x0032, 1, "Natural"},
    {0x0032, 2, "Vivid"},
    {0x0034, 1, "Standard"},
    {0x0034, 2, "Extended"},
    {0x0035, 1, "Off"},
    {0x0035, 2, "Wide"},
    {0x0035, 3, "Telephoto"},
    {0x0035, 4, "Macro"},
    {0x0038, 1, "Full"},
    {0x0038, 2, "Medium"},
    {0x0038, 3, "Low"},
    {0x0038, 4, "Near Empty"},
    {0x0038, 7, "Near Full"},
    {0x0038, 8, "Medium Low"},
    {0x0038, 256, "n/a"},
    {0x003A, 1, "Home"},
    {0x003A, 2, "Destination"},
    {0x003B, 1, "Off"},
    {0x003B, 2, "On"},
    {0x003E, 1, "Off"},
    {0x003E, 2, "On"},
    {0x003C, -1, "n/a"},
    {0x003C, 65535, "n/a"},
    {0x003C, 65534, "Intelligent ISO"},
    {0x0042, 0, "n/a"},
    {0x0042, 1, "Standard (color)"},
    {0x0042, 2, "Dynamic (color)"},
    {0x0042, 3, "Nature (color)"},
    {0x0042, 4, "Smooth (color)"},
    {0x0042, 5, "Standard (B&W)"},
    {0x0042, 6, "Dynamic (B&W)"},
    {0x0042, 7, "Smooth (B&W)"},
    {0x0042, 10, "Nostalgic"},
    {0x0042, 11, "Vibrant"},
    {0x0043, 0, "n/a (Movie)"},
    {0x0043, 2, "High"},
    {0x0043, 3, "Standard"},
    {0x0043, 6, "Very High"},
    {0x0043, 255, "n/a (RAW only)"},
    {0x0045, 0, "No Bracket"},
    {0x0045, 1, "3 Images, Sequence 0/-/+"},
    {0x0045, 2, "3 Images, Sequence -/0/+"},
    {0x0045, 3, "5 Images, Sequence 0/-/+"},
    {0x0045, 4, "5 Images, Sequence -/0/+"},
    {0x0045, 5, "7 Images, Sequence 0/-/+"},
    {0x0045, 6, "7 Images, Sequence -/0/+"},
    {0x0048, 0, "n/a"},
    {0x0048, 1, "1st"},
    {0x0048, 2, "2nd"},
    {0x0049, 1, "Off"},
    {0x0049, 2, "On"},
    {0x005D, 0, "Off"},
    {0x005D, 1, "Low"},
    {0x005D, 2, "Standard"},
    {0x005D, 3, "High"},
    {0x0062, 0, "No"},
    {0x0062, 1, "Yes (flash required but disabled)"},
    {0x0070, 0, "Off"},
    {0x0070, 1, "Low"},
    {0x0070, 2, "Standard"},
    {0x0070, 3, "High"},
    {0x0070, 4, "Extended"},
    {0x0079, 0, "Off"},
    {0x0079, 1, "Low"},
    {0x0079, 2, "Standard"},
    {0x0079, 3, "High"},
    {0x007C, 0, "Off"},
    {0x007C, 1, "On"},
    {0x0089, 0, "Auto"},
    {0x0089, 1, "Standard or Custom"},
    {0x0089, 2, "Vivid"},
    {0x0089, 3, "Natural"},
    {0x0089, 4, "Monochrome"},
    {0x0089, 5, "Scenery"},
    {0x0089, 6, "Portrait"},
    {0x0089, 8, "Cinelike D"},
    {0x0089, 9, "Cinelike V"},
    {0x0089, 11, "L. Monochrome"},
    {0x0089, 12, "Like709"},
    {0x0089, 15, "L. Monochrome D"},
    {0x0089, 17, "V-Log"},
    {0x0089, 18, "Cinelike D2"},
    {0x008A, 0, "Off"},
    {0x008A, 1, "On"},
    {0x008F, 0, "Normal"},
    {0x008F, 1, "Rotate CW"},
    {0x008F, 2, "Rotate 180"},
    {0x008F, 3, "Rotate CCW"},
    {0x008F, 4, "Tilt Upwards"},
    {0x008F, 5, "Tilt Downwards"},
    {0x0093, 0, "Off"},
    {0x0093, 1, "Left to Right"},
    {0x0093, 2, "Right to Left"},
    {0x0093, 3, "Top to Bottom"},
    {0x0093, 4, "Bottom to Top"},
    {0x0096, 0, "Off"},
    {0x0096, 1, "Time Lapse"},
    {0x0096, 2, "Stop-motion Animation"},
    {0x0096, 3, "Focus Bracketing"},
    {0x009E, 0, "Off"},
    {0x009E, 100, "1 EV"},
    {0x009E, 200, "2 EV"},
    {0x009E, 300, "3 EV"},
    {0x009E, 32868, "1 EV (Auto)"},
    {0x009E, 32968, "2 EV (Auto)"},
    {0x009E, 33068, "3 EV (Auto)"},
    {0x009F, 0, "Mechanical"},
    {0x009F, 1, "Electronic"},
    {0x009F, 2, "Hybrid"},
    {0x00AB, 0, "Off"},
    {0x00AB, 1, "On"},
    {0x00AC, 0, "Off"},
    {0x00AC, 1, "Yellow"},
    {0x00AC, 2, "Orange"},
    {0x00AC, 3, "Red"},
    {0x00AC, 4, "Green"},
    {0x00B3, 1, "Off or 4K"},
    {0x00B3, 4, "6K"},
    {0x00B4, 0, "n/a"},
    {0x00B4, 1, "Off"},
    {0x00B4, 2, "On"},
    {0x00B9, 0, "Off"},
    {0x00B9, 1, "On"},
    {0x00BB, 1, "Off"},
    {0x00BB, 4, "Post Focus"},
    {0x00BB, 24, "4K Burst"},
    {0x00BB, 40, "4K Burst (Start/Stop)"},
    {0x00BB, 72, "4K Pre-burst"},
    {0x00BB, 264, "Loop Recording"},
    {0x00BB, 1032, "Focus Stacking"},
    {0x00BB, 2064, "6K Burst"},
    {0x00BB, 2080, "6K Burst (Start/Stop)"},
    {0x00BB, 4097, "High Resolution Mode"},
    {0x00BC, 0, "Off"},
    {0x00BC, 1, "Auto"},
    {0x00BE, 1, "No"},
    {0x00BE, 2, "Yes"},
    {0x00C1, 0, "No"},
    {0x00C1, 1, "4K or 6K"},
    {0x00CA, 0, "Multi-aspect"},
    {0x00CA, 1, "Standard"},
    {0x00D2, 0, "Off"},
    {0x00D2, 1, "Low"},
    {0x00D2, 2, "Standard"},
    {0x00D2, 3, "High"},
    {0x00D4, 0, "Off"},
    {0x00D4, 1, "On"},
    {0x00E9, 0, "n/a"},
    {0x00E9, 1, "Human Eye/Face/Body"},
    {0x00E9, 2, "Animal"},
    {0x00E9, 3, "Human Eye/Face"},
    {0x00E9, 4, "Animal Body"},
    {0x00E9, 5, "Animal Eye/Body"},
    {0x00E9, 6, "Car"},
    {0x00E9, 7, "Motorcycle"},
    {0x00E9, 8, "Car (main part priority)"},
    {0x00E9, 9, "Motorcycle (helmet priority)"},
    {0x00E9, 10, "Train"},
    {0x00E9, 11, "Train (main part priority)"},
    {0x00E9, 12, "Airplane"},
    {0x00E9, 13, "Airplane (nose priority)"},
    {0x00EE, 0, "Off"},
    {0x00EE, 1, "On"},
    {0x8001, 0, "Off"},
    {0x8002, 0, "Disabled"},
    {0x8002, 1, "No"},
    {0x8002, 2, "Yes"},
    {0x8003, 1, "No"},
    {0x8003, 2, "Yes"},
    {0x8008, 1, "Off"},
    {0x8008, 2, "On"},
    {0x8009, 1, "Off"},
    {0x8009, 2, "On"},
};

// The smallest of the name tables, kept apart because its tags 1 and 2 also occur with other
// meanings in the GPS and Panasonic tables.
constexpr TagName kInteropTagNames[] = {
    {1, "Interop Index"},
    {2, "Interop Version"},
};

// RW2 first-directory values.
constexpr ValueLabel kPanasonicRawLabels[] = {
    {0x000B, 34316, "Panasonic RAW 1"},
    {0x000B, 34826, "Panasonic RAW 2"},
    {0x000B, 34828, "Panasonic RAW 3"},
    {0x000B, 34830, "Panasonic RAW 4"},
    {0x0121, 0, "Off"},
    {0x0121, 65536, "Pixel Shift"},
    {0x0009, 0, "n/a"},
    {0x0009, 1, "[Red,Green][Green,Blue]"},
    {0x0009, 2, "[Green,Red][Blue,Green]"},
    {0x0009, 3, "[Green,Blue][Red,Green]"},
    {0x0009, 4, "[Blue,Green][Green,Red]"},
};

// The letters for GPS reference tags, with the rows arranged roughly by letter and not by tag. 'M'
// shows why the tag is needed: it is "mph" for 12, "Miles" for 25 and "Magnetic North" for 14, 16
// and 23. For tag 10 the keys are the characters '2' and '3', not the numbers 2 and 3.
constexpr GpsWord kGpsReferenceWords[] = {
    {1, 'N', "North"},
    {19, 'N', "North"},
    {12, 'N', "knots"},
    {25, 'N', "Nautical Miles"},
    {1, 'S', "South"},
    {19, 'S', "South"},
    {3, 'E', "East"},
    {21, 'E', "East"},
    {3, 'W', "West"},
    {21, 'W', "West"},
    {12, 'K', "km/h"},
    {25, 'K', "Kilometers"},
    {12, 'M', "mph"},
    {25, 'M', "Miles"},
    {14, 'M', "Magnetic North"},
    {16, 'M', "Magnetic North"},
    {23, 'M', "Magnetic North"},
    {14, 'T', "True North"},
    {16, 'T', "True North"},
    {23, 'T', "True North"},
    {9, 'A', "Measurement Active"},
    {9, 'V', "Measurement Void"},
    {10, '2', "2-Dimensional Measurement"},
    {10, '3', "3-Dimensional Measurement"},
};

// A plain scan from the first row to the last, so a table needs no sorting and a new row may go
// anywhere. The table comes by reference because the returned view points into it; a copy would be
// gone when the function returns.
template <std::size_t N, std::size_t Chars>
std::optional<std::string_view> find_name(const PackedTable<PackedName, N, Chars>& table,
                                          std::uint16_t tag) {
    const auto it = std::find_if(table.rows.begin(), table.rows.end(),
                                 [tag](const PackedName& n) { return n.tag == tag; });
    // A tag without a row is an ordinary outcome, reported as an empty optional so that it cannot
    // be mistaken for a name.
    if (it == table.rows.end()) return std::nullopt;
    return table.text_of(*it);
}

// Works like find_name, with the value as a second part of the key. A known tag with an unlisted
// value gives nothing: in the EXIF table, 259 with 7 gives "JPEG" but 259 with 5 has no row.
template <std::size_t N, std::size_t Chars>
std::optional<std::string_view> find_label(const PackedTable<PackedLabel, N, Chars>& table,
                                           std::uint16_t tag, std::int64_t value) {
    const auto it = std::find_if(table.rows.begin(), table.rows.end(), [&](const PackedLabel& l) {
        // The values are compared as 64-bit signed numbers, so how the caller read the field
        // matters. Noise reduction, tag 0x002D, lists "-5" under 65531, that is 65536 - 5: an
        // unsigned 16-bit reading finds it, while a value of -5 finds no row.
        return l.tag == tag && l.value == value;
    });
    if (it == table.rows.end()) return std::nullopt;
    return table.text_of(*it);
}

}  // namespace

// Covers enumerated EXIF and TIFF values. The unsigned value widens to 64 bits without changing,
// so 4294967295 does not turn into -1. The tag numbers in this table are decimal, those in the
// name table hexadecimal: 274 here is 0x0112 there.
std::optional<std::string_view> exif_value_name(std::uint16_t tag, std::uint32_t value) {
    return find_label(kPacked<kExifValueNames>, tag, value);
}

// Joins the phrases that fit the flash byte, in table order, so moving a row in kFlashPhrases
// changes the wording. For 0x19 the mode bits 0x18 give "Auto" and bit 0 gives "Fired", together
// "Auto, Fired"; 0x10 gives "Off, Did not fire". The result is not empty for any input, because
// bit 0 matches one of two rows whether it is set or clear.
std::string describe_flash(std::uint8_t flash_bits) {
    std::string text;
    for (const FlashPhrase& p : kFlashPhrases) {
        // The whole masked field is compared, not tested for a set bit. Mode 0x18 therefore gives
        // "Auto" alone and not "On" and "Off" as well, and a field state without a row, such as
        // 0x02 in the return bits, adds nothing.
        if ((flash_bits & p.mask) != p.bits) continue;
        // The separator goes in before a phrase and only if there is text already, so there is
        // none at the start or the end.
        if (!text.empty()) text += ", ";
        text += p.phrase;
    }
    return text;
}

// Leaves the reading to read_entry_rational and hands on its failure as an empty optional. The
// denominator is not tested in this function, so a caller that divides has to look at it first.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_first_rational(
    const base::TiffBytes& tiff, std::uint64_t entry, std::uint16_t type, std::uint32_t count) {
    const auto r = read_entry_rational(tiff, entry, type, count);
    if (!r) return std::nullopt;
    // Both terms are reduced to unsigned 32 bits, the width of the parts of a TIFF RATIONAL. The
    // order stays the same, numerator first.
    return std::pair{static_cast<std::uint32_t>(r->first), static_cast<std::uint32_t>(r->second)};
}

// For tags of the main image directory and of the EXIF sub-directory alike, since both share this
// one table: 0x010F gives "Make" and 0x920A gives "Focal Length". Tags from a GPS, interop or
// maker-note directory need their own function, or they get a wrong name or none.
std::optional<std::string_view> exif_tag_name(std::uint16_t tag) {
    return find_name(kPacked<kExifTagNames>, tag);
}

// Tag 0 is a valid key here, "GPS Version ID", so it must not be treated as a missing tag. The
// table covers 0 to 31 without a gap, and larger numbers give nothing.
std::optional<std::string_view> gps_tag_name(std::uint16_t tag) {
    return find_name(kPacked<kGpsTagNames>, tag);
}

std::optional<std::string_view> interop_tag_name(std::uint16_t tag) {
    return find_name(kPacked<kInteropTagNames>, tag);
}

// Does not fall back to the EXIF table. A tag that only exif_tag_name knows, such as 0x0132, gives
// nothing here, and a caller that wants both has to ask both.
std::optional<std::string_view> panasonic_raw_tag_name(std::uint16_t tag) {
    return find_name(kPacked<kPanasonicRawTagNames>, tag);
}

std::optional<std::string_view> panasonic_note_tag_name(std::uint16_t tag) {
    return find_name(kPacked<kPanasonicNoteTagNames>, tag);
}

// The value is signed here, unlike in exif_value_name, because the table has a negative key: tag
// 0x003C with -1 gives "n/a".
std::optional<std::string_view> panasonic_note_value_label(std::uint16_t tag, std::int64_t value) {
    return find_label(kPacked<kPanasonicNoteLabels>, tag, value);
}

// Labels exist for three tags only: the compression 0x000B, the filter pattern 0x0009 and the
// multishot mode 0x0121. With pattern value 2 the result is "[Green,Red][Blue,Green]", the colours
// of two rows of two pixels. Values of other tags give nothing and have to be shown in some other
// way.
std::optional<std::string_view> panasonic_raw_value_label(std::uint16_t tag, std::int64_t value) {
    return find_label(kPacked<kPanasonicRawLabels>, tag, value);
}

// The letter is compared exactly, so a small 'n' finds nothing where 'N' does. Tag 12 with 'K'
// gives "km/h", tag 25 with 'K' gives "Kilometers". Tag 5, the altitude reference, has no row.
std::optional<std::string_view> gps_reference_word(std::uint16_t tag, char letter) {
    const auto it =
        std::find_if(std::begin(kGpsReferenceWords), std::end(kGpsReferenceWords),
                     [&](const GpsWord& w) { return w.tag == tag && w.letter == letter; });
    if (it == std::end(kGpsReferenceWords)) return std::nullopt;
    // The word is a view of a string literal, so it stays valid after the call just like the texts
    // of the packed tables.
    return it->word;
}

}  // namespace tervix::io
