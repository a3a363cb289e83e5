// Smart selections through the real program with the mock model store as its model folder, on a
// 6000 x 4000 flower photograph: a click answered by the segmentation model and stored as a mask
// white under the click and black in the corners, found again by the status question and by
// smart_select, a second click that reuses the image embedding, the subject with the matting
// model, and the refusals before any work.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mock_store_e2e.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

// A function pointer, so the tests read as call(page, command, arguments). The reply is compared
// as raw text: a JSON string keeps its quotes, as in "\"mobile_sam\"", and a refusal starts with
// ERR.
constexpr auto call = &test::ask;
using test::shell;

using test::drain_log;

// Counts matching lines, not occurrences, so a line that holds the part twice still adds one.
int count_with(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const auto& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// The flower folder and the model store are made once for the suite and shared through dir_, so a
// test must not change them: it works on copies under work_, which is new for each test because
// gtest builds a fresh fixture object every time.
class SelectionCommandsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("selection-commands-e2e");
        test::make_flower_and_store(dir_->path());
    }
    // The suite owns this folder through a raw pointer, so it is deleted here, when the last test
    // has run, and not during the destruction of statics at exit.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Opens the shared flower folder with the given store and returns the id under which later
    // requests name the photograph as imageId.
    std::string open(PageClient& page, const fs::path& store) {
        return test::open_with_store(page, store, *dir_ / "F")["flower.jpg"];
    }
    // Gives a test its own store, less the named models. Masks written, models deleted or a file
    // put in the way then stay out of the shared store; an empty list leaves out nothing.
    fs::path store_without(const std::string& name, const std::vector<std::string>& removed) {
        return test::copy_store_without(*dir_ / "store", work_ / name, removed);
    }

    static inline test::TempDir* dir_ = nullptr;
    test::TempDir work_{"selection-commands-e2e-run"};
};

// The value of the first band at (x, y) of a PNG.
std::string band_at(const fs::path& png, int x, int y) {
    const std::string out = shell("vips getpoint '" + png.string() + "' " + std::to_string(x) +
                                  " " + std::to_string(y));
    // The bands are separated by spaces, so "255 255 255" gives "255". Without a space, find
    // returns npos and the whole output comes back, line end included.
    return out.substr(0, out.find(' '));
}

