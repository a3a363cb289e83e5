// The dataset readers on small hand-built datasets: strings, arrays, handle lists, DeviceInfo,
// ObjectInfo's two fields, the vendor property datasets, and the code names and report lines.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/ptp/datasets.h"

namespace tervix::app::ptp {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_string(Bytes& b, std::string_view s) {
    if (s.empty()) {
        b.push_back(0);
        return;
    }
    b.push_back(static_cast<std::uint8_t>(s.size() + 1));
    for (char c : s) put16(b, static_cast<unsigned char>(c));
    put16(b, 0);
}

TEST(PtpDatasets, Strings) {
    struct Case {
        Bytes data;
        std::size_t offset;
        std::string text;
        std::size_t next;
        const char* error;
    };
    const Case cases[] = {
        {{0}, 0, "", 1, nullptr},
        {{2, 'A', 0, 0, 0}, 0, "A", 5, nullptr},
        {{2, 'A', 0, 'B', 0}, 0, "AB", 5, nullptr},        // last unit not NUL: kept
        {{1, 0x3D, 0xD8}, 0, "\xEF\xBF\xBD", 3, nullptr},  // unpaired surrogate
        {{3, 'A', 0, 'B'}, 0, "", 0, "dataset truncated at offset 3"},
        {{}, 0, "", 0, "dataset truncated at offset 0"},
        {{9, 9}, 2, "", 0, "dataset truncated at offset 2"},
    };
    for (const Case& c : cases) {
        auto read = read_ptp_string(c.data, c.offset);
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->first, c.text);
            EXPECT_EQ(read->second, c.next);
        }
    }
}

TEST(PtpDatasets, ArraysCheckTheirCountAgainstTheBytes) {
    Bytes two;
    put32(two, 2);
    put16(two, 0x1001);
    put16(two, 0x100E);
    auto read = read_ptp_u16_array(two, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first, (std::vector<std::uint16_t>{0x1001, 0x100E}));
    EXPECT_EQ(read->second, 8u);
    Bytes huge;
    put32(huge, 0xFFFFFFFF);
    put16(huge, 1);
    auto refused = read_ptp_u16_array(huge, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "dataset truncated at offset 6");
    EXPECT_EQ(read_ptp_u16_array(Bytes{1, 0}, 0).error(), "dataset truncated at offset 0");
}

TEST(PtpDatasets, HandleLists) {
    EXPECT_TRUE(read_ptp_handle_list(Bytes{1, 0, 0}).empty());
    Bytes partial;
    put32(partial, 10);
    for (std::uint32_t h : {7u, 8u, 9u}) put32(partial, h);
    partial.push_back(1);
    EXPECT_EQ(read_ptp_handle_list(partial), (std::vector<std::uint32_t>{7, 8, 9}));
    Bytes huge;
    put32(huge, 0xFFFFFFFF);
    EXPECT_TRUE(read_ptp_handle_list(huge).empty());
}

// Indices are read where their four bytes lie wholly inside the data, whatever the count says.
TEST(PtpDatasets, U32ArrayItemsSkipIndicesPastTheData) {
    Bytes twelve;
    put32(twelve, 4);  // claims four elements, carries two
    put32(twelve, 0x11223344);
    put32(twelve, 5);
    Bytes ragged = twelve;
    ragged.push_back(9);
    ragged.push_back(9);
    struct Case {
        const Bytes* data;
        std::uint64_t first, end;
        std::vector<std::uint32_t> want;
    };
    const Bytes empty;
    const Bytes three{1, 0, 0};
    const Case cases[] = {
        {&twelve, 0, 4, {0x11223344, 5}},
        {&twelve, 1, 4, {5}},
        {&twelve, 2, 4, {}},
        {&twelve, 3, 1, {}},  // an empty range
        {&twelve, 0, ~0ull, {0x11223344, 5}},
        {&ragged, 0, 3, {0x11223344, 5}},  // two bytes of a third element are not one
        {&three, 0, 1, {}},
        {&empty, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data->size() << " bytes, " << c.first << ".." << c.end);
        EXPECT_EQ(ptp_u32_array_items(*c.data, c.first, c.end), c.want);
    }
}

