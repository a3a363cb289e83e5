// The preview road's parts without the program: the session's decoded-source caches and node
// values, the executor hand-off, the tiers, the memory ladder's rungs and notices, the start line,
// the budget switch, the source-identity node set, view names, the gamut view, the mask overlay,
// the mask picture and the JPEG quality.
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
#include "app/lib/library/session.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/key_locks.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_region.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_views.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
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

// Each call makes a new image, so tests can tell two pictures of the same size apart by comparing
// pointers. A pixel takes 16 bytes, four floats, which is the figure the budget tests below
// multiply by.
SharedImage picture(std::uint64_t width = 2, std::uint64_t height = 2) {
    return std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(width, height));
}

// The plane is sized first and then each value is overwritten, so a test knows the mask at every
// position without depending on what create leaves in it.
engine::MaskPlane mask_plane(std::uint64_t width, std::uint64_t height, float value) {
    auto mask = engine::MaskPlane::create(width, height);
    for (float& v : mask.values()) v = value;
    return mask;
}

engine::RgbaImage one_pixel(float r, float g, float b, float a = 1.0f) {
    return engine::RgbaImage::filled(1, 1, {r, g, b, a});
}

// ---- decoded-source caches ----

TEST(SourceCaches, EachKeyClassKeepsItsOwnLimit) {
    // Starting with one full-source key and then adding nine preview keys shows that the two
    // classes are counted apart. The file| entry is the oldest of all, so a shared limit would
    // have thrown it out first.
    Session session;
    const SourceCache cache = preview_source_cache(session);
    retain_source_image(cache, "file|a", picture(), kPreviewSourceCapacity);
    for (int i = 0; i < 9; ++i)
        retain_source_image(cache, "p" + std::to_string(i), picture(), kPreviewSourceCapacity);
    // The ninth preview key evicts the oldest preview key; the full-source key is not counted.
    EXPECT_FALSE(cache.images.contains("p0"));
    EXPECT_TRUE(cache.images.contains("p1") && cache.images.contains("p8"));
    EXPECT_TRUE(cache.images.contains("file|a"));
    // Eight previews, p1 to p8, and the one full-source picture make nine.
    EXPECT_EQ(cache.images.size(), 9u);

    // A full-size cache of capacity 2 keeps one "file|" or "catalog|" source.
    const SourceCache full = full_source_cache(session);
    retain_source_image(full, "file|x", picture(), kFullSourceCapacity);
    retain_source_image(full, "catalog|y", picture(), kFullSourceCapacity);
    // The second full-source key pushes out the first although their prefixes differ: file| and
    // catalog| share one limit. The order list and the map must agree, so both are checked.
    EXPECT_EQ(full.order, (Strings{"catalog|y"}));
    EXPECT_EQ(full.images.size(), 1u);
}

// The order runs from oldest to newest. Inserting a again takes it from the front of [a, b] and
// appends it, giving [b, a] with no second entry for a, and the map then points at the new
// picture.
TEST(SourceCaches, ReinsertingAKeyMovesItAndReplacesItsPicture) {
    Session session;
    const SourceCache cache = preview_source_cache(session);
    const SharedImage first = picture();
    const SharedImage second = picture();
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
    // The map and the order are written directly here, because the test needs an order that lists
    // a twice and retain_source_image would not leave one.
    cache.images["a"] = shared;
    cache.images["b"] = picture();
    cache.order = {"a", "b", "a"};
    EXPECT_FALSE(cache_get_and_mark_used(cache, "c"));
    EXPECT_EQ(cache.order, (Strings{"a", "b", "a"}));
    // A hit removes both entries of a and appends one, so [a, b, a] becomes [b, a]. If one old
    // entry stayed behind, a later eviction could drop a picture that was just used.
    const auto found = cache_get_and_mark_used(cache, "a");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, shared) << "shared, never copied";
    EXPECT_EQ(cache.order, (Strings{"b", "a"}));
}

