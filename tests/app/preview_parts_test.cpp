// The preview road's parts without the program: the session's decoded-source caches and node
// values, the executor hand-off, the tiers, the memory ladder's rungs and notices, the start line,
// the budget switch, the source-identity node set, view names, the gamut view, the mask overlay,
// the mask picture and the JPEG quality; 1:1 regions: clamping, the insertion point, the planned
// graph, the visible frame and the region source cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/key_locks.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_region.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_views.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "app/session.h"
#include "base/fnv.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Each call allocates a new buffer, so comparing the pointers of two pictures tells whether the
// very same one came back. A pixel takes 16 bytes, four floats, which is the figure the budget
// tests below multiply by.
SharedImage picture(std::uint64_t width = 2, std::uint64_t height = 2) {
    return std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(width, height));
}

// A constant mask makes the expected result the same at every pixel, so tests can compute it once
// from the one value.
engine::MaskPlane mask_plane(std::uint64_t width, std::uint64_t height, float value) {
    auto mask = engine::MaskPlane::create(width, height);
    for (float& v : mask.values()) v = value;
    return mask;
}

// With a single pixel the four channels sit at data[0] to data[3], so tests can index them
// directly.
engine::RgbaImage one_pixel(float r, float g, float b, float a = 1.0f) {
    return engine::RgbaImage::filled(1, 1, {r, g, b, a});
}

// ---- decoded-source caches ----

TEST(SourceCaches, EachKeyClassKeepsItsOwnLimit) {
    // The nine keys p0 to p8 go into a cache that already holds a "file|" key. Eight preview keys
    // survive and the full-source key stays beside them, which gives nine images. If both kinds
    // shared one count, "file|a", the oldest entry, would be the first to go.
    Session session;
    const SourceCache cache = preview_source_cache(session);
    retain_source_image(cache, "file|a", picture(), kPreviewSourceCapacity);
    for (int i = 0; i < 9; ++i)
        retain_source_image(cache, "p" + std::to_string(i), picture(), kPreviewSourceCapacity);
    // The ninth preview key evicts the oldest preview key; the full-source key is not counted.
    EXPECT_FALSE(cache.images.contains("p0"));
    EXPECT_TRUE(cache.images.contains("p1") && cache.images.contains("p8"));
    EXPECT_TRUE(cache.images.contains("file|a"));
    EXPECT_EQ(cache.images.size(), 9u);

    // A full-size cache of capacity 2 keeps one "file|" or "catalog|" source.
    const SourceCache full = full_source_cache(session);
    // "file|" and "catalog|" keys belong to one class, so the second insertion pushes out the
    // first although the prefixes differ. Both the order list and the image map must lose the key,
    // hence the two checks.
    retain_source_image(full, "file|x", picture(), kFullSourceCapacity);
    retain_source_image(full, "catalog|y", picture(), kFullSourceCapacity);
    EXPECT_EQ(full.order, (Strings{"catalog|y"}));
    EXPECT_EQ(full.images.size(), 1u);
}

TEST(SourceCaches, ReinsertingAKeyMovesItAndReplacesItsPicture) {
    Session session;
    const SourceCache cache = preview_source_cache(session);
    // The two pictures have equal size and differ only as buffers, so the last check can tell a
    // replaced picture from a kept one.
    const SharedImage first = picture();
    const SharedImage second = picture();
    // Storing "a" a second time must take its old place out of the order: a, b becomes b, a and
    // not a, b, a. A leftover entry would count twice and let eviction remove a key that was just
    // used.
    retain_source_image(cache, "a", first, kPreviewSourceCapacity);
    retain_source_image(cache, "b", picture(), kPreviewSourceCapacity);
    retain_source_image(cache, "a", second, kPreviewSourceCapacity);
    EXPECT_EQ(cache.order, (Strings{"b", "a"}));
    EXPECT_EQ(cache.images.at("a"), second);
}

TEST(SourceCaches, ALookupMarksTheKeyUsedAndAMissChangesNothing) {
    Session session;
    const SourceCache cache = preview_source_cache(session);
    const SharedImage shared = picture();
    // The cache is filled by hand here, because the order needs a duplicate "a" that
    // retain_source_image would not leave behind.
    cache.images["a"] = shared;
    cache.images["b"] = picture();
    cache.order = {"a", "b", "a"};
    // A miss must leave even the duplicate in place; tidying the order is part of a hit alone.
    EXPECT_FALSE(cache_get_and_mark_used(cache, "c"));
    EXPECT_EQ(cache.order, (Strings{"a", "b", "a"}));
    // A hit removes both old places of "a" and appends it once, so a, b, a becomes b, a.
    const auto found = cache_get_and_mark_used(cache, "a");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, shared) << "shared, never copied";
    EXPECT_EQ(cache.order, (Strings{"b", "a"}));
}

TEST(SourceCaches, ARetainedPictureCountsAgainstTheBudgetUntilItIsDropped) {
    // The budget is private to this test and is installed before the session exists. Locals are
    // destroyed in reverse order, so the session lets go of its pictures while this budget is
    // still the active one.
    const auto budget = engine::MemoryBudget::create(64ull << 20);
    const engine::MemoryBudgetOverride over(budget);
    Session session;
    const std::uint64_t before = budget->free_bytes();
    // The picture is passed as a temporary, so after the call the cache is its owner and dropping
    // the entry frees it. 512 x 512 x 16 bytes are 4 MiB of the 64 MiB budget.
    retain_source_image(preview_source_cache(session), "a", picture(512, 512),
                        kPreviewSourceCapacity);
    EXPECT_EQ(before - budget->free_bytes(), 512u * 512u * 16u);
    // Registering is repeated on purpose: a buffer that is already counted must not be charged
    // again, or free_bytes would fall by another 4 MiB at each pass.
    retain_cached_buffers(session);
    retain_cached_buffers(session);
    EXPECT_EQ(before - budget->free_bytes(), 512u * 512u * 16u) << "registered once";
    // Forgetting the photo must give back exactly what was charged. Any difference left here would
    // add up over a session until pictures are refused for lack of budget.
    forget_photo_caches(session, "a");
    EXPECT_EQ(budget->free_bytes(), before);
}

TEST(HeldNodeValues, TouchingMovesTheEntryToTheNewestEnd) {
    std::vector<KeyedNodeValue> values;
    const SharedImage a = picture();
    values.push_back({"a", a});
    values.push_back({"b", picture()});
    // Looking up an unknown key returns nothing and must not add an entry, which the size check at
    // the end would show.
    EXPECT_FALSE(touch_cached_value(values, "c"));
    // The touched value is moved, not duplicated: a, b becomes b, a with the size still 2. The
    // returned value shares the picture's buffer.
    const auto touched = touch_cached_value(values, "a");
    ASSERT_TRUE(touched);
    EXPECT_EQ(std::get<SharedImage>(*touched), a);
    EXPECT_EQ(values.back().key, "a");
    EXPECT_EQ(values.size(), 2u);
}

TEST(SourceCaches, TheFullSizePictureIsFoundByTheSourcesCurrentIdentity) {
    const test_support::TempDir dir("identity-for-image");
    // The content is no real JPEG, and need not be: the identity is asked for here and nothing
    // decodes the file. The file has to exist because its write time is changed further down.
    const auto file = dir / "a.jpg";
    std::ofstream(file) << "not really a picture";
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    const SourceDevelopOptions options;
    // Before the photo has a path the identity still comes back as text, ending in "no-source", so
    // a caller gets a usable key instead of an error.
    const std::string identity = photo_source_identity(app, "img_a", options);
    EXPECT_TRUE(identity.ends_with("no-source")) << identity;
    {
        // The guard lives in its own block so that the lock is free again before the next call,
        // which has to reach the session itself.
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->photo_path_table["img_a"] = PhotoPathEntry{file.string(), false};
    }
    // The identity is taken again now that the path is known; this is the key under which the
    // full-size picture must be stored to be found later.
    const std::string keyed = photo_source_identity(app, "img_a", options);
    const SharedImage held = picture();
    {
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        const SourceCache cache = full_source_cache(**guard);
        // "keyed" goes in first and is therefore the older of the two entries. That makes a later
        // hit visible, because it has to change the order.
        retain_source_image(cache, keyed, held, kFullSourceCapacity);
        retain_source_image(cache, "other", picture(), kFullSourceCapacity);
    }
    // Takes the session lock itself, so it must be called with no guard held. A refused lock
    // yields an empty list, which matches none of the expected orders.
    const auto order = [&] {
        auto guard = app.session->session.lock();
        return guard ? full_source_cache(**guard).order : Strings{};
    };
    // Other develop choices are another picture: nothing found, the order unchanged.
    SourceDevelopOptions clipped;
    // One changed develop choice is enough to give another identity. The result has two layers:
    // the outer one says that the session could be read, the inner one is the picture or null.
    clipped.highlights = 0;
    const auto missed = source_identity_for_image(app, "img_a", clipped);
    ASSERT_TRUE(missed);
    EXPECT_FALSE(*missed);
    EXPECT_EQ(order(), (Strings{keyed, "other"}));
    // A hit shares the picture and marks it used.
    const auto found = source_identity_for_image(app, "img_a", options);
    // Both layers are tested before the value is used, since an empty inner pointer is a normal
    // miss and not an error.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(found->value(), held);
    EXPECT_EQ(order(), (Strings{"other", keyed}));
    // A rewritten file is another source.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 5s);
    const auto stale = source_identity_for_image(app, "img_a", options);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(*stale);
    // A poisoned session answers the lock's text.
    EXPECT_EQ(source_identity_for_image(AppHooks{}, "img_a", options).error(),
              "session lock poisoned");
}

