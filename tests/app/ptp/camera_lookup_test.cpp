// Finding the named camera on hand-made bus listings: the id text byte for byte, zero padding,
// the still-image interface, and the report's format codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ptp/camera_lookup.h"
#include "app/ptp/datasets.h"

namespace tervix::app::ptp {
namespace {

// Builds bus listings by hand and checks which entry a wanted id text selects, without a camera
// attached. A device gets one interface for each class number passed in, and a lookup has to match
// both the id text and the still-image class, 6. The last test covers the report's text for format
// codes.
UsbDeviceEntry device(std::uint16_t vendor, std::uint16_t product, std::string bus,
                      std::uint8_t address, std::vector<std::uint8_t> classes,
                      std::string name = {}) {
    UsbDeviceEntry entry;
    entry.vendor_id = vendor;
    entry.product_id = product;
    entry.bus = std::move(bus);
    entry.address = address;
    entry.product = std::move(name);
    for (std::uint8_t c : classes) entry.interfaces.push_back({0, c, {}});
    return entry;
}

TEST(CameraLookup, IdText) {
    EXPECT_EQ(usb_device_key(device(0x1234, 0xABCD, "1", 7, {})), "1234:abcd:1:7");
    // Vendor and product are padded to four hex digits, while the address stays decimal and the
    // bus text is taken as it is.
    EXPECT_EQ(usb_device_key(device(0x0001, 0x000f, "2-1", 255, {})), "0001:000f:2-1:255");
}

TEST(CameraLookup, FindsTheFirstDeviceWithTheIdAndAStillImageInterface) {
    // The first and third entries share one id. The first has just class 8, so the search must go
    // on past a matching id.
    const std::vector<UsbDeviceEntry> bus = {
        device(0x04a9, 0x3218, "1", 4, {8}, "storage only"),  // right id, no still-image one
        device(0x1234, 0xabcd, "1", 7, {255, 6}, "camera"),
        device(0x04a9, 0x3218, "1", 4, {3, 6}, "same id later"),
        device(0x0001, 0x0002, "3", 9, {6}, "padded"),
    };
    // The wanted text is compared as a whole: a capital letter, missing zeros or a trailing blank
    // finds nothing.
    struct Case {
        std::string wanted;
        std::optional<std::string> found;  // the product name of the answer
    } cases[] = {
        {"1234:abcd:1:7", "camera"},
        {"1234:ABCD:1:7", std::nullopt},  // ids are always written in lower case
        {"04a9:3218:1:4", "same id later"},
        {"0001:0002:3:9", "padded"},
        {"1:2:3:9", std::nullopt},
        {"1234:abcd:1:7 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<UsbDeviceEntry> found = find_camera_device(bus, c.wanted);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.wanted;
        if (found) {
            EXPECT_EQ(found->product, c.found) << c.wanted;
        }
    }
    // The id fits, but neither class 8 nor 255 is the still-image one.
    EXPECT_FALSE(find_camera_device({device(0x1234, 0xabcd, "1", 7, {8, 255})}, "1234:abcd:1:7"));
    EXPECT_FALSE(find_camera_device({}, "1234:abcd:1:7"));
}

TEST(CameraReport, FormatCodesAreFourUpperCaseHexDigits) {
    // The decimal 10 shows the padding: it becomes 0x000A.
    const std::vector<std::uint16_t> codes = {0x3801, 0xB103, 10, 0, 0xFFFF};
    EXPECT_EQ(ptp_code_texts(codes),
              (std::vector<std::string>{"0x3801", "0xB103", "0x000A", "0x0000", "0xFFFF"}));
    EXPECT_TRUE(ptp_code_texts({}).empty());
    PtpDeviceInfo info;
    info.capture_formats = {0x3801, 10};
    const std::vector<std::string> lines = camera_report_lines(info);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "Capture formats (2): 0x3801, 0x000A");
    // An empty list keeps its line, with the blank after the colon, so the positions of the lines
    // hold.
    EXPECT_EQ(lines[6], "Image formats (0): ");
}

}  // namespace
}  // namespace tervix::app::ptp
