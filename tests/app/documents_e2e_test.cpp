// Stack documents through the real program, driven by tervix-ipc on a folder of three JPEG frames
// and one in a sub-folder: the commands' answers and refusals as the page sees them, the warn and
// info lines of appended frames, the closed dialog, the listing of both documents, and a stack
// preview merged once, then answered from the session's copy; a program killed during an update
// or a proxy write leaves documents that read. The panoramas are in pano_documents_e2e_test.cpp.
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
using tervix::documents_e2e::read_bytes;
using tervix::documents_e2e::run_script;

// Everything runs as one script in one program, and answers are matched to commands by position.
// Adding, removing or moving a command shifts each later index as well as the total of 19.
TEST(DocumentsThroughTheProgram, CommandsOnAFolderOfFrames) {
    const tervix::test_support::TempDir dir("tervix-documents-e2e");
    const fs::path shots = dir / "shots";
    fs::create_directories(shots / "sub");
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    // The frames are copies of one JPEG, so they agree in size and content. IMG_9.jpg differs only
    // in its folder, which is what the append further down is refused for.
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "sub/IMG_9.jpg"}) {
        fs::copy_file(flower, shots / name);
    }
    // Keys are computed from paths while the script is still being written, before the program has
    // created the documents. The names passed in must therefore match exactly what the program
    // will choose.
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
    // The same request is sent twice on purpose: the second must get a name of its own, ending in
    // _2, and not overwrite the first document.
    script += fmt::format("call create_stack {{\"imageIds\":{},\"mode\":\"hdr\"}}\n", frames);
    script += fmt::format("call create_stack {{\"imageIds\":{},\"mode\":\"hdr\"}}\n", frames);
    script += fmt::format("call create_stack {{\"imageIds\":{},\"mode\":\"max\"}}\n", frames);
    script += fmt::format("call create_stack {{\"imageIds\":[\"{}\"],\"mode\":\"hdr\"}}\n",
                          id("IMG_1.jpg"));
    script += fmt::format("call stack_info {{\"imageId\":\"{}\"}}\n", hdr);
    // A single member is too few, so this update is refused. The document is read back later to
    // show that its three members are still there.
    script +=
        fmt::format("call update_stack {{\"imageId\":\"{}\",\"members\":[\"IMG_1.jpg\"]}}\n", hdr);
    script += fmt::format("call create_pano {{\"imageIds\":[\"{}\",\"{}\"]}}\n", id("IMG_1.jpg"),
                          id("IMG_2.jpg"));
    // Each of the three frames is turned down for a different reason: another folder, a document
    // and not a photograph, and a frame already in the stack. The target is the second stack, so
    // the first keeps its state for the checks and previews that use it.
    script += fmt::format(
        "call stack_append {{\"stackId\":\"{}\",\"frameIds\":[\"{}\",\"{}\",\"{}\"]}}\n",
        id("HDR_IMG_1-IMG_3_2.stack"), id("sub/IMG_9.jpg"), pano, id("IMG_3.jpg"));
    // The dialog line must follow the command that opens the dialog. The command still counts as
    // one answer, at index 10.
    script +=
        fmt::format("send stack_add_frames {{\"imageId\":\"{}\"}}\ndialog cancel\nwait 1\n", hdr);
    // Zero and nine lie outside the accepted range and are brought to its ends, 1 and 6, while -1
    // does not fit an unsigned number and is refused as an invalid argument.
    for (const char* bands : {"0", "9", "-1"}) {
        script +=
            fmt::format("call update_pano {{\"imageId\":\"{}\",\"bands\":{}}}\n", pano, bands);
    }
    script += fmt::format("call pano_info {{\"imageId\":\"{}\"}}\n", id("IMG_1.jpg"));
    // The folder is opened again because the stacks and the panorama were created after the first
    // listing; this answer, index 15, is the one searched for them.
    script += fmt::format("call open_folder {{\"path\":\"{}\"}}\n", shots.string());
    // The merge and HIT lines counted at the end are logged at debug level, so this has to come
    // before the previews.
    script += "call set_log_level {\"debug\":true}\n";
    for (int i = 0; i < 2; ++i) {
        script += fmt::format("call render_preview {{\"graph\":{},\"imageId\":\"{}\"}}\n",
                              empty_graph, hdr);
    }
    const auto lines = run_script(dir.path(), script);

    std::vector<Json> answers;
    std::vector<std::string> logs;
    // Answers carry `cmd` and events carry `event`. Asking for `event` with a default keeps lines
    // without that key from throwing. The level is put in front of each log message so that one
    // comparison checks both.
    for (const Json& line : lines) {
        if (line.contains("cmd")) answers.push_back(line);
        if (line.value("event", "") == "tervix:log") {
            logs.push_back(line["payload"]["level"].get<std::string>() + " " +
                           line["payload"]["message"].get<std::string>());
        }
    }
    // An assertion that stops the test, because the indexing below would run past the end of a
    // shorter vector.
    ASSERT_EQ(answers.size(), 19u) << lines.size();
    EXPECT_EQ(answers[2]["result"]["name"], "HDR_IMG_1-IMG_3.stack");
    EXPECT_EQ(answers[3]["result"]["name"], "HDR_IMG_1-IMG_3_2.stack");
    EXPECT_EQ(answers[4]["result"]["name"], "MAX_IMG_1-IMG_3.stack");
    // The mode decides the align value written to the document: false for max, true for hdr.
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
    // Refused frames do not make the append fail: the answer is a result with the members
    // unchanged, and the reasons appear only as log lines.
    EXPECT_EQ(answers[9]["result"]["members"],
              Json::array({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
    // Compares the whole line, level included, so a changed word or a different level fails the
    // check.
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
    // Cancelling is not an error: the command succeeds with a null result.
    EXPECT_TRUE(answers[10]["result"].is_null());
    EXPECT_EQ(answers[11]["result"]["bands"], 1);
    EXPECT_EQ(answers[12]["result"]["bands"], 6);
    EXPECT_EQ(answers[13]["error"],
              "invalid args `bands` for command `update_pano`: invalid value: integer `-1`, "
              "expected u32");
    // Asking for panorama details of a plain photograph gives null and not an error.
    EXPECT_TRUE(answers[14]["result"].is_null());
    std::vector<std::string> listed;
    for (const Json& image : answers[15]["result"]["images"]) listed.push_back(image["name"]);
    EXPECT_NE(std::ranges::find(listed, "HDR_IMG_1-IMG_3.stack"), listed.end());
    EXPECT_NE(std::ranges::find(listed, "PANO_IMG_1-IMG_2.pano"), listed.end());

    // Two previews: one merge, then the session's copy.
    std::size_t merges = 0;
    std::size_t hits = 0;
    for (const std::string& line : logs) {
        // The merge line is matched by its beginning, since more text may follow the key; the HIT
        // line has to match in full.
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
    // Four members are listed and three exist. The comment line and the missing align entry are
    // part of the test, as a document written by hand may have both.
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
    // Stays null until a progress event for this stack arrives, so the null check below tells no
    // events at all from wrong numbers. Each event replaces the one before, leaving the final
    // counts.
    Json last_progress;
    for (const Json& line : lines) {
        if (line.contains("cmd")) answers.push_back(line);
        if (line.value("event", "") == "tervix:log" && line["payload"]["level"] == "warn") {
            warnings.push_back(line["payload"]["message"].get<std::string>());
        }
        // The line is const, and indexing a const object with a missing key is undefined in
        // nlohmann::json, so `contains` must be tested before `detail` is read.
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
    // The missing frame counts as done: three merged and one missing make 4 of 4.
    EXPECT_EQ(last_progress["done"], 4);
    EXPECT_EQ(last_progress["total"], 4);
    EXPECT_EQ(last_progress["missing"], 1);
}

// A program killed once a stack's update is written, then once a full-size proxy of the stack
// is synced under its partial name: the document reads as updated with no temporary beside it,
// and the next start merges the stack again rather than reading the proxy that never took its
// name; its previews merge once until the next update.
TEST(DocumentsThroughTheProgram, KillsDuringAnUpdateAndAProxyWriteLeaveDocumentsThatRead) {
    const tervix::test_support::TempDir dir("tervix-documents-kill-e2e");
    const fs::path shots = dir / "shots";
    // The three runs share this home, so what a killed run leaves there is present at the next
    // start. It lies outside shots, which keeps it out of the exact folder listing checked below.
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
    // The kill point reaches the program through its environment. With an empty name the variable
    // is not set, and the run goes to its end.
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
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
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
    // Three commands were sent and two were answered, open_folder and create_stack; the program
    // died before it could answer the update.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["result"]["name"], "HDR_IMG_1-IMG_3.stack") << answers[1].dump();
    EXPECT_NE(read_bytes(shots / "HDR_IMG_1-IMG_3.stack").find("[IMG_1.jpg, IMG_2.jpg]"),
              std::string::npos);
    // The full listing is compared, so a leftover temporary file under whatever name would fail
    // here.
    EXPECT_EQ(names(), (std::vector<std::string>{"HDR_IMG_1-IMG_3.stack", "IMG_1.jpg", "IMG_2.jpg",
                                                 "IMG_3.jpg"}));

    // Killed with the full-size proxy staged: the stack still reads, the bake never lands.
    const std::string bake =
        fmt::format("call bake_composite {{\"graph\":{},\"imageId\":\"{}\",\"format\":\"tiff\"}}\n",
                    kPlainGraph, hdr);
    // stack_info comes before the bake because the kill happens during the bake, and nothing after
    // that point is answered.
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
    // Answers come back as open 0, log level 1, bake 2, previews 3 and 4, update 5 and the last
    // preview 6. The update has to stand between the previews, or the third would not need a new
    // merge.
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
        // Answer lines have no payload to read, so they are passed over first. Here the message is
        // compared without the level in front, unlike in the first test.
        if (line.value("event", "") != "tervix:log") continue;
        const std::string message = line["payload"]["message"].get<std::string>();
        if (message.starts_with("stack merge full for " + hdr)) ++full_merges;
        if (message.starts_with("stack merge preview for " + hdr)) ++preview_merges;
    }
    // The bake needs the full-size merge. A count of zero would mean that the proxy left by the
    // killed run had been used.
    EXPECT_EQ(full_merges, 1u) << "the staged proxy is not read";
    // Three previews give two merges: the first merges, the second adds none, and the third merges
    // the changed stack.
    EXPECT_EQ(preview_merges, 2u) << "once, then once more for the updated stack";
    // The baked file is decoded and not merely looked for, so an empty or unreadable one fails.
    // The result is asserted before its width is read.
    auto baked = tervix::io::decode_image_default(shots / "HDR_IMG_1-IMG_3.tif");
    ASSERT_TRUE(baked);
    EXPECT_EQ(baked->width, 510u);
}

}  // namespace