// ---- the executor hand-off ----

TEST(SessionExecutor, ALeaseTakesTheExecutorAndPutsItBackWithItsResults) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    {
        // Result 7 is put into the session's executor beforehand and serves as its mark: whoever
        // can find 7 holds that executor and not a fresh one.
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->executor.store_result(7, picture());
    }
    {
        // The lease is declared before the guard below, so at the end of the block the guard
        // unlocks first and the lease then returns the executor. In the opposite order the lease
        // would end while this thread still holds the session lock.
        auto lease = SessionExecutorLease::take(app);
        ASSERT_TRUE(lease);
        EXPECT_TRUE(lease->executor().cached_result(7));
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        EXPECT_TRUE((*guard)->executor.results().empty()) << "a fresh one stands in meanwhile";
        (*guard)->executor.store_result(8, picture());
    }
    auto guard = app.session->session.lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE((*guard)->executor.cached_result(7));
    EXPECT_FALSE((*guard)->executor.cached_result(8)) << "the stand-in's results are dropped";
}

TEST(SessionExecutor, WithoutASessionTheLeaseIsRefused) {
    const AppHooks app;
    // Hooks without a session give the same error text as a lock that cannot be taken, so callers
    // have one failure to handle.
    const auto lease = SessionExecutorLease::take(app);
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), "session lock poisoned");
}

// ---- tiers ----

TEST(PreviewTiers, EdgesAreClampedAndTheGestureTierFollowsThePreviewTier) {
    struct Case {
        std::optional<std::uint64_t> preview;
        std::optional<std::uint64_t> gesture;
        PreviewTiers expected;
    };
    // The rows show the preview edge held to 512..4096 and the gesture edge to 512..2048. The
    // decode edge is the preview edge but at least 1024, and the fast edge is the gesture edge but
    // at most the decode edge. So a request of 600 and 300 gives 600 and 512, a decode at 1024 and
    // a fast edge of 512, while 1024 and 2048 give a fast edge of 1024.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {2048, 1024, 2048, 1024}},
        {100, std::nullopt, {512, 1024, 1024, 1024}},
        {9000, 3000, {4096, 2048, 4096, 2048}},
        {600, 300, {600, 512, 1024, 512}},
        {1024, 2048, {1024, 2048, 1024, 1024}},
    };
    for (const Case& c : cases) {
        const PreviewTiers tiers = preview_tiers(c.preview, c.gesture);
        EXPECT_EQ(tiers.preview_edge, c.expected.preview_edge);
        EXPECT_EQ(tiers.gesture_edge, c.expected.gesture_edge);
        EXPECT_EQ(tiers.decode_edge, c.expected.decode_edge);
        EXPECT_EQ(tiers.fast_edge, c.expected.fast_edge);
    }
    // Both edges are part of the key, so pictures made for different tiers of one source cannot be
    // taken for each other.
    EXPECT_EQ(gesture_cache_key("id|x", 2048, 1024), "id|x|preview2048|fast1024");
}

// The height 1365 x 1024 / 2048 is 682.5 and rounds up to 683. The narrowed picture of 1024 x 1365
// and the final one of 1024 x 683 exist together and take 32 MiB; the filter term adds 3413 x 128
// = 436,864 bytes, 33,991,296 in all.
TEST(PreviewTiers, TheGestureReservationCoversBothPicturesAndTheFilters) {
    // 2048 x 1365 to 1024: W' = 1024, H' = 683.
    EXPECT_EQ(gesture_reservation_bytes(2048, 1365, 1024),
              1024u * 1365 * 16 + 1024u * 683 * 16 + (2048u + 1365) * 128);
    // A source already within the edge is copied once.
    EXPECT_EQ(gesture_reservation_bytes(800, 600, 1024), 800u * 600 * 16);
    // A byte count that does not fit in 64 bits gives no value. A wrapped product could look small
    // and be granted.
    EXPECT_FALSE(gesture_reservation_bytes(UINT64_MAX / 2, UINT64_MAX / 2, 1024));
}

// ---- the memory ladder ----

TEST(PreviewLadder, RungsStepDownToFiveHundredTwelve) {
    struct Case {
        bool used_edge;
        std::uint64_t edge;
        std::optional<std::uint64_t> next;
    };
    // The first row is a 1:1 render, where no edge was used: it falls to 4096. After that the next
    // rung is the largest of 2048, 1024 and 512 that is strictly below the edge, so 2049 goes to
    // 2048 but 2048 goes to 1024. At 512 or less there is no next rung, which is what ends a retry
    // loop.
    const Case cases[] = {
        {false, 2048, 4096},       {true, 4096, 2048}, {true, 3000, 2048},
        {true, 2049, 2048},        {true, 2048, 1024}, {true, 1025, 1024},
        {true, 1024, 512},         {true, 600, 512},   {true, 512, std::nullopt},
        {true, 100, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(next_preview_rung(c.used_edge, c.edge), c.next) << c.edge;
}

TEST(PreviewLadder, NoticesNameTheEdgeAndTheReason) {
    // The flag picks the wording: false is for a preview that was made smaller, true for a 1:1
    // view that became a preview. The reason is inserted unchanged, keeping its capital letter
    // even in the middle of the sentence.
    EXPECT_EQ(reduced_preview_notice(false, 1024, "Not enough memory for x"),
              "Preview reduced to 1024 pixels because Not enough memory for x");
    EXPECT_EQ(reduced_preview_notice(true, 4096, "Not enough memory for y"),
              "The 1:1 view does not fit in memory, so this is a 4096 pixel preview. Not enough "
              "memory for y");
}

TEST(PreviewLadder, TheBudgetSwitchTakesWholePositiveMebibytes) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> bytes;
    };
    // The whole text has to be a positive decimal number: a leading blank, a sign or a unit makes
    // it count as unset. 12 becomes 12 x 1,048,576 = 12,582,912 bytes. Twenty nines do not fit in
    // 64 bits and are refused instead of being wrapped or cut to the maximum.
    const Case cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},
        {"0", std::nullopt},     {"-5", std::nullopt},
        {"12MB", std::nullopt},  {" 12", std::nullopt},
        {"12", 12ull << 20},     {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memory_limit_bytes(c.value), c.bytes) << (c.value ? c.value : "(unset)");
}

TEST(PreviewRenderMark, SetWhileABodyRunsAndClearedOnEveryExit) {
    EXPECT_FALSE(preview_render_mark());
    {
        // The mark is set by the object's constructor and cleared by its destructor, so it has to
        // be a named local; an unnamed temporary would be gone before the body ran.
        const PreviewRenderMark mark;
        EXPECT_TRUE(preview_render_mark());
    }
    EXPECT_FALSE(preview_render_mark());
    // Unwinding destroys the mark before the handler is entered. A mark left set after a failed
    // body would make later code on this path believe that a render is still running.
    try {
        const PreviewRenderMark mark;
        throw std::runtime_error("body failed");
    } catch (const std::runtime_error&) {}
    EXPECT_FALSE(preview_render_mark());
}

TEST(PreviewStartLine, OptionalsAreWrittenAsNoneOrSome) {
    RenderPreviewArgs args;
    args.image_id = "img_1";
    // With false the line ends after the mask. An option that was not given is written as None,
    // which keeps it apart from Some(false) below.
    EXPECT_EQ(render_start_line(args, false),
              "render start image=img_1 full=None roi=false mask=None");
    args.full_res = false;
    args.roi = std::vector<double>{0, 0, 1, 1};
    // The mask node's name contains a quote, a backslash and a line break. All three must be
    // escaped, since a raw line break would split the log entry in two.
    args.mask_node = "a\"b\\c\n";
    args.fast = true;
    args.preview_edge = 2048;
    // With true the line goes on with fast, gamut, overlay and the two edges, preview before
    // gesture. The region is reported as present or not, without its numbers.
    EXPECT_EQ(render_start_line(args, true),
              "render start image=img_1 full=Some(false) roi=true mask=Some(\"a\\\"b\\\\c\\n\") "
              "fast=Some(true) gamut=None overlay=None edges=Some(2048)/None");
}

// ---- source identity ----

