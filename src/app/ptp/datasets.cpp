/*
 * Decodes the byte datasets that a PTP camera sends, builds the payload for a Panasonic property
 * write, and turns PTP codes into readable text. The string and array readers return both a value
 * and the offset just past it, and parse_device_info chains those offsets to walk a dataset whose
 * fields have no fixed position. Failures travel up as text in std::expected, so a caller gets a
 * complete record or a reason. The resulting PtpDeviceInfo feeds camera_family, whose answer
 * selects the vendor operation names in the report and the note about missing remote capture.
 * Apart from constant tables there is no shared state, so calls may come in any order.
 */
#include "app/ptp/datasets.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "base/byte_view.h"
#include "base/text.h"

namespace tervix::app::ptp {
namespace {

// One row of a code table. The name is a view, so it must point at storage that outlives the
// table; the string literals used below do.
struct CodeName {
    std::uint16_t code;
    std::string_view name;
};

// Names shared by all families, including the Panasonic vendor codes, which is why
// vendor_operation_name needs no Panasonic table. A code without a row, such as 0x9401, is printed
// as hex.
constexpr CodeName kOperationNames[] = {
    {0x1001, "GetDeviceInfo"},
    {0x1002, "OpenSession"},
    {0x1003, "CloseSession"},
    {0x1007, "GetObjectHandles"},
    {0x1008, "GetObjectInfo"},
    {0x1009, "GetObject"},
    {0x100E, "InitiateCapture"},
    {0x1014, "GetDevicePropDesc"},
    {0x1015, "GetDevicePropValue"},
    {0x9102, "Panasonic vendor session open"},
    {0x9103, "Panasonic vendor session close"},
    {0x9108, "Panasonic ListProperty"},
    {0x9402, "Panasonic GetProperty"},
    {0x9403, "Panasonic SetProperty"},
    {0x9404, "Panasonic InitiateCapture"},
    {0x9405, "Panasonic AF/AE control"},
    {0x9412, "Panasonic LiveView start/stop"},
    {0x9416, "Panasonic ManualFocusDrive"},
    {0x9706, "Panasonic LiveviewImage"},
};

constexpr CodeName kEventNames[] = {
    {0x4002, "ObjectAdded"},
    {0x400D, "CaptureComplete"},
    {0xC101, "Panasonic query 0xC101"},
    {0xC104, "Panasonic AF result"},
    {0xC108, "Panasonic ObjectAdded"},
    {0xC109, "Panasonic ObjectAddedSDRAM"},
};

constexpr CodeName kPropertyNames[] = {
    {0x5001, "BatteryLevel"},
    {0x5002, "FunctionalMode"},
    {0x5003, "ImageSize"},
    {0x5004, "CompressionSetting"},
    {0x5005, "WhiteBalance"},
    {0x5007, "FNumber"},
    {0x5008, "FocalLength"},
    {0x500A, "FocusMode"},
    {0x500B, "ExposureMeteringMode"},
    {0x500C, "FlashMode"},
    {0x500D, "ExposureTime"},
    {0x500E, "ExposureProgramMode"},
    {0x500F, "ExposureIndex"},
    {0x5010, "ExposureBiasCompensation"},
    {0x5011, "DateTime"},
    {0x5013, "StillCaptureMode"},
    {0x5018, "BurstNumber"},
    {0x5019, "BurstInterval"},
    {0x501C, "FocusMeteringMode"},
};

// Vendor codes are kept in one table per family because the ranges overlap: 0x9201, 0x9202 and
// 0x9207 occur in both the Nikon and the Sony table with different meanings. Merging the tables
// would make the first row win for the wrong maker.
constexpr CodeName kCanonOperations[] = {
    {0x910F, "RemoteRelease"},      {0x9110, "SetDevicePropValueEx"},
    {0x9114, "SetRemoteMode"},      {0x9115, "SetEventMode"},
    {0x9116, "GetEvent"},           {0x9127, "RequestDevicePropValue"},
    {0x9128, "RemoteReleaseOn"},    {0x9129, "RemoteReleaseOff"},
    {0x9151, "InitiateViewfinder"}, {0x9152, "TerminateViewfinder"},
    {0x9153, "GetViewFinderData"},  {0x9154, "DoAf"},
    {0x9155, "DriveLens"},
};
constexpr CodeName kNikonOperations[] = {
    {0x90C0, "InitiateCaptureRecInSdram"},
    {0x90C1, "AfDrive"},
    {0x90C7, "GetEvent"},
    {0x90C8, "DeviceReady"},
    {0x9201, "StartLiveView"},
    {0x9202, "EndLiveView"},
    {0x9203, "GetLiveViewImg"},
    {0x9204, "MfDrive"},
    {0x9207, "InitiateCaptureRecInMedia"},
};
constexpr CodeName kFujifilmOperations[] = {
    {0x9022, "GetCapturePreview"}, {0x9026, "SetFocusPoint"}, {0x9027, "ResetFocusPoint"},
    {0x902C, "SetShutterSpeed"},   {0x902D, "SetAperture"},   {0x902E, "SetExposureCompensation"},
};
constexpr CodeName kSonyOperations[] = {
    {0x9201, "Connect"},       {0x9202, "GetExtDeviceInfo"}, {0x9205, "SetExtDevicePropValue"},
    {0x9207, "ControlDevice"}, {0x9210, "OpenSession"},
};

// Ties a family to its display name and to the hint shown when remote capture is not offered. An
// empty note means that the generic hint applies.
struct FamilyRow {
    CameraFamily family;
    std::string_view name;
    std::string_view note;
};

// Holds one row for each CameraFamily value. A new enumerator without a row would get an empty
// name and the generic note, with no compile error.
constexpr FamilyRow kFamilies[] = {
    {CameraFamily::Panasonic, "Panasonic",
     "NOTE: the body does not offer remote capture in its current mode. On Lumix bodies, pick "
     "the PC tether / PC Remote USB mode on the camera."},
    {CameraFamily::Canon, "Canon",
     "NOTE: EOS bodies hide capture behind the vendor remote-mode sequence (0x9114, then "
     "0x910F); that path is tabled but unwired until a Canon body verifies it."},
    {CameraFamily::Nikon, "Nikon",
     "NOTE: the body does not list InitiateCapture; Nikon's vendor capture operations (0x90C0, "
     "0x9207) are tabled but unwired until a Nikon body verifies them."},
    {CameraFamily::Fujifilm, "Fujifilm",
     "NOTE: the body does not list InitiateCapture; Fujifilm's vendor operations are tabled but "
     "unwired until a Fujifilm body verifies them."},
    {CameraFamily::Sony, "Sony",
     "NOTE: Sony bodies need the SDIO handshake (0x9201 stages, then 0x9210) before any capture "
     "operation answers; that handshake is unwired."},
    {CameraFamily::OmSystemOlympus, "OM System / Olympus", {}},
    {CameraFamily::Leica, "Leica", {}},
    {CameraFamily::PentaxRicoh, "Pentax / Ricoh", {}},
    {CameraFamily::Other, "", {}},
};
constexpr std::string_view kGenericCaptureNote =
    "NOTE: the body does not offer remote capture in its current mode; check the USB mode on the "
    "camera.";

// Pads to four upper-case digits, so 0xA becomes "0x000A".
std::string hex_code(std::uint16_t code) {
    return fmt::format("0x{:04X}", code);
}

// Linear search in which the first matching row wins. An unknown code is not an error: it comes
// back as its hex text, so reports still show codes that the tables lack.
std::string lookup(std::span<const CodeName> table, std::uint16_t code) {
    for (const CodeName& row : table) {
        if (row.code == code) return std::string(row.name);
    }
    return hex_code(code);
}

// The offset counts from the start of the dataset and names the item that could not be read, not
// the length of the data.
std::string truncated(std::size_t offset) {
    return fmt::format("dataset truncated at offset {}", offset);
}

std::string size_text(std::uint32_t size) {
    return fmt::format("property value size {} is not 2 or 4 bytes", size);
}

// Joins the names with ", " and yields an empty string for no codes. The callable is a template
// parameter so that both plain functions and the capturing lambda in camera_report_lines fit.
template <class Name>
std::string joined(std::span<const std::uint16_t> codes, Name name) {
    std::string out;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i) out += ", ";
        out += name(codes[i]);
    }
    return out;
}

}  // namespace

