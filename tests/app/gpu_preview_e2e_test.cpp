// The preview's GPU tail through the real program on lavapipe: the 6000 x 4000 flower JPEG through
// source, crop, colour grade, exposure, levels, tone profile and white balance, the four colour
// nodes below the grade on the device (lavapipe allowed to take the tail by the test switch), against the same preview with
// the GPU switched off; a levels change re-runs the tail on the resident picture without
// uploading it again. Without the switch the software device keeps the tail on the CPU, and the
// device opens beside the program as soon as a catalog that wants GPU previews is open.
#include <filesystem>

#include "app/preview_e2e_fixture.h"

namespace {

using namespace tervix::preview_e2e;

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* kDeviceOpenedLine = "gpu: device opened beside the program in ";

// Lavapipe, allowed to take the tail as a hardware device would.
Env lavapipe_tail(Env more = {}) {
    more.emplace_back("VK_ICD_FILENAMES", kLavapipe);
    more.emplace_back("TERVIX_TEST_SOFTWARE_GPU_TAIL", "1");
    return more;
}

// The debug line that starts with `prefix`, waited for at most the hang limit; empty when none
// came.
std::string wait_for_line(PageClient& page, const std::string& prefix) {
    const auto until = std::chrono::steady_clock::now() + test::kHangLimit;
    while (std::chrono::steady_clock::now() < until) {
        auto event = page.wait_event("tervix:log", 1s);
        if (!event) continue;
        const std::string line = json::parse(event->payload).value("message", "");
        if (line.starts_with(prefix)) return line;
    }
    return {};
}

json tail_graph(double gamma) {
    json nodes = json::array({
        node("src", "tervix.image_source"),
        node("crop", "tervix.crop_rotate",
             {{"crop_x", 0.1}, {"crop_y", 0.05}, {"crop_w", 0.8}, {"crop_h", 0.9}}),
        node("grade", "tervix.color_grade", {{"hue_shift", 12}, {"saturation", 15}}),
        node("exp", "tervix.exposure", {{"exposure", 0.4}, {"contrast", 20}, {"shadows", 15}}),
        node("lev", "tervix.levels", {{"black", 0.02}, {"white", 0.95}, {"gamma", gamma}}),
        node("tone", "tervix.tone_profile", {{"highlight_rolloff", 30}}),
        node("wb", "tervix.white_balance", {{"temperature", 5600}, {"tint", 8}}),
        node("out", "tervix.output"),
    });
    json wires = json::array({wire("src", "crop"), wire("crop", "grade"), wire("grade", "exp"),
                              wire("exp", "lev"), wire("lev", "tone"), wire("tone", "wb"),
                              wire("wb", "out")});
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}

struct Pixels {
    std::uint64_t width = 0, height = 0;
    std::vector<float> values;
};

Pixels pixels_of(const std::vector<std::uint8_t>& bytes) {
    auto decoded = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return {};
    return {decoded->width, decoded->height,
            std::vector<float>(decoded->values().begin(), decoded->values().end())};
}

TEST(GpuPreviewEndToEnd, TheTailOnLavapipeMatchesTheCpuAndKeepsThePictureResident) {
    if (!std::filesystem::exists(kLavapipe)) GTEST_SKIP() << "lavapipe is not installed";
    json cpu_args;
    Pixels cpu;
    {
        PreviewProgram session(Env{{"TERVIX_GPU", "0"}});
        ASSERT_TRUE(session.running.page);
        const Preview preview = render(session.page(), session.args(tail_graph(1.3)));
        ASSERT_EQ(preview.error, "");
        EXPECT_EQ(preview.header["backend"], "cpu");
        cpu = pixels_of(preview.image);
        session.quit();
    }

    PreviewProgram session(lavapipe_tail({{"TERVIX_DEBUG", "1"}}));
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    EXPECT_NE(wait_for_line(page, kDeviceOpenedLine), "");
    const Preview preview = render(page, session.args(tail_graph(1.3)));
    ASSERT_EQ(preview.error, "");
    EXPECT_TRUE(preview.header["backend"].get<std::string>().starts_with("gpu:4 ("))
        << preview.header["backend"];
    const Pixels gpu = pixels_of(preview.image);
    ASSERT_EQ(gpu.width, cpu.width);
    ASSERT_EQ(gpu.height, cpu.height);
    // Both answers are JPEG files of the display values. Where the two pictures differ by a step
    // of 1/255 the encoder's quantisation can carry the step a little further through the 8 x 8
    // block, so the bar is on the whole: the answers agree within a step nearly everywhere, and
    // nowhere by much more.
    std::size_t beyond = 0;
    double worst = 0, sum = 0;
    for (std::size_t i = 0; i < cpu.values.size(); ++i) {
        if (i % 4 == 3) continue;
        const double steps = std::abs(double(gpu.values[i]) - double(cpu.values[i])) * 255.0;
        worst = std::max(worst, steps);
        sum += steps;
        beyond += steps > 1.5;
    }
    const double values = double(cpu.values.size()) * 0.75;
    EXPECT_LE(double(beyond), 1e-3 * values) << beyond << " values more than a step apart";
    EXPECT_LE(sum / values, 0.01);
    EXPECT_LE(worst, 8.5);

    drain_log(page);
    const Preview again = render(page, session.args(tail_graph(0.8)));
    ASSERT_EQ(again.error, "");
    const auto lines = drain_log(page);
    EXPECT_TRUE(has_line(lines, "gpu tail: 4 colour nodes on ")) << lines.size();
    bool resident = false;
    for (const auto& line : lines)
        resident |= line.starts_with("gpu tail: 4 colour nodes on ") &&
                    line.ends_with("picture resident, no upload");
    EXPECT_TRUE(resident);
    session.quit();
}

// A live-tier frame (reduced to 512 pixels before the crop) keeps the tail on the CPU even with the
// device there: the same bytes as the program with the GPU switched off; the 2048-pixel preview of
// the same graph still sends the tail to the device.
TEST(GpuPreviewEndToEnd, LiveFramesKeepTheTailOnTheCpu) {
    if (!std::filesystem::exists(kLavapipe)) GTEST_SKIP() << "lavapipe is not installed";
    const auto live = [](const PreviewProgram& session, double gamma) {
        json args = session.args(tail_graph(gamma));
        args["fast"] = true;
        args["gesturePreviewEdge"] = 512;
        return args;
    };
    std::vector<std::uint8_t> switched_off;
    {
        PreviewProgram session(Env{{"TERVIX_GPU", "0"}});
        ASSERT_TRUE(session.running.page);
        const Preview preview = render(session.page(), live(session, 0.8));
        ASSERT_EQ(preview.error, "");
        switched_off = preview.image;
        session.quit();
    }

    PreviewProgram session(lavapipe_tail());
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    const Preview settled = render(page, session.args(tail_graph(1.3)));
    ASSERT_EQ(settled.error, "");
    EXPECT_TRUE(settled.header["backend"].get<std::string>().starts_with("gpu:4 ("))
        << settled.header["backend"];
    for (const double gamma : {1.3, 0.8}) {
        const Preview frame = render(page, live(session, gamma));
        ASSERT_EQ(frame.error, "");
        EXPECT_EQ(frame.header["backend"], "cpu");
        const Pixels pixels = pixels_of(frame.image);
        EXPECT_LE(std::max(pixels.width, pixels.height), 512u);
        if (gamma == 0.8) {
            EXPECT_EQ(frame.image, switched_off);
        }
    }
    session.quit();
}

// A software device runs the kernels on the processor the CPU road uses: without the test switch
// the tail stays on the CPU at 2048 pixels (the same bytes as with the GPU switched off), and the
// device was opened beside the program when the catalog opened, before any preview asked.
TEST(GpuPreviewEndToEnd, ASoftwareDeviceOpensBesideAndLeavesTheTailOnTheCpu) {
    if (!std::filesystem::exists(kLavapipe)) GTEST_SKIP() << "lavapipe is not installed";
    std::vector<std::uint8_t> switched_off;
    {
        PreviewProgram session(Env{{"TERVIX_GPU", "0"}});
        ASSERT_TRUE(session.running.page);
        const Preview preview = render(session.page(), session.args(tail_graph(1.3)));
        ASSERT_EQ(preview.error, "");
        switched_off = preview.image;
        session.quit();
    }
    PreviewProgram session(Env{{"TERVIX_DEBUG", "1"}, {"VK_ICD_FILENAMES", kLavapipe}});
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    const std::string opened = wait_for_line(page, kDeviceOpenedLine);
    EXPECT_TRUE(opened.ends_with(", cpu")) << opened;
    const Preview preview = render(page, session.args(tail_graph(1.3)));
    ASSERT_EQ(preview.error, "");
    EXPECT_EQ(preview.header["backend"], "cpu");
    EXPECT_TRUE(preview.image == switched_off);
    session.quit();
    // The graph has a tail and the context exists: the console has no GPU notice.
    std::ifstream log(session.console_log());
    for (std::string line; std::getline(log, line);)
        EXPECT_EQ(line.find(" gpu: "), std::string::npos) << line;
}

// With GPU previews off in the stored settings the device is never opened: not when the catalog
// opens, and not by a preview, whose notice names the preference.
TEST(GpuPreviewEndToEnd, GpuPreviewsOffInTheSettingsNeverOpenTheDevice) {
    if (!std::filesystem::exists(kLavapipe)) GTEST_SKIP() << "lavapipe is not installed";
    const test::TempDir dir("gpu-off-e2e");
    const fs::path photo = big_flower(dir, {1200, 800});
    const fs::path home = dir / "home";
    {
        auto running = test::start_program(TERVIX_EXE, home, {{"TERVIX_GPU", "0"}});
        ASSERT_TRUE(running.page);
        EXPECT_EQ(test::call(*running.page, "save_ui_settings",
                             json{{"json", R"({"prefs":{"gpuPreviews":false}})"}}.dump()),
                  "null");
        test::quit_program(running);
    }
    auto running = test::start_program(TERVIX_EXE, home,
                                       {{"TERVIX_DEBUG", "1"}, {"VK_ICD_FILENAMES", kLavapipe}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string listed =
        test::call(page, "open_folder", json{{"path", photo.parent_path().string()}}.dump(), 30s);
    EXPECT_NE(listed.find(image_key(photo)), std::string::npos) << listed;
    const json args = {{"graph", tail_graph(1.3)}, {"imageId", image_key(photo)}};
    const Preview preview = render(page, args);
    ASSERT_EQ(preview.error, "");
    EXPECT_EQ(preview.header["backend"], "cpu");
    const auto lines = drain_log(page);
    EXPECT_FALSE(has_line(lines, kDeviceOpenedLine));
    EXPECT_FALSE(has_line(lines, "gpu: no device"));
    test::quit_program(running);
    std::ifstream log(home / "data" / "com.zorvane.tervix" / "tervix-console.log");
    int off = 0;
    for (std::string line; std::getline(log, line);)
        off += line.ends_with("gpu: off in Preferences, previews on CPU");
    EXPECT_EQ(off, 1);
}

}  // namespace