TEST(SourceCaches, ARetainedPictureCountsAgainstTheBudgetUntilItIsDropped) {
    // The override has to be in force before the picture is retained, since the retained bytes are
    // read back from this budget. 64 MiB leaves ample room for the 4 MiB picture.
    const auto budget = engine::MemoryBudget::create(64ull << 20);
    const engine::MemoryBudgetOverride over(budget);
    Session session;
    const std::uint64_t before = budget->free_bytes();
    retain_source_image(preview_source_cache(session), "a", picture(512, 512),
                        kPreviewSourceCapacity);
    // 512 x 512 pixels of 16 bytes are 4,194,304 bytes. Reading the free bytes before and after
    // measures what the cache added, whatever the budget held already.
    EXPECT_EQ(before - budget->free_bytes(), 512u * 512u * 16u);
    // Registering the session's buffers can be repeated, and it also meets a picture that
    // retain_source_image has already counted. A second charge for the same buffer would show here
    // as 8 MiB.
    retain_cached_buffers(session);
    retain_cached_buffers(session);
    EXPECT_EQ(before - budget->free_bytes(), 512u * 512u * 16u) << "registered once";
    // The picture was handed over as a temporary, so the test keeps no reference of its own that
    // could hold the memory. Forgetting the key must give back the whole 4 MiB.
    forget_photo_caches(session, "a");
    EXPECT_EQ(budget->free_bytes(), before);
}

// A raster kept in the session's raster memo (a vision result, a depth map) counts against the
// budget once the session's buffers are registered, and is free again when it leaves the memo.
TEST(SourceCaches, ARasterInTheMemoCountsAgainstTheBudgetOnceRegistered) {
    const auto budget = engine::MemoryBudget::create(64ull << 20);
    const engine::MemoryBudgetOverride over(budget);
    Session session;
    const std::uint64_t before = budget->free_bytes();
    // The raster is 256 x 256 x 16 bytes, 1 MiB. The free bytes are compared after two
    // registrations, so a raster counted on each of them would show as 2 MiB.
    raster_cache_insert(session, "img_1|mask", picture(256, 256), 7);
    retain_cached_buffers(session);
    retain_cached_buffers(session);
    EXPECT_EQ(before - budget->free_bytes(), 256u * 256u * 16u) << "registered once";
    // Clearing the memo directly, without telling the budget, is enough to free the bytes: the
    // count follows the life of the buffer and not a call to unregister it.
    session.vision_rasters.clear();
    EXPECT_EQ(budget->free_bytes(), before);
}

// The vector's back is the newest end. Touching a turns [a, b] into [b, a] by moving the entry, so
// the size stays 2, and the value handed out is the same shared picture. A key that is not held
// gives no value.
TEST(HeldNodeValues, TouchingMovesTheEntryToTheNewestEnd) {
    std::vector<KeyedNodeValue> values;
    const SharedImage a = picture();
    values.push_back({"a", a});
    values.push_back({"b", picture()});
    EXPECT_FALSE(touch_cached_value(values, "c"));
    const auto touched = touch_cached_value(values, "a");
    ASSERT_TRUE(touched);
    EXPECT_EQ(std::get<SharedImage>(*touched), a);
    EXPECT_EQ(values.back().key, "a");
    EXPECT_EQ(values.size(), 2u);
}