// Reads a one-byte count of UTF-16 units, then the units in little-endian order. The count
// includes the terminating zero. With a count of 3 at offset 8, units are read at 9, 11 and 13,
// and the returned offset is 15; units 'A', 'B', 0 give "AB".
std::expected<std::pair<std::string, std::size_t>, std::string> read_ptp_string(
    std::span<const std::uint8_t> data, std::size_t offset) {
    const base::ByteView view{data, true};
    const auto count = view.u8(offset);
    if (!count) return std::unexpected(truncated(offset));
    const std::size_t n = *count;
    // An empty string is the count byte alone, with no terminator after it, so the next field
    // starts one byte later. Returning here also keeps units.back() below from being called on an
    // empty vector.
    if (n == 0) return std::pair{std::string(), offset + 1};
    std::vector<char16_t> units;
    units.reserve(n);  // at most 255 by construction
    for (std::size_t j = 0; j < n; ++j) {
        const auto unit = view.u16(offset + 1 + 2 * j);
        if (!unit) return std::unexpected(truncated(offset + 1 + 2 * j));
        units.push_back(static_cast<char16_t>(*unit));
    }
    // Drops a single terminator if there is one; a string sent without it keeps its last
    // character. The returned offset is computed from n, so it does not depend on this removal.
    if (units.back() == 0) units.pop_back();
    return std::pair{base::utf16_lossy(units), offset + 1 + 2 * n};
}

