// The simulated body checked by an outside initiator: gphoto2's PTP/IP camera model against the
// simulator's PTP/IP front (datasets, handles, capture and events; not the USB framing).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim_camera.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs gphoto2 on the simulator in `folder`; its exit status and its output.
int gphoto2(const fs::path& folder, const std::string& arguments, std::string& output) {
    const fs::path log = folder / "gphoto2.log";
    const std::string command = "cd '" + folder.string() +
                                "' && timeout 60 gphoto2 --port ptpip:127.0.0.1 --camera "
                                "'PTP/IP Camera' " +
                                arguments + " > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    output = read_all(log);
    return status;
}

TEST(PtpScenario, AnOutsideInitiatorReadsListsFetchesAndCaptures) {
    if (std::system("command -v gphoto2 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gphoto2";
    char name[] = "/tmp/ptpip-peer-XXXXXX";
    const fs::path folder = ::mkdtemp(name);
    std::vector<std::uint8_t> object(200000);
    for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<std::uint8_t>(i * 11);
    tervix::ptpsim::SimScenario scenario;
    scenario.lists_initiate_capture = true;
    tervix::ptpsim::SimCamera sim(scenario, object, tervix::ptpsim::sample_liveview_jpeg());
    ASSERT_TRUE(sim.start((folder / "bus").string()));
    // PTP/IP's own port: the initiator knows no other.
    ASSERT_TRUE(sim.serve_ptpip(15740)) << "127.0.0.1:15740 is taken";
    const std::string bytes(object.begin(), object.end());

    std::string out;
    EXPECT_EQ(gphoto2(folder, "--summary", out), 0) << out;
    EXPECT_NE(out.find("Model: DC-S5"), std::string::npos) << out;
    EXPECT_NE(out.find("Battery Level(0x5001)"), std::string::npos) << out;

    EXPECT_EQ(gphoto2(folder, "--capture-image-and-download --keep --filename cap.%C", out), 0)
        << out;
    EXPECT_EQ(read_all(folder / "cap.RW2"), bytes);

    EXPECT_EQ(gphoto2(folder, "--list-files", out), 0) << out;
    EXPECT_NE(out.find("P1000123.RW2"), std::string::npos) << out;

    fs::create_directory(folder / "all");
    EXPECT_EQ(gphoto2(folder / "all", "--get-all-files", out), 0) << out;
    EXPECT_EQ(read_all(folder / "all" / "P1000123.RW2"), bytes);
    sim.stop();
    fs::remove_all(folder);
}

}  // namespace