// The identity is worked out from the path and the file's state and not from decoded pixels, which
// is why a text file can stand for a photograph. The test first looks up an image with no known
// path, then gives it one and follows the key through a miss, a hit and a changed file.
TEST(SourceCaches, TheFullSizePictureIsFoundByTheSourcesCurrentIdentity) {
    const test_support::TempDir dir("identity-for-image");
    const auto file = dir / "a.jpg";
    std::ofstream(file) << "not really a picture";
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    const SourceDevelopOptions options;
    const std::string identity = photo_source_identity(app, "img_a", options);
    EXPECT_TRUE(identity.ends_with("no-source")) << identity;
    {
        // The guard ends with this block, so the session's lock is free again before
        // photo_source_identity is called and reads the path table.
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->photo_path_table["img_a"] = PhotoPathEntry{file.string(), false};
    }
    const std::string keyed = photo_source_identity(app, "img_a", options);
    const SharedImage held = picture();
    {
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        const SourceCache cache = full_source_cache(**guard);
        // The wanted picture goes in first and another after it. The order [keyed, other] then
        // makes a hit visible, because marking keyed as used has to move it to the end.
        retain_source_image(cache, keyed, held, kFullSourceCapacity);
        retain_source_image(cache, "other", picture(), kFullSourceCapacity);
    }
    // Takes the lock for the length of one copy of the order, so it must not be called while the
    // test holds a guard. A lock that fails gives an empty list, which matches none of the
    // expected orders.
    const auto order = [&] {
        auto guard = app.session->session.lock();
        return guard ? full_source_cache(**guard).order : Strings{};
    };
    // Other develop choices are another picture: nothing found, the order unchanged.
    SourceDevelopOptions clipped;
    clipped.highlights = 0;
    // The answer has two layers: the outer one fails when the session cannot be locked, the inner
    // one is empty when no picture is held. A miss is therefore a success with nothing inside.
    const auto missed = source_identity_for_image(app, "img_a", clipped);
    ASSERT_TRUE(missed);
    EXPECT_FALSE(*missed);
    EXPECT_EQ(order(), (Strings{keyed, "other"}));
    // A hit shares the picture and marks it used.
    const auto found = source_identity_for_image(app, "img_a", options);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(found->value(), held);
    EXPECT_EQ(order(), (Strings{"other", keyed}));
    // A rewritten file is another source.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 5s);
    // The bytes are the same but the write time is 5 s later, so the identity differs from keyed.
    // The old picture is still in the cache under its old key and is simply not found.
    const auto stale = source_identity_for_image(app, "img_a", options);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(*stale);
    // A poisoned session answers the lock's text.
    EXPECT_EQ(source_identity_for_image(AppHooks{}, "img_a", options).error(),
              "session lock poisoned");
}

// ---- the executor hand-off ----

TEST(SessionExecutor, ALeaseTakesTheExecutorAndPutsItBackWithItsResults) {
    // The lease moves the session's executor out, so a render can use it without holding the
    // session's lock, and gives it back when the lease ends. Result 7 is stored beforehand to
    // follow that one executor through the exchange.
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    {
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->executor.store_result(7, picture());
    }
    {
        auto lease = SessionExecutorLease::take(app);
        ASSERT_TRUE(lease);
        EXPECT_TRUE(lease->executor().cached_result(7));
        // This check would cancel every later render if it went back with the executor, so the
        // test sets one that answers true and looks for it after the lease has ended.
        lease->executor().set_cancel_check([] { return true; });
        // Declared after the lease and so destroyed before it: the lock is released by the time
        // the lease ends and has to reach the session to put its executor back.
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        EXPECT_TRUE((*guard)->executor.results().empty()) << "a fresh one stands in meanwhile";
        (*guard)->executor.store_result(8, picture());
    }
    auto guard = app.session->session.lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE((*guard)->executor.cached_result(7));
    EXPECT_FALSE((*guard)->executor.cached_result(8)) << "the stand-in's results are dropped";
    EXPECT_FALSE((*guard)->executor.cancel_requested()) << "the render's cancel check is dropped";
}

TEST(SessionExecutor, OfTwoOverlappingLeasesTheOnePutBackLastIsKept) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    {
        auto first = SessionExecutorLease::take(app);
        ASSERT_TRUE(first);
        first->executor().store_result(1, picture());
        {
            auto second = SessionExecutorLease::take(app);
            ASSERT_TRUE(second);
            EXPECT_FALSE(second->executor().cached_result(1)) << "the second takes the stand-in";
            second->executor().store_result(2, picture());
        }
        // This guard sits in the outer block, after first, so it too is released before the first
        // lease puts its executor back.
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        EXPECT_TRUE((*guard)->executor.cached_result(2));
    }
    auto guard = app.session->session.lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE((*guard)->executor.cached_result(1));
    EXPECT_FALSE((*guard)->executor.cached_result(2)) << "executors are never merged";
}

