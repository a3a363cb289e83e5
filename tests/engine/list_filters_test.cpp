// The list filters of the flare and relighting operations, the per-thread cache removal, and the
// positive extent the paint strokes use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/list_filters.h"
#include "engine/masks/brush_tip.h"

namespace tervix::engine {
namespace {

// Fills in the position and strength; the tests below depend on no other member.
BrightSpot spot(float x, float y, float strength) {
    BrightSpot s;
    s.x = x;
    s.y = y;
    s.strength = strength;
    return s;
}

// A spot goes when a switched-off position is close to it on both axes. An offset of 0.01 on x and
// on y removes it, while 0.02 on a single axis is enough to keep it. A strength of 0 or NaN
// removes it even with no positions given.
TEST(FilterBrightSpots, SwitchedOffPositionsAndStrength) {
    const struct {
        const char* what;
        BrightSpot spot;
        std::vector<PointF> off;
        bool kept;
    } cases[] = {
        {"near in x and y", spot(0.5f, 0.5f, 1), {{0.51f, 0.49f}}, false},
        {"too far in x", spot(0.5f, 0.5f, 1), {{0.52f, 0.5f}}, true},
        {"near in x only", spot(0.5f, 0.5f, 1), {{0.5f, 0.52f}}, true},
        {"no positions", spot(0.5f, 0.5f, 1), {}, true},
        {"zero strength", spot(0.5f, 0.5f, 0), {}, false},
        {"NaN strength", spot(0.5f, 0.5f, std::nanf("")), {}, false},
        {"one of several", spot(0.2f, 0.8f, 1), {{0.9f, 0.9f}, {0.205f, 0.79f}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BrightSpot> spots{c.spot};
        filter_bright_spots(spots, c.off);
        EXPECT_EQ(spots.size(), c.kept ? 1u : 0u);
    }
    // The middle spot has strength 0. The survivors must keep their relative order, so x reads 0.1
    // and then 0.9.
    std::vector<BrightSpot> order{spot(0.1f, 0.1f, 1), spot(0.5f, 0.5f, 0), spot(0.9f, 0.9f, 2)};
    filter_bright_spots(order, {});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].x, 0.1f);
    EXPECT_EQ(order[1].x, 0.9f);
}

TEST(FilterFlareLights, OnFlaringAndStrong) {
    FlareLight base;
    base.flare = true;
    // Light 0 stays as the base, lights 1 to 3 each have one condition broken, and light 4 differs
    // in kind alone. The result must be lights 0 and 4 in that order; "directional" is the kind a
    // light has by default.
    std::vector<FlareLight> lights(5, base);
    lights[1].on = false;
    lights[2].flare = false;
    lights[3].flare_strength = 0.0f;
    lights[4].kind = "spot";
    filter_flare_lights(lights);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].kind, "directional");
    EXPECT_EQ(lights[1].kind, "spot");
}

TEST(FilterKeyLights, StrengthAboveAThousandthInMagnitude) {
    const struct {
        float strength;
        bool on;
        // The limit itself is excluded: 0.001 goes, while -0.002 stays because its magnitude is
        // compared. NaN goes too.
        bool kept;
    } cases[] = {{-0.002f, true, true}, {0.0005f, true, false}, {0.001f, true, false},
                 {0.5f, false, false},  {2.0f, true, true},     {std::nanf(""), true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strength);
        KeyLightSpec l;
        l.strength = c.strength;
        l.on = c.on;
        std::vector<KeyLightSpec> lights{l};
        filter_key_lights(lights);
        EXPECT_EQ(lights.size(), c.kept ? 1u : 0u);
    }
}

// A layer style's cache key: two identities, a flag, a value and three more identities.
struct StyleKey {
    const void* image;
    const void* mask;
    bool inverted;
    std::uint32_t size;
    const void* a;
    const void* b;
    const void* c;
    // The pointers compare by address, so two keys are equal when they name the same objects, not
    // when those objects hold equal contents.
    bool operator==(const StyleKey&) const = default;
};
struct StyleEntry {
    StyleKey key;
    std::shared_ptr<const int> value;
};

TEST(RemoveCacheKey, RemovesEveryEntryOfTheKeyOnly) {
    int x = 0;
    int y = 0;
    const StyleKey k{&x, &y, false, 3, nullptr, nullptr, &x};
    StyleKey other = k;
    other.inverted = true;
    auto shared = std::make_shared<const int>(7);
    // The two entries of k surround the other one, so a removal that stops at the first match
    // leaves two entries. Once the list is built the value has four owners: the local pointer and
    // three entries. Removing two entries leaves the count of 2 checked below.
    std::vector<StyleEntry> cache{{k, shared}, {other, shared}, {k, shared}};
    remove_cache_key(cache, k);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache[0].key.inverted);
    EXPECT_EQ(shared.use_count(), 2);  // the removed entries released their values
}

TEST(PositiveExtent, RowsOfZerosFindNothing) {
    MaskPlane m = MaskPlane::create(9, 70);
    EXPECT_FALSE(positive_extent(m));
    m.row(3)[7] = 0.5f;
    // Both corners are inclusive: a single positive pixel at column 7 of row 3 gives 7, 3 twice,
    // not an end one past it.
    EXPECT_EQ(positive_extent(m), (PixelRect{7, 3, 7, 3}));
}

}  // namespace
}  // namespace tervix::engine
