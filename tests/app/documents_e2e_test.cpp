// Stack and panorama documents through the real program, driven by tervix-ipc on a folder of three
// JPEG frames and one in a sub-folder: the commands' answers and refusals as the page sees them,
// the warn and info lines of appended frames, the closed dialog, the listing of both documents,
// and a stack preview merged once, then answered from the session's copy. A panorama of three
// overlapping frames cut from one photograph opens as one stitched picture in the preview and the
// export, and its automatic crop comes back as a clean rectangle of that picture; a frame of
// another photograph among them is left out with a warning that names it; five larger frames are
// cancelled while they stitch, resumed, opened and cropped.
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
#include "io/image_decode.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The script's answer and event lines; binary answers are kept in `out` when one is given.
// `options` are further tervix-ipc options (a home of the test's own, the program's environment).
std::vector<Json> run_script(const fs::path& folder, const std::string& script,
                             const fs::path& out = {}, const std::string& options = {}) {
    const fs::path path = folder / "script.txt";
    std::ofstream(path) << script;
    const std::string keep = out.empty() ? "" : fmt::format(" --out '{}'", out.string());
    const std::string command =
        fmt::format("'{}' --events --timeout 600{} {} --exe '{}' '{}' 2>/dev/null", TERVIX_IPC,
                    keep, options, TERVIX_EXE, path.string());
    std::vector<Json> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    (void)::pclose(pipe);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto parsed = Json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
}

