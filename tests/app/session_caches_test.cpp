// The session's bounded index of denoised variants, and the process-wide cancel marks of stack
// merges.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/merge_marks.h"

namespace {

namespace app = tervix::app;

// Lists the identities under a key from oldest to newest. The key must be present, since at()
// throws otherwise.
std::vector<std::uint64_t> identities(const app::Session& session, const std::string& key) {
    std::vector<std::uint64_t> out;
    for (const app::DenoiseVariant& v : session.denoise_variants.at(key)) out.push_back(v.identity);
    return out;
}

TEST(DenoiseVariants, KeepFourPerKeyNewestLastAndAtMostSixteenKeys) {
    app::Session session;
    // Five inserts under one key overflow its limit of four, so identity 1, the oldest, drops out.
    for (std::uint64_t id = 1; id <= 5; ++id)
        app::cache_insert_with_order(session, "k", {64, 48, id});
    EXPECT_EQ(identities(session, "k"), (std::vector<std::uint64_t>{2, 3, 4, 5}));

    // Told apart by the identity alone: a new size for identity 3 moves it to the newest end.
    app::cache_insert_with_order(session, "k", {128, 96, 3});
    EXPECT_EQ(identities(session, "k"), (std::vector<std::uint64_t>{2, 4, 5, 3}));
    EXPECT_EQ(session.denoise_variants.at("k").back(), (app::DenoiseVariant{128, 96, 3}));

    // Fifteen new keys join "k" and bring the index exactly to its limit of sixteen.
    for (int k = 1; k < 16; ++k)
        app::cache_insert_with_order(session, "key" + std::to_string(k), {1, 1, 1});
    EXPECT_EQ(session.denoise_variants.size(), 16u);
    app::cache_insert_with_order(session, "k", {1, 1, 9});  // a known key: nothing emptied
    EXPECT_EQ(session.denoise_variants.size(), 16u);
    // A new key arriving at a full index empties the whole index rather than evicting one key, so
    // only the newcomer is left.
    app::cache_insert_with_order(session, "seventeenth", {1, 1, 1});
    EXPECT_EQ(session.denoise_variants.size(), 1u);
    EXPECT_EQ(identities(session, "seventeenth"), std::vector<std::uint64_t>{1});
    EXPECT_FALSE(app::session_is_pristine(session));
}

TEST(DenoiseVariants, EntriesOfOtherIdentitiesKeepTheirOrder) {
    const std::vector<app::DenoiseVariant> variants = {
        {10, 20, 1}, {30, 40, 2}, {50, 60, 1}, {70, 80, 3}};
    // Both entries with identity 1 go, although their sizes differ; the other two stay in their
    // original order.
    EXPECT_EQ(app::collect_entries_with_other_key(variants, 1),
              (std::vector<app::DenoiseVariant>{{30, 40, 2}, {70, 80, 3}}));
    // An identity that is not in the list removes nothing.
    EXPECT_EQ(app::collect_entries_with_other_key(variants, 9), variants);
    EXPECT_TRUE(app::collect_entries_with_other_key({}, 1).empty());
}

TEST(SessionRasters, AStaleStampFindsNothingThePairFindsItRegardless) {
    app::Session session;
    auto first = std::make_shared<const int>(1);
    // The weak pointer watches the first raster without owning it. As the shared pointer is then
    // moved into the session, its expiry later proves that the session let go of the raster.
    const std::weak_ptr<const int> first_alive = first;
    app::raster_cache_insert(session, "img|node", std::move(first), 7);
    EXPECT_NE(app::raster_cache_get_stamped(session, "img|node", 7), nullptr);
    // The stamp has to be equal, not merely recent enough: 8 misses a raster kept with 7, just as
    // 7 misses one kept with 8 further down.
    EXPECT_EQ(app::raster_cache_get_stamped(session, "img|node", 8), nullptr);
    EXPECT_EQ(app::raster_cache_get_stamped(session, "img|other", 7), nullptr);
    EXPECT_NE(app::raster_cache_get_pair(session, "img", "node"), nullptr);
    // The pair is joined with "|" and compared as a whole name: "img|" with "node" would give
    // "img||node", and "nod" is not accepted as a beginning of "node".
    EXPECT_EQ(app::raster_cache_get_pair(session, "img|", "node"), nullptr);
    EXPECT_EQ(app::raster_cache_get_pair(session, "img", "nod"), nullptr);
    // A raster kept under the same name replaces the earlier one, which is released.
    auto second = std::make_shared<const int>(2);
    // Passed as a copy this time, so that the pointer the lookup returns can be compared with the
    // one kept here.
    app::raster_cache_insert(session, "img|node", second, 8);
    EXPECT_TRUE(first_alive.expired());
    EXPECT_EQ(app::raster_cache_get_stamped(session, "img|node", 8), second);
    EXPECT_EQ(app::raster_cache_get_stamped(session, "img|node", 7), nullptr);
    EXPECT_EQ(session.vision_rasters.size(), 1u);
}

TEST(SessionSteps, ADocumentsChangeFreesItsRendersAndRaisesItsRevision) {
    app::Session session;
    const auto picture = std::make_shared<const tervix::engine::RgbaImage>();
    // Each key starts with a document id followed by "|". Both caches and both order lists get the
    // same keys, because a change has to clear all four together.
    for (const std::string key : {"pano_1|wb1|g0", "pano_10|wb1|g0", "img_2|wb1|g0"}) {
        session.render_cache_a[key] = picture;
        session.render_cache_a_order.push_back(key);
        session.render_cache_b[key] = picture;
        session.render_cache_b_order.push_back(key);
    }
    EXPECT_EQ(app::session_find_named_value(session, "pano_1"), 0u);
    app::bump_document_revision_step(session, "pano_1");
    EXPECT_EQ(app::session_find_named_value(session, "pano_1"), 1u);
    // The renders are already gone by now, yet the revision still goes up: it counts changes, not
    // freed renders.
    app::bump_document_revision_step(session, "pano_1");
    EXPECT_EQ(app::session_find_named_value(session, "pano_1"), 2u);
    EXPECT_EQ(app::session_find_named_value(session, "img_2"), 0u);
    // A plain prefix of the key text: "pano_10" begins with "pano_1" and goes too.
    const std::vector<std::string> left{"img_2|wb1|g0"};
    // The order lists must lose the same keys as the maps, or they would name renders that no
    // longer exist.
    EXPECT_EQ(session.render_cache_a_order, left);
    EXPECT_EQ(session.render_cache_b_order, left);
    EXPECT_EQ(session.render_cache_a.size(), 1u);
    EXPECT_TRUE(session.render_cache_b.contains("img_2|wb1|g0"));
}

TEST(SessionSteps, DocumentsRegisterAndPreviewsAreLabelledByPathOrId) {
    app::Session session;
    // Before registration there is no path to show, so the id itself is the label.
    EXPECT_EQ(app::preview_path_text_step(session, "pano_1"), "pano_1");
    app::register_document_step(session, "pano_1", "/p/a.tpano");
    EXPECT_EQ(app::preview_path_text_step(session, "pano_1"), "/p/a.tpano");
    // Registering the same id again replaces its path.
    app::register_document_step(session, "pano_1", "/p/b.tpano");
    EXPECT_EQ(app::preview_path_text_step(session, "pano_1"), "/p/b.tpano");
    EXPECT_FALSE(app::path_unknown_step(session, "pano_1"));
    EXPECT_TRUE(app::path_unknown_step(session, "pano_2"));
    EXPECT_FALSE(session.photo_path_table.at("pano_1").from_catalog);
}

TEST(SessionNumbers, AnUncountedNameIsZero) {
    app::Session session;
    EXPECT_EQ(app::session_find_named_value(session, "img_1"), 0u);
    session.source_generation_table["img_1"] = 3;
    EXPECT_EQ(app::session_find_named_value(session, "img_1"), 3u);
    // Numbers are looked up by the whole name, unlike the freeing of renders, which goes by
    // prefix: "img_10" does not share the count of "img_1".
    EXPECT_EQ(app::session_find_named_value(session, "img_10"), 0u);
}

TEST(MergeMarks, AnswerTheJobsOwnStampForgetOtherStampsAndAreForgottenForAnotherRun) {
    app::mark_canceled_merge("img_stack", 7);
    EXPECT_TRUE(app::merge_marked_canceled("img_stack", 7));
    // A matching test leaves the mark in place, so a job may ask as often as it likes before the
    // mark is forgotten.
    EXPECT_TRUE(app::merge_marked_canceled("img_stack", 7));
    app::forget_canceled_merge("img_stack");
    EXPECT_FALSE(app::merge_marked_canceled("img_stack", 7));

    app::mark_canceled_merge("img_stack", 7);
    EXPECT_FALSE(app::merge_marked_canceled("img_stack", 8));  // another job's test removes it
    EXPECT_FALSE(app::merge_marked_canceled("img_stack", 7));
    // Forgetting a name that has no mark is allowed and does nothing.
    app::forget_canceled_merge("img_never_marked");
}

}  // namespace
