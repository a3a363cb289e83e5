// Vision results as export inputs through the real program, on a 3000 x 2000 photograph: a
// transparent PNG cut by a smart-mask raster placed where `tervix-dev smart key` says (kept in
// "smartinputs", or only in "smartmasks", or missing: opaque with the warning), the Output node's
// alpha wired from a smart mask in a PNG and a TIFF (the mask itself, as its mask layer writes
// it), both also through `tervix-dev export` on the same model store, and a model noise
// reduction exported from a stored full-size result with its record, or refused with the model
// store's text when there is neither a result nor a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "export_e2e_fixture.h"
#include "io/color/srgb.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "support/nlohmann.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tervix::export_e2e::call;
using tervix::export_e2e::open_folder;
using tervix::export_e2e::PageClient;
using tervix::export_e2e::run_tool;
using tervix::export_e2e::TempDir;
using namespace std::chrono_literals;

// Larger than the mask (1600 x 1067), so that every export enlarges it.
constexpr std::uint32_t kWidth = 3000;
constexpr std::uint32_t kHeight = 2000;
constexpr std::uint32_t kMaskWidth = 1600;
constexpr std::uint32_t kMaskHeight = 1067;

// The disc of the mask: full inside radius 360, nothing beyond 440, a straight ramp between, in
// the mask's own pixels (a ramp so that any bilinear enlargement matches the formula closely).
double disc(double x, double y) {
    const double r = std::hypot(x - 800.0, y - 533.0);
    return std::clamp((440.0 - r) / 80.0, 0.0, 1.0);
}

void write_png(const fs::path& path, const tervix::engine::RgbaImage& image, bool sixteen) {
    const auto png = sixteen ? tervix::io::encode_png16_display(image)
                             : tervix::io::encode_png8_display(image);
    ASSERT_TRUE(png);
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(tervix::base::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
}

tervix::engine::RgbaImage disc_mask() {
    auto mask = tervix::engine::RgbaImage::create(kMaskWidth, kMaskHeight);
    for (std::uint32_t y = 0; y < kMaskHeight; ++y)
        for (std::uint32_t x = 0; x < kMaskWidth; ++x) {
            const float v = static_cast<float>(disc(x, y));
            mask.set_pixel(x, y, {v, v, v, 1.0f});
        }
    return mask;
}

// An 8- or 16-bit binary PGM's samples (the 16-bit ones scaled to 0..255); comment lines of the
// header are passed over.
std::vector<double> read_pgm(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
    std::ifstream in(path, std::ios::binary);
    const auto token = [&in]() {
        std::string word;
        while (in >> word && word.starts_with('#')) {
            std::string rest;
            std::getline(in, rest);
        }
        return word;
    };
    const std::string magic = token();
    width = static_cast<std::uint32_t>(std::stoul("0" + token()));
    height = static_cast<std::uint32_t>(std::stoul("0" + token()));
    const unsigned top = static_cast<unsigned>(std::stoul("0" + token()));
    in.get();
    std::vector<double> values;
    if (magic != "P5" || width == 0 || height == 0 || top == 0) return values;
    const std::size_t count = std::size_t{width} * height;
    const std::size_t sample_bytes = top > 255 ? 2 : 1;
    std::vector<unsigned char> bytes(count * sample_bytes);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return values;
    values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (top > 255) {
            values[i] = (bytes[2 * i] * 256 + bytes[2 * i + 1]) * 255.0 / top;
        } else {
            values[i] = bytes[i];
        }
    }
    return values;
}

