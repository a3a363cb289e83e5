// The full-resolution matte's end-to-end fixture (see full_matte_e2e_fixture.h).
#include "fullmatte/full_matte_e2e_fixture.h"

#include <chrono>
#include <span>

#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "mock_store_e2e.h"
#include "support/json_from.h"

namespace tervix::test_support::full_matte_e2e {

using namespace std::chrono_literals;

// Builds requests, expected answers and comparison images for the end-to-end tests, and runs the
// program for them. One temporary folder with the photograph and model store is made for the whole
// suite; each start copies the store into the test's own folder, opens the photograph from it and
// places the preview matte. The photograph's id and the matte's place are then kept in the
// fixture, so its argument and path helpers give useful values only after a successful start.
json on_sel(const json& graph, const std::string& id) {
    return ordered_json_from(R"({"graph": $graph, "imageId": $id, "nodeId": "sel"})",
                             {{"graph", graph}, {"id", id}});
}

// The counts, time and size are fixed at zero, so comparing a whole answer with this also proves
// that no tile was computed.
json without_work(const std::string& status, const std::string& message) {
    return ordered_json_from(R"({"status": $status, "message": $message, "tiles": 0, "ms": 0,
                                 "width": 0, "height": 0})",
                             {{"status", status}, {"message", message}});
}

engine::RgbaImage mask_view(ipc::PageClient& page, const std::string& id) {
    const auto answer = page.call(
        "render_preview",
        json_text_from(R"({"graph": $graph, "imageId": $id, "maskNode": "sel", "rawEncode": true})",
                       {{"graph", selection_graph()}, {"id", id}}),
        120s);
    EXPECT_TRUE(answer && answer->ok && answer->bytes) << (answer ? answer->error : answer.error());
    // EXPECT records a failure but does not stop, so each step returns an empty image before a
    // missing result is used.
    if (!answer || !answer->ok || !answer->bytes) return {};
    auto split = ipc::split_preview_envelope(*answer->bytes);
    EXPECT_TRUE(split) << split.error();
    if (!split) return {};
    auto decoded = io::decode_image_bytes(
        std::span<const std::uint8_t>(split->image.data(), split->image.size()));
    EXPECT_TRUE(decoded) << decoded.error().fmt();
    return decoded ? std::move(*decoded) : engine::RgbaImage{};
}

std::vector<float> scaled_raster(const fs::path& raster, const fs::path& work, std::uint64_t w,
                                 std::uint64_t h) {
    const fs::path out = work / "scaled.png";
    // Forcing the size gives exactly w x h even where the proportions differ slightly, as with a
    // rounded preview height. The paths stand in single quotes for the shell, so they must not
    // contain one.
    shell("vips thumbnail '" + raster.string() + "' '" + out.string() + "' " + std::to_string(w) +
          " --height " + std::to_string(h) + " --size force --linear");
    const std::string bytes = read_all(out);
    // The span only views the string's memory, so the string has to live until decoding is done.
    auto decoded = io::decode_mask_png(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(decoded);
    std::vector<float> values;
    if (!decoded) return values;
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    for (const std::uint8_t b : decoded->bytes) values.push_back(b / 255.0f);
    return values;
}

// GoogleTest runs this once before the suite's first test, so the folder is held by a static
// pointer and freed in the matching teardown.
void FullMatteEndToEnd::SetUpTestSuite() {
    dir_ = new TempDir("full-matte-e2e");
    make_land_and_store(dir_->path());
}

void FullMatteEndToEnd::TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
}

RunningProgram FullMatteEndToEnd::start(const std::string& name,
                                        const std::vector<std::string>& removed) {
    store_ = copy_store_without(*dir_ / "store", work_ / name, removed);
    auto running = start_program(TERVIX_EXE, work_ / "home");
    // Without a page the id and the matte's place stay unset; tests must check the page before
    // going on.
    if (!running.page) return running;
    ipc::PageClient& page = *running.page;
    // Registered before the photograph is opened, so progress from that step is recorded too. The
    // handler writes into the fixture through its pointer and must not be called after the fixture
    // is gone.
    page.on_event([this](const ipc::Event& event) {
        if (event.name == "tervix:progress") progress_.push_back(json::parse(event.payload));
    });
    id_ = open_with_store(page, store_, *dir_ / "F")["land.jpg"];
    // Needs the id from opening the photograph and the copied store, so it comes last.
    placed_ = place_preview_matte(work_.path(), *dir_ / "F" / "land.jpg", id_, store_);
    return running;
}

}  // namespace tervix::test_support::full_matte_e2e
