// The model denoise commands' end-to-end fixture (see denoise_e2e_fixture.h).
#include "denoise_e2e_fixture.h"

#include <chrono>
#include <system_error>

#include "support/json_from.h"

namespace tervix::test_support::denoise_e2e {

using namespace std::chrono_literals;

namespace {

// Builds two photographs and a mock model store once for the suite, then for each started program
// copies that store, points the program's settings at the copy and opens the photograph folder.
// Opening fills ids_, through which tests address images by file name, and the event handler fills
// progress_ while commands run. The call helpers carry JSON arguments out as text and parse the
// answers.
const fs::path kSource = TERVIX_SOURCE_DIR;

}  // namespace

std::string call(ipc::PageClient& page, std::string_view command, const json& args) {
    return test_support::call(page, command, args.dump(), 300s);
}

json call_json(ipc::PageClient& page, std::string_view command, const json& args) {
    const std::string text = call(page, command, args);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // An "ERR ..." answer fails here, so tests that expect a refusal use call().
    EXPECT_TRUE(json::accept(text)) << command << ": " << text;
    return json::accept(text) ? json::parse(text) : json();
}

json denoise_graph() {
    return ordered_json_from(R"({"graph_id": "g", "nodes": [
        {"id": "src", "type": "tervix.image_source", "enabled": true, "params": {}},
        {"id": "dn", "type": "tervix.model_denoise", "enabled": true, "params": {}},
        {"id": "out", "type": "tervix.output", "enabled": true, "params": {}}],
        "connections": [{"from": ["src", "out"], "to": ["dn", "in"]},
                        {"from": ["dn", "out"], "to": ["out", "in"]}]})");
}

json not_full(int w, int h) {
    return ordered_json_from(R"({"full": false, "version": null, "width": $w, "height": $h})",
                             {{"w", w}, {"h", h}});
}

std::uint64_t size_of(const fs::path& file) {
    std::error_code ec;
    // On failure this overload returns the largest value instead of throwing, which would pass a
    // "greater than 32" check, hence the 0.
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

void DenoiseCommandsEndToEnd::SetUpTestSuite() {
    dir_ = new TempDir("denoise-commands-e2e");
    fs::create_directories(*dir_ / "F");
    // The suite's 510 x 532 flower stretched to 1000 x 600 and to 6000 x 4000.
    const std::string flower =
        (kSource / "tests/data/photos/flower_small.q85_444_non_interleaved.jpg").string();
    // The factors are rounded up in the last digit, so 510 x 1.960785 is just over 1000 and 532 x
    // 1.127820 just over 600.
    shell("vips resize '" + flower + "' '" + (*dir_ / "F" / "small.jpg").string() +
          "[Q=90]' 1.960785 --vscale 1.127820");
    shell("vips resize '" + flower + "' '" + (*dir_ / "F" / "flower.jpg").string() +
          "[Q=90]' 11.764706 --vscale 7.518797");
    shell("/usr/bin/python3 '" + (kSource / "tests/vision/make_mock_models.py").string() +
          "' store '" + (*dir_ / "store").string() + "'");
}

void DenoiseCommandsEndToEnd::TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
}

RunningProgram DenoiseCommandsEndToEnd::start(const std::string& name,
                                              const std::vector<std::string>& removed) {
    auto running = start_program(TERVIX_EXE, work_ / "home");
    if (running.page) open(*running.page, store_copy(name, removed));
    return running;
}

void DenoiseCommandsEndToEnd::open(ipc::PageClient& page, const fs::path& store) {
    // The handler captures this, so the fixture must outlive event delivery; tests quit the
    // program before they end.
    page.on_event([this](const ipc::Event& event) {
        if (event.name == "denoise-progress") progress_.push_back(json::parse(event.payload));
    });
    // The settings travel as JSON text inside the JSON argument, so they are dumped once here and
    // again by call().
    const json settings =
        ordered_json_from(R"({"prefs": {"modelStoreDir": $store}})", {{"store", store}});
    EXPECT_EQ(call(page, "save_ui_settings",
                   ordered_json_from(R"({"json": $text})", {{"text", settings.dump()}})),
              "null");
    const json listing = call_json(
        page, "open_folder", ordered_json_from(R"({"path": $path})", {{"path", *dir_ / "F"}}));
    for (const auto& image : listing["images"]) ids_[image["name"]] = image["id"];
}

fs::path DenoiseCommandsEndToEnd::store_copy(const std::string& name,
                                             const std::vector<std::string>& removed) {
    const fs::path store = work_ / name;
    // A test may cut rasters short or remove models, so it works on its own copy and the suite's
    // store stays whole.
    fs::copy(*dir_ / "store", store, fs::copy_options::recursive);
    for (const std::string& id : removed) fs::remove_all(store / "models" / id);
    return store;
}

}  // namespace tervix::test_support::denoise_e2e
