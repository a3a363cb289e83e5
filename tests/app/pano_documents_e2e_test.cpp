// Panorama documents through the real program, driven by tervix-ipc: three overlapping frames cut
// from one photograph open as one stitched picture in the preview and the export, and the
// automatic crop comes back as a clean rectangle of that picture; a frame of another photograph
// among them is left out with a warning that names it; five frames are cancelled while they
// stitch, resumed, opened and cropped; a cancelled or failed stitch waits for a resume or a change.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalog/image_keys.h"
#include "documents_e2e_fixture.h"
#include "io/image_decode.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tervix::documents_e2e::Json;
using tervix::documents_e2e::kPlainGraph;
using tervix::documents_e2e::run_script;

// Alpha of the decoded picture at (x, y).
float alpha_at(const tervix::engine::RgbaImage& image, std::uint64_t x, std::uint64_t y) {
    return image.data[(y * image.width + x) * 4 + 3];
}

// The frames of make_pano_frames.py's preset in `shots`, and `kept` for the binary answers.
bool make_pano_frames(const fs::path& shots, const fs::path& kept, std::string_view preset) {
    fs::create_directories(shots);
    fs::create_directories(kept);
    const std::string make = fmt::format("/usr/bin/python3 '{}' {} '{}' >/dev/null",
                                         TERVIX_PANO_FRAMES, preset, shots.string());
    return std::system(make.c_str()) == 0;
}

// Open bounds of a picture's width and height.
struct SizeBounds {
    std::uint64_t min_width, max_width, min_height, max_height;
};

// The picture an export_to answer wrote to `file`, when the answer is ok and the file decodes: a
// stitched panorama at full size within the bounds, covered in the middle and transparent at every
// corner (the frames are rolled against each other, so no frame reaches one).
std::optional<tervix::engine::RgbaImage> exported_panorama(const Json& answer, const fs::path& file,
                                                           SizeBounds size) {
    if (!answer["ok"].get<bool>()) {
        ADD_FAILURE() << answer.dump();
        return std::nullopt;
    }
    auto full = tervix::io::decode_image_default(file);
    if (!full) {
        ADD_FAILURE() << file;
        return std::nullopt;
    }
    EXPECT_GT(full->width, size.min_width);
    EXPECT_LT(full->width, size.max_width);
    EXPECT_GT(full->height, size.min_height);
    EXPECT_LT(full->height, size.max_height);
    EXPECT_EQ(alpha_at(*full, full->width / 2, full->height / 2), 1.0f);
    const float corners_alpha = alpha_at(*full, 0, 0) + alpha_at(*full, full->width - 1, 0) +
                                alpha_at(*full, 0, full->height - 1) +
                                alpha_at(*full, full->width - 1, full->height - 1);
    EXPECT_EQ(corners_alpha, 0.0f);
    return std::optional<tervix::engine::RgbaImage>(std::move(*full));
}

// A render_preview answer that shows the same picture as `full` within the preview's edge: the
// same shape.
void expect_preview_of(const Json& answer, const tervix::engine::RgbaImage& full) {
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const fs::path preview_file = answer["result"]["image"].get<std::string>();
    auto preview = tervix::io::decode_image_default(preview_file);
    ASSERT_TRUE(preview) << preview_file;
    const double full_aspect = static_cast<double>(full.width) / static_cast<double>(full.height);
    const double preview_aspect =
        static_cast<double>(preview->width) / static_cast<double>(preview->height);
    EXPECT_NEAR(preview_aspect, full_aspect, 0.03 * full_aspect)
        << preview->width << "x" << preview->height << " against " << full.width << "x"
        << full.height;
}