TEST(PtpHandles, UnseenHandlesInListingOrder) {
    using Handles = std::vector<std::uint32_t>;
    const struct {
        Handles listed, seen, want;
    } cases[] = {
        {{5, 1, 9, 1, 7}, {9, 3}, {5, 1, 1, 7}},  // a handle listed twice is taken twice
        {{5, 1}, {}, {5, 1}},
        {{5, 1}, {1, 5}, {}},
        {{}, {1}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_unseen_handles(c.listed, c.seen), c.want);
}

Bytes device_info(std::uint32_t extension, std::string_view maker,
                  std::vector<std::uint16_t> operations) {
    Bytes b;
    put16(b, 100);
    put32(b, extension);
    put16(b, 1);
    put_string(b, "ext");
    put16(b, 0);
    for (auto* list : {&operations}) {
        put32(b, static_cast<std::uint32_t>(list->size()));
        for (auto code : *list) put16(b, code);
    }
    put32(b, 1);
    put16(b, 0x4002);
    put32(b, 2);
    put16(b, 0x5001);
    put16(b, 0x5999);
    put32(b, 0);
    put32(b, 1);
    put16(b, 0xB103);
    put_string(b, maker);
    put_string(b, "Body");
    put_string(b, "1.2");
    put_string(b, "S1");
    return b;
}

TEST(PtpDatasets, DeviceInfoAndItsReportLines) {
    auto info = parse_device_info(device_info(28, "Panasonic", {0x1001, 0x9201, 0x9404}));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->manufacturer, "Panasonic");
    EXPECT_EQ(info->serial_number, "S1");
    const auto lines = camera_report_lines(*info);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Device: Panasonic Body firmware 1.2 serial S1");
    EXPECT_EQ(lines[1], "PTP 100 / vendor extension 0x1c (Panasonic) ext");
    EXPECT_EQ(lines[2], "Operations (3): GetDeviceInfo, 0x9201, Panasonic InitiateCapture");
    EXPECT_EQ(lines[3], "Events (1): ObjectAdded");
    EXPECT_EQ(lines[4], "Device properties (2): BatteryLevel, 0x5999");
    EXPECT_EQ(lines[5], "Capture formats (0): ");
    EXPECT_EQ(lines[6], "Image formats (1): 0xB103");
    EXPECT_EQ(parse_device_info(Bytes(5, 0)).error(), "dataset truncated at offset 2");
    // Every cut of a good dataset fails cleanly, naming an offset the bytes reach.
    const Bytes whole = device_info(6, "x", {1});
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const auto cut = parse_device_info(std::span(whole).first(n));
        ASSERT_FALSE(cut) << n;
        const std::string_view error = cut.error();
        const std::string_view prefix = "dataset truncated at offset ";
        ASSERT_TRUE(error.starts_with(prefix)) << error;
        EXPECT_LE(std::stoul(std::string(error.substr(prefix.size()))), n) << error;
    }
    // Cut right after the vendor text, before FunctionalMode: the cut is where the field begins.
    const std::size_t vendor_end = 8 + 1 + 2 * 4;  // "ext" and its terminating unit
    EXPECT_EQ(parse_device_info(std::span(whole).first(vendor_end)).error(),
              fmt::format("dataset truncated at offset {}", vendor_end));
}

TEST(PtpDatasets, FamiliesByExtensionThenMaker) {
    struct Case {
        std::uint32_t extension;
        std::string_view maker;
        CameraFamily family;
    } cases[] = {
        {10, "", CameraFamily::Nikon},
        {17, "", CameraFamily::Sony},
        {6, "OLYMPUS", CameraFamily::OmSystemOlympus},
        {6, "OMDigital", CameraFamily::OmSystemOlympus},
        {6, "FUJIFILM", CameraFamily::Fujifilm},
        {6, "RICOH IMAGING", CameraFamily::PentaxRicoh},
        {6, "Panasonic Canon", CameraFamily::Panasonic},
        {6, "", CameraFamily::Other},
        {6, "Acme", CameraFamily::Other},
    };
    for (const Case& c : cases) {
        PtpDeviceInfo info;
        info.vendor_extension_id = c.extension;
        info.manufacturer = std::string(c.maker);
        EXPECT_EQ(camera_family(info), c.family) << c.maker;
    }
    PtpDeviceInfo other;
    other.vendor_extension_id = 6;
    EXPECT_EQ(camera_report_lines(other)[1], "PTP 0 / vendor extension 0x6 ");
    EXPECT_EQ(vendor_operation_name(CameraFamily::Nikon, 0x9201), "Nikon StartLiveView");
    EXPECT_EQ(vendor_operation_name(CameraFamily::Sony, 0x9201), "Sony SDIO Connect");
    EXPECT_EQ(vendor_operation_name(CameraFamily::Panasonic, 0x9201), "0x9201");
}

