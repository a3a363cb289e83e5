// The model noise reduction as a render input without the program: its cache (candidate order,
// the size table, keys, the model's fingerprint, the nearest stored size planted for previews) and
// its run and export step through scripted tile models.
#include "app/lib/preview/vision_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/lib/catalog/proxy_files.h"
#include "app/lib/export/denoise_runs.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/denoise_map.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "io/encode/png_encode.h"
#include "io/encode/tiff_encode.h"
#include "listing_hooks.h"
#include "support/temp_dir.h"
#include "vision_inputs_fixture.h"

namespace tervix::app::vision_denoise_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

using test::hooks_listing;
using namespace vision_inputs_testing;

// ---- the model noise reduction ----

TEST(DenoiseCache, CandidateOrderAndTheSizeTable) {
    // The third number of a DenoiseSize is its identity. The order is the exact size, then the
    // larger ones, then the smaller. 1000 x 750 is nearer to the wanted 1600 x 1200 than 4000 x
    // 3000 is, yet it comes last, because enlarging a stored result loses detail.
    const DenoiseSize wanted{1600, 1200, 1};
    const std::vector<DenoiseSize> listed = {
        {2000, 1500, 2}, {1000, 750, 3}, {4000, 3000, 4}, {1600, 1200, 1}};
    EXPECT_EQ(denoise_candidates(wanted, listed),
              (std::vector<DenoiseSize>{{1600, 1200, 1}, {2000, 1500, 2}, {4000, 3000, 4},
                                        {1000, 750, 3}}));
    Session session;
    // Five distinct sizes go into a table that keeps four for a name, so 1 is pushed out and 2, 3,
    // 4, 5 stay. Listing 3 again adds no second entry but reorders the table to 2, 4, 5, 3.
    for (std::uint64_t k = 1; k <= 5; ++k) remember_denoise_size(session, "P", {k, k, k});
    remember_denoise_size(session, "P", {3, 3, 3});
    const auto& sizes = session.denoise_variants.at("P");
    ASSERT_EQ(sizes.size(), 4u) << "the oldest of five dropped";
    EXPECT_EQ(sizes.front().identity, 2u);
    EXPECT_EQ(sizes.back().identity, 3u) << "a size listed again moves to the end";
}

TEST(DenoiseCache, KeysAndTheModelsFingerprint) {
    // FNV-1a 64 of the 44 characters denoise|scunet_color_real_psnr|7|abc|640x480.
    EXPECT_EQ(denoise_cache_key(7, "abc", 640, 480), 0x27fcafa621a2b92cull);
    // The fingerprint without a store folder is pinned as a literal too. It feeds
    // denoise_cache_key, so a changed recipe would give other file names and results already on
    // disk would no longer be found.
    EXPECT_EQ(denoise_model_fingerprint_of(std::nullopt), 0xab311a435baab119ull);
    Session session;
    EXPECT_EQ(denoise_model_fingerprint(session, std::nullopt), 0xab311a435baab119ull);
    EXPECT_FALSE(session.denoise_model_memo) << "not kept without a folder";
    TempDir dir("tervix-denoise-fp");
    // The folder exists but holds no models directory yet. This first call with a folder fills the
    // session's memo, which the call without one left empty.
    const std::uint64_t empty_store = denoise_model_fingerprint(session, dir.path());
    EXPECT_EQ(session.denoise_model_memo, empty_store);
    fs::create_directories(dir.path() / "models" / "scunet_color_real_psnr");
    ASSERT_TRUE(base::write_file_atomic(
        dir.path() / "models" / "scunet_color_real_psnr" / "installed.json", R"({"version":"1"})"));
    // The function without a session reads the folder anew and sees the new installed.json. The
    // session's version below still answers from its memo, so a store change does not reach a
    // session that keeps its memo.
    EXPECT_NE(denoise_model_fingerprint_of(dir.path()), empty_store);
    EXPECT_EQ(denoise_model_fingerprint(session, dir.path()), empty_store) << "the memo holds";
}

// A scripted model: answers its input (identity), or one NaN in the first tile.
class ScriptedModel : public vision::TileModel {
public:
    explicit ScriptedModel(bool nan) : nan_(nan) {}
    std::expected<std::vector<vision::NamedTensor>, std::string> run(
        std::string_view, const vision::TileTensor& input) override {
        // Copying the input keeps the tile's shape and values, so what differs between picture and
        // result comes from the run around the model and not from the model.
        vision::TileTensor out = input;
        // A single bad value is enough: the test below expects the whole run to fail on it.
        if (nan_) out.values[0] = std::numeric_limits<float>::quiet_NaN();
        return std::vector<vision::NamedTensor>{{std::string(vision::kDenoiseOutputName), out}};
    }

private:
    bool nan_;
};