// A panorama's automatic crop: a rectangle of fractions inside the picture, most of it and not
// all of it, every pixel inside it covered (one pixel kept clear of each rounded edge).
void expect_clean_crop(const Json& crop, const tervix::engine::RgbaImage& picture) {
    ASSERT_TRUE(crop.is_array() && crop.size() == 4u) << crop.dump();
    const double left = crop[0].get<double>();
    const double top = crop[1].get<double>();
    const double width = crop[2].get<double>();
    const double height = crop[3].get<double>();
    EXPECT_GE(left, 0.0);
    EXPECT_GE(top, 0.0);
    EXPECT_LE(left + width, 1.0 + 1e-6);
    EXPECT_LE(top + height, 1.0 + 1e-6);
    EXPECT_GT(width * height, 0.6);
    EXPECT_LT(width * height, 1.0);
    const auto x0 = static_cast<std::uint64_t>(std::ceil(left * picture.width)) + 1;
    const auto y0 = static_cast<std::uint64_t>(std::ceil(top * picture.height)) + 1;
    const auto x1 = static_cast<std::uint64_t>((left + width) * picture.width) - 1;
    const auto y1 = static_cast<std::uint64_t>((top + height) * picture.height) - 1;
    std::uint64_t uncovered = 0;
    for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) uncovered += alpha_at(picture, x, y) < 1.0f ? 1 : 0;
    }
    EXPECT_EQ(uncovered, 0u);
}

TEST(DocumentsThroughTheProgram, APanoramaOpensStitchedAndOffersItsCrop) {
    const tervix::test_support::TempDir dir("tervix-pano-e2e");
    const fs::path shots = dir / "shots";
    const fs::path kept = dir / "kept";
    // Three 800 x 1000 portrait frames, turned 10 degrees apart, with exposure gains 0.85, 1, 1.2.
    ASSERT_TRUE(make_pano_frames(shots, kept, "small"));
    const auto id = [&](const std::string& name) {
        return tervix::catalog::image_key_for_path(shots / name);
    };
    const std::string pano = id("PANO_frame0-frame2.pano");
    const fs::path exported = dir / "pano.png";
    std::string script;
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    script += fmt::format("call create_pano {{\"imageIds\":[\"{}\",\"{}\",\"{}\"]}}\n",
                          id("frame0.png"), id("frame1.png"), id("frame2.png"));
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    script +=
        fmt::format("call render_preview {{\"graph\":{},\"imageId\":\"{}\"}}\n", kPlainGraph, pano);
    script += fmt::format(
        "call export_to {{\"graph\":{},\"imageId\":\"{}\",\"dest\":\"{}\",\"format\":\"png\","
        "\"quality\":90}}\n",
        kPlainGraph, pano, exported.string());
    script += fmt::format("call pano_auto_crop {{\"imageId\":\"{}\"}}\n", pano);
    const auto lines = run_script(dir.path(), script, kept);
    std::vector<Json> answers;
    for (const Json& line : lines) {
        if (line.contains("cmd")) answers.push_back(line);
    }
    ASSERT_EQ(answers.size(), 6u) << lines.size();
    ASSERT_EQ(answers[1]["result"]["name"], "PANO_frame0-frame2.pano") << answers[1].dump();

    // The export is the full-size stitch: wider than one frame, about as tall, transparent where
    // no frame reaches (the frames are rolled against each other: every corner) and covered in the
    // middle.
    // 800 + 2 x 1500 x tan 10 degrees is about 1330 pixels across before the frames' rolls.
    const auto full = exported_panorama(answers[4], exported, {1300, 1450, 1000, 1200});
    ASSERT_TRUE(full);

    // The preview is the same picture within the preview's edge: same shape.
    expect_preview_of(answers[3], *full);

    // The crop: a rectangle inside the picture, most of it, every pixel of it covered.
    ASSERT_TRUE(answers[5]["ok"].get<bool>()) << answers[5].dump();
    expect_clean_crop(answers[5]["result"], *full);
}

