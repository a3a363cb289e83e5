// The preview's GPU tail through the real program on lavapipe: the 6000 x 4000 flower JPEG through
// source, crop, exposure, levels, tone profile and colour grade, the four colour nodes on the
// device, against the same preview with the GPU switched off; a levels change re-runs the tail on
// the resident picture without uploading it again.
#include <filesystem>

#include "app/preview_e2e_fixture.h"

namespace {

using namespace tervix::preview_e2e;

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

json tail_graph(double gamma) {
    json nodes = json::array({
        node("src", "tervix.image_source"),
        node("crop", "tervix.crop_rotate",
             {{"crop_x", 0.1}, {"crop_y", 0.05}, {"crop_w", 0.8}, {"crop_h", 0.9}}),
        node("exp", "tervix.exposure", {{"exposure", 0.4}, {"contrast", 20}, {"shadows", 15}}),
        node("lev", "tervix.levels", {{"black", 0.02}, {"white", 0.95}, {"gamma", gamma}}),
        node("tone", "tervix.tone_profile", {{"highlight_rolloff", 30}}),
        node("grade", "tervix.color_grade", {{"hue_shift", 12}, {"saturation", 15}}),
        node("out", "tervix.output"),
    });
    json wires = json::array({wire("src", "crop"), wire("crop", "exp"), wire("exp", "lev"),
                              wire("lev", "tone"), wire("tone", "grade"), wire("grade", "out")});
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

    PreviewProgram session(Env{{"TERVIX_DEBUG", "1"}, {"VK_ICD_FILENAMES", kLavapipe}});
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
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

    PreviewProgram session(Env{{"VK_ICD_FILENAMES", kLavapipe}});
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

}  // namespace