// One band of the picture as vips extracts it (0..255), kWidth x kHeight.
std::vector<double> band_of(const fs::path& picture, int band, const fs::path& scratch) {
    const fs::path pgm = scratch / "band.pgm";
    const auto run = run_tool(
        {"vips", "extract_band", picture.string(), pgm.string(), std::to_string(band)});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::uint32_t w = 0, h = 0;
    auto values = read_pgm(pgm, w, h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    fs::remove(pgm);
    return values;
}

// The PNG's alpha as vips extracts it.
std::vector<double> alpha_of(const fs::path& png, const fs::path& scratch) {
    return band_of(png, 3, scratch);
}

// The largest difference of two planes of one size, in 0..255 steps.
double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
    EXPECT_EQ(a.size(), b.size());
    double worst = a.size() == b.size() ? 0.0 : 1e9;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json link(const std::string& from, const std::string& to, const std::string& port = "in") {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}

// src -> out, with a subject smart mask of that id reading the photograph.
json matte_graph(const std::string& mask_id) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node(mask_id, "tervix.smart_mask", {{"mode", "subject"}}),
              node("out", "tervix.output")}},
            {"connections", {link("src", "out"), link("src", mask_id)}}};
}

// src -> out with the subject smart mask "sm" on the Output node's alpha and, as the Export
// Layer "Mask", the same mask.
json alpha_graph() {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("sm", "tervix.smart_mask", {{"mode", "subject"}}),
              node("mask", "tervix.export_layer", {{"name", "Mask"}}), node("out", "tervix.output")}},
            {"connections",
             {link("src", "out"), link("src", "sm"), link("sm", "out", "alpha"),
              link("sm", "mask", "mask")}}};
}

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

std::vector<std::string> log_lines(PageClient& page) {
    return tervix::test_support::log_messages(page);
}

bool any_contains(const std::vector<std::string>& lines, std::string_view text) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != l.npos; });
}

class VisionInputsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("vision-inputs-e2e");
        fs::create_directories(*dir_ / "F");
        // The flower photograph enlarged to kWidth x kHeight.
        const fs::path flower =
            fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
        const auto run = run_tool({"vips", "resize", flower.string(),
                                   (*dir_ / "F" / "flower.jpg").string() + "[Q=92]",
                                   fmt::format("{}", kWidth / 510.0), "--vscale",
                                   fmt::format("{}", kHeight / 532.0)});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        ASSERT_EQ(run_tool({"vipsheader", "-f", "width", (*dir_ / "F" / "flower.jpg").string()})
                      .output.substr(0, 4),
                  std::to_string(kWidth));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    fs::path vision() const { return home_ / "data" / "com.zorvane.tervix" / "vision"; }
    json smart_key(const json& graph, const std::string& id, const std::string& node_id) {
        const fs::path file = work_ / (node_id + ".json");
        EXPECT_TRUE(tervix::base::write_file_atomic(file, graph.dump()));
        const auto run = run_tool({TERVIX_DEV, "smart", "key", file.string(),
                                   (*dir_ / "F" / "flower.jpg").string(), node_id, "--id", id,
                                   "--vision", vision().string()});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return json::parse(run.output, nullptr, false);
    }
    json export_args(const json& graph, const std::string& id, const fs::path& dest) {
        return {{"graph", graph}, {"imageId", id},  {"dest", dest.string()},
                {"format", "png"}, {"quality", 90}, {"matte", true}};
    }

    static inline TempDir* dir_ = nullptr;
    TempDir work_{"vision-inputs-e2e-work"};
    fs::path home_ = work_ / "home";
};