TEST(DocumentsThroughTheProgram, APanoramaNamesTheFrameThatOverlapsNothing) {
    const tervix::test_support::TempDir dir("tervix-pano-stranger-e2e");
    const fs::path shots = dir / "shots";
    fs::create_directories(shots);
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    const std::string make =
        fmt::format("/usr/bin/python3 '{}' small '{}' --stranger '{}' >/dev/null",
                    TERVIX_PANO_FRAMES, shots.string(), flower.string());
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto id = [&](const std::string& name) {
        return tervix::catalog::image_key_for_path(shots / name);
    };
    const fs::path document = shots / "PANO_frame0-stranger.pano";
    std::string script;
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    script += fmt::format("call create_pano {{\"imageIds\":[\"{}\",\"{}\",\"{}\",\"{}\"]}}\n",
                          id("frame0.png"), id("frame1.png"), id("frame2.png"), id("stranger.png"));
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    script += fmt::format("call render_preview {{\"graph\":{},\"imageId\":\"{}\"}}\n", kPlainGraph,
                          id(document.filename().string()));
    const auto lines = run_script(dir.path(), script);
    std::vector<Json> answers;
    std::vector<std::string> warnings;
    for (const Json& line : lines) {
        if (line.contains("cmd")) answers.push_back(line);
        if (line.value("event", "") == "tervix:log" && line["payload"]["level"] == "warn") {
            warnings.push_back(line["payload"]["message"].get<std::string>());
        }
    }
    ASSERT_EQ(answers.size(), 4u) << lines.size();
    ASSERT_EQ(answers[1]["result"]["name"], document.filename().string()) << answers[1].dump();
    ASSERT_TRUE(answers[3]["ok"].get<bool>()) << answers[3].dump();
    EXPECT_NE(std::ranges::find(warnings, "Panorama " + document.string() +
                                              " left out 1 of 4 frames that did not overlap "
                                              "anything: stranger.png"),
              warnings.end())
        << fmt::format("{}", fmt::join(warnings, "\n"));
}

// Five 800 x 1000 frames of one photograph (yaw -10 to +10 degrees, each with its own exposure
// gain): the first preview is cancelled through cancel_operation while it stitches and
// answers "Stitch canceled"; once resumed, the preview opens as one stitched picture wider than a
// frame, the export is the same picture at full size with transparent corners, and the automatic
// crop is a clean rectangle of it.
TEST(DocumentsThroughTheProgram, FiveFramesCancelResumeOpenAndCrop) {
    const tervix::test_support::TempDir dir("tervix-pano-five-e2e");
    const fs::path shots = dir / "shots";
    const fs::path kept = dir / "kept";
    ASSERT_TRUE(make_pano_frames(shots, kept, "five"));
    const auto id = [&](const std::string& name) {
        return tervix::catalog::image_key_for_path(shots / name);
    };
    const std::string pano = id("PANO_frame0-frame4.pano");
    const fs::path exported = dir / "pano.png";
    const std::string open = fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    const std::string preview_args =
        fmt::format("render_preview {{\"graph\":{},\"imageId\":\"{}\"}}\n", kPlainGraph, pano);
    std::string script = open;
    script += fmt::format(
        "call create_pano {{\"imageIds\":[\"{}\",\"{}\",\"{}\",\"{}\",\"{}\"]}}\n",
        id("frame0.png"), id("frame1.png"), id("frame2.png"), id("frame3.png"), id("frame4.png"));
    script += open;
    script += "send " + preview_args;
    script += "expect-event tervix:progress\ncall cancel_operation {\"id\":$event.id}\nwait 1\n";
    script += fmt::format("call resume_pano_stitch {{\"imageId\":\"{}\"}}\n", pano);
    script += "call " + preview_args;
    script += fmt::format(
        "call export_to {{\"graph\":{},\"imageId\":\"{}\",\"dest\":\"{}\",\"format\":\"png\","
        "\"quality\":90}}\n",
        kPlainGraph, pano, exported.string());
    script += fmt::format("call pano_auto_crop {{\"imageId\":\"{}\"}}\n", pano);
    const auto lines = run_script(dir.path(), script, kept);
    std::vector<Json> previews;
    std::vector<Json> answers;  // the export's and the crop's
    for (const Json& line : lines) {
        const std::string cmd = line.value("cmd", "");
        if (cmd == "render_preview") previews.push_back(line);
        if (cmd == "export_to" || cmd == "pano_auto_crop") answers.push_back(line);
    }
    ASSERT_EQ(previews.size(), 2u) << lines.size();
    EXPECT_EQ(previews[0].value("error", ""), "Stitch canceled") << previews[0].dump();
    ASSERT_EQ(answers.size(), 2u) << lines.size();

    // 800 + 2 x 1500 x tan 10 degrees is about 1330 pixels across to 1000 down before the
    // frames' rolls; the export is that at full size, transparent at every corner.
    const auto full = exported_panorama(answers[0], exported, {1300, 1450, 1000, 1200});
    ASSERT_TRUE(full);

    // The opened preview is that picture within the preview's edge.
    expect_preview_of(previews[1], *full);

    ASSERT_TRUE(answers[1]["ok"].get<bool>()) << answers[1].dump();
    expect_clean_crop(answers[1]["result"], *full);
}

