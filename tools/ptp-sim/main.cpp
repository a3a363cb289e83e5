// ptp-sim: a simulated USB PTP camera on a Unix socket, for driving the program's tethering end
// to end without a camera (TERVIX_TEST_USB=<socket> in a test build).
//   ptp-sim --socket PATH [--object FILE] [--ptpip PORT] [--standard-capture] [--no-event-pipe]
// --ptpip also answers PTP/IP initiators on 127.0.0.1:PORT (15740 is the protocol's own port).
// Every capture returns FILE's bytes (a few bytes of its own without one).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "sim_camera.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    std::string socket_path;
    std::string object_path;
    int ptpip_port = 0;
    tervix::ptpsim::SimScenario scenario;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            socket_path = argv[++i];
        } else if (arg == "--object" && i + 1 < argc) {
            object_path = argv[++i];
        } else if (arg == "--standard-capture") {
            scenario.lists_initiate_capture = true;
        } else if (arg == "--ptpip" && i + 1 < argc) {
            ptpip_port = std::stoi(argv[++i]);
        } else if (arg == "--no-event-pipe") {
            scenario.interrupt_pipe = false;
        } else {
            std::fprintf(
                stderr,
                "usage: ptp-sim --socket PATH [--object FILE] [--ptpip PORT] [--standard-capture] "
                "[--no-event-pipe]\n");
            return 2;
        }
    }
    if (socket_path.empty()) {
        std::fprintf(stderr, "ptp-sim: --socket PATH is required\n");
        return 2;
    }
    std::vector<std::uint8_t> object = {'R', 'W', '2', 0};
    if (!object_path.empty()) {
        std::ifstream in(object_path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "ptp-sim: cannot read %s\n", object_path.c_str());
            return 1;
        }
        object.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tervix::ptpsim::SimCamera camera(scenario, std::move(object),
                                     tervix::ptpsim::sample_liveview_jpeg());
    if (!camera.start(socket_path)) {
        std::fprintf(stderr, "ptp-sim: cannot listen on %s\n", socket_path.c_str());
        return 1;
    }
    if (ptpip_port > 0 && !camera.serve_ptpip(static_cast<std::uint16_t>(ptpip_port))) {
        std::fprintf(stderr, "ptp-sim: cannot listen on 127.0.0.1:%d\n", ptpip_port);
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("ptp-sim: serving a DC-S5 on %s\n", socket_path.c_str());
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    camera.stop();
    return 0;
}