// The photograph and the output, nothing between.
constexpr std::string_view kPlainGraph =
    R"({"graph_id":"g","nodes":[{"id":"src","type":"tervix.image_source","enabled":true,)"
    R"("params":{}},{"id":"out","type":"tervix.output","enabled":true,"params":{}}],)"
    R"("connections":[{"from":["src","out"],"to":["out","in"]}]})";

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DocumentsThroughTheProgram, CommandsOnAFolderOfFrames) {
    const tervix::test_support::TempDir dir("tervix-documents-e2e");
    const fs::path shots = dir / "shots";
    fs::create_directories(shots / "sub");
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "sub/IMG_9.jpg"}) {
        fs::copy_file(flower, shots / name);
    }
    const auto id = [&](const std::string& name) {
        return tervix::catalog::image_key_for_path(shots / name);
    };
    const std::string frames =
        fmt::format(R"(["{}","{}","{}"])", id("IMG_1.jpg"), id("IMG_2.jpg"), id("IMG_3.jpg"));
    const std::string hdr = id("HDR_IMG_1-IMG_3.stack");
    const std::string pano = id("PANO_IMG_1-IMG_2.pano");
    const std::string empty_graph = R"({"graph_id":"g","nodes":[],"connections":[]})";
    std::string script;
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", (shots / "sub").string());
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    script += fmt::format("call create_stack {{\"imageIds\":{},\"mode\":\"hdr\"}}\n", frames);
    script += fmt::format("call create_stack {{\"imageIds\":{},\"mode\":\"hdr\"}}\n", frames);
    script += fmt::format("call create_stack {{\"imageIds\":{},\"mode\":\"max\"}}\n", frames);
    script += fmt::format("call create_stack {{\"imageIds\":[\"{}\"],\"mode\":\"hdr\"}}\n",
                          id("IMG_1.jpg"));
    script += fmt::format("call stack_info {{\"imageId\":\"{}\"}}\n", hdr);
    script +=
        fmt::format("call update_stack {{\"imageId\":\"{}\",\"members\":[\"IMG_1.jpg\"]}}\n", hdr);
    script += fmt::format("call create_pano {{\"imageIds\":[\"{}\",\"{}\"]}}\n", id("IMG_1.jpg"),
                          id("IMG_2.jpg"));
    script += fmt::format(
        "call stack_append {{\"stackId\":\"{}\",\"frameIds\":[\"{}\",\"{}\",\"{}\"]}}\n",
        id("HDR_IMG_1-IMG_3_2.stack"), id("sub/IMG_9.jpg"), pano, id("IMG_3.jpg"));
    script +=
        fmt::format("send stack_add_frames {{\"imageId\":\"{}\"}}\ndialog cancel\nwait 1\n", hdr);
    for (const char* bands : {"0", "9", "-1"}) {
        script +=
            fmt::format("call update_pano {{\"imageId\":\"{}\",\"bands\":{}}}\n", pano, bands);
    }
    script += fmt::format("call pano_info {{\"imageId\":\"{}\"}}\n", id("IMG_1.jpg"));
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    script += "call set_log_level {\"debug\":true}\n";
    for (int i = 0; i < 2; ++i) {
        script += fmt::format("call render_preview {{\"graph\":{},\"imageId\":\"{}\"}}\n",
                              empty_graph, hdr);
    }
    const auto lines = run_script(dir.path(), script);

    std::vector<Json> answers;
    std::vector<std::string> logs;
    for (const Json& line : lines) {
        if (line.contains("cmd")) answers.push_back(line);
        if (line.value("event", "") == "tervix:log") {
            logs.push_back(line["payload"]["level"].get<std::string>() + " " +
                           line["payload"]["message"].get<std::string>());
        }
    }
    ASSERT_EQ(answers.size(), 19u) << lines.size();
    EXPECT_EQ(answers[2]["result"]["name"], "HDR_IMG_1-IMG_3.stack");
    EXPECT_EQ(answers[3]["result"]["name"], "HDR_IMG_1-IMG_3_2.stack");
    EXPECT_EQ(answers[4]["result"]["name"], "MAX_IMG_1-IMG_3.stack");
    EXPECT_NE(read_bytes(shots / "MAX_IMG_1-IMG_3.stack").find("align: false"), std::string::npos);
    EXPECT_NE(read_bytes(shots / "HDR_IMG_1-IMG_3.stack").find("mode: hdr\nalign: true"),
              std::string::npos);
    EXPECT_EQ(answers[5]["error"], "a stack needs at least two frames");
    EXPECT_EQ(answers[6]["result"]["rendered"],
              Json::array({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_EQ(answers[7]["error"], "a stack needs at least two frames");
    EXPECT_NE(read_bytes(shots / "HDR_IMG_1-IMG_3.stack").find("[IMG_1.jpg, IMG_2.jpg, IMG_3.jpg]"),
              std::string::npos);
    EXPECT_EQ(answers[8]["result"]["name"], "PANO_IMG_1-IMG_2.pano");
    EXPECT_EQ(answers[9]["result"]["members"],
              Json::array({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    const auto logged = [&](const std::string& text) {
        return std::ranges::find(logs, text) != logs.end();
    };
    EXPECT_TRUE(logged(fmt::format(
        "warn Add to stack: IMG_9.jpg is in a different folder; a stack's frames live beside it in "
        "{}",
        shots.string())));
    EXPECT_TRUE(logged(
        "warn Add to stack: PANO_IMG_1-IMG_2.pano is a recipe, not a photograph; it cannot be a "
        "frame"));
    EXPECT_TRUE(logged("warn Add to stack: IMG_3.jpg is already in the stack"));
    EXPECT_TRUE(answers[10]["ok"].get<bool>());
    EXPECT_TRUE(answers[10]["result"].is_null());
    EXPECT_EQ(answers[11]["result"]["bands"], 1);
    EXPECT_EQ(answers[12]["result"]["bands"], 6);
    EXPECT_EQ(answers[13]["error"],
              "invalid args `bands` for command `update_pano`: invalid value: integer `-1`, "
              "expected u32");
    EXPECT_TRUE(answers[14]["result"].is_null());
    std::vector<std::string> listed;
    for (const Json& image : answers[15]["result"]["images"]) listed.push_back(image["name"]);
    EXPECT_NE(std::ranges::find(listed, "HDR_IMG_1-IMG_3.stack"), listed.end());
    EXPECT_NE(std::ranges::find(listed, "PANO_IMG_1-IMG_2.pano"), listed.end());

    // Two previews: one merge, then the session's copy.
    std::size_t merges = 0;
    std::size_t hits = 0;
    for (const std::string& line : logs) {
        if (line.starts_with("debug stack merge preview for " + hdr)) ++merges;
        if (line == "debug stack preview HIT " + hdr) ++hits;
    }
    EXPECT_EQ(merges, 1u);
    EXPECT_EQ(hits, 1u);
}

// A stack document edited by hand: an upper-case mode merges as hdr, a frame that is not there is
// left out and named in one warning, and the progress events count every frame.
TEST(DocumentsThroughTheProgram, AHandEditedStackMergesWhatItCanAndNamesTheRest) {
    const tervix::test_support::TempDir dir("tervix-stack-e2e");
    const fs::path shots = dir / "shots";
    fs::create_directories(shots);
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    for (const char* name : {"A.jpg", "B.jpg", "C.jpg"}) fs::copy_file(flower, shots / name);
    const fs::path document = shots / "Edited.stack";
    std::ofstream(document)
        << "# my bracket\nmode: HDR\nmembers: [A.jpg, gone.jpg, B.jpg, C.jpg]\n";
    const std::string stack = tervix::catalog::image_key_for_path(document);
    std::string script;
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    script += fmt::format(
        "call render_preview {{\"graph\":{{\"graph_id\":\"g\",\"nodes\":[],\"connections\":[]}},"
        "\"imageId\":\"{}\"}}\n",
        stack);
    const auto lines = run_script(dir.path(), script);
    std::vector<Json> answers;
    std::vector<std::string> warnings;
    Json last_progress;
    for (const Json& line : lines) {
        if (line.contains("cmd")) answers.push_back(line);
        if (line.value("event", "") == "tervix:log" && line["payload"]["level"] == "warn") {
            warnings.push_back(line["payload"]["message"].get<std::string>());
        }
        if (line.value("event", "") == "tervix:progress" && line["payload"].contains("detail") &&
            line["payload"]["detail"].value("image_id", "") == stack) {
            last_progress = line["payload"]["detail"];
        }
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(std::ranges::find(warnings, "Stack " + document.string() +
                                              " merged 3 of 4 frames; left out (unreadable, a "
                                              "different size, or would not align): gone.jpg"),
              warnings.end())
        << fmt::format("{}", fmt::join(warnings, "\n"));
    ASSERT_FALSE(last_progress.is_null());
    EXPECT_EQ(last_progress["done"], 4);
    EXPECT_EQ(last_progress["total"], 4);
    EXPECT_EQ(last_progress["missing"], 1);
}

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

// The five 1600 x 2000 frames of one photograph (yaw -10 to +10 degrees, each with its own
// exposure gain): the first preview is cancelled through cancel_operation while it stitches and
// answers "Stitch canceled"; once resumed, the preview opens as one stitched picture wider than a
// frame, the export is the same picture at full size with transparent corners, and the automatic
// crop is a clean rectangle of it.
TEST(DocumentsThroughTheProgram, FiveFramesCancelResumeOpenAndCrop) {
    const tervix::test_support::TempDir dir("tervix-pano-five-e2e");
    const fs::path shots = dir / "shots";
    const fs::path kept = dir / "kept";
    ASSERT_TRUE(make_pano_frames(shots, kept, "large"));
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

    // 1600 + 2 x 3000 x tan 10 degrees is about 2660 pixels across to 2000 down before the
    // frames' rolls; the export is that at full size, transparent at every corner.
    const auto full = exported_panorama(answers[0], exported, {2600, 2900, 2000, 2400});
    ASSERT_TRUE(full);

    // The opened preview is that picture within the preview's edge.
    expect_preview_of(previews[1], *full);

    ASSERT_TRUE(answers[1]["ok"].get<bool>()) << answers[1].dump();
    expect_clean_crop(answers[1]["result"], *full);
}

// A program killed once a stack's update is written, then once a full-size proxy of the stack
// is synced under its partial name: the document reads as updated with no temporary beside it,
// and the next start merges the stack again rather than reading the proxy that never took its
// name; its previews merge once until the next update.
TEST(DocumentsThroughTheProgram, KillsDuringAnUpdateAndAProxyWriteLeaveDocumentsThatRead) {
    const tervix::test_support::TempDir dir("tervix-documents-kill-e2e");
    const fs::path shots = dir / "shots";
    const fs::path home = dir / "home";
    fs::create_directories(shots);
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"})
        fs::copy_file(flower, shots / name);
    const auto id = [&](const std::string& name) {
        return tervix::catalog::image_key_for_path(shots / name);
    };
    const std::string hdr = id("HDR_IMG_1-IMG_3.stack");
    const auto options = [&](const std::string& kill) {
        std::string text = fmt::format("--home '{}'", home.string());
        if (!kill.empty()) text += " --env TERVIX_TEST_KILL_AT=" + kill;
        return text;
    };
    const auto answers_of = [](const std::vector<Json>& lines) {
        std::vector<Json> answers;
        for (const Json& line : lines)
            if (line.contains("cmd")) answers.push_back(line);
        return answers;
    };
    const auto names = [&]() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(shots))
            out.push_back(entry.path().filename().string());
        std::ranges::sort(out);
        return out;
    };
    const std::string open = fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());

    // Killed once the update is written: the answer never comes, the document is the new one.
    std::string script = open;
    script +=
        fmt::format("call create_stack {{\"imageIds\":[\"{}\",\"{}\",\"{}\"],\"mode\":\"hdr\"}}\n",
                    id("IMG_1.jpg"), id("IMG_2.jpg"), id("IMG_3.jpg"));
    script += fmt::format(
        "call update_stack {{\"imageId\":\"{}\",\"members\":[\"IMG_1.jpg\",\"IMG_2.jpg\"]}}\n",
        hdr);
    auto answers = answers_of(run_script(dir.path(), script, {}, options("stack-written")));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["result"]["name"], "HDR_IMG_1-IMG_3.stack") << answers[1].dump();
    EXPECT_NE(read_bytes(shots / "HDR_IMG_1-IMG_3.stack").find("[IMG_1.jpg, IMG_2.jpg]"),
              std::string::npos);
    EXPECT_EQ(names(), (std::vector<std::string>{"HDR_IMG_1-IMG_3.stack", "IMG_1.jpg", "IMG_2.jpg",
                                                 "IMG_3.jpg"}));

    // Killed with the full-size proxy staged: the stack still reads, the bake never lands.
    const std::string bake =
        fmt::format("call bake_composite {{\"graph\":{},\"imageId\":\"{}\",\"format\":\"tiff\"}}\n",
                    kPlainGraph, hdr);
    script = open + fmt::format("call stack_info {{\"imageId\":\"{}\"}}\n", hdr) + bake;
    answers = answers_of(run_script(dir.path(), script, {}, options("proxy-staged")));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["result"]["members"], Json::array({"IMG_1.jpg", "IMG_2.jpg"}))
        << answers[1].dump();
    EXPECT_FALSE(fs::exists(shots / "HDR_IMG_1-IMG_3.tif"));

    // The next start merges again and bakes; a preview merges once, and again once an update
    // changes the stack.
    const std::string preview =
        fmt::format("call render_preview {{\"graph\":{},\"imageId\":\"{}\"}}\n", kPlainGraph, hdr);
    script = open + "call set_log_level {\"debug\":true}\n" + bake + preview + preview;
    script += fmt::format(
        "call update_stack {{\"imageId\":\"{}\",\"members\":[\"IMG_1.jpg\","
        "\"IMG_2.jpg\",\"IMG_3.jpg\"]}}\n",
        hdr);
    script += preview;
    const auto lines = run_script(dir.path(), script, {}, options(""));
    answers = answers_of(lines);
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[2]["result"]["name"], "HDR_IMG_1-IMG_3.tif") << answers[2].dump();
    EXPECT_TRUE(answers[6]["ok"].get<bool>()) << answers[6].dump();
    std::size_t full_merges = 0;
    std::size_t preview_merges = 0;
    for (const Json& line : lines) {
        if (line.value("event", "") != "tervix:log") continue;
        const std::string message = line["payload"]["message"].get<std::string>();
        if (message.starts_with("stack merge full for " + hdr)) ++full_merges;
        if (message.starts_with("stack merge preview for " + hdr)) ++preview_merges;
    }
    EXPECT_EQ(full_merges, 1u) << "the staged proxy is not read";
    EXPECT_EQ(preview_merges, 2u) << "once, then once more for the updated stack";
    auto baked = tervix::io::decode_image_default(shots / "HDR_IMG_1-IMG_3.tif");
    ASSERT_TRUE(baked);
    EXPECT_EQ(baked->width, 510u);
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