// Hooks with no session give the same error text as a session whose lock is poisoned, so callers
// have one failure to handle.
TEST(SessionExecutor, WithoutASessionTheLeaseIsRefused) {
    const AppHooks app;
    const auto lease = SessionExecutorLease::take(app);
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), "session lock poisoned");
}

// ---- tiers ----

TEST(PreviewTiers, EdgesAreClampedAndTheGestureTierFollowsThePreviewTier) {
    // The rows follow these rules: the preview edge defaults to 2048 and is clamped to 512..4096,
    // the gesture edge defaults to 1024 and is clamped to 512..2048, the decode edge is the
    // preview edge but at least 1024, and the fast edge is the smaller of gesture and decode. For
    // 600 and 300 that gives 600, 512, 1024 and 512.
    struct Case {
        std::optional<std::uint64_t> preview;
        std::optional<std::uint64_t> gesture;
        PreviewTiers expected;
    };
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
    // Both edges are part of the key, so changing either tier cannot bring back a gesture picture
    // made for another size.
    EXPECT_EQ(gesture_cache_key("id|x", 2048, 1024), "id|x|preview2048|fast1024");
}

// The height 1365 x 1024 / 2048 is 682.5 and rounds up to 683. The sum is a picture with only its
// width reduced, 22,364,160 bytes, the finished one, 11,190,272 bytes, and 128 bytes of filter for
// each source column and row, 436,864 bytes: 33,991,296 in all.
TEST(PreviewTiers, TheGestureReservationCoversBothPicturesAndTheFilters) {
    // 2048 x 1365 to 1024: W' = 1024, H' = 683.
    EXPECT_EQ(gesture_reservation_bytes(2048, 1365, 1024),
              1024u * 1365 * 16 + 1024u * 683 * 16 + (2048u + 1365) * 128);
    // A source already within the edge is copied once.
    EXPECT_EQ(gesture_reservation_bytes(800, 600, 1024), 800u * 600 * 16);
    // The product of these sides does not fit in 64 bits. The answer is no value, because a
    // wrapped product could look like a small reservation and be granted.
    EXPECT_FALSE(gesture_reservation_bytes(UINT64_MAX / 2, UINT64_MAX / 2, 1024));
}

// ---- the memory ladder ----

TEST(PreviewLadder, RungsStepDownToFiveHundredTwelve) {
    // With used_edge false the failed render was the 1:1 view, so the next try is 4096 whatever
    // edge is given. Otherwise the next rung is the largest of 2048, 1024 and 512 strictly below
    // the edge: 2049 goes to 2048, but 2048 goes to 1024. At 512 or less there is none, which ends
    // the retries.
    struct Case {
        bool used_edge;
        std::uint64_t edge;
        std::optional<std::uint64_t> next;
    };
    const Case cases[] = {
        {false, 2048, 4096},       {true, 4096, 2048}, {true, 3000, 2048},
        {true, 2049, 2048},        {true, 2048, 1024}, {true, 1025, 1024},
        {true, 1024, 512},         {true, 600, 512},   {true, 512, std::nullopt},
        {true, 100, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(next_preview_rung(c.used_edge, c.edge), c.next) << c.edge;
}

// The flag picks the wording for a 1:1 view that was given up. The reason is put in as it comes,
// after because in one sentence and as a sentence of its own in the other.
TEST(PreviewLadder, NoticesNameTheEdgeAndTheReason) {
    EXPECT_EQ(reduced_preview_notice(false, 1024, "Not enough memory for x"),
              "Preview reduced to 1024 pixels because Not enough memory for x");
    EXPECT_EQ(reduced_preview_notice(true, 4096, "Not enough memory for y"),
              "The 1:1 view does not fit in memory, so this is a 4096 pixel preview. Not enough "
              "memory for y");
}

// The whole text must be digits: a sign, a unit or a leading space gives no limit instead of a
// partly read number. 12 becomes 12 x 1,048,576 = 12,582,912 bytes, and the twenty nines are
// refused because they exceed 64 bits.
TEST(PreviewLadder, TheBudgetSwitchTakesWholePositiveMebibytes) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> bytes;
    };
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
        const PreviewRenderMark mark;
        EXPECT_TRUE(preview_render_mark());
    }
    EXPECT_FALSE(preview_render_mark());
    try {
        const PreviewRenderMark mark;
        // Leaving by an exception runs the mark's destructor during unwinding, before the handler
        // is entered. A mark cleared by a plain statement at the end of the body would stay set
        // here.
        throw std::runtime_error("body failed");
    } catch (const std::runtime_error&) {}
    EXPECT_FALSE(preview_render_mark());
}

