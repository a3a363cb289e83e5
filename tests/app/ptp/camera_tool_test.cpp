// tervix-dev camera, run as a program: the scan and the connection on the simulated bus, and a
// dataset reader on a file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim_camera.h"

namespace {

namespace fs = std::filesystem;

// The program's standard output and its exit status.
std::pair<std::string, int> run(const std::string& arguments) {
    const std::string command = std::string(TERVIX_DEV) + " camera " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> chunk{};
    while (pipe && std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
    const int status = pipe ? ::pclose(pipe) : -1;
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CameraScan, TheDeveloperToolScansConnectsAndReads) {
    char name[] = "/tmp/camera-tool-XXXXXX";
    const fs::path folder = ::mkdtemp(name);
    tervix::ptpsim::SimCamera sim({}, {1, 2, 3}, {});
    ASSERT_TRUE(sim.start((folder / "bus").string()));
    const std::string socket = " --socket " + (folder / "bus").string();

    auto [scan, scanned] = run("scan" + socket);
    EXPECT_EQ(scanned, 0);
    EXPECT_NE(
        scan.find("1 USB device on the bus; 1 camera-shaped.\n04da:2382 DC-S5 serial SIM0001"),
        std::string::npos)
        << scan;
    auto [connect, connected] = run("connect 04da:2382:sim:1" + socket);
    EXPECT_EQ(connected, 0) << connect;
    EXPECT_TRUE(connect.starts_with("Device: Panasonic DC-S5 firmware 1.0 serial SIM0001\n"))
        << connect;
    EXPECT_NE(connect.find("Card: 0 objects"), std::string::npos);
    auto [gone, failed] = run("connect 04da:2382:sim:7" + socket);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(gone,
              "the device is no longer on the bus, or no longer in a PTP mode; Refresh the list\n");

    const fs::path truncated = folder / "info.bin";
    std::ofstream(truncated, std::ios::binary) << std::string("\x64\x00\x1c", 3);
    auto [read, refused] = run("read device-info " + truncated.string());
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(read, "dataset truncated at offset 2\n");
    EXPECT_EQ(run("frobnicate").second, 2);
    sim.stop();
    fs::remove_all(folder);
}

}  // namespace