TEST(PtpDatasets, ObjectInfoFields) {
    Bytes info(52, 0);
    info[4] = 0x01;
    info[5] = 0x30;
    Bytes named = info;
    put_string(named, "P1000123.RW2");
    EXPECT_EQ(*object_file_name(named), "P1000123.RW2");
    EXPECT_EQ(object_format(named), 0x3001);
    Bytes empty = info;
    empty.push_back(0);
    EXPECT_EQ(object_file_name(empty).error(), "camera reported an object with no filename");
    EXPECT_EQ(object_file_name(info).error(), "dataset truncated at offset 52");
}

TEST(PtpDatasets, PanasonicPropertyValues) {
    struct Case {
        Bytes data;
        std::uint16_t size;
        std::uint32_t value;
        const char* error;
    };
    const Case cases[] = {
        {{0x20, 0, 0, 2, 2, 0, 0, 0, 0x90, 0x01}, 2, 400, nullptr},
        {{0x20, 0, 0, 2, 4, 0, 0, 0, 1, 2, 3, 4}, 4, 0x04030201, nullptr},
        {{0x20, 0, 0, 2, 2, 0, 0, 0, 1}, 0, 0, "dataset truncated at offset 8"},
        {{0x20, 0, 0, 2, 3, 0, 0, 0, 1, 1}, 0, 0, "property value size 3 is not 2 or 4 bytes"},
        {{1, 2, 3}, 0, 0, "property value of 3 bytes, header needs 8"},
    };
    for (const Case& c : cases) {
        auto read = parse_panasonic_property_value(c.data);
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->value_size, c.size);
            EXPECT_EQ(read->value, c.value);
        }
    }
}

Bytes descriptor(std::uint32_t h, std::uint16_t s, std::uint32_t current, std::uint32_t count,
                 std::vector<std::uint32_t> values, std::size_t pad_to = 0) {
    Bytes b;
    put32(b, 0x2000020);
    put32(b, h);
    for (std::uint32_t i = 0; i < h; ++i) put32(b, 0);
    (s == 2 ? put16 : put32)(b, current);
    put32(b, count);
    for (auto v : values) (s == 2 ? put16 : put32)(b, v);
    if (b.size() < pad_to) b.resize(pad_to, 0);
    return b;
}

TEST(PtpDatasets, PanasonicPropertyDescriptors) {
    auto read = parse_panasonic_property_descriptor(descriptor(4, 4, 400, 3, {100, 200, 400}),
                                                    0x2000020, 4);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->current, 400u);
    EXPECT_EQ(read->allowed, (std::vector<std::uint32_t>{100, 200, 400}));
    EXPECT_EQ(parse_panasonic_property_descriptor(descriptor(2, 2, 1, 0, {}), 1, 2).error(),
              "property descriptor of 22 bytes, header needs 32");
    EXPECT_EQ(parse_panasonic_property_descriptor(descriptor(4, 2, 1, 5, {1, 2, 3}), 1, 2).error(),
              "property descriptor lists 5 values but carries only 3");
    EXPECT_EQ(
        parse_panasonic_property_descriptor(descriptor(4, 2, 1, 0xFFFFFFFF, {1}), 1, 2).error(),
        "property descriptor lists 4294967295 values but carries only 1");
    Bytes short_header(32, 0);
    short_header[4] = 100;
    EXPECT_EQ(parse_panasonic_property_descriptor(short_header, 1, 2).error(),
              "property descriptor of 32 bytes, value and count need 414");
    EXPECT_EQ(parse_panasonic_property_descriptor(Bytes(40, 0), 1, 3).error(),
              "property value size 3 is not 2 or 4 bytes");
}

TEST(PtpDatasets, PropertyPayloadsAndNames) {
    EXPECT_EQ(panasonic_property_payload(0x2000021, 2, 800)->size(), 10u);
    EXPECT_EQ(*panasonic_property_payload(0x03010011, 2, 3),
              (Bytes{0x11, 0x00, 0x01, 0x03, 0x02, 0, 0, 0, 0x03, 0}));
    EXPECT_EQ(panasonic_property_payload(1, 4, 1)->size(), 12u);
    EXPECT_EQ(panasonic_property_payload(1, 1, 1).error(),
              "property value size 1 is not 2 or 4 bytes");
    EXPECT_EQ(ptp_operation_name(0x9706), "Panasonic LiveviewImage");
    EXPECT_EQ(ptp_operation_name(0xBEEF), "0xBEEF");
    EXPECT_EQ(ptp_event_name(0xC108), "Panasonic ObjectAdded");
    EXPECT_EQ(ptp_property_name(0x500F), "ExposureIndex");
}

}  // namespace
}  // namespace tervix::app::ptp
