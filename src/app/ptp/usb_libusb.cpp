// The USB access layer over libusb 1.0. One libusb context per backend; synchronous bulk and
// interrupt transfers (libusb cancels a transfer whose time-out expired and waits for it before
// returning, and reports the bytes that arrived before).
#include <libusb-1.0/libusb.h>

#include <cstdlib>
#include <mutex>

#include <fmt/core.h>

#include "app/ptp/usb_backend.h"

namespace tervix::app::ptp {
namespace {

UsbError libusb_failure(int code) {
    switch (code) {
        case LIBUSB_ERROR_TIMEOUT:
            return {UsbErrorKind::Cancelled, "timed out"};
        case LIBUSB_ERROR_PIPE:
            return {UsbErrorKind::Stall, "pipe stalled"};
        case LIBUSB_ERROR_NO_DEVICE:
            return {UsbErrorKind::NoDevice, "no such device"};
        case LIBUSB_ERROR_ACCESS:
            return {UsbErrorKind::Access, "access denied"};
        case LIBUSB_ERROR_BUSY:
            return {UsbErrorKind::Busy, "resource busy"};
        case LIBUSB_ERROR_IO:
        case LIBUSB_ERROR_OVERFLOW:
            return {UsbErrorKind::Other, "hardware fault or protocol violation"};
        case LIBUSB_ERROR_INVALID_PARAM:
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return {UsbErrorKind::Other, "invalid or unsupported argument"};
        default:
            break;
    }
    return {UsbErrorKind::Other, fmt::format("unknown ({})", code)};
}

std::optional<std::string> string_descriptor(libusb_device_handle* handle, std::uint8_t index) {
    if (!handle || index == 0) return std::nullopt;
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof(text));
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

std::vector<UsbInterfaceInfo> interfaces_of(libusb_device* device) {
    std::vector<UsbInterfaceInfo> out;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || !config) {
        if (libusb_get_config_descriptor(device, 0, &config) != 0 || !config) return out;
    }
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1) continue;
        // The first alternate setting is the one a freshly claimed interface is in.
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        UsbInterfaceInfo info{setting.bInterfaceNumber, setting.bInterfaceClass, {}};
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            info.endpoints.push_back(
                {endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
        }
        out.push_back(std::move(info));
    }
    libusb_free_config_descriptor(config);
    return out;
}

struct Context {
    libusb_context* context = nullptr;
    ~Context() {
        if (context) libusb_exit(context);
    }
};

class LibusbDevice final : public UsbOpenDevice {
public:
    LibusbDevice(std::shared_ptr<Context> context, libusb_device_handle* handle,
                 std::vector<UsbInterfaceInfo> interfaces)
        : context_(std::move(context)), handle_(handle), interfaces_(std::move(interfaces)) {}
    ~LibusbDevice() override {
        if (claimed_) libusb_release_interface(handle_, *claimed_);
        libusb_close(handle_);
    }

    std::expected<void, UsbError> claim_interface(std::uint8_t number) override {
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        if (const int rc = libusb_claim_interface(handle_, number); rc != 0) {
            return std::unexpected(libusb_failure(rc));
        }
        claimed_ = number;
        return {};
    }

    std::optional<std::vector<UsbEndpointInfo>> active_endpoints(std::uint8_t number) override {
        for (const UsbInterfaceInfo& interface : interfaces_) {
            if (interface.number == number) return interface.endpoints;
        }
        return std::nullopt;
    }

    UsbTransfer read(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                     std::chrono::milliseconds timeout) override {
        return transfer(endpoint, buffer.data(), buffer.size(), timeout);
    }

    UsbTransfer write(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                      std::chrono::milliseconds timeout) override {
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
        return transfer(endpoint, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), timeout);
    }

    std::expected<void, UsbError> clear_halt(std::uint8_t endpoint) override {
        if (const int rc = libusb_clear_halt(handle_, endpoint); rc != 0) {
            return std::unexpected(libusb_failure(rc));
        }
        return {};
    }