TEST(SourceIdentitySet, OnlyEnabledNodesOfThePixelOnlyTypesQualify) {
    // Builds an image source and one further node with no wires between them; the verdict rests on
    // the types and the enabled flags of the nodes.
    const auto graph = [](std::string type, bool enabled) {
        UiGraphWire g;
        g.nodes.push_back({"src", "tervix.image_source", true, {}});
        g.nodes.push_back({"n", std::move(type), enabled, {}});
        return g;
    };
    EXPECT_TRUE(qualifies_for_source_identity(graph("tervix.exposure", true)));
    // A switched-off paint node does not stand in the way, although an enabled one does. A single
    // enabled node of another type is enough to disqualify the graph.
    EXPECT_TRUE(qualifies_for_source_identity(graph("tervix.paint", false)));
    EXPECT_FALSE(qualifies_for_source_identity(graph("tervix.paint", true)));
    EXPECT_FALSE(qualifies_for_source_identity(graph("tervix.white_balance", true)));
}

// ---- views ----

TEST(PreviewViews, ViewNamesAreNeverMaskNodes) {
    struct Case {
        std::optional<std::string> text;
        std::optional<PreviewViewKind> view;
        std::optional<std::string> mask;
    };
    // The text yields a view or a mask node, never both, and neither when it is absent. A name
    // must match fully, so "__halation__x" is read as a mask node's id. Views with arguments carry
    // them after "@", and the text after "__depth__@" can select another view, as "subject" does.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"m1", std::nullopt, "m1"},
        {"__halation__", PreviewViewKind::Halation, std::nullopt},
        {"__halation__x", std::nullopt, "__halation__x"},
        {"__depth__", PreviewViewKind::Depth, std::nullopt},
        {"__depth__@subject", PreviewViewKind::DepthSubject, std::nullopt},
        {"__detaileq__@6@n", PreviewViewKind::DetailBand, std::nullopt},
        {"__zones__@x", PreviewViewKind::Zones, std::nullopt},
        {"__collision__@0.25,0.5~40", PreviewViewKind::Collision, std::nullopt},
        {"__influence__@hue@n", PreviewViewKind::Influence, std::nullopt},
    };
    for (const Case& c : cases) {
        const PreviewView view = read_preview_view(c.text);
        EXPECT_EQ(view.view, c.view) << c.text.value_or("(none)");
        EXPECT_EQ(view.mask_node, c.mask) << c.text.value_or("(none)");
    }
    // This check answers for the depth family as a whole: an unfamiliar suffix after "@" is still
    // a depth view, while the bare word without underscores is not.
    EXPECT_TRUE(is_depth_view_text(std::string("__depth__@x")));
    EXPECT_FALSE(is_depth_view_text(std::string("depth")));
}

TEST(PreviewViews, GamutViewMarksLowThenHighElseGrey) {
    struct Case {
        std::array<float, 3> in;
        std::array<float, 3> out;
    };
    const float white_grey = 0.3f * (0.2126f + 0.7152f + 0.0722f);
    // The first pixel is both below 0 and above 1, and low wins, which gives the red mark; above
    // alone gives white. The third pixel exceeds 1 by 0.0005, within the tolerance, and turns
    // grey: 0.3 x (0.2126 x 1.0005 + 0.7152 x 0.5 + 0.0722 x 0.5) = 0.1819. An excess of 0.01 is
    // already marked.
    const Case cases[] = {
        {{1.2f, 0.5f, -0.2f}, {1.0f, 0.06f, 0.06f}},
        {{1.01f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}},
        {{1.0005f, 0.5f, 0.5f},
         {0.3f * (0.2126f * 1.0005f + 0.7152f * 0.5f + 0.0722f * 0.5f),
          0.3f * (0.2126f * 1.0005f + 0.7152f * 0.5f + 0.0722f * 0.5f),
          0.3f * (0.2126f * 1.0005f + 0.7152f * 0.5f + 0.0722f * 0.5f)}},
        {{1.0f, 1.0f, 1.0f}, {white_grey, white_grey, white_grey}},
    };
    for (const Case& c : cases) {
        // The alpha of 0.25 differs from all expected colours, so a view that wrote its mark or
        // its grey into the fourth channel would be noticed.
        const auto out = gamut_view_image(one_pixel(c.in[0], c.in[1], c.in[2], 0.25f));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.data[i], c.out[i], 1e-6) << c.in[0];
        EXPECT_EQ(out.data[3], 0.25f);
    }
}

TEST(PreviewViews, TheOverlayMixesInDisplayValues) {
    const engine::RgbaImage pixel = one_pixel(0.2f, 0.4f, 0.6f, 0.5f);
    // Wraps a constant 1 x 1 mask as a mask value, so that each check states just the one mask
    // strength it needs.
    const auto mask_of = [](float v) { return engine::make_mask_value(mask_plane(1, 1, v)); };
    // A mask value 0 leaves the pixel bit for bit.
    const auto none = render_mask_overlay(pixel, mask_of(0.0f), 1.0f, std::string("cyan"));
    ASSERT_TRUE(none);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(none->data[i], pixel.data[i]);
    // Mask 1 at opacity 3 (acts as 1) gives the colour as linear values; alpha kept.
    struct Case {
        std::optional<std::string> name;
        std::array<std::uint8_t, 3> rgb;
    };
    // Colour names are matched with their case. No name, "Cyan" and the unknown "purple" all fall
    // back to 220, 64, 58 and none of them is an error.
    const Case cases[] = {{std::nullopt, {220, 64, 58}}, {"cyan", {48, 190, 210}},
                          {"green", {74, 190, 105}},     {"magenta", {218, 72, 190}},
                          {"Cyan", {220, 64, 58}},       {"purple", {220, 64, 58}}};
    for (const Case& c : cases) {
        // An opacity of 3 must be limited to 1. Used as it stands, it would carry the mix beyond
        // the overlay colour.
        const auto full = render_mask_overlay(pixel, mask_of(1.0f), 3.0f, c.name);
        ASSERT_TRUE(full);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(full->data[i], io::srgb_decode_value(c.rgb[i] / 255.0f), 1e-5);
        EXPECT_EQ(full->data[3], 0.5f);
    }
    // Half a mask at the default opacity: weight 0.5 x S(0.5).
    const auto half = render_mask_overlay(pixel, mask_of(0.5f), std::nullopt, std::nullopt);
    ASSERT_TRUE(half);
    // The mask value goes through the display curve before it is weighted: the curve gives about
    // 0.735 for 0.5, so w is about 0.368. Red is then 0.4845 x 0.632 + 0.8627 x 0.368, about 0.62
    // as a display value, and is decoded back to linear.
    const float w = 0.5f * io::srgb_encode_curve(0.5f);
    EXPECT_NEAR(half->data[0],
                io::srgb_decode_value(io::srgb_encode_curve(0.2f) * (1 - w) + 220.0f / 255 * w),
                1e-5);
    // A negative opacity leaves the picture; a mask of another size gives none.
    const auto negative = render_mask_overlay(pixel, mask_of(1.0f), -1.0f, std::nullopt);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->data[0], pixel.data[0]);
    // A 2 x 1 mask does not fit the 1 x 1 picture. The function returns nothing instead of
    // stretching the mask or reading past its end.
    EXPECT_FALSE(render_mask_overlay(pixel, engine::make_mask_value(mask_plane(2, 1, 1.0f)), 1.0f,
                                     std::nullopt));
}

TEST(PreviewViews, AMaskIsShownGreyAndOpaque) {
    // Width and height differ, so a frame built with the two swapped would fail the size checks.
    const auto frame = mask_view_frame(mask_plane(3, 2, 0.25f));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 3u);
    EXPECT_EQ(frame->height, 2u);
    for (std::uint64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(frame->data[i * 4], 0.25f);
        EXPECT_EQ(frame->data[i * 4 + 2], 0.25f);
        EXPECT_EQ(frame->data[i * 4 + 3], 1.0f);
    }
    // The mask is built before the small budget is installed, so the limit meets just the frame.
    // That frame needs 4 x 4 x 16 = 256 bytes against 64 available.
    const engine::MaskPlane larger = mask_plane(4, 4, 0.25f);
    const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(64));
    const auto refused = mask_view_frame(larger);
    ASSERT_FALSE(refused);
    // The error has to name what was being allocated, since this text is what tells a reader which
    // step ran out of memory.
    EXPECT_NE(refused.error().find("mask view frame"), std::string::npos) << refused.error();
}

TEST(PreviewViews, JpegQualityOfPreviewsAndSettledViews) {
    struct Case {
        bool full_res;
        bool roi;
        std::optional<std::uint8_t> settle;
        std::uint8_t quality;
    };
    // The settle quality counts only for a full-size view without a region, where it is held to
    // 60..94: 30 becomes 60 and 100 becomes 94, and without one the quality is 85. Previews and
    // regions use 94 whatever the settle value says.
    const Case cases[] = {
        {false, false, 70, 94}, {true, true, 70, 94},   {true, false, 70, 70},
        {true, false, 30, 60},  {true, false, 100, 94}, {true, false, std::nullopt, 85},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preview_jpeg_quality(c.full_res, c.roi, c.settle), c.quality);
}