// Checks the whole element range once before allocating, so a huge count in a short dataset fails
// without reserving memory for it.
std::expected<std::pair<std::vector<std::uint16_t>, std::size_t>, std::string> read_ptp_u16_array(
    std::span<const std::uint8_t> data, std::size_t offset) {
    const base::ByteView view{data, true};
    const auto count = view.u32(offset);
    if (!count) return std::unexpected(truncated(offset));
    // Widened to 64 bits because twice a 32-bit count can exceed 32 bits, and a wrapped length
    // could pass the range check.
    const std::uint64_t first = std::uint64_t{offset} + 4;
    if (!view.has(first, std::uint64_t{*count} * 2)) {
        // The first element the bytes cannot hold.
        const std::uint64_t whole = first <= data.size() ? (data.size() - first) / 2 : 0;
        // Points at the first incomplete element. With a count of 3 at offset 0 and 9 bytes of
        // data, first is 4 and two whole elements fit, so the error names offset 8.
        return std::unexpected(truncated(static_cast<std::size_t>(first + 2 * whole)));
    }
    std::vector<std::uint16_t> out;
    out.reserve(*count);
    // The dereference needs no test of its own, because the range check above covered all the
    // elements.
    for (std::uint32_t i = 0; i < *count; ++i) out.push_back(*view.u16(first + 2 * i));
    return std::pair{std::move(out), static_cast<std::size_t>(first + 2 * std::uint64_t{*count})};
}

// Compares each listed handle with the whole of `seen`, so the cost is the product of the two
// lengths. Neither input has to be sorted.
std::vector<std::uint32_t> collect_unseen_handles(std::span<const std::uint32_t> listed,
                                                  std::span<const std::uint32_t> seen) {
    std::vector<std::uint32_t> unseen;
    for (const std::uint32_t handle : listed) {
        if (std::ranges::find(seen, handle) == seen.end()) unseen.push_back(handle);
    }
    return unseen;
}

// The count in the first four bytes is not consulted here; the caller chooses the range and the
// data size limits it. With 14 bytes, two elements are present, so a request for 0 to 5 returns
// elements 0 and 1, and the two spare bytes are ignored.
std::vector<std::uint32_t> ptp_u32_array_items(std::span<const std::uint8_t> data,
                                               std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint32_t> out;
    // Guards the unsigned subtraction below, which would wrap to a huge number for fewer than four
    // bytes.
    if (data.size() < 4) return out;
    // Indices past the received elements carry nothing, so the loop stops there.
    const std::uint64_t present = (data.size() - 4) / 4;
    // Clipping must come before the reserve and the loop: it bounds the allocation by the data
    // received and makes each dereferenced read valid.
    end = std::min(end, present);
    // Covers an empty or reversed range, and a start past the received data; otherwise end - first
    // would wrap.
    if (first >= end) return out;
    const base::ByteView view{data, true};
    out.reserve(end - first);
    for (std::uint64_t i = first; i < end; ++i) out.push_back(*view.u32(4 + 4 * i));
    return out;
}

// The announced count is only an upper limit. A count of 10 followed by 8 bytes gives two handles,
// and data too short for a count gives an empty list.
std::vector<std::uint32_t> read_ptp_handle_list(std::span<const std::uint8_t> data) {
    const auto count = base::ByteView{data, true}.u32(0);
    if (!count) return {};
    return ptp_u32_array_items(data, 0, *count);
}