// The second argument chooses the long line, which adds fast, gamut, overlay and the two edges. An
// optional that is unset is written None, so full=None can be told from full=Some(false).
TEST(PreviewStartLine, OptionalsAreWrittenAsNoneOrSome) {
    RenderPreviewArgs args;
    args.image_id = "img_1";
    EXPECT_EQ(render_start_line(args, false),
              "render start image=img_1 full=None roi=false mask=None");
    args.full_res = false;
    args.roi = std::vector<double>{0, 0, 1, 1};
    // A quote, a backslash and a line break are all in the name, to show that each is escaped. An
    // unescaped line break would split the log entry in two.
    args.mask_node = "a\"b\\c\n";
    args.fast = true;
    args.preview_edge = 2048;
    EXPECT_EQ(render_start_line(args, true),
              "render start image=img_1 full=Some(false) roi=true mask=Some(\"a\\\"b\\\\c\\n\") "
              "fast=Some(true) gamut=None overlay=None edges=Some(2048)/None");
}

// ---- source identity ----

TEST(SourceIdentitySet, OnlyEnabledNodesOfThePixelOnlyTypesQualify) {
    // Each graph also has an enabled image source, so that type must qualify as well or no graph
    // could. The node under test is the single difference between the cases: paint passes while
    // disabled and fails once enabled.
    const auto graph = [](std::string type, bool enabled) {
        UiGraphWire g;
        g.nodes.push_back({"src", "tervix.image_source", true, {}});
        g.nodes.push_back({"n", std::move(type), enabled, {}});
        return g;
    };
    EXPECT_TRUE(qualifies_for_source_identity(graph("tervix.exposure", true)));
    EXPECT_TRUE(qualifies_for_source_identity(graph("tervix.paint", false)));
    EXPECT_FALSE(qualifies_for_source_identity(graph("tervix.paint", true)));
    EXPECT_FALSE(qualifies_for_source_identity(graph("tervix.white_balance", true)));
}

// ---- views ----

TEST(PreviewViews, ViewNamesAreNeverMaskNodes) {
    // A text gives a view or a mask node but not both. The halation name has to match in full, so
    // __halation__x is taken for a mask node, while names such as __zones__@ carry their
    // parameters after the @ and are known by what stands before it.
    struct Case {
        std::optional<std::string> text;
        std::optional<PreviewViewKind> view;
        std::optional<std::string> mask;
    };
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
    // Text after the @ does not have to be subject for the name to count as a depth view, but the
    // underscores are required.
    EXPECT_TRUE(is_depth_view_text(std::string("__depth__@x")));
    EXPECT_FALSE(is_depth_view_text(std::string("depth")));
}

// A pixel with a channel below the range turns red, one with a channel above it turns white, and
// the rest become grey at 0.3 times their luminance. The first case is out of range both ways and
// comes out red, so low is tested first. 1.0005 is still grey and 1.01 is white, so a small excess
// over 1 is tolerated.
TEST(PreviewViews, GamutViewMarksLowThenHighElseGrey) {
    struct Case {
        std::array<float, 3> in;
        std::array<float, 3> out;
    };
    // The three luminance weights add up to 1, so white comes out as 0.3 in each channel.
    const float white_grey = 0.3f * (0.2126f + 0.7152f + 0.0722f);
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
        const auto out = gamut_view_image(one_pixel(c.in[0], c.in[1], c.in[2], 0.25f));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.data[i], c.out[i], 1e-6) << c.in[0];
        EXPECT_EQ(out.data[3], 0.25f);
    }
}