// The flag is captured by value because the opener is called after this function has returned.
// Each call of the opener builds a new model.
DenoiseModelOpener scripted(bool nan) {
    return [nan]() -> std::expected<std::unique_ptr<vision::TileModel>, std::string> {
        return std::make_unique<ScriptedModel>(nan);
    };
}

// The emit hook appends under the lock, so tiles may report from another thread. The tests read
// payloads without it, after the run has returned.
struct Events {
    std::mutex lock;
    std::vector<std::string> payloads;
};

// The hook keeps a reference to events, so the Events object must outlive the returned hooks. The
// tests declare it first for that reason.
AppHooks hooks_recording(Events& events) {
    AppHooks hooks;
    hooks.session = std::make_shared<SessionState>();
    hooks.emit = [&events](const std::string& event, const std::string& payload, const auto&) {
        if (event != "denoise-progress") return;
        std::lock_guard held(events.lock);
        events.payloads.push_back(payload);
    };
    return hooks;
}

TEST(DenoiseRun, AnIdentityModelGivesTheInputClampedWithAlphaOne) {
    TempDir dir("tervix-denoise-run");
    Events events;
    const AppHooks app = hooks_recording(events);
    // A fixed budget of 8 GiB (8 << 30 bytes) replaces the machine's own while this object lives,
    // so the run is not refused on a small machine.
    const engine::MemoryBudgetOverride roomy(engine::MemoryBudget::create(8ull << 30));
    engine::RgbaImage picture = engine::RgbaImage::create(300, 200);
    // The first ten columns carry red 2.0 and the first ten rows green -1.0, both outside 0 to 1.
    // The rest is 0.2 and 0.5, and alpha is 0.25 throughout so that a result of 1 cannot come from
    // the input.
    for (std::uint64_t y = 0; y < 200; ++y)
        for (std::uint64_t x = 0; x < 300; ++x)
            picture.set_pixel(x, y, {x < 10 ? 2.0f : 0.2f, y < 10 ? -1.0f : 0.5f, 0.0f, 0.25f});
    auto run = run_model_denoise(app, dir.path(), "img_a", picture, 0xabc, true, scripted(false));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->tiles, vision::denoise_tile_count(300, 200));
    const engine::RgbaImage& out = *run->picture;
    EXPECT_FLOAT_EQ(out.pixel(0, 50)[0], 1.0f) << "above 1 reaches the model as 1";
    EXPECT_FLOAT_EQ(out.pixel(50, 0)[1], 0.0f) << "negative as 0";
    // The expected value is the sRGB curve applied to linear 0.2: 1.055 * 0.2^(1/2.4) - 0.055,
    // about 0.4845. A result of 0.2 would mean the picture reached the model still linear.
    EXPECT_NEAR(out.pixel(50, 50)[0], 1.055 * std::pow(0.2, 1 / 2.4) - 0.055, 1e-5)
        << "display-referred";
    EXPECT_FLOAT_EQ(out.pixel(50, 50)[3], 1.0f);
    EXPECT_TRUE(fs::exists(smart_mask_path(dir.path(), 0xabc)));
    // There is one event for each tile, and done counts from 1 up to the total in order, so the
    // last payload has done equal to total.
    ASSERT_EQ(events.payloads.size(), run->tiles);
    for (std::size_t i = 0; i < events.payloads.size(); ++i) {
        EXPECT_EQ(events.payloads[i],
                  fmt::format(R"({{"image_id":"img_a","done":{},"total":{},"full":true}})", i + 1,
                              run->tiles));
    }
}