TEST_F(SelectionCommandsEndToEnd, AClickIsStoredFoundAgainAndReusesTheEmbedding) {
    const fs::path store = store_without("store", {});
    const fs::path masks = store / "smartmasks";
    // The id, the request and the key are declared outside the block because the second session
    // has to ask about the same picture with the same request and look for the same file.
    std::string id;
    const json prompts = json::array({{{"x", 0.5}, {"y", 0.5}, {"positive", true}}});
    json click;
    std::string key;
    {
        // The log lines counted below are read from a session started with TERVIX_DEBUG; the
        // second session counts none and is started without it.
        auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
        ASSERT_TRUE(running.page);
        PageClient& page = *running.page;
        id = open(page, store);
        ASSERT_FALSE(id.empty());
        // The prompts travel as text inside the request, a JSON list dumped into a string, and not
        // as a nested array.
        click = {{"imageId", id},
                 {"nodeId", "sm1"},
                 {"mode", "click"},
                 {"prompts", prompts.dump()},
                 {"model", "mobile_sam"}};
        EXPECT_EQ(call(page, "smart_click", click), "\"mobile_sam\"");
        const std::string selected = call(page, "smart_select", click);
        // A key of 16 characters and its two quotes make 18. Parsing removes the quotes, and the
        // bare key is the name of the PNG.
        ASSERT_EQ(selected.size(), 18u) << selected;
        key = json::parse(selected).get<std::string>();
        const fs::path png = masks / (key + ".png");
        ASSERT_TRUE(fs::exists(png));
        // The 6000 x 4000 photograph gives a mask 2048 wide, so about 2048 * 4000 / 6000 = 1365
        // high. That puts (1024, 682) at the clicked centre and (2045, 1362) just inside the
        // bottom right corner.
        EXPECT_EQ(shell("vipsheader -f width '" + png.string() + "'"), "2048\n");
        EXPECT_EQ(band_at(png, 1024, 682), "255");
        EXPECT_EQ(band_at(png, 2, 2), "0");
        EXPECT_EQ(band_at(png, 2045, 1362), "0");
        EXPECT_EQ(call(page, "smart_raster_status", click), "true");
        // Another model key is another raster.
        json other = click;
        other["model"] = "sam2_1_hiera_tiny";
        EXPECT_EQ(call(page, "smart_raster_status", other), "false");
        // The photograph was encoded once for both requests.
        const std::vector<std::string> lines = drain_log(page);
        // The click and the select both log under smart_select, which makes two lines; the status
        // questions add none. The log is drained before the sky and box requests, which use
        // mobile_sam too and would raise the counts.
        EXPECT_EQ(count_with(lines, "smart_select model=mobile_sam"), 2);
        EXPECT_EQ(count_with(lines, "embedding=encoded"), 1);
        EXPECT_EQ(count_with(lines, "embedding=cached"), 1);

        // The main subject with the matting model installed.
        const json subject = {
            {"imageId", id}, {"nodeId", "sm2"}, {"mode", "subject"}, {"prompts", "[]"}};
        EXPECT_EQ(call(page, "smart_click", subject), "\"birefnet_dynamic\"");
        json subject_status = subject;
        // The subject request named no model, so the status question has to carry the one that was
        // answered: a raster is found under its model as well.
        subject_status["model"] = "birefnet_dynamic";
        EXPECT_EQ(call(page, "smart_raster_status", subject_status), "true");
        // The sky, and a phrase's box with no clicks.
        json sky = click;
        sky["mode"] = "sky";
        EXPECT_EQ(call(page, "smart_click", sky), "\"mobile_sam\"");
        json boxed = click;
        boxed["mode"] = "text";
        boxed["prompts"] = "[]";
        // One box around the centre, from 0.4 to 0.6 each way, is the only guidance here because
        // the prompt list is empty. The corner pixel lies far outside it and must stay black.
        boxed["aim"] = "[[0.4, 0.4, 0.6, 0.6]]";
        const std::string boxed_key =
            json::parse(call(page, "smart_select", boxed)).get<std::string>();
        EXPECT_EQ(band_at(masks / (boxed_key + ".png"), 2, 2), "0");
        // Refusals before any work.
        json bad = click;
        // An object without "positive" is refused, and so is the empty text below, while the bare
        // [x, y, positive] triple after them is a valid short form and is answered.
        bad["prompts"] = "[{\"x\":0.5,\"y\":0.5}]";
        EXPECT_TRUE(call(page, "smart_click", bad).starts_with("ERR bad prompts: "));
        bad["prompts"] = "";
        EXPECT_TRUE(call(page, "smart_select", bad).starts_with("ERR bad prompts: "));
        bad["prompts"] = "[[0.5, 0.5, true]]";
        EXPECT_EQ(call(page, "smart_click", bad), "\"mobile_sam\"");
        // The first program has to end before the next one starts on the same home folder.
        test::quit_program(running);
    }
    // A new session: the file alone answers, and once it is gone the raster is missing.
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    // The stored request names the photograph by its id, so the question below means the same
    // picture only if the new session gives the same id.
    ASSERT_EQ(open(*running.page, store), id);
    EXPECT_EQ(call(*running.page, "smart_raster_status", click), "true");
    // The file is removed while the program runs and right after it answered "true", so the next
    // answer has to come from the disk again.
    fs::remove(masks / (key + ".png"));
    EXPECT_EQ(call(*running.page, "smart_raster_status", click), "false");
    test::quit_program(running);
}