TEST(PreviewViews, AMaskViewIsPngAndRawEncodingSkipsTheCurve) {
    // Mid grey is far from the fixed points 0 and 1 of the display curve. Raw output keeps 0.5
    // while the curve lifts it to about 0.735, so the two PNG files must differ.
    const engine::RgbaImage grey = one_pixel(0.5f, 0.5f, 0.5f);
    const auto raw = encode_preview(grey, true, true, 94);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->mime, "image/png");
    const auto plain = encode_preview(grey, true, false, 94);
    ASSERT_TRUE(plain);
    EXPECT_NE(raw->bytes, plain->bytes);
    const auto jpeg = encode_preview(grey, false, false, 94);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->mime, "image/jpeg");
    // The bytes ff d8 are the marker that begins every JPEG stream, so the content is checked as
    // well as the declared type.
    EXPECT_EQ(jpeg->bytes[0], 0xff);
    EXPECT_EQ(jpeg->bytes[1], 0xd8);
}

// ---- values of source nodes ----

TEST(SourceValues, UnretainedBuffersAreCountedOnceEach) {
    const auto budget = engine::MemoryBudget::create(64ull << 20);
    const engine::MemoryBudgetOverride over(budget);
    const SharedImage shared = picture(10, 10);
    const SharedImage held = picture(20, 20);
    // This picture is already charged to the budget. Counting it again among the source values
    // would reserve its 20 x 20 x 16 = 6400 bytes twice.
    budget->retain_image(held);
    SourceValueMap values;
    // Two nodes share one buffer. Counting has to go by buffer and not by node, which makes 1600
    // bytes and not 3200.
    values["a"] = {shared, 1, false};
    values["b"] = {shared, 1, false};
    values["c"] = {held, 2, false};
    EXPECT_EQ(sum_unretained_buffers(values), 10u * 10u * 16u);
}

TEST(SourceValues, DisplaySpaceEncodesColoursAndKeepsOnePixelPicturesAsTheyAre) {
    UiNode file{"f", "tervix.file", true, {}};
    set_ui_param(file.params, "space", json_text("display"));
    // The three colours cover the cases: 0.5 follows the curve, 2.0 is cut to 1 and -1.0 to 0.
    // Alpha is no colour and stays 0.25.
    auto linear = engine::RgbaImage::filled(2, 1, {0.5f, 2.0f, -1.0f, 0.25f});
    const engine::RegisteredSource entry{
        std::make_shared<const engine::RgbaImage>(std::move(linear)), 42, false};
    const auto shown = to_display_space(file, entry);
    // The result must be a new buffer, because the linear picture is shared and other holders go
    // on reading it.
    EXPECT_NE(shown.image, entry.image);
    EXPECT_NEAR(shown.image->data[0], io::srgb_encode_curve(0.5f), 1e-6);
    EXPECT_NEAR(shown.image->data[1], 1.0f, 1e-6);
    EXPECT_EQ(shown.image->data[2], 0.0f);
    EXPECT_EQ(shown.image->data[3], 0.25f);
    // The stamp is derived from the old one, so results cached for the linear picture are not used
    // for the display version, and equal input gives an equal stamp again.
    EXPECT_EQ(shown.stamp, base::fnv1a64("display|42"));

    const engine::RegisteredSource single{picture(1, 1), 7, false};
    // A 1 x 1 picture comes back as the same buffer, even though its node asks for display space.
    EXPECT_EQ(to_display_space(file, single).image, single.image);
    UiNode other = file;
    // The value is compared with its case: "Display" does not ask for the conversion and the
    // picture passes through unchanged.
    set_ui_param(other.params, "space", json_text("Display"));
    EXPECT_EQ(to_display_space(other, entry).image, entry.image);
}

// ---- 1:1 regions ----

// A graph from a compact text: nodes "id:type" (enabled, no parameters) and wires
// "from>to.port".
UiGraphWire ui_graph(const Strings& nodes, const Strings& wires) {
    // Nodes and wires keep the order of the lists. Tests rely on that when they address
    // graph.nodes by index or expect a connection index.
    UiGraphWire graph{"g", {}, {}};
    for (const std::string& text : nodes) {
        const auto colon = text.find(':');
        graph.nodes.push_back(UiNode{text.substr(0, colon), "tervix." + text.substr(colon + 1),
                                     true, json::JsonValue{json::JsonValue::Object{}}});
    }
    for (const std::string& text : wires) {
        // For "s>e.in" the arrow is at 1 and the dot at 3, which gives "s", "e" and "in". The dot
        // is searched from the arrow onwards, so a dot in the source id would do no harm. Wires
        // always leave through the port "out".
        const auto arrow = text.find('>');
        const auto dot = text.find('.', arrow);
        graph.connections.push_back(
            UiConnection{{text.substr(0, arrow), "out"},
                         {text.substr(arrow + 1, dot - arrow - 1), text.substr(dot + 1)}});
    }
    return graph;
}

// Returns a pointer into the graph that was passed in, or null for an unknown id. It stays valid
// only while that graph lives and its node list does not grow.
const UiNode* find_node(const UiGraphWire& graph, std::string_view id) {
    for (const UiNode& node : graph.nodes)
        if (node.id == id) return &node;
    return nullptr;
}

TEST(PreviewRegions, RequestedRegionsAreClampedAndNearlyWholeOnesRefused) {
    struct Case {
        std::vector<double> roi;
        std::optional<std::array<double, 4>> clamped;
        bool nearly_whole;
    };
    // The origin is held to 0..0.95 and each side to at least 0.05, and the far edge is cut at 1:
    // y 0.97 with height 0.5 becomes 0.95 and 0.05. NaN ends at the lower limit. A list without
    // exactly four numbers is no region. For nearly whole, 0.975 x 0.975 covers 0.9506 of the
    // frame and counts, while 1.0 x 0.94 covers 0.94 and does not.
    const Case cases[] = {
        {{0.5, 0.5, 0.6, 0.6}, std::array{0.5, 0.5, 0.5, 0.5}, false},
        {{-1, 0.97, 0.01, 0.5}, std::array{0.0, 0.95, 0.05, 0.05}, false},
        {{0, 0, 0.99, 0.99}, std::array{0.0, 0.0, 0.99, 0.99}, true},
        {{0, 0, 0.975, 0.975}, std::array{0.0, 0.0, 0.975, 0.975}, true},
        {{0, 0, 1.0, 0.94}, std::array{0.0, 0.0, 1.0, 0.94}, false},
        {{NAN, 0.1, NAN, 0.2}, std::array{0.0, 0.1, 0.05, 0.2}, false},
        {{0.1, 0.1, 0.5}, std::nullopt, false},
        {{0.1, 0.1, 0.5, 0.5, 0.5}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto clamped = clamp_requested_region(c.roi);
        ASSERT_EQ(clamped.has_value(), c.clamped.has_value()) << c.roi.size();
        if (!clamped) continue;
        const std::array got{clamped->x, clamped->y, clamped->w, clamped->h};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*c.clamped)[i], 1e-12) << i;
        EXPECT_EQ(region_nearly_whole(*clamped), c.nearly_whole) << c.roi[2];
    }
}