// Two flat frames that cannot be stitched: a stitch cancelled through cancel_operation answers
// "Stitch canceled" without stitching until resume_pano_stitch; the failure that follows is
// remembered and answered without stitching until the recipe changes.
TEST(DocumentsThroughTheProgram, ACanceledOrFailedStitchWaitsForResumeOrAChange) {
    const tervix::test_support::TempDir dir("tervix-pano-memo-e2e");
    const fs::path shots = dir / "shots";
    fs::create_directories(shots);
    for (const char* frame : {"a.png:gray50", "b.png:gray60"}) {
        const std::string_view text(frame);
        const std::size_t colon = text.find(':');
        const std::string make =
            fmt::format("convert -size 2000x1500 xc:{} '{}'", text.substr(colon + 1),
                        (shots / std::string(text.substr(0, colon))).string());
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    const auto id = [&](const std::string& name) {
        return tervix::catalog::image_key_for_path(shots / name);
    };
    const std::string pano = id("PANO_a-b.pano");
    const std::string open = fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    const std::string preview_args =
        fmt::format("render_preview {{\"graph\":{},\"imageId\":\"{}\"}}\n", kPlainGraph, pano);
    const std::string preview = "call " + preview_args;
    std::string script = open;
    script += fmt::format("call create_pano {{\"imageIds\":[\"{}\",\"{}\"]}}\n", id("a.png"),
                          id("b.png"));
    script += open;
    script += "send " + preview_args;
    script += "expect-event tervix:progress\ncall cancel_operation {\"id\":$event.id}\nwait 1\n";
    script += preview;
    script += fmt::format("call resume_pano_stitch {{\"imageId\":\"{}\"}}\n", pano);
    script += preview + preview;
    script += fmt::format("call update_pano {{\"imageId\":\"{}\",\"bands\":2}}\n", pano);
    script += preview;
    const auto lines = run_script(dir.path(), script);
    std::vector<std::string> previews;
    std::set<std::string> stitches;
    for (const Json& line : lines) {
        if (line.value("cmd", "") == "render_preview") previews.push_back(line.value("error", ""));
        if (line.value("event", "") == "tervix:progress" && line["payload"]["op"] == "stitch")
            stitches.insert(line["payload"]["id"].get<std::string>());
    }
    const std::string failed = "these frames do not overlap enough to stitch";
    EXPECT_EQ(previews, (std::vector<std::string>{
                            "Stitch canceled", "Stitch canceled", failed,
                            "this stitch failed earlier and will not retry until its recipe or "
                            "frames change: " +
                                failed,
                            failed}));
    EXPECT_EQ(stitches.size(), 3u) << "the cancelled one, the failed one, the changed recipe's";
}

}  // namespace