TEST(PreviewViews, TheOverlayMixesInDisplayValues) {
    // The three channels differ, so a mix-up between them would show, and alpha 0.5 shows whether
    // the overlay leaves transparency alone.
    const engine::RgbaImage pixel = one_pixel(0.2f, 0.4f, 0.6f, 0.5f);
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
    // With no name the overlay is red, 220, 64, 58. The same red answers for Cyan and purple:
    // names are matched by exact case, and an unknown one falls back instead of failing.
    const Case cases[] = {{std::nullopt, {220, 64, 58}}, {"cyan", {48, 190, 210}},
                          {"green", {74, 190, 105}},     {"magenta", {218, 72, 190}},
                          {"Cyan", {220, 64, 58}},       {"purple", {220, 64, 58}}};
    for (const Case& c : cases) {
        const auto full = render_mask_overlay(pixel, mask_of(1.0f), 3.0f, c.name);
        ASSERT_TRUE(full);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(full->data[i], io::srgb_decode_value(c.rgb[i] / 255.0f), 1e-5);
        EXPECT_EQ(full->data[3], 0.5f);
    }
    // Half a mask at the default opacity: weight 0.5 x S(0.5).
    const auto half = render_mask_overlay(pixel, mask_of(0.5f), std::nullopt, std::nullopt);
    ASSERT_TRUE(half);
    // S(0.5) is about 0.735, so w is about 0.368. The red channel encodes 0.2 to 0.485, mixes it
    // with 220/255 = 0.863 to get 0.624, and decodes that to about 0.347. Mixing the linear values
    // instead would give about 0.39, far outside the tolerance.
    const float w = 0.5f * io::srgb_encode_curve(0.5f);
    EXPECT_NEAR(half->data[0],
                io::srgb_decode_value(io::srgb_encode_curve(0.2f) * (1 - w) + 220.0f / 255 * w),
                1e-5);
    // A negative opacity leaves the picture; a mask of another size gives none.
    const auto negative = render_mask_overlay(pixel, mask_of(1.0f), -1.0f, std::nullopt);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->data[0], pixel.data[0]);
    // A 2 x 1 mask on a 1 x 1 picture returns no overlay at all, so the caller has to be ready for
    // a missing result and not just for an unchanged picture.
    EXPECT_FALSE(render_mask_overlay(pixel, engine::make_mask_value(mask_plane(2, 1, 1.0f)), 1.0f,
                                     std::nullopt));
}

TEST(PreviewViews, AMaskIsShownGreyAndOpaque) {
    const auto frame = mask_view_frame(mask_plane(3, 2, 0.25f));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 3u);
    EXPECT_EQ(frame->height, 2u);
    // Six pixels of four floats each. The mask value goes into the colour channels as it is, with
    // no curve applied, and alpha is 1 whatever the mask says.
    for (std::uint64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(frame->data[i * 4], 0.25f);
        EXPECT_EQ(frame->data[i * 4 + 2], 0.25f);
        EXPECT_EQ(frame->data[i * 4 + 3], 1.0f);
    }
    // The mask is made before the small budget comes into force, so building the frame is what
    // runs under it. The frame needs 4 x 4 x 16 = 256 bytes and the budget has 64, which must come
    // back as an error that names the frame.
    const engine::MaskPlane larger = mask_plane(4, 4, 0.25f);
    const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(64));
    const auto refused = mask_view_frame(larger);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("mask view frame"), std::string::npos) << refused.error();
}

// The settle quality counts just for a full-resolution render without a region; there it is
// clamped to 60..94, so 30 becomes 60 and 100 becomes 94, and 85 is used when none is given. The
// other combinations ignore it and use 94.
TEST(PreviewViews, JpegQualityOfPreviewsAndSettledViews) {
    struct Case {
        bool full_res;
        bool roi;
        std::optional<std::uint8_t> settle;
        std::uint8_t quality;
    };
    const Case cases[] = {
        {false, false, 70, 94}, {true, true, 70, 94},   {true, false, 70, 70},
        {true, false, 30, 60},  {true, false, 100, 94}, {true, false, std::nullopt, 85},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preview_jpeg_quality(c.full_res, c.roi, c.settle), c.quality);
}

