// tervix-dev camera: USB cameras from a shell.
//
//   tervix-dev camera scan [--socket PATH]
//   tervix-dev camera connect KEY [--socket PATH]
//   tervix-dev camera read container|device-info|object-info|handles FILE
//
// scan prints the scan report of the bus (libusb, or the simulated bus of tools/ptp-sim behind
// PATH); connect opens the camera with that key, prints its report lines and the number of
// objects on its card, then closes the session; read runs one reader on the bytes of FILE and
// prints what it finds or its error. Exit status 0 on success, 1 on a failure, 2 on a bad command
// line.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "app/ptp/camera_ops.h"
#include "app/ptp/scan.h"

namespace tervix::dev {
namespace {

// The largest file `read` takes.
constexpr std::size_t kMostFileBytes = 64u << 20;

int camera_usage() {
    std::fputs(
        "usage: tervix-dev camera scan [--socket PATH] | connect KEY [--socket PATH] | read "
        "container|device-info|object-info|handles FILE\n",
        stderr);
    return 2;
}

std::shared_ptr<app::ptp::UsbBackend> backend_of(std::span<char*> options) {
    if (options.size() == 2 && std::string_view(options[0]) == "--socket") {
        return app::ptp::make_socket_backend(options[1]);
    }
    return options.empty() ? app::ptp::make_libusb_backend() : nullptr;
}

int camera_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int run_read(std::string_view kind, const char* file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return camera_fail(fmt::format("cannot read {}", file));
    std::vector<std::uint8_t> bytes;
    char c;
    while (bytes.size() <= kMostFileBytes && in.get(c))
        bytes.push_back(static_cast<std::uint8_t>(c));
    if (bytes.size() > kMostFileBytes) return camera_fail("file too large");
    if (kind == "container") {
        auto container = app::ptp::parse_ptp_container(bytes);
        if (!container) return camera_fail(container.error());
        std::printf("type %u code 0x%04X transaction %u parameters %zu payload %zu\n",
                    container->type, container->code, container->transaction_id,
                    container->parameters.size(), container->payload.size());
        return 0;
    }
    if (kind == "device-info") {
        auto info = app::ptp::parse_device_info(bytes);
        if (!info) return camera_fail(info.error());
        for (const std::string& line : app::ptp::camera_report_lines(*info))
            std::puts(line.c_str());
        return 0;
    }
    if (kind == "object-info") {
        auto name = app::ptp::object_file_name(bytes);
        const auto format = app::ptp::object_format(bytes);
        std::printf("format %s name %s\n",
                    format ? fmt::format("0x{:04X}", *format).c_str() : "none",
                    name ? name->c_str() : name.error().c_str());
        return name ? 0 : 1;
    }
    if (kind == "handles") {
        for (std::uint32_t handle : app::ptp::read_ptp_handle_list(bytes))
            std::printf("%#x\n", handle);
        return 0;
    }
    return camera_usage();
}

}  // namespace

int run_camera(std::span<char*> args) {
    if (args.empty()) return camera_usage();
    const std::string_view verb = args[0];
    if (verb == "scan") {
        auto backend = backend_of(args.subspan(1));
        if (!backend) return camera_usage();
        const app::ptp::UsbScan scan = app::ptp::scan_usb_cameras(backend);
        std::puts(app::ptp::usb_camera_scan_report(backend->description(), scan.devices, scan.seen)
                      .c_str());
        return 0;
    }
    if (verb == "connect" && args.size() >= 2) {
        auto backend = backend_of(args.subspan(2));
        if (!backend) return camera_usage();
        auto camera = app::ptp::open_ptp_camera(*backend, args[1], {});
        if (!camera) return camera_fail(camera.error());
        for (const std::string& line : app::ptp::camera_report_lines(camera->device_info)) {
            std::puts(line.c_str());
        }
        std::printf("Card: %zu objects\n", camera->seen_handles.size());
        app::ptp::ptp_close_session(*camera);
        return 0;
    }
    if (verb == "read" && args.size() == 3) return run_read(args[1], args[2]);
    return camera_usage();
}

}  // namespace tervix::dev
