// The scan's verdicts, records, report and log line on hand-made bus listings, and the scan
// itself on a bus that does not answer in time.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/ptp/scan.h"
#include "support/wait.h"

namespace tervix::app::ptp {
namespace {

UsbDeviceEntry device(std::uint16_t vendor, std::vector<std::uint8_t> classes,
                      std::optional<std::string> product = std::nullopt,
                      std::optional<std::string> serial = std::nullopt) {
    UsbDeviceEntry entry;
    entry.vendor_id = vendor;
    entry.product_id = 0x0102;
    entry.bus = "3";
    entry.address = 17;
    entry.product = std::move(product);
    entry.serial = std::move(serial);
    for (std::uint8_t c : classes) entry.interfaces.push_back({0, c, {}});
    return entry;
}

TEST(CameraScan, Verdicts) {
    struct Case {
        std::uint16_t vendor;
        std::vector<std::uint8_t> classes;
        UsbDeviceVerdict verdict;
    } cases[] = {
        {0x1234, {6}, UsbDeviceVerdict::PtpCapable},
        {0x04DA, {8, 6}, UsbDeviceVerdict::PtpCapable},
        {0x04A9, {8}, UsbDeviceVerdict::MassStorageOnly},
        {0x04A9, {255}, UsbDeviceVerdict::KnownCameraNoImaging},
        {0x04A9, {}, UsbDeviceVerdict::KnownCameraNoImaging},
        {0x1234, {8}, UsbDeviceVerdict::NotCamera},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_usb_device(c.vendor, c.classes), c.verdict) << c.vendor;
    }
}

TEST(CameraScan, RecordsNameTheDeviceAndAdviseTheUser) {
    const auto sony = describe_usb_device(device(0x054C, {6}));
    ASSERT_TRUE(sony);
    EXPECT_EQ(sony->name, "Sony camera");
    EXPECT_EQ(sony->key, "054c:0102:3:17");
    EXPECT_EQ(sony->note, "PTP interface present; ready to connect");
    EXPECT_EQ(describe_usb_device(device(0x1234, {6}))->name, "PTP device");
    EXPECT_EQ(describe_usb_device(device(0x1234, {6}, ""))->name, "");
    EXPECT_FALSE(describe_usb_device(device(0x1234, {3})));
    auto denied = device(0x04DA, {6});
    denied.open_refusal = UsbErrorKind::Access;
    EXPECT_EQ(describe_usb_device(denied)->note,
              "no permission to open the device (add a udev rule for vendor 0x04da)");
    auto held = device(0x04DA, {6});
    held.open_refusal = UsbErrorKind::Busy;
    EXPECT_EQ(describe_usb_device(held)->note,
              "the camera is in use by another program (a desktop photo importer may hold it)");
}

TEST(CameraScan, ReportAndLogLine) {
    std::vector<UsbDevice> devices = {
        *describe_usb_device(device(0x04A9, {8, 255}, "EOS R5", "S9")),
        *describe_usb_device(device(0x1234, {6}))};
    const std::string report = usb_camera_scan_report("libusb 1.0 (LGPL-2.1)", devices, 2);
    EXPECT_NE(
        report.find("\n2 USB devices on the bus; 2 camera-shaped.\n04a9:0102 EOS R5 serial S9\n"
                    "  verdict: MassStorageOnly: Camera is in card-reader mode."),
        std::string::npos)
        << report;
    EXPECT_NE(
        report.find("  interfaces: 8 (mass storage / card), 255\n  family: Canon: detected only;"),
        std::string::npos);
    // No serial: the device line ends with its blank, and no family line for an unknown vendor.
    EXPECT_NE(report.find("\n1234:0102 PTP device \n  verdict: PtpCapable: PTP interface present; "
                          "ready to connect\n  interfaces: 6 (still image / PTP)\nLinux note:"),
              std::string::npos)
        << report;
    EXPECT_FALSE(report.ends_with("\n"));
    EXPECT_EQ(
        usb_camera_scan_log_line(devices, 5),
        "Camera scan: 2 camera-shaped of 5: EOS R5 (MassStorageOnly); PTP device (PtpCapable)");
    EXPECT_EQ(usb_camera_scan_log_line({}, 1),
              "Camera scan: 1 USB devices seen, none camera-shaped");
    for (const auto& [seen, line] : {std::pair{0, "0 USB devices on the bus; 0 camera-shaped."},
                                     std::pair{1, "1 USB device on the bus; 0 camera-shaped."},
                                     std::pair{2, "2 USB devices on the bus; 0 camera-shaped."}}) {
        const std::string empty = usb_camera_scan_report("x", {}, seen);
        EXPECT_NE(empty.find(std::string(line) + "\nNo camera-shaped device seen."),
                  std::string::npos)
            << empty;
    }
}

// A bus whose enumeration hangs until `released` is ready.
struct StuckBackend final : UsbBackend {
    explicit StuckBackend(std::shared_future<void> released) : released(std::move(released)) {}
    std::string_view description() const override { return "stuck"; }
    std::expected<std::vector<UsbDeviceEntry>, UsbError> enumerate() override {
        released.wait();
        return std::vector<UsbDeviceEntry>{device(0x04DA, {6})};
    }
    std::expected<std::unique_ptr<UsbOpenDevice>, UsbError> open(const UsbDeviceEntry&) override {
        return std::unexpected(UsbError{UsbErrorKind::NoDevice, "gone"});
    }
    std::shared_future<void> released;
};

TEST(CameraScan, DeviceLabelsNameEveryVerdict) {
    std::vector<UsbDevice> devices(4);
    const UsbDeviceVerdict verdicts[] = {
        UsbDeviceVerdict::PtpCapable, UsbDeviceVerdict::MassStorageOnly,
        UsbDeviceVerdict::KnownCameraNoImaging, UsbDeviceVerdict::NotCamera};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i].name = i == 0 ? "Camera" : "Dev " + std::to_string(i);
        devices[i].verdict = verdicts[i];
    }
    EXPECT_EQ(format_usb_device_labels(devices),
              (std::vector<std::string>{"Camera (PtpCapable)", "Dev 1 (MassStorageOnly)",
                                        "Dev 2 (KnownCameraNoImaging)", "Dev 3 (NotCamera)"}));
    EXPECT_TRUE(format_usb_device_labels({}).empty());
}

TEST(CameraScan, AnEnumerationThatOutlastsTheBoundIsAnEmptyBus) {
    // The enumeration is let go only after the scan has answered: a scan that waited for it
    // would never answer.
    std::promise<void> release;
    const UsbScan scan =
        scan_usb_cameras(std::make_shared<StuckBackend>(release.get_future().share()),
                         std::chrono::milliseconds(100));
    release.set_value();
    EXPECT_EQ(scan.seen, 0u);
    EXPECT_TRUE(scan.devices.empty());
    // An enumeration that ends within the bound is the bus.
    std::promise<void> at_once;
    at_once.set_value();
    EXPECT_EQ(scan_usb_cameras(std::make_shared<StuckBackend>(at_once.get_future().share()),
                               test_support::kHangLimit)
                  .devices.size(),
              1u);
}

TEST(CameraScan, TheRealLibusbBusAnswersWithoutFailing) {
    const UsbScan scan = scan_usb_cameras(make_libusb_backend());
    EXPECT_TRUE(scan.devices.empty());  // no camera is attached where the tests run
}

}  // namespace
}  // namespace tervix::app::ptp