TEST(PreviewViews, AMaskViewIsPngAndRawEncodingSkipsTheCurve) {
    const engine::RgbaImage grey = one_pixel(0.5f, 0.5f, 0.5f);
    // The two flags are the mask view, which selects PNG, and raw. Raw stores 0.5 near code 128
    // where the sRGB curve would give about 188, so the two PNG files must differ.
    const auto raw = encode_preview(grey, true, true, 94);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->mime, "image/png");
    const auto plain = encode_preview(grey, true, false, 94);
    ASSERT_TRUE(plain);
    EXPECT_NE(raw->bytes, plain->bytes);
    const auto jpeg = encode_preview(grey, false, false, 94);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->mime, "image/jpeg");
    // A JPEG stream begins with the marker bytes FF D8, so the content is checked as well as the
    // declared type.
    EXPECT_EQ(jpeg->bytes[0], 0xff);
    EXPECT_EQ(jpeg->bytes[1], 0xd8);
}

// ---- values of source nodes ----

TEST(SourceValues, UnretainedBuffersAreCountedOnceEach) {
    // Keys a and b share one 10 x 10 buffer, which counts once: 1600 bytes. The 20 x 20 picture
    // under c is already retained in the budget, so its 6400 bytes are left out; adding them would
    // charge the same memory twice.
    const auto budget = engine::MemoryBudget::create(64ull << 20);
    const engine::MemoryBudgetOverride over(budget);
    const SharedImage shared = picture(10, 10);
    const SharedImage held = picture(20, 20);
    budget->retain_image(held);
    SourceValueMap values;
    values["a"] = {shared, 1, false};
    values["b"] = {shared, 1, false};
    values["c"] = {held, 2, false};
    EXPECT_EQ(sum_unretained_buffers(values), 10u * 10u * 16u);
}

TEST(SourceValues, DisplaySpaceEncodesColoursAndKeepsOnePixelPicturesAsTheyAre) {
    UiNode file{"f", "tervix.file", true, {}};
    set_ui_param(file.params, "space", json_text("display"));
    // The picture is two pixels wide because a single pixel would be returned unchanged. The
    // values cover an ordinary colour, 0.5 to about 0.735, one above the range, 2 to 1, and one
    // below it, -1 to 0, with alpha 0.25 passed through.
    auto linear = engine::RgbaImage::filled(2, 1, {0.5f, 2.0f, -1.0f, 0.25f});
    const engine::RegisteredSource entry{
        std::make_shared<const engine::RgbaImage>(std::move(linear)), 42, false};
    const auto shown = to_display_space(file, entry);
    EXPECT_NE(shown.image, entry.image);
    EXPECT_NEAR(shown.image->data[0], io::srgb_encode_curve(0.5f), 1e-6);
    EXPECT_NEAR(shown.image->data[1], 1.0f, 1e-6);
    EXPECT_EQ(shown.image->data[2], 0.0f);
    EXPECT_EQ(shown.image->data[3], 0.25f);
    // The new stamp is a hash of the word display and the old stamp. The encoded picture therefore
    // cannot be taken for the linear one by anything that compares stamps, and it still changes
    // whenever the source's stamp does.
    EXPECT_EQ(shown.stamp, base::fnv1a64("display|42"));

    const engine::RegisteredSource single{picture(1, 1), 7, false};
    // The same pointer comes back for a 1 x 1 picture even though the node asks for display space,
    // so no copy is made.
    EXPECT_EQ(to_display_space(file, single).image, single.image);
    UiNode other = file;
    // The value is compared with its case, so Display leaves the picture in linear light.
    set_ui_param(other.params, "space", json_text("Display"));
    EXPECT_EQ(to_display_space(other, entry).image, entry.image);
}

}  // namespace
}  // namespace tervix::app
