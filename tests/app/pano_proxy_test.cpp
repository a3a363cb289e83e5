// The full-size panorama kept as a proxy file in a real application-data folder, with a counting
// stitch: a miss stitches and stores, a hit answers the same pixels without stitching, and any
// change of the recipe, a frame or the settings misses again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/catalog/proxy_files.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/render/pano_proxy.h"
#include "engine/memory.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_fixture;

// Checks the on-disk cache of stitched panoramas by counting how often the stitch callback runs.
// Each test builds a ProxyRoom, which writes a recipe and its two frames to a temporary folder,
// points the application-data hook at a folder beside them and turns the debug flag on. Its
// render() passes the counting stitch to render_pano_through_proxy, so an unchanged counter means
// that stored pixels were served. Members are initialised in declaration order: the paths need
// dir, and app refers into shell. The hook and the stitch step capture this, so a room has to stay
// where it was built.
struct ProxyRoom {
    TempDir dir{"tervix-pano-proxy"};
    fs::path app_data = dir / "appdata";
    fs::path recipe = dir / "shots" / "sunset.pano";
    std::vector<std::string> frames = {"a.jpg", "b.jpg"};
    testing::FakeShell shell;
    AppHooks& app = shell.hooks();
    int stitches = 0;
    // Read before the constructor body sets the flag, so the destructor can put the earlier value
    // back for the tests that follow.
    bool debug_before = debug_flag();

    ProxyRoom() {
        write_fixture(recipe, "members: [a.jpg, b.jpg]\n");
        write_fixture(dir / "shots" / "a.jpg", "frame a");
        write_fixture(dir / "shots" / "b.jpg", "frame b");
        app.app_data_dir = [this] { return std::optional<fs::path>(app_data); };
        set_debug_flag(true);
    }
    ~ProxyRoom() { set_debug_flag(debug_before); }

    // The values repeat 0, 0.125 up to 0.75, for example index 9 gives 9 % 7 = 2 and so 0.25. All
    // are exact in binary floating point, so stored pixels can be compared for equality without a
    // tolerance.
    PanoRenderStep stitch() {
        return [this]() -> std::expected<engine::RgbaImage, std::string> {
            ++stitches;
            engine::RgbaImage image = engine::RgbaImage::create(3, 2);
            for (std::size_t i = 0; i < image.values().size(); ++i) {
                image.values()[i] = 0.125f * static_cast<float>(i % 7);
            }
            return image;
        };
    }
    std::expected<engine::RgbaImage, std::string> render(std::string_view cache = "full|q=1") {
        return render_pano_through_proxy(app, recipe, frames, cache, stitch());
    }
    // Gives empty text when nothing was logged, so a search in it fails as an ordinary expectation
    // instead of reading the back of an empty list.
    std::string last_line() {
        const auto events = shell.wait_events(0);
        return events.empty() ? std::string() : events.back().payload;
    }
    std::size_t proxies() {
        std::size_t count = 0;
        // With the error code, a proxies folder that does not exist yields an empty iteration and
        // a count of 0; the throwing form would end the failure test early.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(app_data / "proxies", ec)) {
            count += entry.path().extension() == ".tprx";
        }
        return count;
    }
};

// The sides are compared as well as the values, because a 3 x 2 and a 2 x 3 image hold equally
// many values.
bool same_pixels(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    return a.width == b.width && a.height == b.height &&
           std::equal(a.values().begin(), a.values().end(), b.values().begin(), b.values().end());
}

TEST(PanoProxy, AMissStitchesAndStoresAndAHitAnswersTheSamePixels) {
    ProxyRoom room;
    auto first = room.render();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(room.stitches, 1);
    EXPECT_EQ(room.proxies(), 1u);
    // The text is matched only up to the elapsed time, which differs from run to run.
    EXPECT_NE(room.last_line().find("disk proxy MISS, rendered full|q=1 for " +
                                    room.recipe.string() + " in "),
              std::string::npos)
        << room.last_line();
    auto second = room.render();
    ASSERT_TRUE(second.has_value()) << second.error();
    // Still 1: the second call answered without running the step.
    EXPECT_EQ(room.stitches, 1);
    EXPECT_TRUE(same_pixels(*first, *second));
    EXPECT_NE(room.last_line().find("disk proxy HIT full|q=1 for "), std::string::npos)
        << room.last_line();
    EXPECT_TRUE(room.last_line().ends_with("ms\"}")) << room.last_line();
}