// Walks the dataset front to back. Only the first fields have fixed offsets; from the description
// string on, each position depends on the length of what came before. The first failure abandons
// the whole record, and bytes after the serial number are ignored.
std::expected<PtpDeviceInfo, std::string> parse_device_info(std::span<const std::uint8_t> data) {
    const base::ByteView view{data, true};
    PtpDeviceInfo info;
    const auto version = view.u16(0);
    if (!version) return std::unexpected(truncated(0));
    const auto extension = view.u32(2);
    if (!extension) return std::unexpected(truncated(2));
    info.standard_version = *version;
    info.vendor_extension_id = *extension;
    // VendorExtensionVersion, skipped once its two bytes are there.
    if (!view.u16(6)) return std::unexpected(truncated(6));
    auto desc = read_ptp_string(data, 8);
    if (!desc) return std::unexpected(desc.error());
    info.vendor_extension_desc = std::move(desc->first);
    // FunctionalMode, skipped once its two bytes are there.
    if (!view.u16(desc->second)) return std::unexpected(truncated(desc->second));
    // With an empty description at offset 8, desc->second is 9, the skipped field takes bytes 9
    // and 10, and the first array starts at 11. Two codes there take 4 + 4 bytes, which moves `at`
    // to 19.
    std::size_t at = desc->second + 2;
    // The order of these pointers is the order of the arrays in the dataset. Swapping two would
    // still parse, but would silently store the lists in the wrong fields.
    for (auto* list :
         {&info.operations_supported, &info.events_supported, &info.device_properties_supported,
          &info.capture_formats, &info.image_formats}) {
        auto array = read_ptp_u16_array(data, at);
        if (!array) return std::unexpected(array.error());
        *list = std::move(array->first);
        at = array->second;
    }
    // The four strings follow the last array directly, and their order matters in the same way.
    for (auto* text :
         {&info.manufacturer, &info.model, &info.device_version, &info.serial_number}) {
        auto string = read_ptp_string(data, at);
        if (!string) return std::unexpected(string.error());
        *text = std::move(string->first);
        at = string->second;
    }
    return info;
}

// Offset 52 is fixed because the ObjectInfo fields ahead of the file name all have constant
// widths. A missing name and an empty one both become errors, so a returned name has at least one
// character.
std::expected<std::string, std::string> object_file_name(std::span<const std::uint8_t> data) {
    auto name = read_ptp_string(data, 52);
    if (!name) return std::unexpected(name.error());
    if (name->first.empty()) return std::unexpected("camera reported an object with no filename");
    return std::move(name->first);
}

// Reads the two bytes behind the 32-bit storage id. Nothing else in the dataset is checked, so a
// result does not mean that the rest is complete.
std::optional<std::uint16_t> object_format(std::span<const std::uint8_t> data) {
    return base::ByteView{data, true}.u16(4);
}

std::optional<std::uint32_t> object_compressed_size(std::span<const std::uint8_t> data) {
    return base::ByteView{data, true}.u32(8);
}

// Looks for the standard operation 0x100E only. A body that lists just a vendor capture code, such
// as 0x9404, gives false.
bool has_initiate_capture(std::span<const std::uint16_t> operations) {
    return std::find(operations.begin(), operations.end(), kOpInitiateCapture) != operations.end();
}

// Skips the first four bytes, takes the value size from offset 4 and the value from offset 8. A
// size of 2 followed by bytes 90 01 gives 0x0190, which is 400. Exactly 8 bytes pass the header
// check but then fail as truncated at offset 8.
std::expected<PanasonicPropertyValue, std::string> parse_panasonic_property_value(
    std::span<const std::uint8_t> data) {
    if (data.size() < 8) {
        return std::unexpected(
            fmt::format("property value of {} bytes, header needs 8", data.size()));
    }
    const base::ByteView view{data, true};
    // Only the low 16 bits of the size field count; the upper half is ignored. The dereference
    // relies on the length check above.
    const std::uint16_t size = static_cast<std::uint16_t>(*view.u32(4) & 0xFFFF);
    if (size == 2) {
        const auto value = view.u16(8);
        if (!value) return std::unexpected(truncated(8));
        return PanasonicPropertyValue{2, *value};
    }
    if (size == 4) {
        const auto value = view.u32(8);
        if (!value) return std::unexpected(truncated(8));
        return PanasonicPropertyValue{4, *value};
    }
    return std::unexpected(size_text(size));
}