TEST(PreviewRegions, TheCropGoesBelowTheLowestGeometryNodeOfTheMainChain) {
    struct Case {
        std::string what;
        UiGraphWire graph;
        std::optional<std::uint32_t> insertion;
    };
    // The answer is an index into the graph's connections. The walk goes from the output upwards.
    // In the loop case it takes wire 2 into the output, wire 0 into b and wire 1 into a, then
    // meets b again and stops with 1, the last wire it took. Without the stop it would circle for
    // ever.
    const Case cases[] = {
        {"no geometry: the topmost wire",
         ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"}), 0},
        {"the wire leaving the crop",
         ui_graph({"s:image_source", "c:crop_rotate", "e:exposure", "o:output"},
                  {"s>c.in", "c>e.in", "e>o.in"}),
         1},
        {"a merge's input is passed over",
         ui_graph({"s:image_source", "m:merge", "o:output"}, {"s>m.base", "m>o.in"}), 1},
        {"all into merges: the wire into the output",
         ui_graph({"s:image_source", "m:merge", "n:merge", "o:output"},
                  {"s>m.base", "m>n.base", "n>o.in"}),
         2},
        {"an output without a main input", ui_graph({"s:image_source", "o:output"}, {"s>o.mask"}),
         std::nullopt},
        {"no nodes", ui_graph({}, {}), std::nullopt},
        {"a loop ends the walk",
         ui_graph({"a:exposure", "b:exposure", "o:output"}, {"a>b.in", "b>a.in", "b>o.in"}), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(region_insertion_connection(c.graph), c.insertion) << c.what;
}

TEST(PreviewRegions, ThePlannedGraphCropsTheMainChainAndItsMasks) {
    // The stray node "__roi" occupies the id that the crop would take first. The mask node k reads
    // the picture above the user's crop, so its mask covers the whole frame while e will work on a
    // region.
    UiGraphWire graph = ui_graph({"s:image_source", "g:grain", "c:crop_rotate", "e:exposure",
                                  "k:luminance_range_mask", "o:output", "__roi:exposure"},
                                 {"s>g.in", "g>c.in", "c>e.in", "s>k.in", "k>e.mask", "e>o.in"});
    // Kept to prove that planning works on its own copy; the caller's graph must come out without
    // spliced nodes or region parameters.
    const UiGraphWire before = graph;
    // The crop counts for itself and everything below it, through any port.
    const std::pair<std::string, bool> upstream[] = {{"c", true},  {"e", true},  {"o", true},
                                                     {"k", false}, {"g", false}, {"nope", false}};
    for (const auto& [id, above] : upstream) EXPECT_EQ(has_crop_upstream(graph, id), above) << id;
    const RegionRect requested{0.25, 0.5, 0.25, 0.25};
    // No frame and no reach are passed, so the default rules apply, and these accept the exposure
    // below the crop as a per-pixel node.
    const auto plan = plan_region_render(graph, requested);
    ASSERT_TRUE(plan);
    EXPECT_EQ(ui_graph_json(graph), ui_graph_json(before));

    // The crop takes the next free id and feeds the exposure.
    const UiNode* crop = find_node(plan->graph, "__roi1");
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->type, "tervix.crop_rotate");
    EXPECT_TRUE(is_roi_spliced_node(*crop));
    EXPECT_EQ(param_number(crop->params, "crop_y"), 0.5);
    EXPECT_EQ(param_number(crop->params, "angle"), 0.0);
    const UiGraphIndex index(plan->graph);
    // The new crop sits on the wire from c to e. Its fractions therefore refer to the picture as
    // the user's crop left it and not to the source.
    EXPECT_EQ(index.first_into("e", "in")->from_node(), "__roi1");
    EXPECT_EQ(index.first_into("__roi1", "in")->from_node(), "c");
    // The whole-frame mask meets the cropped picture through a mask crop.
    EXPECT_EQ(index.first_into("e", "mask")->from_node(), "__roi_m0");
    EXPECT_EQ(index.first_into("__roi_m0", "in")->from_node(), "k");
    EXPECT_EQ(spliced_roi_mask_target(index, "k"), "__roi_m0");
    // A position-aware node above the crop still learns the region.
    EXPECT_EQ(param_number(find_node(plan->graph, "g")->params, "roi_x"), 0.25);

    // Refreshing writes the snapped region into the spliced nodes and the position-aware ones.
    UiGraphWire copy = plan->graph;
    // The plan is made with the requested fractions, and the region that is finally rendered may
    // differ after snapping. All places that hold the region must then be rewritten together, or
    // picture, mask and grain would disagree about where it lies.
    refresh_region_params(copy, {0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(param_number(find_node(copy, "__roi1")->params, "crop_h"), 0.4);
    EXPECT_EQ(param_number(find_node(copy, "__roi_m0")->params, "crop_x"), 0.1);
    EXPECT_EQ(param_number(find_node(copy, "g")->params, "roi_w"), 0.3);
    // An ordinary node gets no region parameters: the exposure still has no crop_x after the
    // refresh.
    EXPECT_EQ(param_number(find_node(copy, "e")->params, "crop_x"), std::nullopt);
}

TEST(PreviewRegions, GraphsThatNeedTheWholeFrameAreNotPlanned) {
    const RegionRect requested{0.25, 0.25, 0.5, 0.5};
    struct Case {
        std::string what;
        UiGraphWire graph;
        bool planned;
    };
    // No reach is given, so below the crop just per-pixel types are accepted. The same blur above
    // the crop is harmless because it still sees the whole frame. A second picture that joins
    // below the crop would meet a cropped one at full size.
    const Case cases[] = {
        {"a per-pixel chain",
         ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"}), true},
        {"a blur below the crop",
         ui_graph({"s:image_source", "e:exposure", "b:blur", "o:output"},
                  {"s>e.in", "e>b.in", "b>o.in"}),
         false},
        {"a blur above the crop",
         ui_graph({"s:image_source", "b:blur", "c:crop_rotate", "e:exposure", "o:output"},
                  {"s>b.in", "b>c.in", "c>e.in", "e>o.in"}),
         true},
        {"a second picture below the crop",
         ui_graph({"s:image_source", "f:file", "c:crop_rotate", "m:blend", "o:output"},
                  {"s>c.in", "c>m.base", "f>m.blend", "m>o.in"}),
         false},
        {"no output input", ui_graph({"s:image_source", "o:output"}, {"s>o.mask"}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan_region_render(c.graph, requested).has_value(), c.planned) << c.what;

    // A layer warp below the crop needs the whole frame only when it moves something.
    struct Warp {
        std::string what;
        bool enabled;
        std::string mesh;
        std::string shapes;
        bool planned;
    };
    const Warp warps[] = {
        {"a still mesh", true, "[0,0,0,0,0,0,0,0]", "", true},
        {"a moving mesh", true, "[0,0,0,0,0,0,0.1,0]", "", false},
        {"a moving mesh switched off", false, "[0,0,0,0,0,0,0.1,0]", "", true},
        {"no mesh and no shapes", true, "", "", true},
    };
    for (const Warp& w : warps) {
        UiGraphWire graph =
            ui_graph({"s:image_source", "c:crop_rotate", "w:layer_warp", "o:output"},
                     {"s>c.in", "c>w.in", "w>o.in"});
        // Index 2 is the warp, the third node in the list above. The reference is used before
        // anything is added to the nodes, which could move them.
        UiNode& warp = graph.nodes[2];
        warp.enabled = w.enabled;
        set_ui_param(warp.params, "kind", json_text("grid"));
        // One column and one row make a single cell with four corners, and the mesh lists eight
        // numbers, two for each corner.
        set_ui_param(warp.params, "cols", json_float(1));
        set_ui_param(warp.params, "rows", json_float(1));
        set_ui_param(warp.params, "mesh", json_text(w.mesh));
        // Every node read as reading its own pixel: only the warp's own refusal decides.
        const NodeReach own_pixel = [](const UiNode&) { return std::optional<std::uint64_t>(0); };
        // The expected answer is read from the start of the case's name, so renaming a case
        // changes what is tested. The switched-off mesh still counts as moving by its parameters;
        // it is the enabled flag that lets its region be planned.
        EXPECT_EQ(layer_warp_moves(warp), w.what.starts_with("a moving")) << w.what;
        EXPECT_EQ(plan_region_render(graph, requested, FrameSize{400, 300}, own_pixel).has_value(),
                  w.planned)
            << w.what;
    }
}

// A paint or clone node holding the strokes text.
UiNode stroke_node(std::string id, std::string type, std::string strokes, bool heal = false) {
    UiNode node{std::move(id), "tervix." + std::move(type), true,
                json::JsonValue{json::JsonValue::Object{}}};
    // The strokes are stored as one text that holds JSON, not as a JSON array, so a case can also
    // pass text that does not parse. "heal" is written only when true and is otherwise missing
    // from the parameters.
    set_ui_param(node.params, "strokes", json_text(std::move(strokes)));
    if (heal) set_ui_param(node.params, "heal", json_bool(true));
    return node;
}

// Turns origin and size into two corners. Growth to the left changes x and w at once, and as
// corners each side can be checked by itself.
std::array<double, 4> edges_of(const RegionRect& r) {
    return {r.x, r.y, r.x + r.w, r.y + r.h};
}

TEST(PreviewRegionGrowth, MarginsAndStrokesPullInWhatTheRegionNeeds) {
    const UiGraphWire chain =
        ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"});
    const std::unordered_set<std::string> above{"s"};
    const RegionRect quarter{0.25, 0.25, 0.5, 0.5};
    const FrameSize frame{1000, 500};
    struct Case {
        std::string what;
        std::vector<UiNode> strokes;
        RegionRect requested;
        ReachMargin margin;
        std::optional<FrameSize> frame;
        std::optional<std::array<double, 4>> edges;  // x0, y0, x1, y1; none: the whole frame
    };
    // For the plain clone, the stroke's box spans x 0.6 to 0.8 and overlaps the region up to 0.75;
    // shifted by -0.5 that overlap is 0.1 to 0.25, hence the left edge 0.1. Healing takes the
    // whole box, shifted by 0.2 to 0.8..1.0. In the chain the region starts at y 0.26: the second
    // stroke pulls it up to 0.21, and only then does the first, spanning 0.14 to 0.22, overlap it.
    const Case cases[] = {
        {"nothing to grow keeps even a whole-frame request",
         {},
         {0, 0, 1, 1},
         {},
         frame,
         std::array{0.0, 0.0, 1.0, 1.0}},
        {"a margin grows every side",
         {},
         quarter,
         {0.01, 0.02},
         frame,
         std::array{0.24, 0.23, 0.76, 0.77}},
        {"grown to 0.99 x 0.99 is the whole frame",
         {},
         {0.05, 0.05, 0.9, 0.9},
         {0.045, 0.045},
         frame,
         std::nullopt},
        {"grown to 0.97 x 0.97 is kept",
         {},
         {0.05, 0.05, 0.9, 0.9},
         {0.035, 0.035},
         frame,
         std::array{0.015, 0.015, 0.985, 0.985}},
        {"a plain stroke without offset pulls in nothing",
         {stroke_node("p", "paint", R"([{"points":[[0.3,0.3],[0.9,0.3]],"radius":0.01}])")},
         quarter,
         {},
         frame,
         std::array{0.25, 0.25, 0.75, 0.75}},
        {"a stroke that only touches the edge pulls in nothing",
         {stroke_node("c", "clone", R"([{"points":[[0.875,0.5]],"radius":0.125,"src_dx":0.125}])")},
         quarter,
         {},
         std::nullopt,
         std::array{0.25, 0.25, 0.75, 0.75}},
        {"a clone stroke pulls in its overlap shifted by the offset",
         {stroke_node("c", "clone", R"([{"points":[[0.7,0.5]],"radius":0.1,"src_dx":-0.5}])")},
         quarter,
         {},
         std::nullopt,
         std::array{0.1, 0.25, 0.75, 0.75}},
        {"a healing clone pulls in its whole box and the box shifted",
         {stroke_node("c", "clone", R"([{"points":[[0.7,0.5]],"radius":0.1,"src_dx":0.2}])", true)},
         quarter,
         {},
         std::nullopt,
         std::array{0.25, 0.25, 1.0, 0.75}},
        {"a healing chain grows along the whole chain",
         {stroke_node("c", "clone",
                      R"([{"points":[[0.2,0.18]],"radius":0.04,"src_dy":0.001},)"
                      R"({"points":[[0.2,0.25]],"radius":0.04,"src_dy":0.001}])",
                      true)},
         {0.15, 0.26, 0.1, 0.1},
         {},
         std::nullopt,
         std::array{0.15, 0.14, 0.25, 0.36}},
        {"a blend stroke of radius 0 has a six-pixel halo around the overlap",
         {stroke_node("p", "paint", R"([{"points":[[0.75,0.5]],"blend":true}])")},
         quarter,
         {},
         frame,
         std::array{0.25, 0.25, 0.759, 0.75}},
        {"an erase stroke has neither halo nor source",
         {stroke_node(
             "p", "paint",
             R"([{"points":[[0.7,0.5]],"radius":0.1,"erase":1,"blur":true,"src_dx":0.2}])")},
         quarter,
         {},
         frame,
         std::array{0.25, 0.25, 0.75, 0.75}},
        {"malformed strokes are skipped",
         {stroke_node("p", "paint", R"({"points":[[0.7,0.5]],"radius":0.1,"blur":true})"),
          stroke_node("q", "paint", R"([{"points":[[0.7,0.5]],"radius":0.1,"blur":true}] tail)"),
          stroke_node("r", "paint", R"([{"points":[]},{"radius":1},3])")},
         quarter,
         {},
         frame,
         std::array{0.25, 0.25, 0.75, 0.75}},
        {"a point given as an object counts as the origin",
         {stroke_node("r", "clone",
                      R"([{"points":[{"x":0.5,"y":0.5}],"radius":0.3,"src_dx":0.0001}])", true)},
         quarter,
         {},
         std::nullopt,
         std::array{0.0, 0.0, 0.75, 0.75}},
    };
    // The touching stroke uses 0.875 - 0.125 = 0.75, all exact in binary, so it meets the region's
    // edge precisely and must not count as an overlap. The origin case has a box of -0.3 to 0.3 in
    // both directions, whose grown edges are cut at 0.
    for (const Case& c : cases) {
        UiGraphWire graph = chain;
        // The stroke nodes are added without wires. What makes them count as below the crop is
        // that their ids are not in the set "above".
        for (const UiNode& node : c.strokes) graph.nodes.push_back(node);
        const auto grown = grow_preview_region(graph, above, c.requested, c.frame, c.margin);
        ASSERT_EQ(grown.has_value(), c.edges.has_value()) << c.what;
        if (!grown) continue;
        const auto got = edges_of(*grown);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*c.edges)[i], 1e-9) << c.what;
    }
    // A stroke node above the crop runs on the whole frame: it pulls nothing in.
    UiGraphWire graph = chain;
    graph.nodes.push_back(
        stroke_node("c", "clone", R"([{"points":[[0.7,0.5]],"radius":0.1,"src_dx":0.2}])"));
    // The same kind of stroke as in the table, but with its node named as above the crop. The
    // comparison is exact, since a region that is not grown must come back without any rounding.
    const auto kept = grow_preview_region(graph, {"s", "c"}, quarter, std::nullopt, {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(edges_of(*kept), edges_of(quarter));
}

TEST(PreviewRegionGrowth, SpatialNodesOfUnknownReachKeepTheWholeFrame) {
    UiGraphWire graph = ui_graph({"s:image_source", "e:exposure", "x:tone_eq", "o:output"},
                                 {"s>e.in", "e>x.in", "x>o.in"});
    // The node gets a setting other than its default, so that it really works on the picture when
    // its reach is asked for.
    set_ui_param(graph.nodes[2].params, "ev_0", json_float(1.0));
    // The local variable graph does not hide the namespace here, because a name in front of :: is
    // looked up among namespaces and types only.
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    auto engine_graph = build_engine_graph(set_px_scale_params(graph, 1.0, {}, registry), registry);
    ASSERT_TRUE(engine_graph);
    const NodeReach reach = engine_node_reach(*engine_graph, 320, 240);
    // No value means that the reach is unknown, which is different from 0, a node that reads its
    // own pixel. Unknown has to refuse the region, since a margin that is too small would give
    // wrong pixels without any error.
    EXPECT_FALSE(reach(graph.nodes[2]));
    EXPECT_EQ(reach(graph.nodes[1]), 0u);
    EXPECT_FALSE(plan_region_render(graph, {0.25, 0.25, 0.5, 0.5}, FrameSize{320, 240}, reach));
}

TEST(PreviewRegionGrowth, TheMarginSumsTheReachOfNodesReadingBeyondTheirPixel) {
    UiGraphWire graph = ui_graph({"e:exposure", "a:sharpen", "b:median", "f:exposure"}, {});
    graph.nodes[3].enabled = false;
    // The list holds pointers into graph.nodes, so all changes to the nodes are made before it is
    // filled and the vector must not grow afterwards.
    std::vector<const UiNode*> nodes;
    for (const UiNode& node : graph.nodes) nodes.push_back(&node);
    // Gives the two spatial types fixed reaches and leaves the rest to the per-pixel rule, so the
    // sum does not depend on the real filters.
    const NodeReach reach = [](const UiNode& node) -> std::optional<std::uint64_t> {
        if (node.type == "tervix.sharpen") return 3;
        if (node.type == "tervix.median") return 9;
        return pointwise_reach(node);
    };
    const auto margin = region_reach_margin(nodes, FrameSize{1000, 500}, reach);
    ASSERT_TRUE(margin);
    // The reaches add up to 3 + 9 = 12 pixels and the margin allows two more. The 14 pixels are
    // divided by each side of the frame on its own: 0.014 across and 0.028 down.
    EXPECT_DOUBLE_EQ(margin->x, 14.0 / 1000.0);
    EXPECT_DOUBLE_EQ(margin->y, 14.0 / 500.0);
    // Without a usable frame a reach cannot be measured; without any, nothing is needed.
    EXPECT_FALSE(region_reach_margin(nodes, FrameSize{0, 500}, reach));
    // The first node alone is an exposure with reach 0, so there are no pixels to turn into
    // fractions and the missing frame does not matter.
    EXPECT_TRUE(region_reach_margin(std::span(nodes).first(1), std::nullopt, reach));
    // The default knows only the per-pixel types.
    EXPECT_FALSE(region_reach_margin(nodes, FrameSize{1000, 500}, {}));
}

// A deterministic picture with detail at every scale.
SharedImage textured_picture(std::uint64_t width, std::uint64_t height) {
    auto image = engine::RgbaImage::create(width, height);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t i = 0; i < width * height; ++i) {
        // The generator relies on unsigned arithmetic wrapping at 64 bits. With a fixed start
        // value both renders of a comparison, and every run, get the same picture.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 24 bits, which a float holds exactly; divided by 2^24 they lie in 0 up
        // to but not including 1. Together with the ramp the colours stay between 0.1 and 0.9, so
        // clipping at black or white cannot hide a difference.
        const float noise = static_cast<float>(state >> 40) / static_cast<float>(1u << 24);
        const float ramp = static_cast<float>(i % width) / static_cast<float>(width);
        for (int c = 0; c < 3; ++c)
            image.data[i * 4 + c] = 0.1f + 0.5f * ramp + 0.3f * noise * (c + 1) / 3;
        image.data[i * 4 + 3] = 1.0f;
    }
    return std::make_shared<const engine::RgbaImage>(std::move(image));
}

// Renders a graph whose source node is called "s" and whose output is called "o". Failures are
// thrown because the ASSERT macros work only in functions that return void.
SharedImage render_ui_graph(const UiGraphWire& ui, const SharedImage& source) {
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    auto graph = build_engine_graph(set_px_scale_params(ui, 1.0, {}, registry), registry);
    if (!graph) throw std::runtime_error(graph.error());
    engine::SourceTable sources;
    sources["s"] = engine::RegisteredSource{source, 1, false};
    // A fresh executor for each call holds no earlier results, so the region render cannot pick up
    // values from the whole-frame render it is compared with.
    engine::Executor executor;
    auto rendered = engine::render_graph(executor, *graph, "o", sources);
    if (!rendered) throw std::runtime_error(rendered.error().message());
    return *engine::as_image(rendered->value);
}

TEST(PreviewRegionGrowth, ASpatialNodeOnAGrownRegionGivesTheWholeFramesPixels) {
    const std::uint64_t width = 320;
    const std::uint64_t height = 240;
    const SharedImage source = textured_picture(width, height);
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    const RegionRect requested{0.3, 0.35, 0.25, 0.3};
    struct Case {
        std::string type;
        std::vector<std::pair<std::string, double>> params;
    };
    // Each type is run with settings that make it read beyond its own pixel, which is checked
    // again below. The two blur radii test a narrow and a wide margin.
    const Case cases[] = {
        {"clarity", {{"clarity", 40}}},
        {"detail", {{"texture", 50}, {"clarity", 30}}},
        {"detail_eq", {{"fine", 50}, {"small", 40}}},
        // Grown by their halo terms.
        {"sharpen", {{"amount", 80}, {"radius", 1.5}}},
        {"blur", {{"radius", 3}}},
        {"blur", {{"radius", 12}}},
        {"median", {{"radius", 2}}},
        {"high_pass", {{"radius", 3}}},
        {"sharpening", {{"amount", 60}, {"radius", 2}}},
        {"skin_soften", {{"softening", 4}}},
    };
    for (const Case& c : cases) {
        // Without a geometry node the crop goes onto the topmost wire, so the exposure and the
        // spatial node both run on the region. An error at the cut edge then shows in the result.
        UiGraphWire graph = ui_graph({"s:image_source", "e:exposure", "x:" + c.type, "o:output"},
                                     {"s>e.in", "e>x.in", "x>o.in"});
        set_ui_param(graph.nodes[1].params, "exposure", json_float(0.3));
        for (const auto& [name, value] : c.params)
            set_ui_param(graph.nodes[2].params, name, json_float(value));
        const SharedImage whole_held = render_ui_graph(graph, source);
        const engine::RgbaImage& whole = *whole_held;

        auto engine_graph =
            build_engine_graph(set_px_scale_params(graph, 1.0, {}, registry), registry);
        ASSERT_TRUE(engine_graph) << c.type;
        const NodeReach reach = engine_node_reach(*engine_graph, width, height);
        const auto pixels = reach(graph.nodes[2]);
        ASSERT_TRUE(pixels) << c.type;
        // A reach of 0 would make the comparison pass without testing growth at all.
        EXPECT_GT(*pixels, 0u) << c.type;
        auto plan =
            plan_region_render(graph, requested, FrameSize{width * 1.0, height * 1.0}, reach);
        ASSERT_TRUE(plan) << c.type;
        // The planned region is snapped to whole pixels and then written back into the graph. If
        // the graph kept the unsnapped fractions, the render could start at another pixel than the
        // x0 and y0 computed below.
        const RegionRect region = snap_region(plan->region, width, height);
        EXPECT_LT(region.x, requested.x) << c.type;
        EXPECT_GT(region.x + region.w, requested.x + requested.w) << c.type;
        refresh_region_params(plan->graph, region);
        const SharedImage part_held = render_ui_graph(plan->graph, source);
        const engine::RgbaImage& part = *part_held;

        // The snapped origin is a whole pixel except for floating-point error, so it is rounded to
        // the nearest one. Truncation could land one pixel too low and shift the whole comparison.
        const auto x0 = static_cast<std::uint64_t>(std::lround(region.x * width));
        const auto y0 = static_cast<std::uint64_t>(std::lround(region.y * height));
        // The first pixel is rounded up and the end is rounded down, so only pixels inside the
        // request are compared, roughly columns 96 to 175 and rows 84 to 155. The grown border is
        // left out, because its own neighbours were cut off and its values may differ.
        const auto first_x = static_cast<std::uint64_t>(std::ceil(requested.x * width));
        const auto first_y = static_cast<std::uint64_t>(std::ceil(requested.y * height));
        const auto end_x = static_cast<std::uint64_t>((requested.x + requested.w) * width);
        const auto end_y = static_cast<std::uint64_t>((requested.y + requested.h) * height);
        // The region render has to reach at least to the end of the request; otherwise the loop
        // would read past the row or the buffer.
        ASSERT_LE(end_x - x0, part.width) << c.type;
        ASSERT_LE(end_y - y0, part.height) << c.type;
        float worst = 0.0f;
        for (std::uint64_t y = first_y; y < end_y; ++y) {
            for (std::uint64_t x = first_x; x < end_x; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    const float a = whole.data[(y * width + x) * 4 + ch];
                    // Pixel (x, y) of the frame is pixel (x - x0, y - y0) of the region render,
                    // whose rows are part.width long and not width.
                    const float b = part.data[((y - y0) * part.width + (x - x0)) * 4 + ch];
                    worst = std::max(worst, std::fabs(a - b));
                }
            }
        }
        // Running sums that start at other rows round differently, far below one 16-bit level.
        EXPECT_LE(worst, 1e-4f) << c.type;
    }
}

TEST(PreviewRegions, TheVisibleFrameFollowsTheCropsAboveTheRegion) {
    UiGraphWire graph = ui_graph({"s:image_source", "c:crop_rotate", "e:exposure", "o:output"},
                                 {"s>c.in", "c>e.in", "e>o.in"});
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    // The quarter turn makes 4000 x 6000 out of 6000 x 4000, and the crop then halves the new
    // width to 2000. Cropping before the turn would give 4000 x 3000, so the expected size also
    // fixes the order of the two steps.
    set_ui_param(graph.nodes[1].params, "turn", json_unsigned(1));
    set_ui_param(graph.nodes[1].params, "crop_w", json_float(0.5));
    EXPECT_EQ(region_frame_size(graph, registry, 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{2000, 6000}));
    // At a node the frame is what the crops above it leave; the node's own crop is not counted.
    EXPECT_EQ(frame_size_at_node(graph, registry, "e", 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{2000, 6000}));
    EXPECT_EQ(frame_size_at_node(graph, registry, "c", 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{6000, 4000}));
    // A switched-off crop has no effect on the frame, although its parameters are still set.
    graph.nodes[1].enabled = false;
    EXPECT_EQ(region_frame_size(graph, registry, 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{6000, 4000}));
    // Snapping: whole pixels of the frame, as fractions again.
    const RegionRect snapped = snap_region({0.1234, 0.5, 0.25, 0.25}, 1000, 10);
    EXPECT_DOUBLE_EQ(snapped.x, 0.123);
    EXPECT_DOUBLE_EQ(snapped.h, 0.3);
}

TEST(PreviewRegions, TheRegionSourceCacheIsBoundedByPixels) {
    std::vector<KeyedNodeValue> cache;
    // Mask values that only claim their size: the cache counts pixels, never reads them.
    const auto big = [](std::uint64_t pixels) -> NodeValue {
        engine::MaskPlane plane;
        plane.width = pixels;
        plane.height = 1;
        return std::make_shared<const engine::MaskPlane>(std::move(plane));
    };
    // One pixel over the limit for a single entry: the value is not stored at all, and nothing
    // would be evicted for it.
    region_cache_store(cache, 1, big(16'000'001));
    EXPECT_TRUE(cache.empty());
    region_cache_store(cache, 1, big(9'000'000));
    region_cache_store(cache, 2, big(10'000'000));
    // The lookup has an effect that the next steps need: it moves 1 behind 2, so that 2 is the one
    // to be dropped.
    ASSERT_TRUE(region_cache_lookup(cache, 1));  // 1 is now the newest
    EXPECT_FALSE(region_cache_lookup(cache, 3));
    region_cache_store(cache, 3, big(10'000'000));  // 29 million: the oldest (2) goes
    EXPECT_FALSE(region_cache_lookup(cache, 2));
    EXPECT_TRUE(region_cache_lookup(cache, 1) && region_cache_lookup(cache, 3));
    // One entry stays even past the whole limit; other held values are not counted or dropped.
    cache.push_back(KeyedNodeValue{"other", picture()});
    // Entries 1 and 3 hold 19 million pixels and the new one makes 35 million. Dropping 1 leaves
    // 26 million, which is still too much, so 3 goes as well. The foreign entry is older than the
    // new one and stays in front.
    region_cache_store(cache, 4, big(16'000'000));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(region_cache_lookup(cache, 4));
    EXPECT_EQ(cache.front().key, "other");
}

TEST(PreviewRegions, TheRegionSourceCacheKeepsTheNewestWithinItsLimits) {
    const auto sized = [](std::uint64_t width, std::uint64_t height) -> NodeValue {
        engine::MaskPlane plane;
        plane.width = width;
        plane.height = height;
        return std::make_shared<const engine::MaskPlane>(std::move(plane));
    };
    // The cache turns its numeric keys into text. The tests compare positions and texts read back
    // from the cache, so they do not depend on how that text looks.
    const auto keys = [](const std::vector<KeyedNodeValue>& cache) {
        std::vector<std::string> out;
        for (const KeyedNodeValue& entry : cache) out.push_back(entry.key);
        return out;
    };
    {
        std::vector<KeyedNodeValue> cache;
        region_cache_store(cache, 1, sized(4000, 4001));  // 16,004,000 pixels: not kept
        EXPECT_TRUE(cache.empty());
        region_cache_store(cache, 1, sized(4000, 4000));  // exactly the entry limit: kept
        EXPECT_EQ(cache.size(), 1u);
    }
    std::vector<KeyedNodeValue> cache;
    region_cache_store(cache, 1, sized(10'000'000, 1));
    region_cache_store(cache, 2, sized(10'000'000, 1));
    ASSERT_EQ(cache.size(), 2u);  // 20 million together
    // The two texts are noted while the order is known to be 1, 2, so first_two[1] is the text of
    // key 2 in the checks that follow.
    const std::vector<std::string> first_two = keys(cache);
    region_cache_store(cache, 3, sized(10'000'000, 1));  // 30 million: the oldest goes
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_FALSE(region_cache_lookup(cache, 1));
    EXPECT_EQ(keys(cache)[0], first_two[1]);
    // Putting a key again moves it to the newest end, once.
    region_cache_store(cache, 2, sized(5'000'000, 1));
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(keys(cache)[1], first_two[1]);
    EXPECT_NE(keys(cache)[0], keys(cache)[1]);
}

TEST(PreviewRegions, ASecondRenderOfTheRegionReusesTheCroppedFullSizeInput) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    {
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->photo_path_table["img_l"] = PhotoPathEntry{
            (std::filesystem::path(TERVIX_TESTDATA_DIR) / "ui" / "land_3.jpg").string(), false};
    }
    PreviewRequest request;
    request.graph = ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"});
    request.image_id = "img_l";
    // The 1:1 region road needs both the full-resolution flag and a region in the request.
    request.full_res = true;
    request.roi = std::vector<double>{0.25, 0.25, 0.5, 0.5};
    // Collects the addresses of the held pictures, which identify buffers and are never
    // dereferenced. Values that are not pictures are passed over. It takes the session lock, so it
    // must not be called while a guard is held.
    const auto held_regions = [&] {
        std::vector<const void*> values;
        auto guard = app.session->session.lock();
        if (!guard) return values;
        for (const KeyedNodeValue& entry : (*guard)->keyed_node_values) {
            if (const auto* image = engine::as_image(entry.value)) values.push_back(image->get());
        }
        return values;
    };
    const auto first = render_executor(app, request);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->render.frame, (std::array<std::uint32_t, 2>{600, 450}));
    const auto cropped = held_regions();
    ASSERT_EQ(cropped.size(), 1u);

    // A change below the crop finds the crop's value: the very same buffer stays held.
    set_ui_param(request.graph.nodes[1].params, "exposure", json_float(1.0));
    const auto second = render_executor(app, request);
    ASSERT_TRUE(second) << second.error();
    // A different output with the same held buffer shows that the render was done again from the
    // kept input and was not simply answered from a cache.
    EXPECT_NE(second->image, first->image);
    EXPECT_EQ(held_regions(), cropped);

    // Another region is another entry.
    request.roi = std::vector<double>{0.0, 0.0, 0.5, 0.5};
    ASSERT_TRUE(render_executor(app, request));
    // The first region's entry stays when the second is added, so going back to it can still find
    // its input.
    EXPECT_EQ(held_regions().size(), 2u);
}

// ---- the head-hash key ----

TEST(FileHeadKeys, PathsCompareByComponentsAndStampsMustAgree) {
    // Each key is a path, a size and an optional time stamp. Doubled slashes, "." steps and a
    // trailing slash do not matter, but letter case and ".." do. Two missing stamps are equal,
    // while a missing one never equals a present one.
    const struct {
        FileHeadKey a;
        FileHeadKey b;
        bool equal;
    } cases[] = {
        {{"/photos//a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, true},
        {{"/photos/./a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, true},
        {{"/photos/a.jpg/", 10, std::nullopt}, {"/photos/a.jpg", 10, std::nullopt}, true},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 11, 5}, false},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, std::nullopt}, false},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, 6}, false},
        {{"/photos/A.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, false},
        {{"/photos/../a.jpg", 10, 5}, {"/a.jpg", 10, 5}, false},  // ".." is a real step
        {{"photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_keys_equal(c.a, c.b), c.equal) << c.a.path << " " << c.b.path;
        // Equality has to hold in both directions, so each pair is also compared with its sides
        // exchanged.
        EXPECT_EQ(file_keys_equal(c.b, c.a), c.equal) << c.b.path << " " << c.a.path;
    }
}

TEST(FileHeadKeys, EqualKeysShareOneMemoEntry) {
    const tervix::test_support::TempDir dir("head-key-memo");
    const std::filesystem::path file = dir / "head.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    // The size 10 matches the ten bytes written above. The stamp 42 is simply passed in and need
    // not be the file's real time, because both calls use the same one.
    const auto first = file_head_hash(file, 10, 42);
    ASSERT_TRUE(first);
    // The memo belongs to the process and may hold entries from other tests, so the size is
    // compared with this earlier reading and not with a fixed number.
    const std::size_t entries = file_head_hash_memo_size();
    // The same file under another spelling, with a doubled slash and a "." step. An unchanged memo
    // size shows that the path was recognised, where an equal hash alone could also come from
    // reading the file again.
    const std::filesystem::path doubled = dir.path().string() + "//./head.bin";
    EXPECT_EQ(file_head_hash(doubled, 10, 42), first);
    EXPECT_EQ(file_head_hash_memo_size(), entries);
}

// ---- per-key locks of the source caches ----

TEST(KeyLocks, TheRegistryKeepsAKeyUntilTheLastOfItsThreadsReleases) {
    KeyLockRegistry registry;
    // The main thread takes the key before the waiters start, so both of them have to queue behind
    // it.
    auto first = registry.lock("photo-1");
    EXPECT_EQ(registry.size(), 1u);
    std::atomic<int> computing{0};
    std::atomic<int> most{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            auto held = registry.lock("photo-1");
            // Counts the threads that are inside the lock. The short sleep keeps each of them
            // there long enough for an overlap to show as 2, and the count is lowered before the
            // lock goes at the end of the body.
            const int now = ++computing;
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --computing;
        });
    }
    // Another key is not held up by photo-1.
    {
        // This would hang if the registry had one lock for all keys, since photo-1 is still held
        // by this same thread.
        auto other = registry.lock("photo-2");
        EXPECT_EQ(registry.size(), 2u);
    }
    for (int spin = 0; spin < 200 && registry.size() != 1u; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The threads that wait for photo-1 share the holder's entry, so the size counts keys and not
    // threads.
    EXPECT_EQ(registry.size(), 1u);
    // Gives the waiters time to arrive at the lock. The checks below hold for late arrivals too,
    // because the threads are joined first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Releasing empties the lock object, so it tests as false afterwards. The entry itself may
    // live on until the last waiter is done.
    release_key_lock(first);
    EXPECT_FALSE(first);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(most.load(), 1);  // one thread computed the key at a time
    // With both waiters joined nobody uses the key any more and its entry must be gone; otherwise
    // the registry would grow with every photo ever opened.
    EXPECT_EQ(registry.size(), 0u);
    release_key_lock(first);  // a second release does nothing
    EXPECT_EQ(registry.size(), 0u);
}

TEST(KeyLocks, AssigningOverAHeldLockReleasesItForTheNextThread) {
    KeyLockRegistry registry;
    auto held = registry.lock("k");
    std::promise<void> got;
    // The waiter reports only after it has the lock, so a ready future means that the lock was
    // really handed over.
    std::thread waiter([&] {
        auto mine = registry.lock("k");
        got.set_value();
    });
    auto future = got.get_future();
    // The timeout is the expected outcome: as long as the lock is held here, the waiter cannot get
    // through.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    // Assigning an empty lock must first let go of the one held before. If the old key were merely
    // overwritten, nobody could release it and the waiter would stay blocked.
    held = KeyLock();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    waiter.join();
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace tervix::app