TEST_F(SelectionCommandsEndToEnd, NoSegmentationModelIsRefusedBeforeAnyWork) {
    // Both segmentation models are left out. The prompts below are unreadable on purpose: the
    // reply must name the missing model, which shows that it is checked before the prompts are
    // read.
    const fs::path store = store_without("bare", {"mobile_sam", "sam2_1_hiera_tiny"});
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    const std::string id = open(*running.page, store);
    const json click = {{"imageId", id}, {"nodeId", "n"}, {"prompts", "not json"}};
    EXPECT_EQ(call(*running.page, "smart_click", click), "ERR model not installed");
    EXPECT_FALSE(fs::exists(store / "smartmasks"));
    test::quit_program(running);
}

TEST_F(SelectionCommandsEndToEnd, TheEdgeIsRefinedAndPhrasesAndFramesAreAnswered) {
    const fs::path store = store_without("described", {});
    // A folder of its own: the photograph is rewritten at the end.
    fs::copy(*dir_ / "F", work_ / "F2", fs::copy_options::recursive);
    auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = test::open_with_store(page, store, work_ / "F2")["flower.jpg"];
    ASSERT_FALSE(id.empty());
    const json prompts = json::array({{0.5, 0.5, true}});
    const json click = {{"imageId", id},
                        {"nodeId", "sm1"},
                        {"mode", "click"},
                        {"prompts", prompts.dump()},
                        {"model", "mobile_sam"}};
    ASSERT_EQ(call(page, "smart_click", click), "\"mobile_sam\"");

    // The edge of the stored mask, refined; refining the answer again gives the same key.
    EXPECT_EQ(call(page, "smart_matte", click), "\"mobile_sam+vitmatte\"");
    json refined = click;
    refined["model"] = "mobile_sam+vitmatte";
    // The suffix is not added twice: a request that already names the refined model gets the same
    // name back.
    EXPECT_EQ(call(page, "smart_matte", refined), "\"mobile_sam+vitmatte\"");
    EXPECT_EQ(call(page, "smart_raster_status", refined), "true");
    const std::string key = json::parse(call(page, "smart_select", refined)).get<std::string>();
    EXPECT_TRUE(fs::exists(store / "smartmasks" / (key + ".png")));
    json other = click;
    // Same picture, prompts and model, but a node that was never clicked: a mask belongs to its
    // node, so the one of sm1 is not borrowed.
    other["nodeId"] = "never";
    EXPECT_EQ(call(page, "smart_matte", other),
              "ERR compute the Smart selection first: there is no mask to refine");
    json empty = click;
    empty["nodeId"] = "empty";
    // An empty prompt list is valid and its click is answered, so here a mask exists but selects
    // nothing, which is refused with a different message from a missing one.
    empty["prompts"] = "[]";
    ASSERT_EQ(call(page, "smart_click", empty), "\"mobile_sam\"");
    EXPECT_EQ(call(page, "smart_matte", empty),
              "ERR the Smart selection is empty: there is no edge to refine");

    // A phrase in the photograph: boxes with ordered corners inside the picture.
    const std::string found = call(page, "smart_find", {{"imageId", id}, {"phrase", "cat"}});
    // A refusal is not JSON and would make parse throw, so the reply is checked first and printed
    // when it does not fit.
    ASSERT_TRUE(json::accept(found)) << found;
    const json boxes = json::parse(found);
    ASSERT_FALSE(boxes.empty()) << found;
    for (const json& box : boxes) {
        EXPECT_LE(box["x0"].get<double>(), box["x1"].get<double>());
        EXPECT_LE(box["y0"].get<double>(), box["y1"].get<double>());
        EXPECT_GE(box["x0"].get<double>(), 0.0);
        EXPECT_LE(box["y1"].get<double>(), 1.0);
    }
    const std::string phrase_refused = "ERR A phrase to find needs one to two hundred characters.";
    // 201 characters is one past the limit. Three blanks are within it by length, yet are refused
    // as well, since blanks around a phrase do not count.
    EXPECT_EQ(call(page, "smart_find", {{"imageId", id}, {"phrase", std::string(201, 'a')}}),
              phrase_refused);
    EXPECT_EQ(call(page, "smart_find", {{"imageId", id}, {"phrase", "   "}}), phrase_refused);

    // The frame on screen.
    const fs::path frame_png = work_ / "frame.png";
    shell("vips black '" + frame_png.string() + "' 64 48 --bands 3");
    // With -w0 the text is not wrapped, so no line breaks end up inside the frame.
    std::string frame = shell("base64 -w0 '" + frame_png.string() + "'");
    const json none = {{"frame", frame}, {"tasks", json::array()}};
    // No tasks give an empty list, but the frame is still decoded: the same empty task list with a
    // bad frame is refused below.
    EXPECT_EQ(call(page, "florence_describe", none), "[]");
    const json caption = {{"frame", frame}, {"tasks", {{{"task", "caption"}}}}};
    const std::string described = call(page, "florence_describe", caption);
    ASSERT_TRUE(json::accept(described)) << described;
    ASSERT_EQ(json::parse(described).size(), 1u);
    EXPECT_EQ(call(page, "florence_describe", {{"frame", "not base64"}, {"tasks", json::array()}}),
              "ERR The frame on screen could not be read.");
    // "AAAA" is valid base64 for three bytes that are no picture, so it passes the first check and
    // fails in the image reader, whose reason follows the colon.
    EXPECT_TRUE(
        call(page, "florence_describe", {{"frame", "AAAA"}, {"tasks", {{{"task", "objects"}}}}})
            .starts_with("ERR The frame on screen could not be read: "));

    // With the model gone, the same requests are answered from the session.
    fs::remove_all(store / "models" / "florence_2_base");
    EXPECT_EQ(call(page, "smart_find", {{"imageId", id}, {"phrase", "  cat "}}), found);
    EXPECT_EQ(call(page, "florence_describe", caption), described);
    // A photograph rewritten on disk is searched afresh, here without the model to search it.
    const fs::path flower = work_ / "F2" / "flower.jpg";
    // Only the modification time moves, not the pixels. That alone must make the stored answer and
    // the embedding stale, and five seconds is enough for a file system with coarse times.
    fs::last_write_time(flower, fs::last_write_time(flower) + 5s);
    EXPECT_NE(call(page, "smart_find", {{"imageId", id}, {"phrase", "cat"}}), found);
    // and its segmentation embedding is made again.
    (void)drain_log(page);
    ASSERT_EQ(call(page, "smart_click", click), "\"mobile_sam\"");
    EXPECT_EQ(count_with(drain_log(page), "embedding=encoded"), 1);
    test::quit_program(running);
}