// The descriptor has a variable-length head: the 32-bit word at offset 4, here h, fixes where the
// current value lies. After that value come a 32-bit count and the allowed values, all value_size
// bytes wide. The caller supplies the code and the width; the code is copied into the result
// without being compared with the data.
std::expected<PanasonicProperty, std::string> parse_panasonic_property_descriptor(
    std::span<const std::uint8_t> data, std::uint32_t code, std::uint16_t value_size) {
    if (data.size() < 32) {
        return std::unexpected(
            fmt::format("property descriptor of {} bytes, header needs 32", data.size()));
    }
    if (value_size != 2 && value_size != 4) return std::unexpected(size_text(value_size));
    const base::ByteView view{data, true};
    const std::uint64_t h = *view.u32(4);
    // Covers the current value and the count behind it. With h = 6 and 2-byte values, the current
    // value is at 32, the count at 34, and the list starts at need = 38. The 64-bit h keeps 4 * h
    // from wrapping for any 32-bit input.
    const std::uint64_t need = 4 * h + value_size + 12;
    if (data.size() < need) {
        return std::unexpected(fmt::format(
            "property descriptor of {} bytes, value and count need {}", data.size(), need));
    }
    const std::uint64_t at = 4 * h + 8;
    // Dereferences without a test, so callers must prove the range first: `need` covers the
    // current value, and the `carried` check covers the list.
    const auto read_value = [&](std::uint64_t pos) -> std::uint32_t {
        return value_size == 2 ? *view.u16(pos) : *view.u32(pos);
    };
    PanasonicProperty property;
    property.code = code;
    property.value_size = value_size;
    property.current = read_value(at);
    const std::uint32_t n = *view.u32(at + value_size);
    // The division rounds down, so a partial last value is not counted. In the example above, 44
    // bytes carry three values: a count of 3 is accepted and a count of 4 fails. Bytes beyond the
    // listed values are ignored.
    const std::uint64_t carried = (data.size() - need) / value_size;
    if (carried < n) {
        return std::unexpected(
            fmt::format("property descriptor lists {} values but carries only {}", n, carried));
    }
    // Reserves only after the count has been checked against the data, so a false count cannot
    // cause a large allocation.
    property.allowed.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
        property.allowed.push_back(read_value(need + i * value_size));
    return property;
}

// Produces the layout that parse_panasonic_property_value reads: code, size, then value,
// little-endian. Code 0x11223344 with size 2 and value 0x0190 gives 44 33 22 11 02 00 00 00 90 01.
// The result is therefore 10 or 12 bytes long.
std::expected<std::vector<std::uint8_t>, std::string> panasonic_property_payload(
    std::uint32_t code, std::uint16_t value_size, std::uint32_t value) {
    if (value_size != 2 && value_size != 4) return std::unexpected(size_text(value_size));
    std::vector<std::uint8_t> out;
    // Emits the low byte first and stops after `bytes` bytes, so higher bits of a wider number are
    // not written.
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(code, 4);
    put(value_size, 4);
    put(value, value_size);
    return out;
}

std::string ptp_operation_name(std::uint16_t code) {
    return lookup(kOperationNames, code);
}

std::string ptp_event_name(std::uint16_t code) {
    return lookup(kEventNames, code);
}

std::string ptp_property_name(std::uint16_t code) {
    return lookup(kPropertyNames, code);
}

// Tries the family's own table first and adds the maker prefix, then falls back to the shared
// names and finally to hex. Code 0x9201 gives "Nikon StartLiveView" for Nikon but "Sony SDIO
// Connect" for Sony, while 0x100E gives plain "InitiateCapture" for both.
std::string vendor_operation_name(CameraFamily family, std::uint16_t code) {
    struct VendorTable {
        CameraFamily family;
        std::string_view prefix;
        std::span<const CodeName> names;
    };
    static constexpr VendorTable kTables[] = {
        {CameraFamily::Canon, "Canon EOS", kCanonOperations},
        {CameraFamily::Nikon, "Nikon", kNikonOperations},
        {CameraFamily::Fujifilm, "Fujifilm", kFujifilmOperations},
        {CameraFamily::Sony, "Sony SDIO", kSonyOperations},
    };
    for (const VendorTable& table : kTables) {
        if (table.family != family) continue;
        for (const CodeName& row : table.names) {
            if (row.code == code) return fmt::format("{} {}", table.prefix, row.name);
        }
    }
    return ptp_operation_name(code);
}

