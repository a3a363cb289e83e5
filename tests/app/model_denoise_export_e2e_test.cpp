// A model noise reduction exported through the real program on a 3000 x 2000 photograph, from a
// stored full-size result with its record, or refused with the model store's text when there is
// neither a result nor a model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/fs.h"
#include "export_e2e_fixture.h"
#include "io/decode.h"
#include "support/nlohmann.h"
#include "vision_inputs_e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

using tervix::export_e2e::call;
using tervix::export_e2e::open_folder;
using tervix::export_e2e::PageClient;
using tervix::vision_inputs_e2e::json;
using tervix::vision_inputs_e2e::kHeight;
using tervix::vision_inputs_e2e::kWidth;
using tervix::vision_inputs_e2e::link;
using tervix::vision_inputs_e2e::node;
using tervix::vision_inputs_e2e::VisionInputsEndToEnd;
using tervix::vision_inputs_e2e::write_png;

// src -> model noise reduction taking all of the model's answer -> out.
json denoise_graph() {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("md", "tervix.model_denoise",
                   {{"luminance", 100}, {"chroma", 100}, {"detail", 0}}),
              node("out", "tervix.output")}},
            {"connections", {link("src", "md"), link("md", "out")}}};
}

TEST_F(VisionInputsEndToEnd, AModelNoiseReductionExportedFromItsStoredResult) {
    auto running = tervix::export_e2e::start_program(home_);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_folder(page, *dir_ / "F")["flower.jpg"];
    ASSERT_FALSE(id.empty());

    // Neither a result nor a model: the model store's text, no file written.
    const fs::path refused = work_ / "out" / "refused.png";
    const std::string answer =
        call(page, "export_to",
             {{"graph", denoise_graph()}, {"imageId", id}, {"dest", refused.string()},
              {"format", "png"}, {"quality", 90}});
    EXPECT_EQ(answer, "ERR model not installed: scunet_color_real_psnr");
    EXPECT_FALSE(fs::exists(refused));

    // A stored full-size result and its record, as a full-size run leaves them.
    const json key = smart_key(denoise_graph(), id, "md");
    ASSERT_EQ(key["size"], json::array({kWidth, kHeight}));
    auto result = tervix::engine::RgbaImage::create(kWidth, kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const float r = 0.1f + 0.8f * static_cast<float>(x) / kWidth;
            const float g = 0.2f + 0.6f * static_cast<float>(y) / kHeight;
            result.set_pixel(x, y, {r, g, 0.5f, 1.0f});
        }
    const fs::path raster = key["smartmasks"].get<std::string>();
    write_png(raster, result, true);
    ASSERT_TRUE(tervix::base::write_file_atomic(
        key["record"].get<std::string>(),
        fmt::format(R"({{"width":{},"height":{},"bytes":{}}})", kWidth, kHeight,
                    fs::file_size(raster))));
    const fs::path out = work_ / "out" / "denoised.png";
    ASSERT_EQ(call(page, "export_to",
                   {{"graph", denoise_graph()}, {"imageId", id}, {"dest", out.string()},
                    {"format", "png"}, {"quality", 90}}),
              json(out).dump());
    // Both files read alike: the export's 8-bit samples against the stored 16-bit ones.
    auto written = tervix::io::decode_image_bytes(tervix::io::test::read_bytes(out));
    auto stored = tervix::io::decode_image_bytes(tervix::io::test::read_bytes(raster));
    ASSERT_TRUE(written);
    ASSERT_TRUE(stored);
    ASSERT_EQ(written->width, kWidth);
    ASSERT_EQ(written->height, kHeight);
    // The blend keeps the photograph where it is clipped white.
    auto photo = tervix::io::decode_image_bytes(tervix::io::test::read_bytes(*dir_ / "F" / "flower.jpg"));
    ASSERT_TRUE(photo);
    double worst = 0;
    std::uint64_t compared = 0;
    for (std::uint32_t y = 0; y < kHeight; y += 7)
        for (std::uint32_t x = 0; x < kWidth; x += 5) {
            const auto p = photo->pixel(x, y);
            if (p[0] >= 1.0f || p[1] >= 1.0f || p[2] >= 1.0f) continue;
            ++compared;
            for (int c = 0; c < 3; ++c)
                worst = std::max<double>(
                    worst, std::fabs(written->pixel(x, y)[c] - stored->pixel(x, y)[c]));
        }
    EXPECT_GT(compared, 100000u);
    EXPECT_LE(worst * 255.0, 1.0) << "the stored result, as stored";
    tervix::export_e2e::quit_program(running);
}

}  // namespace