TEST_F(SelectionCommandsEndToEnd, AFailedRasterWriteIsLoggedAndTheAnswerStands) {
    const fs::path store = store_without("unwritable", {});
    // A file where the raster folder should be.
    std::ofstream(store / "smartmasks") << "not a folder";
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    const std::string id = open(*running.page, store);
    const json click = {{"imageId", id}, {"nodeId", "n"}, {"prompts", "[[0.5, 0.5, true]]"}};
    EXPECT_EQ(call(*running.page, "smart_click", click), "\"sam2_1_hiera_tiny\"");
    json status = click;
    status["mode"] = "click";
    // Nothing could reach the disk, so this "true" comes from what the running session holds.
    EXPECT_EQ(call(*running.page, "smart_raster_status", status), "true");
    // The log is read only after the program has ended, when nothing more is being written to it.
    test::quit_program(running);
    std::ifstream log(work_ / "home" / "data" / "com.zorvane.tervix" / "tervix-console.log");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("smart raster persist failed: "), std::string::npos) << text;
}

// A later session takes a file named after the key as the finished mask, so a partly written one
// must not carry that name.
TEST_F(SelectionCommandsEndToEnd, AKillDuringAMaskWriteLeavesNoFileUnderTheKey) {
    const fs::path store = store_without("killed", {});
    test::call_killed_at_raster_write(
        TERVIX_EXE, work_ / "home", store, *dir_ / "F", "smart_click",
        {{"imageId", ""}, {"nodeId", "n"}, {"prompts", "[[0.5, 0.5, true]]"}});
    test::expect_only_a_temporary(store / "smartmasks");
}

}  // namespace