TEST(DenoiseRun, InvalidAnswersAndRefusedMemoryWriteNothing) {
    TempDir dir("tervix-denoise-run");
    Events events;
    const AppHooks app = hooks_recording(events);
    {
        // The inner block ends this override before the smaller budget below is set.
        const engine::MemoryBudgetOverride roomy(engine::MemoryBudget::create(8ull << 30));
        auto nan = run_model_denoise(app, dir.path(), "img_a", flat(64, 64, 0.5f), 1, false,
                                     scripted(true));
        ASSERT_FALSE(nan);
        EXPECT_EQ(nan.error(), kDenoiseInvalidPixelsText);
        // The result is checked before it is stored. A file left under key 1 would be taken for a
        // finished result by later lookups of that key.
        EXPECT_FALSE(fs::exists(smart_mask_path(dir.path(), 1)));
    }
    // The failed run may have reported tiles before it ended. Clearing them makes the empty check
    // below speak for the refused run alone.
    events.payloads.clear();
    // 6000 x 4000 asks for 3,115,857,920 bytes under its label before anything else.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(3'000'000'000ull));
    // Only the dimensions are set and no pixels are allocated. The refusal must therefore be
    // worked out from width and height, before a pixel is read.
    engine::RgbaImage wide;
    wide.width = 6000;
    wide.height = 4000;
    auto refused = run_model_denoise(app, dir.path(), "img_a", wide, 2, true, scripted(false));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("noise reduction pixels and encoding"), std::string::npos)
        << refused.error();
    // 3,115,857,920 bytes divided by 1,048,576 is about 2971.5, which the message gives as 2972
    // MiB. The budget of 3,000,000,000 bytes falls short by about 116 million.
    EXPECT_NE(refused.error().find("needs about 2972 MiB"), std::string::npos) << refused.error();
    EXPECT_TRUE(events.payloads.empty());
    EXPECT_FALSE(fs::exists(smart_mask_path(dir.path(), 2)));
}

