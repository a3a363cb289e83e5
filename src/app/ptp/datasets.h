// The datasets inside PTP data phases and the names of PTP codes. Everything here is pure: no
// USB traffic, no state. Every reader works on untrusted bytes, checks each item against what
// remains before it reads it, and never reserves space from a count before the bytes can hold it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervix::app::ptp {

// ---- records ----

struct PtpDeviceInfo {
    std::uint16_t standard_version = 0;
    std::uint32_t vendor_extension_id = 0;
    std::string vendor_extension_desc;
    std::vector<std::uint16_t> operations_supported;
    std::vector<std::uint16_t> events_supported;
    std::vector<std::uint16_t> device_properties_supported;
    std::vector<std::uint16_t> capture_formats;
    std::vector<std::uint16_t> image_formats;
    std::string manufacturer;
    std::string model;
    std::string device_version;
    std::string serial_number;
};

struct PanasonicPropertyValue {
    std::uint16_t value_size = 0;  // 2 or 4
    std::uint32_t value = 0;
};

struct PanasonicProperty {
    std::vector<std::uint32_t> allowed;
    std::uint32_t code = 0;
    std::uint32_t current = 0;
    std::uint16_t value_size = 0;
};

enum class CameraFamily : std::uint8_t {
    Panasonic,
    Canon,
    Nikon,
    Fujifilm,
    Sony,
    OmSystemOlympus,
    Leica,
    PentaxRicoh,
    Other,
};

inline constexpr std::uint16_t kOpGetDeviceInfo = 0x1001;
inline constexpr std::uint16_t kOpOpenSession = 0x1002;
inline constexpr std::uint16_t kOpCloseSession = 0x1003;
inline constexpr std::uint16_t kOpGetObjectHandles = 0x1007;
inline constexpr std::uint16_t kOpGetObjectInfo = 0x1008;
inline constexpr std::uint16_t kOpGetObject = 0x1009;
inline constexpr std::uint16_t kOpInitiateCapture = 0x100E;
inline constexpr std::uint16_t kOpGetDevicePropValue = 0x1015;
inline constexpr std::uint16_t kOpPanasonicListProperty = 0x9108;
inline constexpr std::uint16_t kOpPanasonicQuery = 0x9401;
inline constexpr std::uint16_t kOpPanasonicGetProperty = 0x9402;
inline constexpr std::uint16_t kOpPanasonicSetProperty = 0x9403;
inline constexpr std::uint16_t kOpPanasonicCapture = 0x9404;
inline constexpr std::uint16_t kOpPanasonicAfAe = 0x9405;
inline constexpr std::uint16_t kOpPanasonicLiveView = 0x9412;
inline constexpr std::uint16_t kOpPanasonicFocusDrive = 0x9416;
inline constexpr std::uint16_t kOpPanasonicLiveviewImage = 0x9706;
inline constexpr std::uint16_t kEventObjectAdded = 0x4002;
inline constexpr std::uint16_t kEventPanasonicQuery = 0xC101;
inline constexpr std::uint16_t kEventPanasonicIgnored = 0xC107;
inline constexpr std::uint16_t kEventPanasonicObjectAdded = 0xC108;
inline constexpr std::uint16_t kEventPanasonicObjectAddedSdram = 0xC109;
inline constexpr std::uint16_t kFormatAssociation = 0x3001;
inline constexpr std::uint32_t kPanasonicVendorExtensionId = 28;

// ---- primitive readers ----

// A PTP string at `offset`: the text and the offset after it.
std::expected<std::pair<std::string, std::size_t>, std::string> read_ptp_string(
    std::span<const std::uint8_t> data, std::size_t offset);
// A u32 count and that many u16 at `offset`: the list and the offset after it.
std::expected<std::pair<std::vector<std::uint16_t>, std::size_t>, std::string> read_ptp_u16_array(
    std::span<const std::uint8_t> data, std::size_t offset);
// The 32-bit elements at indices first .. end - 1 of a dataset that starts with its element
// count: element i is the little-endian value at byte 4 + 4 i; an index whose four bytes lie
// past the data is left out, so a short dataset gives a shorter list (never fails).
std::vector<std::uint32_t> ptp_u32_array_items(std::span<const std::uint8_t> data,
                                               std::uint64_t first, std::uint64_t end);
// The answer of GetObjectHandles: the handles the bytes carry (never fails).
std::vector<std::uint32_t> read_ptp_handle_list(std::span<const std::uint8_t> data);
// The listed handles that `seen` does not hold, in listing order (a handle listed twice is
// taken twice).
std::vector<std::uint32_t> collect_unseen_handles(std::span<const std::uint32_t> listed,
                                                  std::span<const std::uint32_t> seen);

// ---- datasets ----

std::expected<PtpDeviceInfo, std::string> parse_device_info(std::span<const std::uint8_t> data);
// ObjectInfo's Filename (fails on an empty one).
std::expected<std::string, std::string> object_file_name(std::span<const std::uint8_t> data);
// ObjectInfo's ObjectFormat, when the dataset holds it.
std::optional<std::uint16_t> object_format(std::span<const std::uint8_t> data);
// ObjectInfo's ObjectCompressedSize, when the dataset holds it.
std::optional<std::uint32_t> object_compressed_size(std::span<const std::uint8_t> data);
bool has_initiate_capture(std::span<const std::uint16_t> operations);

std::expected<PanasonicPropertyValue, std::string> parse_panasonic_property_value(
    std::span<const std::uint8_t> data);
std::expected<PanasonicProperty, std::string> parse_panasonic_property_descriptor(
    std::span<const std::uint8_t> data, std::uint32_t code, std::uint16_t value_size);
std::expected<std::vector<std::uint8_t>, std::string> panasonic_property_payload(
    std::uint32_t code, std::uint16_t value_size, std::uint32_t value);

// ---- names ----

std::string ptp_operation_name(std::uint16_t code);
std::string ptp_event_name(std::uint16_t code);
std::string ptp_property_name(std::uint16_t code);
std::string vendor_operation_name(CameraFamily family, std::uint16_t code);
// Object format codes as the report writes them: "0x" and four upper-case hexadecimal digits
// ("0x000A"), one text per code in order.
std::vector<std::string> ptp_code_texts(std::span<const std::uint16_t> codes);

// The maker family by a manufacturer text (any letter case).
CameraFamily camera_family_from_maker(std::string_view manufacturer);
CameraFamily camera_family(const PtpDeviceInfo& info);
// "Panasonic", ..., "" for other.
std::string_view camera_family_name(CameraFamily family);

// The seven lines that describe a connected camera.
std::vector<std::string> camera_report_lines(const PtpDeviceInfo& info);
// The NOTE line of a body that offers no remote capture.
std::string_view capture_support_note(const PtpDeviceInfo& info);

}  // namespace tervix::app::ptp