TEST_F(VisionInputsEndToEnd, ATransparentPngCutByTheStoredSmartMask) {
    auto running = tervix::export_e2e::start_program(home_);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_folder(page, *dir_ / "F")["flower.jpg"];
    ASSERT_FALSE(id.empty());
    const auto mask = disc_mask();

    // Kept in "smartinputs".
    const json kept = smart_key(matte_graph("sm"), id, "sm");
    ASSERT_EQ(kept["uses_model"], true);
    write_png(kept["smartinputs"].get<std::string>(), mask, false);
    const fs::path a = work_ / "out" / "a.png";
    ASSERT_EQ(call(page, "export_to", export_args(matte_graph("sm"), id, a)), json(a).dump());
    const std::vector<double> alpha = alpha_of(a, work_.path());
    ASSERT_EQ(alpha.size(), std::size_t{kWidth} * kHeight);
    double worst = 0;
    for (std::uint32_t y = 0; y < kHeight; y += 7) {
        for (std::uint32_t x = 0; x < kWidth; x += 5) {
            // Pixel centres of the export in the mask's pixels.
            const double mx = (x + 0.5) * kMaskWidth / kWidth - 0.5;
            const double my = (y + 0.5) * kMaskHeight / kHeight - 0.5;
            worst = std::max(worst, std::fabs(alpha[std::size_t{y} * kWidth + x] -
                                              255.0 * disc(mx, my)));
        }
    }
    EXPECT_LE(worst, 2.0) << "the alpha is the disc enlarged";
    EXPECT_EQ(alpha[std::size_t{kHeight / 2} * kWidth + kWidth / 2], 255.0);
    EXPECT_EQ(alpha[10], 0.0);

    // Only in "smartmasks" (another node, so another stamp and no memo).
    const json cached = smart_key(matte_graph("sm2"), id, "sm2");
    ASSERT_NE(cached["key"], kept["key"]);
    write_png(cached["smartmasks"].get<std::string>(), mask, false);
    const fs::path b = work_ / "out" / "b.png";
    ASSERT_EQ(call(page, "export_to", export_args(matte_graph("sm2"), id, b)), json(b).dump());
    const std::vector<double> second = alpha_of(b, work_.path());
    ASSERT_EQ(second.size(), alpha.size());
    EXPECT_TRUE(std::ranges::equal(second, alpha)) << "the same cut from the cache";

    // An undecodable kept file hides the cache's raster: opaque with the warning.
    const json broken = smart_key(matte_graph("sm3"), id, "sm3");
    write_png(broken["smartmasks"].get<std::string>(), mask, false);
    fs::create_directories(fs::path(broken["smartinputs"].get<std::string>()).parent_path());
    ASSERT_TRUE(tervix::base::write_file_atomic(broken["smartinputs"].get<std::string>(), "no png"));
    (void)log_lines(page);
    const fs::path c = work_ / "out" / "c.png";
    ASSERT_EQ(call(page, "export_to", export_args(matte_graph("sm3"), id, c)), json(c).dump());
    const std::vector<double> opaque = alpha_of(c, work_.path());
    ASSERT_EQ(opaque.size(), alpha.size());
    EXPECT_EQ(*std::ranges::min_element(opaque), 255.0);
    EXPECT_TRUE(any_contains(log_lines(page),
                             "transparent export asked, but the graph has no computed Smart mask; "
                             "exported opaque"));

    // No raster at all: opaque with the warning too.
    const fs::path d = work_ / "out" / "d.png";
    ASSERT_EQ(call(page, "export_to", export_args(matte_graph("sm4"), id, d)), json(d).dump());
    EXPECT_TRUE(any_contains(log_lines(page), "has no computed Smart mask"));
    tervix::export_e2e::quit_program(running);
}

