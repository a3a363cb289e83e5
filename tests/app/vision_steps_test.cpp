// The session steps of the vision and depth commands on a real session: the embedding cache's
// ceiling, the model slots, rasters kept, checked and made stale by their input hash, and the
// depth pass stamps.
#include "app/lib/library/vision_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/lib/library/session.h"
#include "app/lib/library/session_caches.h"
#include "vision/florence_answer.h"
#include "vision/segment.h"

namespace {

namespace app = tervix::app;
namespace vision = tervix::vision;

constexpr std::uint64_t kMiB = 1 << 20;

// An embedding of `bytes` bytes of float values.
std::shared_ptr<const vision::SamEmbedding> embedding_of(std::uint64_t bytes) {
    auto made = std::make_shared<vision::SamEmbedding>();
    made->tensors.emplace_back();
    made->tensors.back().values.assign(bytes / 4, 0.5f);
    return made;
}

std::map<std::string, std::uint64_t> held_bytes(const app::Session& session) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& [key, held] : session.sam_embeddings)
        out[key] = vision::embedding_bytes(*held);
    return out;
}

TEST(SessionSteps, TheEmbeddingCacheIsEmptiedWhenANewOneWouldPassItsCeiling) {
    using Held = std::map<std::string, std::uint64_t>;
    struct Case {
        const char* label;
        Held held;  // key -> bytes, stored in key order
        std::string key;
        std::uint64_t bytes;
        Held after;
    };
    const std::vector<Case> cases = {
        {"50 MiB onto 30: only the new one",
         {{"a", 30 * kMiB}},
         "b",
         50 * kMiB,
         {{"b", 50 * kMiB}}},
        {"10 MiB onto 30: both",
         {{"a", 30 * kMiB}},
         "b",
         10 * kMiB,
         {{"a", 30 * kMiB}, {"b", 10 * kMiB}}},
        {"exactly the ceiling: both",
         {{"a", 36 * kMiB}},
         "b",
         36 * kMiB,
         {{"a", 36 * kMiB}, {"b", 36 * kMiB}}},
        {"four bytes over it: only the new one",
         {{"a", 36 * kMiB}, {"c", 4}},
         "b",
         36 * kMiB,
         {{"b", 36 * kMiB}}},
        {"the same key under the ceiling: replaced",
         {{"a", 30 * kMiB}},
         "a",
         20 * kMiB,
         {{"a", 20 * kMiB}}},
        {"the same key over it: emptied, then kept",
         {{"a", 40 * kMiB}, {"c", 4}},
         "a",
         40 * kMiB,
         {{"a", 40 * kMiB}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        app::Session session;
        for (const auto& [key, bytes] : c.held)
            app::store_embedding_step(session, key, embedding_of(bytes), bytes);
        auto added = embedding_of(c.bytes);
        const std::weak_ptr<const vision::SamEmbedding> alive = added;
        app::store_embedding_step(session, c.key, added, c.bytes);
        EXPECT_EQ(held_bytes(session), c.after);
        EXPECT_EQ(session.sam_embeddings.at(c.key), added);
        std::uint64_t total = 0;
        for (const auto& [key, bytes] : held_bytes(session)) total += bytes;
        EXPECT_EQ(session.sam_embedding_bytes, total);
        EXPECT_LE(total, app::kEmbeddingCacheBytes);
        added.reset();
        EXPECT_FALSE(alive.expired());
    }
}

TEST(SessionSteps, TakingTheSegmentationModelEmptiesItsSlotAndHandsOutTheEmbedding) {
    app::Session session;
    auto embedding = embedding_of(kMiB);
    app::store_embedding_step(session, "sam|img_1|9", embedding, kMiB);
    const long before = embedding.use_count();
    auto taken = app::take_segmentation_model_step(session, "sam|img_1|9");
    EXPECT_EQ(taken.model, nullptr);  // the slot was empty: the command loads its own
    EXPECT_EQ(taken.embedding, embedding);
    EXPECT_EQ(embedding.use_count(), before + 1);  // a new handle, not a copy
    EXPECT_EQ(app::take_segmentation_model_step(session, "sam|img_2|9").embedding, nullptr);
    EXPECT_EQ(session.sam_model, nullptr);
    // A put moves the given model in (none here) and the slot stays what was put.
    app::put_segmentation_model_step(session, nullptr);
    EXPECT_EQ(session.sam_model, nullptr);
}

TEST(SessionSteps, RastersAreKeptCheckedAndMadeStaleByTheirInputHash) {
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    app::Session session;
    const auto mask = std::make_shared<const int>(1);
    const auto depth = std::make_shared<const int>(2);
    const auto matte = std::make_shared<const int>(3);
    app::store_raster_step(session, "img_1", "sel", mask, 5);
    app::store_raster_step(session, "img_1", "__depth__", depth, 7);
    app::store_matte_raster_step(session, "img_1|sel|fine", matte, kTop);
    EXPECT_TRUE(app::raster_current_step(session, "img_1", "sel", 5));
    EXPECT_FALSE(app::raster_current_step(session, "img_1", "sel", 6));
    EXPECT_FALSE(app::raster_current_step(session, "img_1|sel", "", 5));
    EXPECT_TRUE(app::raster_current_step(session, "img_1|sel", "fine", kTop));
    EXPECT_TRUE(app::raster_current_step(session, "img_1", "sel|fine", kTop));

    struct Case {
        std::vector<std::uint64_t> hashes;
        std::uint64_t sel, depth, fine;  // the hashes after
    };
    const Case cases[] = {
        {{}, 5, 7, kTop},       // an empty list changes nothing
        {{9, 11}, 5, 7, kTop},  // nor one that matches nothing
        {{7, kTop}, 5, 8, 0},   // raised by one, wrapping
        {{8}, 5, 9, 0},         // stale again
        {{5, 5}, 6, 9, 0},      // a hash listed twice raises once
    };
    for (const Case& c : cases) {
        app::invalidate_rasters_step(session, c.hashes);
        EXPECT_EQ(session.vision_rasters.at("img_1|sel").value, c.sel);
        EXPECT_EQ(session.vision_rasters.at("img_1|__depth__").value, c.depth);
        EXPECT_EQ(session.vision_rasters.at("img_1|sel|fine").value, c.fine);
    }
    // Stale rasters stay in the table until a store under the same key replaces them.
    EXPECT_EQ(session.vision_rasters.size(), 3u);
    EXPECT_EQ(session.vision_rasters.at("img_1|__depth__").raster, depth);
    EXPECT_FALSE(app::raster_current_step(session, "img_1", "__depth__", 7));
    app::store_raster_step(session, "img_1", "__depth__", matte, 7);
    EXPECT_TRUE(app::raster_current_step(session, "img_1", "__depth__", 7));
    EXPECT_EQ(depth.use_count(), 1);
}

app::CachedFlorenceAnswer answer_of(const std::string& text) {
    auto made = std::make_shared<vision::FlorenceAnswer>();
    made->text = text;
    return made;
}

TEST(SessionSteps, DescriptionAnswersKeepTheNewest32AndOneEntryAKey) {
    app::Session session;
    auto none = app::caption_batch_lookup_step(session, {"k0"});
    ASSERT_EQ(none.answers.size(), 1u);
    EXPECT_EQ(none.answers[0], nullptr);
    EXPECT_FALSE(none.model_ready);
    for (int i = 0; i < 33; ++i) {
        const std::string key = "k" + std::to_string(i);
        app::caption_batch_store_step(session, {{key, answer_of("answer " + key)}});
    }
    ASSERT_EQ(session.florence_answers.size(), 32u);
    EXPECT_EQ(session.florence_answers.front().first, "k1");
    EXPECT_EQ(session.florence_answers.back().first, "k32");
    // Three tasks of which the middle one is cached: nothing, the answer, nothing.
    auto three = app::caption_batch_lookup_step(session, {"k0", "k7", "k99"});
    ASSERT_EQ(three.answers.size(), 3u);
    EXPECT_EQ(three.answers[0], nullptr);
    ASSERT_NE(three.answers[1], nullptr);
    EXPECT_EQ(three.answers[1]->text, "answer k7");
    EXPECT_EQ(three.answers[2], nullptr);
    EXPECT_TRUE(three.model_ready);
    // A key stored again keeps one entry, the newer answer, moved to the newest end (so it
    // takes no second place of the 32); two stored at once keep their order.
    app::caption_batch_store_step(session, {{"k7", answer_of("newer")}, {"k40", answer_of("x")}});
    EXPECT_EQ(app::caption_batch_lookup_step(session, {"k7"}).answers[0]->text, "newer");
    ASSERT_EQ(session.florence_answers.size(), 32u);
    EXPECT_EQ(session.florence_answers.front().first, "k2");
    EXPECT_EQ(session.florence_answers[30].first, "k7");
    EXPECT_EQ(session.florence_answers[31].first, "k40");
    EXPECT_EQ(std::ranges::count(session.florence_answers, std::string("k7"),
                                 [](const auto& entry) { return entry.first; }),
              1);
    // The same key twice in one store: the later answer is the one kept.
    app::caption_batch_store_step(session, {{"k50", answer_of("first")}, {"k50", answer_of("second")}});
    EXPECT_EQ(app::caption_batch_lookup_step(session, {"k50"}).answers[0]->text, "second");
    EXPECT_EQ(session.florence_answers.size(), 32u);
    EXPECT_EQ(session.florence_answers.back().first, "k50");
    EXPECT_EQ(session.florence_answers.front().first, "k3");
    EXPECT_TRUE(app::caption_batch_lookup_step(session, {}).answers.empty());
    // The phrase search only appends: a key it stores again sits beside the older entry, which
    // the lookup still finds, and the oldest entry beyond 32 goes.
    app::find_answer_store_step(session, "k40", answer_of("found again"));
    EXPECT_EQ(app::caption_batch_lookup_step(session, {"k40"}).answers[0]->text, "x");
    EXPECT_EQ(session.florence_answers.size(), 32u);
    EXPECT_EQ(session.florence_answers.front().first, "k4");
    EXPECT_EQ(session.florence_answers.back().second->text, "found again");
}

TEST(SessionSteps, ADepthPassStampIsCurrentOnlyAsLastRecorded) {
    app::Session session;
    const std::string name = "img_1|00000000000000ff";
    EXPECT_FALSE(app::depth_file_current_step(session, name, 0));
    app::record_depth_file_step(session, name, 3);
    app::record_depth_file_step(session, name, 4);
    EXPECT_TRUE(app::depth_file_current_step(session, name, 4));
    EXPECT_FALSE(app::depth_file_current_step(session, name, 3));
    // Names compare byte for byte.
    EXPECT_FALSE(app::depth_file_current_step(session, "IMG_1|00000000000000ff", 4));
    EXPECT_FALSE(app::depth_file_current_step(session, "img_1|00000000000000FF", 4));
    EXPECT_EQ(session.depth_results.size(), 1u);
}

}  // namespace
