// The pieces of the smart selection and description commands: the prompt list reader with its
// bound, the subject-matting model a "subject" selection runs with each set of installed models,
// and the key of a cached description answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/lib/vision/description_commands.h"
#include "app/lib/vision/selection_commands.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/catalog.h"
#include "vision/florence_answer.h"

namespace {

namespace fs = std::filesystem;
using namespace tervix;

TEST(PromptList, ReadsBothFormsAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::vector<app::SmartPrompt> prompts;  // empty with `refused`
        bool refused = false;
    };
    // The reader checks the form and not the range: x = -1 and y = 2 come through unchanged, and
    // the members of an object may stand in any order. Text after the list, as in "[] []", or a
    // single object without a list around it is refused.
    const std::vector<Case> cases = {
        {"[]", {}},
        {" [ ] ", {}},
        {R"([{"x":0.25,"y":0.75,"positive":false}])", {{0.25f, 0.75f, false}}},
        {"[[0.5, 0.5, true], {\"positive\": true, \"y\": 2, \"x\": -1}]",
         {{0.5f, 0.5f, true}, {-1.0f, 2.0f, true}}},
        {"", {}, true},
        {R"([{"x":0.5,"y":0.5}])", {}, true},
        {"[[0.5, 0.5]]", {}, true},
        {"[] []", {}, true},
        {R"({"x":0.5,"y":0.5,"positive":true})", {}, true},
    };
    for (const Case& c : cases) {
        auto read = app::read_prompt_list(c.text);
        if (c.refused) {
            ASSERT_FALSE(read) << c.text;
            EXPECT_TRUE(read.error().starts_with("bad prompts: ")) << read.error();
        } else {
            ASSERT_TRUE(read) << c.text << ": " << read.error();
            // Exact comparison works because 0.25, 0.5 and 0.75 have exact float values.
            EXPECT_EQ(*read, c.prompts) << c.text;
        }
    }
}

TEST(PromptList, ALongTextIsRefusedBeforeItIsParsed) {
    // Each piece is 15 bytes, so the loop stops at 1 + 15 * 69906 = 1048591 bytes, just past the
    // bound of 1048576. Turning the last comma into the closing bracket keeps that length and
    // makes the list well formed, so only its size can be the reason for the refusal.
    std::string text = "[";
    while (text.size() <= app::kMaxPromptsTextBytes) text += "[0.5,0.5,true],";
    text.back() = ']';
    auto read = app::read_prompt_list(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "bad prompts: the prompt list is longer than 1048576 bytes");
}

// The key joins picture, task as JSON and version with bars. A quote inside a phrase stays
// escaped, as the JSON writes it.
TEST(DescriptionAnswers, KeysNameThePictureTheRequestAndTheVersion) {
    EXPECT_EQ(app::florence_answer_key("photograph 7 120@99", app::GroundingTask{"red \"cat\""},
                                       "2025.05"),
              R"(photograph 7 120@99|{"task":"grounding","phrase":"red \"cat\""}|2025.05)");
    EXPECT_EQ(app::florence_answer_key("ab", app::CaptionTask{}, "2025.05"),
              R"(ab|{"task":"caption"}|2025.05)");
}

TEST(DescriptionAnswers, OnlyTasksWithoutACachedAnswerRun) {
    // An empty answer is still an answer: a task counts as cached when its pointer is not null,
    // whatever the answer holds.
    const auto cached = std::make_shared<const vision::FlorenceAnswer>();
    const std::vector<app::FlorenceTask> tasks = {app::CaptionTask{}, app::GroundingTask{"cat"},
                                                  app::ObjectsTask{}};
    // Tasks are compared through their JSON text, which also makes a failure readable.
    const auto names = [](const std::vector<app::FlorenceTask>& list) {
        std::vector<std::string> out;
        for (const app::FlorenceTask& task : list) out.push_back(app::florence_task_json(task));
        return out;
    };
    // Three tasks, two cache entries: the third is not considered.
    const std::vector<app::CachedFlorenceAnswer> two = {cached, nullptr};
    EXPECT_EQ(names(app::collect_uncached_tasks(tasks, two)),
              std::vector<std::string>{R"({"task":"grounding","phrase":"cat"})"});
    const std::vector<app::CachedFlorenceAnswer> none(3);
    EXPECT_EQ(app::collect_uncached_tasks(tasks, none).size(), 3u);
    EXPECT_TRUE(app::collect_uncached_tasks({}, none).empty());
    // Only pairs of task and cache entry are looked at, so an empty cache list runs nothing. To
    // have every task run, pass one null entry for each, as the three in none do.
    EXPECT_TRUE(app::collect_uncached_tasks(tasks, {}).empty());
}

class SubjectModel : public ::testing::Test {
protected:
    // Runs before each test, so a test may delete models from its store. If the script fails, the
    // assertion prints its output and the test body is skipped.
    void SetUp() override {
        const std::string script =
            std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py";
        auto made = test_support::run_shell("/usr/bin/python3 '" + script + "' store '" +
                                            (dir_ / "store").string() + "' 2>&1");
        ASSERT_EQ(made.code, 0) << made.output;
    }
    test_support::TempDir dir_{"selection-commands"};
};

TEST_F(SubjectModel, TheNamedModelThenDynamicThenLiteAndNoneForASegmentationKey) {
    const fs::path store = dir_ / "store";
    // Turns a null entry, meaning that no matting model applies, into "none" so that it fits in
    // the table.
    const auto chosen = [&](std::string_view model) -> std::string {
        const vision::ModelSource* entry = app::smart_matting_entry(store, model);
        return entry != nullptr ? entry->id : "none";
    };
    struct Case {
        std::string model;
        std::string both;       // both BiRefNet models installed
        std::string lite_only;  // birefnet_dynamic removed
    };
    // A "+vitmatte" suffix is ignored in the choice: "birefnet_lite+vitmatte" gives birefnet_lite.
    // An empty or unknown name falls back to dynamic, then lite, whereas a segmentation model
    // gives none even with both matting models installed.
    const std::vector<Case> cases = {
        {"", "birefnet_dynamic", "birefnet_lite"},
        {"birefnet_lite", "birefnet_lite", "birefnet_lite"},
        {"birefnet_lite+vitmatte", "birefnet_lite", "birefnet_lite"},
        {"birefnet_dynamic+vitmatte", "birefnet_dynamic", "birefnet_lite"},
        {"something_else", "birefnet_dynamic", "birefnet_lite"},
        {"mobile_sam", "none", "none"},
        {"sam2_1_hiera_tiny+vitmatte", "none", "none"},
    };
    // The order matters: the full store is checked first, then the same names after each removal.
    // The choice follows the folders present at the time of the call, so
    // "birefnet_dynamic+vitmatte" moves to birefnet_lite once its own folder is gone.
    for (const Case& c : cases) EXPECT_EQ(chosen(c.model), c.both) << c.model;
    fs::remove_all(store / "models" / "birefnet_dynamic");
    for (const Case& c : cases) EXPECT_EQ(chosen(c.model), c.lite_only) << c.model;
    fs::remove_all(store / "models" / "birefnet_lite");
    EXPECT_EQ(chosen(""), "none");
}

}  // namespace
