// Every PTP dataset reader on the same untrusted bytes: strings and arrays at an offset from the
// first byte, handle lists, DeviceInfo, ObjectInfo's fields and the vendor property datasets.
// Any bytes give a value or a non-empty error (a cut DeviceInfo names an offset within the
// bytes), and no list is longer than the bytes can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "app/ptp/datasets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app::ptp;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::size_t offset = data[0];
    const auto check = [](const auto& result) {
        if (!result && result.error().empty()) std::abort();
    };
    // A DeviceInfo that is cut names where: an offset inside the bytes (where they end at most),
    // never one past a field it skipped.
    const auto check_cut = [&bytes](const auto& result) {
        constexpr std::string_view kCut = "dataset truncated at offset ";
        if (result || !std::string_view(result.error()).starts_with(kCut)) return;
        std::size_t offset = 0;
        for (char c : std::string_view(result.error()).substr(kCut.size())) {
            if (c < '0' || c > '9') std::abort();
            offset = offset * 10 + static_cast<std::size_t>(c - '0');
            if (offset > bytes.size()) std::abort();
        }
    };
    check(read_ptp_string(bytes, offset));
    auto array = read_ptp_u16_array(bytes, offset);
    check(array);
    if (array && array->first.size() * 2 > bytes.size()) std::abort();
    if (read_ptp_handle_list(bytes).size() * 4 > bytes.size()) std::abort();
    auto info = parse_device_info(bytes);
    check(info);
    check_cut(info);
    if (info) {
        (void)camera_report_lines(*info);
        (void)capture_support_note(*info);
    }
    check(object_file_name(bytes));
    (void)object_format(bytes);
    auto value = parse_panasonic_property_value(bytes);
    check(value);
    for (std::uint16_t width : {std::uint16_t{2}, std::uint16_t{4}, std::uint16_t{data[0]}}) {
        auto property = parse_panasonic_property_descriptor(bytes, 0x2000020, width);
        check(property);
        if (property && property->allowed.size() * width > bytes.size()) std::abort();
    }
    return 0;
}