TEST_F(VisionInputsEndToEnd, TheOutputsAlphaWiredFromASmartMaskIsTheMask) {
    auto running = tervix::export_e2e::start_program(home_);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_folder(page, *dir_ / "F")["flower.jpg"];
    ASSERT_FALSE(id.empty());
    // One raster serves both graphs: the same node of the same photograph.
    const json kept = smart_key(alpha_graph(), id, "sm");
    ASSERT_EQ(kept["key"], smart_key(matte_graph("sm"), id, "sm")["key"]);
    write_png(kept["smartinputs"].get<std::string>(), disc_mask(), false);
    const fs::path out = work_ / "out";
    const fs::path png = out / "p" / "a.png";
    const fs::path tif = out / "t" / "a.tif";
    const fs::path matte = out / "m" / "a.png";
    ASSERT_EQ(call(page, "export_to", export_args(alpha_graph(), id, png)), json(png).dump());
    json tiff = export_args(alpha_graph(), id, tif);
    tiff["format"] = "tiff";
    ASSERT_EQ(call(page, "export_to", tiff), json(tif).dump());
    ASSERT_EQ(call(page, "export_to", export_args(matte_graph("sm"), id, matte)),
              json(matte).dump());
    tervix::export_e2e::quit_program(running);

    // The mask as its layer file holds it (sRGB-encoded grey, back to linear here): the disc,
    // opaque in the middle, clear at the corners.
    const auto linear_mask = [&](const fs::path& layer) {
        std::vector<double> plane = band_of(layer, 0, work_.path());
        for (double& v : plane) v = 255.0 * tervix::io::srgb_decode_value(static_cast<float>(v / 255.0));
        return plane;
    };
    const std::vector<double> mask = linear_mask(out / "t" / "a.Mask.tif");
    ASSERT_EQ(mask.size(), std::size_t{kWidth} * kHeight);
    EXPECT_EQ(mask[std::size_t{kHeight / 2} * kWidth + kWidth / 2], 255.0);
    EXPECT_EQ(mask[10], 0.0);
    const std::vector<double> png_alpha = alpha_of(png, work_.path());
    EXPECT_LE(largest_difference(png_alpha, mask), 1.0) << "the PNG's alpha is the mask";
    EXPECT_LE(largest_difference(band_of(tif, 3, work_.path()), mask), 0.02)
        << "the TIFF's alpha is the mask";

    // tervix-dev export on the same store: the same alphas, and the matte of a transparent
    // export as the program cuts it.
    const fs::path graph_file = work_ / "alpha-graph.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, alpha_graph().dump()));
    const fs::path matte_file = work_ / "matte-graph.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(matte_file, matte_graph("sm").dump()));
    const std::string photo = (*dir_ / "F" / "flower.jpg").string();
    const auto dev = [&](const fs::path& graph, const fs::path& dest, const char* format,
                         bool transparent) {
        std::vector<std::string> args = {TERVIX_DEV, "export", graph.string(), photo,
                                         dest.string(), "--format", format, "--vision",
                                         vision().string(), "--id", id};
        if (transparent) args.emplace_back("--matte");
        const auto run = run_tool(args);
        EXPECT_EQ(run.exit_code, 0) << run.output;
    };
    const fs::path dev_png = out / "dev" / "a.png";
    const fs::path dev_tif = out / "dev" / "a.tif";
    const fs::path dev_matte = out / "dev" / "m.png";
    dev(graph_file, dev_png, "png", false);
    dev(graph_file, dev_tif, "tiff", false);
    dev(matte_file, dev_matte, "png", true);
    EXPECT_LE(largest_difference(alpha_of(dev_png, work_.path()), png_alpha), 0.0);
    EXPECT_LE(largest_difference(band_of(dev_tif, 3, work_.path()), mask), 0.02);
    EXPECT_LE(largest_difference(linear_mask(out / "dev" / "a.Mask.tif"), mask), 0.0);
    const std::vector<double> cut = alpha_of(matte, work_.path());
    EXPECT_EQ(cut[std::size_t{kHeight / 2} * kWidth + kWidth / 2], 255.0);
    EXPECT_EQ(cut[10], 0.0);
    EXPECT_LE(largest_difference(alpha_of(dev_matte, work_.path()), cut), 0.0);
    // Without the store the matte has no raster: opaque, with the note on standard error.
    const auto bare = run_tool({TERVIX_DEV, "export", matte_file.string(), photo,
                                (out / "dev" / "bare.png").string(), "--format", "png", "--matte"});
    ASSERT_EQ(bare.exit_code, 0) << bare.output;
    EXPECT_NE(bare.output.find("export warn: flower.jpg: transparent export asked, but the graph "
                               "has no computed Smart mask; exported opaque"),
              std::string::npos)
        << bare.output;
    const std::vector<double> opaque = alpha_of(out / "dev" / "bare.png", work_.path());
    ASSERT_FALSE(opaque.empty());
    EXPECT_EQ(*std::ranges::min_element(opaque), 255.0);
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