TEST(PanoProxy, AChangeOfRecipeFrameOrSettingsMisses) {
    // Each change is applied between two renders of one room, and cache is the settings text of
    // the second. The swapped recipe text has the same length as the first, so a length check
    // alone would not notice it.
    struct Case {
        const char* what;
        void (*change)(ProxyRoom&);
        const char* cache;
    } cases[] = {
        {"recipe text", [](ProxyRoom& r) { write_fixture(r.recipe, "members: [b.jpg, a.jpg]\n"); },
         "full|q=1"},
        {"frame length", [](ProxyRoom& r) { write_fixture(r.dir / "shots" / "a.jpg", "frame a+"); },
         "full|q=1"},
        {"frame time",
         [](ProxyRoom& r) {
             // Access time, then modification time, in seconds and microseconds. The bytes of
             // b.jpg stay as they were, so its time is what differs.
             const timeval times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
             ASSERT_EQ(::utimes((r.dir / "shots" / "b.jpg").c_str(), times), 0);
         },
         "full|q=1"},
        {"cache text", [](ProxyRoom&) {}, "full|q=2"},
    };
    for (const Case& c : cases) {
        // A new room for each case starts the counter at 0, so 2 means one stitch before the
        // change and one after it.
        ProxyRoom room;
        ASSERT_TRUE(room.render().has_value());
        c.change(room);
        ASSERT_TRUE(room.render(c.cache).has_value()) << c.what;
        EXPECT_EQ(room.stitches, 2) << c.what;
        EXPECT_NE(room.last_line().find("MISS, rendered"), std::string::npos) << c.what;
    }
}

TEST(PanoProxy, FailuresAreAnsweredAndStoreNothing) {
    ProxyRoom room;
    const PanoRenderStep failing = [&]() -> std::expected<engine::RgbaImage, std::string> {
        ++room.stitches;
        return std::unexpected(std::string("stack has no readable frames"));
    };
    auto failed = render_pano_through_proxy(room.app, room.recipe, room.frames, "k", failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "stack has no readable frames");
    EXPECT_EQ(room.proxies(), 0u);
    (void)render_pano_through_proxy(room.app, room.recipe, room.frames, "k", failing);
    EXPECT_EQ(room.stitches, 2);  // nothing was kept, so the next call stitches again

    // A memory refusal arrives as an exception but is answered as an error value, with the recipe
    // path appended to its message.
    const PanoRenderStep refused = []() -> std::expected<engine::RgbaImage, std::string> {
        throw engine::MemoryError::alloc_failed("panorama canvas");
    };
    auto memory = render_pano_through_proxy(room.app, room.recipe, room.frames, "k", refused);
    ASSERT_FALSE(memory.has_value());
    EXPECT_EQ(memory.error(), engine::MemoryError::alloc_failed("panorama canvas").message() +
                                  ": " + room.recipe.string());
    EXPECT_NE(room.last_line().find("MISS, rendered"), std::string::npos);
    EXPECT_EQ(room.proxies(), 0u);

    // Other exceptions pass through to the caller.
    const PanoRenderStep thrown = []() -> std::expected<engine::RgbaImage, std::string> {
        throw std::runtime_error("not a memory refusal");
    };
    EXPECT_THROW((void)render_pano_through_proxy(room.app, room.recipe, room.frames, "k", thrown),
                 std::runtime_error);
}

TEST(PanoProxy, WithoutApplicationDataEveryCallStitches) {
    ProxyRoom room;
    // Replaces the hook set by the constructor; an empty optional means there is no folder to keep
    // proxies in.
    room.app.app_data_dir = [] { return std::optional<fs::path>(); };
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(room.render().has_value());
    EXPECT_EQ(room.stitches, 2);
    EXPECT_FALSE(fs::exists(room.app_data));
}

TEST(PanoProxy, AnUnusableProxyFileIsStitchedOver) {
    // The length 16 is given because the literal holds NUL bytes: 8 of signature and 4 for each
    // side. Without it the string would end after the first side's \x03.
    const std::string sides_3x2("TERVPRX1\x03\0\0\0\x02\0\0\0", 16);
    const std::string damaged[] = {
        "TERVPRX1 but cut short",  // sides beyond any memory
        sides_3x2 + "short",       // the pixels cut short
        "NOTPROXY" + sides_3x2.substr(8) + std::string(96, '\0'),
    };
    for (const std::string& bytes : damaged) {
        ProxyRoom room;
        ASSERT_TRUE(room.render().has_value());
        // Overwrites the stored file under its own name, so the next render finds it by the same
        // key and has to reject it by its content.
        for (const auto& entry : fs::directory_iterator(room.app_data / "proxies")) {
            write_fixture(entry.path(), bytes);
        }
        auto again = room.render();
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(room.stitches, 2);
        EXPECT_EQ(room.render()->width, 3u);
        EXPECT_EQ(room.stitches, 2);  // the new proxy serves
    }
}

}  // namespace
}  // namespace tervix::app