// Matches by substring, so text around the maker's name does not matter; "NIKON CORPORATION" gives
// Nikon. Unknown or empty text gives Other.
CameraFamily camera_family_from_maker(std::string_view manufacturer) {
    struct Needle {
        std::string_view text;
        CameraFamily family;
    };
    static constexpr Needle kNeedles[] = {
        {"panasonic", CameraFamily::Panasonic},
        {"canon", CameraFamily::Canon},
        {"nikon", CameraFamily::Nikon},
        {"fuji", CameraFamily::Fujifilm},
        {"sony", CameraFamily::Sony},
        {"olympus", CameraFamily::OmSystemOlympus},
        {"om system", CameraFamily::OmSystemOlympus},
        {"omdigital", CameraFamily::OmSystemOlympus},
        {"leica", CameraFamily::Leica},
        {"pentax", CameraFamily::PentaxRicoh},
        {"ricoh", CameraFamily::PentaxRicoh},
    };
    // Folding the input once is enough because the needles are already lower case. A needle with a
    // capital letter would never match.
    const std::string lower = base::unicode_lower_full(manufacturer);
    for (const Needle& needle : kNeedles) {
        if (lower.find(needle.text) != std::string::npos) return needle.family;
    }
    return CameraFamily::Other;
}

// The numeric extension id takes precedence over the manufacturer text. Ids without a case fall
// through to the text, so id 6 with manufacturer "LEICA" gives Leica.
CameraFamily camera_family(const PtpDeviceInfo& info) {
    switch (info.vendor_extension_id) {
        case 10:
            return CameraFamily::Nikon;
        case 11:
            return CameraFamily::Canon;
        case 14:
            return CameraFamily::Fujifilm;
        case 17:
            return CameraFamily::Sony;
        case 28:
            return CameraFamily::Panasonic;
        default:
            break;
    }
    return camera_family_from_maker(info.manufacturer);
}

std::string_view camera_family_name(CameraFamily family) {
    for (const FamilyRow& row : kFamilies) {
        if (row.family == family) return row.name;
    }
    return {};
}

std::vector<std::string> ptp_code_texts(std::span<const std::uint16_t> codes) {
    std::vector<std::string> texts;
    texts.reserve(codes.size());
    for (const std::uint16_t code : codes) texts.push_back(hex_code(code));
    return texts;
}

// The family is worked out once and used for both the label and the operation names. Extension id
// 10 prints as "0xa (Nikon)", and the bracketed part disappears for Other, whose name is empty.
std::vector<std::string> camera_report_lines(const PtpDeviceInfo& info) {
    const CameraFamily family = camera_family(info);
    const std::string_view family_name = camera_family_name(family);
    const std::string family_part =
        family_name.empty() ? std::string() : fmt::format(" ({})", family_name);
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Device: {} {} firmware {} serial {}", info.manufacturer,
                                info.model, info.device_version, info.serial_number));
    lines.push_back(fmt::format("PTP {} / vendor extension {:#x}{} {}", info.standard_version,
                                info.vendor_extension_id, family_part, info.vendor_extension_desc));
    lines.push_back(fmt::format("Operations ({}): {}", info.operations_supported.size(),
                                joined(info.operations_supported, [&](std::uint16_t code) {
                                    return vendor_operation_name(family, code);
                                })));
    lines.push_back(fmt::format("Events ({}): {}", info.events_supported.size(),
                                joined(info.events_supported, ptp_event_name)));
    lines.push_back(fmt::format("Device properties ({}): {}",
                                info.device_properties_supported.size(),
                                joined(info.device_properties_supported, ptp_property_name)));
    // The joined view refers to the temporary vector, which lives until the end of this statement,
    // so the formatting has to happen in the same expression.
    lines.push_back(fmt::format("Capture formats ({}): {}", info.capture_formats.size(),
                                fmt::join(ptp_code_texts(info.capture_formats), ", ")));
    lines.push_back(fmt::format("Image formats ({}): {}", info.image_formats.size(),
                                fmt::join(ptp_code_texts(info.image_formats), ", ")));
    return lines;
}

// Returns a view of a constant, so it stays valid after `info` is gone. The function does not
// check whether capture is supported; that is has_initiate_capture's question.
std::string_view capture_support_note(const PtpDeviceInfo& info) {
    const CameraFamily family = camera_family(info);
    for (const FamilyRow& row : kFamilies) {
        // Families with an empty note, such as Leica, do not match here and end at the generic
        // text.
        if (row.family == family && !row.note.empty()) return row.note;
    }
    return kGenericCaptureNote;
}

}  // namespace tervix::app::ptp