TEST(DenoiseRun, RecordsAndTheExportStep) {
    TempDir dir("tervix-denoise-export");
    const fs::path vision = dir.path() / "vision";
    // A result file too small to be a raster is not a persisted result.
    fs::create_directories(vision / "smartmasks");
    const std::uint64_t key = denoise_cache_key(9, "id|g0", 64, 48);
    // The file exists under the right key but has only 32 bytes, so existence alone is not enough
    // for a record to be written.
    ASSERT_TRUE(base::write_file_atomic(smart_mask_path(vision, key), std::string(32, 'x')));
    EXPECT_EQ(record_full_denoise_raster(vision, 9, "id|g0", 64, 48).error(),
              kDenoiseNotPersistedText);
    fs::remove(smart_mask_path(vision, key));
    // A directory in the file's place is refused as well. It is empty, so the remove below can
    // clear it and free the path for the PNG.
    fs::create_directories(smart_mask_path(vision, key));
    EXPECT_FALSE(record_full_denoise_raster(vision, 9, "id|g0", 64, 48));
    fs::remove(smart_mask_path(vision, key));
    write_png(smart_mask_path(vision, key), flat(64, 48, 0.5f));
    ASSERT_TRUE(record_full_denoise_raster(vision, 9, "id|g0", 64, 48));
    // The record's path is made from the fingerprint and the identity without a size, while the
    // raster's key includes the size. The record therefore has to carry the dimensions itself.
    const auto record = read_denoise_full_record(denoise_record_path(vision, 9, "id|g0"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->width, 64u);
    EXPECT_EQ(record->bytes, fs::file_size(smart_mask_path(vision, key)));
    // A bare file name has no parent folder, and this is answered with an error instead of a write
    // into the working directory.
    EXPECT_EQ(write_file_atomically("no-parent.json", "x").error(), kDenoiseNoParentText);

    // The export: the stored result of the photograph's size, planted with its key; no run.
    Events events;
    const AppHooks app = hooks_recording(events);
    const UiGraphWire graph = graph_with({node_of("md", "tervix.model_denoise", "{}", false),
                                          node_of("md2", "tervix.model_denoise", "{}")});
    const std::uint64_t fingerprint = denoise_model_fingerprint_of(vision);
    const std::uint64_t full = denoise_cache_key(fingerprint, "id|g0", 64, 48);
    // The stored picture is 0.25 while the photograph passed in is 0.9, so the planted pixel shows
    // which of the two was used.
    write_png(smart_mask_path(vision, full), flat(64, 48, 0.25f));
    SourceValueMap planted;
    // This opener always fails. If the export tried to run the model although a stored result
    // fits, its error would come back and the assertion below would fail.
    const auto refuse = []() -> std::expected<std::unique_ptr<vision::TileModel>, std::string> {
        return std::unexpected(std::string("the model must not run"));
    };
    ASSERT_TRUE(export_model_denoise(app, vision, graph, "img_a", "id|g0", flat(64, 48, 0.9f),
                                     planted, refuse));
    ASSERT_TRUE(planted.contains("md2")) << "the first enabled node";
    EXPECT_FALSE(planted.contains("md"));
    EXPECT_EQ(planted.at("md2").stamp, full);
    EXPECT_NEAR(planted.at("md2").image->pixel(5, 5)[0], 0.25f, 1e-4);
    // The record is written even though the model did not run, so a stored result that is reused
    // gets its record too.
    EXPECT_TRUE(fs::exists(denoise_record_path(vision, fingerprint, "id|g0")));
    // Another size runs the model (here refused, with its text), and plants nothing new.
    SourceValueMap other;
    // 32 x 24 gives another key with no file behind it. The 64 x 48 result of the same identity is
    // still on disk, but the export does not settle for a near size as a preview does.
    EXPECT_EQ(export_model_denoise(app, vision, graph, "img_a", "id|g0", flat(32, 24, 0.9f),
                                   other, refuse)
                  .error(),
              "the model must not run");
    EXPECT_TRUE(other.empty());
}

TEST(DenoiseCache, PreviewsPlantTheNearestStoredSize) {
    TempDir dir("tervix-denoise-plant");
    const fs::path vision = dir.path() / "vision";
    const AppHooks app = hooks_listing("img_a", dir.path() / "photo.jpg");
    const UiGraphWire graph = graph_with({node_of("md", "tervix.model_denoise", "{}")});
    const UiNode& node = graph.nodes[1];
    SourceValueMap planted;
    // The source registered under src is 40 x 30, and the size wanted from the cache follows from
    // it.
    planted["src"] = engine::RegisteredSource{std::make_shared<const engine::RgbaImage>(flat(40, 30, 0.5f)), 1};
    plant_model_denoise(app, graph, "img_a", node, vision, planted);
    EXPECT_FALSE(planted.contains("md")) << "nothing stored";
    // A full-size result the export remembered: a preview of another size plants it.
    const std::string identity = source_identity_key(app, "img_a", source_develop_options(graph));
    const std::uint64_t fingerprint = denoise_model_fingerprint_of(vision);
    const std::uint64_t key = denoise_cache_key(fingerprint, identity, 80, 60);
    write_png(smart_mask_path(vision, key), flat(80, 60, 0.25f));
    // The key holds the size in hashed form, so 80 x 60 cannot be found from a wanted 40 x 30.
    // This call lists the size and key under the fingerprint and identity, which gives the preview
    // a candidate to try.
    remember_full_denoise(app, denoise_index_text(fingerprint, identity), 80, 60, key);
    plant_model_denoise(app, graph, "img_a", node, vision, planted);
    ASSERT_TRUE(planted.contains("md"));
    EXPECT_EQ(planted.at("md").stamp, key);
    EXPECT_EQ(planted.at("md").image->width, 80u);
    // The next render finds it in the memo, without the file.
    fs::remove(smart_mask_path(vision, key));
    SourceValueMap again;
    again["src"] = planted.at("src");
    plant_model_denoise(app, graph, "img_a", node, vision, again);
    ASSERT_TRUE(again.contains("md"));
    // The pointers are compared, not the pixels: the memo hands out the same image instead of
    // decoding a second copy.
    EXPECT_EQ(again.at("md").image, planted.at("md").image);
    // Eight denoise entries in the memo: a ninth store empties them, and only them.
    keep_session_raster(app, "img_a|sm", again.at("md").image, 5);
    // The result planted earlier and these seven make eight entries whose names start with
    // denoise@. The img_a|sm entry lies outside that group and must survive.
    for (int i = 0; i < 7; ++i)
        keep_session_raster(app, fmt::format("denoise@x|{}", i), again.at("md").image, 1);
    // The exact size was never passed to remember_full_denoise here, yet it is found, and it goes
    // before the listed 80 x 60.
    const std::uint64_t other = denoise_cache_key(fingerprint, identity, 40, 30);
    write_png(smart_mask_path(vision, other), flat(40, 30, 0.5f));
    SourceValueMap third;
    third["src"] = planted.at("src");
    plant_model_denoise(app, graph, "img_a", node, vision, third);
    ASSERT_TRUE(third.contains("md"));
    EXPECT_EQ(third.at("md").stamp, other) << "the exact size first";
    // The lock is taken only after the last plant call, since the code under test uses the same
    // session state, and is held to the end of the test while the memo is counted.
    auto guard = app.session->session.lock();
    std::size_t denoise = 0;
    for (const auto& [name, entry] : (**guard).vision_rasters)
        denoise += name.starts_with("denoise@") ? 1 : 0;
    // Eight entries were emptied and the new one was stored, so one is left, not nine.
    EXPECT_EQ(denoise, 1u);
    EXPECT_TRUE((**guard).vision_rasters.contains("img_a|sm"));
}

}  // namespace
}  // namespace tervix::app::vision_denoise_test