private:
    UsbTransfer transfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t size,
                         std::chrono::milliseconds timeout) {
        int moved = 0;
        const int length = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
        const auto wait = static_cast<unsigned>(std::max<std::int64_t>(timeout.count(), 1));
        bool interrupt = false;
        for (const UsbInterfaceInfo& interface : interfaces_) {
            for (const UsbEndpointInfo& info : interface.endpoints) {
                if (info.address == endpoint) interrupt = (info.attributes & 3) == 3;
            }
        }
        const int rc =
            interrupt ? libusb_interrupt_transfer(handle_, endpoint, data, length, &moved, wait)
                      : libusb_bulk_transfer(handle_, endpoint, data, length, &moved, wait);
        UsbTransfer result{static_cast<std::size_t>(std::max(moved, 0)), std::nullopt};
        if (rc != 0) result.error = libusb_failure(rc);
        return result;
    }

    std::shared_ptr<Context> context_;
    libusb_device_handle* handle_;
    std::vector<UsbInterfaceInfo> interfaces_;
    std::optional<int> claimed_;
};

class LibusbBackend final : public UsbBackend {
public:
    std::string_view description() const override { return "libusb 1.0 (LGPL-2.1)"; }

    std::expected<std::vector<UsbDeviceEntry>, UsbError> enumerate() override {
        auto context = shared_context();
        if (!context) return std::unexpected(UsbError{UsbErrorKind::Other, init_error_});
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context->context, &list);
        if (count < 0) return std::unexpected(libusb_failure(static_cast<int>(count)));
        std::vector<UsbDeviceEntry> devices;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = list[i];
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
            UsbDeviceEntry entry;
            entry.vendor_id = descriptor.idVendor;
            entry.product_id = descriptor.idProduct;
            entry.bus = std::to_string(libusb_get_bus_number(device));
            entry.address = libusb_get_device_address(device);
            entry.interfaces = interfaces_of(device);
            libusb_device_handle* handle = nullptr;
            // Strings need the device open; a device we may not open simply has none.
            if (const int rc = libusb_open(device, &handle); rc != 0) {
                entry.open_refusal = libusb_failure(rc).kind;
            } else {
                entry.manufacturer = string_descriptor(handle, descriptor.iManufacturer);
                entry.product = string_descriptor(handle, descriptor.iProduct);
                entry.serial = string_descriptor(handle, descriptor.iSerialNumber);
                libusb_close(handle);
            }
            devices.push_back(std::move(entry));
        }
        libusb_free_device_list(list, 1);
        return devices;
    }

    std::expected<std::unique_ptr<UsbOpenDevice>, UsbError> open(
        const UsbDeviceEntry& wanted) override {
        auto context = shared_context();
        if (!context) return std::unexpected(UsbError{UsbErrorKind::Other, init_error_});
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context->context, &list);
        if (count < 0) return std::unexpected(libusb_failure(static_cast<int>(count)));
        std::expected<std::unique_ptr<UsbOpenDevice>, UsbError> result =
            std::unexpected(UsbError{UsbErrorKind::NoDevice, "no such device"});
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = list[i];
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
            if (descriptor.idVendor != wanted.vendor_id ||
                descriptor.idProduct != wanted.product_id ||
                std::to_string(libusb_get_bus_number(device)) != wanted.bus ||
                libusb_get_device_address(device) != wanted.address) {
                continue;
            }
            libusb_device_handle* handle = nullptr;
            if (const int rc = libusb_open(device, &handle); rc != 0) {
                result = std::unexpected(libusb_failure(rc));
            } else {
                result = std::make_unique<LibusbDevice>(context, handle, interfaces_of(device));
            }
            break;
        }
        libusb_free_device_list(list, 1);
        return result;
    }

private:
    std::shared_ptr<Context> shared_context() {
        std::lock_guard lock(mutex_);
        if (context_) return context_;
        auto context = std::make_shared<Context>();
        if (const int rc = libusb_init(&context->context); rc != 0) {
            context->context = nullptr;
            init_error_ = fmt::format("libusb could not start: {}", libusb_error_name(rc));
            return nullptr;
        }
        context_ = std::move(context);
        return context_;
    }

    std::mutex mutex_;
    std::shared_ptr<Context> context_;
    std::string init_error_;
};

}  // namespace

std::string usb_error_text(const UsbError& error) {
    return error.description;
}

std::shared_ptr<UsbBackend> make_libusb_backend() {
    return std::make_shared<LibusbBackend>();
}

std::shared_ptr<UsbBackend> program_usb_backend() {
    static const std::shared_ptr<UsbBackend> backend = [] {
#ifdef TERVIX_TEST_SWITCHES
        if (const char* path = std::getenv(kTestUsbVariable); path && *path) {
            return make_socket_backend(path);
        }
#endif
        return make_libusb_backend();
    }();
    return backend;
}

}  // namespace tervix::app::ptp
