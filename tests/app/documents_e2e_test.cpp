// Stack and panorama documents through the real program, driven by tervix-ipc on a folder of three
// JPEG frames and one in a sub-folder: the commands' answers and refusals as the page sees them,
// the warn and info lines of appended frames, the closed dialog, the listing of both documents,
// and a stack preview merged once, then answered from the session's copy.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalog/image_keys.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::vector<Json> run_script(const fs::path& folder, const std::string& script) {
    const fs::path path = folder / "script.txt";
    std::ofstream(path) << script;
    const std::string command = fmt::format("'{}' --events --exe '{}' '{}' 2>/dev/null",
                                            TERVIX_IPC, TERVIX_EXE, path.string());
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

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DocumentsThroughTheProgram, CommandsOnAFolderOfFrames) {
    const tervix::test_support::TempDir dir("tervix-documents-e2e");
    const fs::path shots = dir / "shots";
    fs::create_directories(shots / "sub");
    const fs::path flower = fs::path(TERVIX_TEST_DATA) / "photos" /
                            "flower_small.q85_444_non_interleaved.jpg";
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
    script += fmt::format("call update_stack {{\"imageId\":\"{}\",\"members\":[\"IMG_1.jpg\"]}}\n",
                          hdr);
    script += fmt::format(
        "call create_pano {{\"imageIds\":[\"{}\",\"{}\"]}}\n", id("IMG_1.jpg"), id("IMG_2.jpg"));
    script += fmt::format(
        "call stack_append {{\"stackId\":\"{}\",\"frameIds\":[\"{}\",\"{}\",\"{}\"]}}\n",
        id("HDR_IMG_1-IMG_3_2.stack"), id("sub/IMG_9.jpg"), pano, id("IMG_3.jpg"));
    script += fmt::format("send stack_add_frames {{\"imageId\":\"{}\"}}\ndialog cancel\nwait 1\n",
                          hdr);
    for (const char* bands : {"0", "9", "-1"}) {
        script += fmt::format("call update_pano {{\"imageId\":\"{}\",\"bands\":{}}}\n", pano, bands);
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
    EXPECT_EQ(answers[6]["result"]["rendered"], Json::array({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    EXPECT_EQ(answers[7]["error"], "a stack needs at least two frames");
    EXPECT_NE(read_bytes(shots / "HDR_IMG_1-IMG_3.stack").find("[IMG_1.jpg, IMG_2.jpg, IMG_3.jpg]"),
              std::string::npos);
    EXPECT_EQ(answers[8]["result"]["name"], "PANO_IMG_1-IMG_2.pano");
    EXPECT_EQ(answers[9]["result"]["members"], Json::array({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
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

}  // namespace
