// The description model: its answers (caption cleaning, location groups, labels, marker removal)
// and the runner on the scripted mock (ids embed one-hot; each next id is a function of the last:
// 0 -> "cat" -> " and" -> "cat" -> " and" -> (a banned trigram) eight location tokens -> end).
#include "vision/florence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "mock_store.h"

namespace tervix::vision {
namespace {

using testing_store::mock_store;
using testing_store::source;

const FlorenceTask kCaption{FlorenceTaskKind::Caption, ""};
const FlorenceTask kObjects{FlorenceTaskKind::Objects, ""};

// The third argument of florence_answer is the caller's word that generation was cut short; it
// comes back as the truncated flag and leaves the text alone.
TEST(FlorenceAnswer, Captions) {
    struct Case {
        const char* decoded;
        const char* text;
    };
    // Markers go before white space is tidied: runs of blanks and line breaks become one space and
    // the ends are trimmed, so an answer made of markers alone ends up empty.
    const Case cases[] = {
        {"<s>A cat  on\n a mat.</s>", "A cat on a mat."},
        {"<s></s><pad><pad>", ""},
        {"  \xE3\x80\x80word\xC2\xA0next ", "word next"},  // Unicode white space
        {"<<s>/s>x", "</s>x"},  // one pass per marker: the joined marker stays
        {"<</s>s>x", "x"},      // "</s>" first, then the "<s>" it leaves
    };
    for (const Case& c : cases) {
        EXPECT_EQ(florence_answer(kCaption, c.decoded, false).text, c.text) << c.decoded;
    }
    // Regions belong to the task kind, not to the decoded text: a full group of four location
    // tokens still gives none for a caption.
    EXPECT_TRUE(florence_answer(kCaption, "a<loc_1><loc_2><loc_3><loc_4>", true).regions.empty());
    EXPECT_TRUE(florence_answer(kCaption, "a", true).truncated);
    // Matches are taken left to right without overlap, so "aaa" loses its first two letters and
    // keeps the third.
    EXPECT_EQ(remove_all("aaaa", "aa"), "");
    EXPECT_EQ(remove_all("aaa", "aa"), "a");
}

// Four location tokens in a row make one region. A token n maps to the middle of its step, (n +
// 0.5) / 1000, so 0 gives 0.0005 and 999 gives 0.9995; 1500 is first clamped to 999. Corners given
// in the wrong order are swapped per axis: x from 999 and 600 becomes 0.6005 to 0.9995.
TEST(FlorenceAnswer, LocationGroups) {
    using Regions = std::vector<FlorenceRegion>;
    struct Case {
        const char* decoded;
        // The label is the text before a group. A second group that follows directly reuses it,
        // while a group with no text before it at the start gets an empty label. A fifth token
        // without three more is dropped, and so is text after the last group.
        Regions regions;
        // The distinct labels in order of first appearance, joined with ", ". An empty label
        // counts as one, hence ", cat"; a later "cat" after "dog" adds a region but no second
        // label.
        const char* text;
    };
    // A token whose number does not parse stays in the label as plain text: a minus sign, a space,
    // no digits, a letter, or 4294967296, which is 2^32 and must not wrap round to 0. A plus sign
    // is accepted. An unclosed token at the end yields neither region nor text.
    const Case cases[] = {
        {"<s>cat<loc_0><loc_100><loc_200><loc_300><loc_999><loc_500><loc_600><loc_700></s>",
         {{"cat", 0.0005f, 0.1005f, 0.2005f, 0.3005f}, {"cat", 0.6005f, 0.5005f, 0.9995f, 0.7005f}},
         "cat"},
        {"dog<loc_1><loc_2><loc_3><loc_4><loc_5>",
         {{"dog", 0.0015f, 0.0025f, 0.0035f, 0.0045f}},
         "dog"},
        {" big dog <loc_1500><loc_999><loc_0><loc_0>",
         {{"big dog", 0.0005f, 0.0005f, 0.9995f, 0.9995f}},
         "big dog"},
        {"<loc_1><loc_2><loc_3><loc_4>cat<loc_1><loc_2><loc_3><loc_4>",
         {{"", 0.0015f, 0.0025f, 0.0035f, 0.0045f}, {"cat", 0.0015f, 0.0025f, 0.0035f, 0.0045f}},
         ", cat"},
        {"\xC3\xA9t\xC3\xA9<loc_+1><loc_2><loc_3><loc_4>\xE2\x9C\x93<loc_1><loc_2><loc_3><loc_4>",
         {{"\xC3\xA9t\xC3\xA9", 0.0015f, 0.0025f, 0.0035f, 0.0045f},
          {"\xE2\x9C\x93", 0.0015f, 0.0025f, 0.0035f, 0.0045f}},
         "\xC3\xA9t\xC3\xA9, \xE2\x9C\x93"},
        {"a<loc_-1><loc_ 2><loc_><loc_x><loc_1><loc_2><loc_3><loc_4>",
         {{"a<loc_-1><loc_ 2><loc_><loc_x>", 0.0015f, 0.0025f, 0.0035f, 0.0045f}},
         "a<loc_-1><loc_ 2><loc_><loc_x>"},
        {"a<loc_4294967296><loc_1><loc_2><loc_3><loc_4>",
         {{"a<loc_4294967296>", 0.0015f, 0.0025f, 0.0035f, 0.0045f}},
         "a<loc_4294967296>"},
        {"cat<loc_1><loc_2><loc_3><loc_4> tail",
         {{"cat", 0.0015f, 0.0025f, 0.0035f, 0.0045f}},
         "cat"},
        {"cat<loc_1><loc_2><loc_3><loc_4>dog<loc_1><loc_2><loc_3><loc_4>cat<loc_5><loc_6><loc_7><"
         "loc_8>",
         {{"cat", 0.0015f, 0.0025f, 0.0035f, 0.0045f},
          {"dog", 0.0015f, 0.0025f, 0.0035f, 0.0045f},
          {"cat", 0.0055f, 0.0065f, 0.0075f, 0.0085f}},
         "cat, dog"},
        {"x<loc_1", {}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        const FlorenceAnswer a = florence_answer(kObjects, c.decoded, false);
        EXPECT_EQ(a.regions, c.regions) << c.decoded;
        EXPECT_EQ(a.text, c.text) << c.decoded;
    }
}

TEST(FlorenceTokens, ChoiceBanAndPrompts) {
    const std::vector<float> logits = {0.1f, 0.9f, 0.5f, 0.9f, 0.2f};
    // With just the start id 2 present the next id is 0 whatever the logits say, and this wins
    // over the step limit as well. From the second id on, the limit forces the end id 2.
    EXPECT_EQ(choose_next_token(logits, std::vector<std::uint32_t>{2}, false), 0u);  // forced
    EXPECT_EQ(choose_next_token(logits, std::vector<std::uint32_t>{2}, true), 0u);
    EXPECT_EQ(choose_next_token(logits, std::vector<std::uint32_t>{2, 0}, true), 2u);  // limit
    EXPECT_EQ(choose_next_token(logits, std::vector<std::uint32_t>{2, 0}, false),
              1u);  // low id on ties
    // (4, 1) was followed by 3 and by 1: both banned after (4, 1).
    const std::vector<std::uint32_t> seen = {2, 0, 4, 1, 3, 4, 1, 1, 4, 1};
    // The last pair (4, 1) occurs earlier at positions 2 and 5, followed by 3 and 1; its own
    // occurrence at the end has no successor. The bans come in order of occurrence.
    EXPECT_EQ(banned_next_tokens(seen), (std::vector<std::uint32_t>{3, 1}));
    EXPECT_EQ(choose_next_token(logits, seen, false), 2u);  // 1 and 3 banned: 2 (0.5) is best
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // When no logit can be chosen the answer is the end id 2, even though these logits hold fewer
    // than three entries. Here both are NaN; in the next check the sole id 0 is banned because (0,
    // 0) was already followed by 0.
    EXPECT_EQ(
        choose_next_token(std::vector<float>{nan, nan}, std::vector<std::uint32_t>{2, 0}, false),
        2u);
    EXPECT_EQ(
        choose_next_token(std::vector<float>{1}, std::vector<std::uint32_t>{0, 0, 0, 0}, false),
        2u);
    // The phrase is trimmed at both ends before it is appended to the fixed sentence; the spaces
    // inside it stay.
    EXPECT_EQ(florence_task_prompt({FlorenceTaskKind::Grounding, " \n a red car\t\n"}),
              "Locate the phrases in the caption: a red car");
    EXPECT_EQ(florence_task_prompt({FlorenceTaskKind::DetailedCaption, ""}),
              "Describe in detail what is shown in the image.");
}

TEST(FlorenceImage, BicubicResampling) {
    // A constant picture stays constant; a same-size pass keeps every value.
    const std::vector<std::uint8_t> flat(5 * 3 * 3, 77);
    // This holds only if the weights sum to one for each output pixel, including those at the
    // border where part of the kernel falls outside.
    EXPECT_EQ(resize_rgb_bicubic(flat, 5, 3, 8, 7), std::vector<std::uint8_t>(8 * 7 * 3, 77));
    std::vector<std::uint8_t> ramp(4 * 1 * 3);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i * 20);
    EXPECT_EQ(resize_rgb_bicubic(ramp, 4, 1, 4, 1), ramp);
    // Halving averages pairs with the widened kernel: 0, 0, 255, 255 -> about 16 and 239.
    const std::vector<std::uint8_t> step = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
    const std::vector<std::uint8_t> half = resize_rgb_bicubic(step, 4, 1, 2, 1);
    // Pixels are interleaved RGB, so index 0 is the red of the first pixel and index 3 that of the
    // second. Loose bounds leave room for the kernel's reach into the neighbouring pair.
    EXPECT_LT(half[0], 40);
    EXPECT_GT(half[3], 215);
    // The result is planar, unlike the interleaved input: the picture is scaled to 768 x 768 and
    // the channels follow one another. Grey 77 is about 0.302 after division by 255, giving about
    // -0.799 in the first plane and -0.462 in the third, so a swapped mean or a wrong layout
    // shows.
    const std::vector<float> planes = florence_pixel_values(flat, 5, 3);
    ASSERT_EQ(planes.size(), 3u * 768 * 768);
    EXPECT_NEAR(planes[0], (77 * 0.003921569f - 0.485f) / 0.229f, 1e-6f);
    EXPECT_NEAR(planes[2 * 768 * 768 + 5], (77 * 0.003921569f - 0.406f) / 0.225f, 1e-6f);
}

class FlorenceRun : public ::testing::Test {
protected:
    // Returns a fresh runner by value, so a test may replace one of its sessions without touching
    // the others' runners.
    static FlorenceRunner load() {
        auto runner = load_florence_model(mock_store(), source("florence_2_base"));
        EXPECT_TRUE(runner) << runner.error().text();
        return std::move(*runner);
    }
};

TEST_F(FlorenceRun, OpeningReadsTheCacheInputs) {
    const FlorenceRunner r = load();
    EXPECT_EQ(r.cache_names, (std::vector<std::string>{"past_key_values.0.decoder.key",
                                                       "past_key_values.0.encoder.key"}));
    EXPECT_EQ(r.heads, 12);
    EXPECT_EQ(r.head_size, 64);
    ModelSource four = source("florence_2_base");
    // Dropping the last entry leaves four files, which is refused as a malformed entry; a store
    // directory without the files is reported as NotInstalled instead.
    four.files.pop_back();
    auto refused = load_florence_model(mock_store(), four);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "inference failed: the Florence-2 entry does not list its five files");
    auto missing = load_florence_model(mock_store() / "nowhere", source("florence_2_base"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, VisionErrorKind::NotInstalled);
}

TEST_F(FlorenceRun, ScriptedAnswersInRequestOrder) {
    const FlorenceRunner r = load();
    const std::vector<std::uint8_t> picture(40 * 30 * 3, 128);
    const FlorenceTask tasks[] = {kObjects, kCaption, {FlorenceTaskKind::Grounding, "cat"}};
    // The cancel flag is read by reference during the run; false lets all three tasks finish.
    const std::atomic<bool> go{false};
    auto answers = florence_run_tasks(r, picture, 40, 30, tasks, go);
    ASSERT_TRUE(answers) << answers.error().text();
    ASSERT_EQ(answers->size(), 3u);
    // The start id's own best (33) is overridden by the forced 0; the trigram "cat and cat"
    // cannot repeat, so the second " and" leads into the eight location tokens: two regions.
    const FlorenceAnswer& objects = (*answers)[0];
    // Both regions carry the same label, so the text names it once. The missing space comes from
    // joining the tokens "cat", " and", "cat", " and" as they are.
    EXPECT_EQ(objects.text, "cat andcat and");
    ASSERT_EQ(objects.regions.size(), 2u);
    // The second group is 999, 500, 600, 700, so its x values arrive reversed and are swapped.
    EXPECT_EQ(objects.regions[1],
              (FlorenceRegion{"cat andcat and", 0.6005f, 0.5005f, 0.9995f, 0.7005f}));
    EXPECT_FALSE(objects.truncated);
    // The same chain read as a caption keeps its location tokens, since caption cleaning strips
    // only the sentence and padding markers.
    EXPECT_EQ(
        (*answers)[1].text,
        "cat andcat and<loc_0><loc_100><loc_200><loc_300><loc_999><loc_500><loc_600><loc_700>");
    EXPECT_EQ((*answers)[2].regions.size(), 2u);
}

TEST_F(FlorenceRun, TheStepLimitForcesTheEndAndSaysSo) {
    FlorenceRunner r = load();
    auto endless = open_onnx_session(mock_store() / "variants" / "florence_endless.decoder.onnx");
    ASSERT_TRUE(endless) << endless.error().text();
    // Only the decoder is swapped; the cache names and head sizes read at load stay, so the
    // variant has to fit them.
    r.decoder = std::move(*endless);
    const std::vector<std::uint8_t> picture(8 * 8 * 3, 200);
    const std::atomic<bool> go{false};
    auto caption =
        florence_generate(r, *florence_encode_image(r.vision, picture, 8, 8), kCaption, go);
    ASSERT_TRUE(caption) << caption.error().text();
    EXPECT_TRUE(caption->truncated);
    // Without the limit the same decoder ends at once: the scripted chain is not truncated.
    const FlorenceRunner scripted = load();
    auto ended = florence_generate(scripted, *florence_encode_image(scripted.vision, picture, 8, 8),
                                   kCaption, go);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->truncated);
}

TEST_F(FlorenceRun, RefusalsAndCancel) {
    const FlorenceRunner r = load();
    const std::atomic<bool> go{false};
    const FlorenceTask tasks[] = {kCaption};
    // An empty picture is refused although 0 bytes matches 0 x 0 x 3; 4 x 4 needs 48 bytes and
    // gets one too few.
    for (auto [w, h, bytes] : {std::tuple{0u, 0u, 0u}, std::tuple{4u, 4u, 47u}}) {
        const std::vector<std::uint8_t> picture(bytes, 1);
        auto refused = florence_run_tasks(r, picture, w, h, tasks, go);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "inference failed: expected " + std::to_string(w) + "x" +
                                              std::to_string(h) + " RGB, got " +
                                              std::to_string(bytes) + " bytes");
    }
    const std::vector<std::uint8_t> picture(4 * 4 * 3, 1);
    // The flag is set before the call and the picture has its full 48 bytes, so the size check
    // cannot be what stops the run. Cancelling has no kind of its own: callers must tell it from
    // other Inference errors by the payload.
    const std::atomic<bool> stop{true};
    auto canceled = florence_run_tasks(r, picture, 4, 4, tasks, stop);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().kind, VisionErrorKind::Inference);
    EXPECT_EQ(canceled.error().payload, "canceled");
    // An empty task list is a success with no answers, not an error.
    auto none = florence_run_tasks(r, picture, 4, 4, {}, go);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tervix::vision
