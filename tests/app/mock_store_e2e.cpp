// What the vision tools' end-to-end tests share (see mock_store_e2e.h), compiled once for them.
#include "mock_store_e2e.h"

#include <gtest/gtest.h>

namespace tervix::test_support {

std::string ask(ipc::PageClient& page, std::string_view command,
                const nlohmann::ordered_json& args) {
    return call(page, command, args.dump(), std::chrono::seconds(120));
}

nlohmann::ordered_json ask_json(ipc::PageClient& page, std::string_view command,
                                const nlohmann::ordered_json& args) {
    using json = nlohmann::ordered_json;
    const std::string text = ask(page, command, args);
    EXPECT_TRUE(json::accept(text)) << command << ": " << text;
    return json::accept(text) ? json::parse(text) : json();
}

std::string shell(const std::string& command) {
    const auto run = run_shell(command + " 2>&1");
    EXPECT_EQ(run.code, 0) << command << "\n" << run.output;
    return run.output;
}

// The "tervix:log" lines sent so far: each waited for at most 200 ms.
std::vector<std::string> drain_log(ipc::PageClient& page) {
    std::vector<std::string> lines;
    for (;;) {
        auto event = page.wait_event("tervix:log", std::chrono::milliseconds(200));
        if (!event) return lines;
        lines.push_back(nlohmann::ordered_json::parse(event->payload).value("message", ""));
    }
}

// <dir>/F/flower.jpg (the suite's flower stretched to 6000 x 4000) and the mock store <dir>/store.
void make_flower_and_store(const std::filesystem::path& dir) {
    const std::filesystem::path source = TERVIX_SOURCE_DIR;
    std::filesystem::create_directories(dir / "F");
    shell("vips resize '" +
          (source / "tests/data/photos/flower_small.q85_444_non_interleaved.jpg").string() + "' '" +
          (dir / "F" / "flower.jpg").string() + "[Q=90]' 11.764706 --vscale 7.518797");
    shell("/usr/bin/python3 '" + (source / "tests/vision/make_mock_models.py").string() +
          "' store '" + (dir / "store").string() + "'");
}

// The program's model folder set to `store` and `folder` listed: the photographs' ids by name.
std::map<std::string, std::string> open_with_store(ipc::PageClient& page,
                                                   const std::filesystem::path& store,
                                                   const std::filesystem::path& folder) {
    const nlohmann::ordered_json settings = {{"prefs", {{"modelStoreDir", store.string()}}}};
    EXPECT_EQ(ask(page, "save_ui_settings", {{"json", settings.dump()}}), "null");
    std::map<std::string, std::string> ids;
    const auto listing = ask_json(page, "open_folder", {{"path", folder.string()}});
    for (const auto& image : listing["images"]) ids[image["name"]] = image["id"];
    return ids;
}

// A copy of the store `from` as `to` without the named models.
std::filesystem::path copy_store_without(const std::filesystem::path& from,
                                         const std::filesystem::path& to,
                                         const std::vector<std::string>& removed) {
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    for (const std::string& id : removed) std::filesystem::remove_all(to / "models" / id);
    return to;
}

// Calls `command` with `args`, imageId set to the flower's id, in a program started on `home`
// with TERVIX_TEST_KILL_AT=`step` (a raster complete under its temporary name) and `store` as its
// model folder: no answer comes and the program ends at the kill point.
void call_killed_at_raster_write(const std::filesystem::path& exe,
                                 const std::filesystem::path& home,
                                 const std::filesystem::path& store,
                                 const std::filesystem::path& folder, std::string_view command,
                                 nlohmann::ordered_json args, const std::string& step) {
    auto running = start_program(exe, home, {{"TERVIX_TEST_KILL_AT", step}});
    ASSERT_TRUE(running.page);
    args["imageId"] = open_with_store(*running.page, store, folder)["flower.jpg"];
    const std::string answer = ask(*running.page, command, args);
    EXPECT_TRUE(answer.starts_with("NO ANSWER")) << answer;
    ASSERT_TRUE(running.program->wait_exit(kHangLimit)) << "the kill point ends the program";
}

// What a killed raster write leaves in its folder: only the temporary, under a name no reader
// takes for a raster.
void expect_only_a_temporary(const std::filesystem::path& folder) {
    const std::vector<std::string> left = names_in(folder);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(left[0].ends_with(".png")) << left[0];
}

}  // namespace tervix::test_support
