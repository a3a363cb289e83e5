// Helpers of the export road's end-to-end tests (see export_e2e_fixture.h), compiled once for
// them.
#include "export_e2e_fixture.h"
#include "gradient_rgb.h"

namespace tervix::export_e2e {

// Starts the program, talks to it through the page client, and builds the files and arguments the
// end-to-end cases need. Commands go out as JSON text and come back as text, which open_folder
// turns into ids and quoted makes comparable. Setup failures are reported through gtest, and in
// the void helpers an assertion leaves just the helper, so the calling test runs on.
RunningProgram start_program(const fs::path& home, Env env) {
    env.emplace_back("TERVIX_DEBUG", "1");
    return tervix::test_support::start_program(TERVIX_EXE, home, env);
}

std::string call(PageClient& page, std::string_view command, const nlohmann::json& args) {
    return tervix::test_support::call(page, command, args.dump(), 120s);
}

void write_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    const std::vector<std::uint8_t> rgb = tervix::app::testing::gradient_rgb8(width, height);
    auto jpeg = tervix::io::encode_jpeg_rgb8(rgb, width, height, 95);
    ASSERT_TRUE(jpeg);
    tervix::io::test::write_bytes(path, *jpeg);
    // Tagged in place: without -overwrite_original exiftool would leave a backup copy in the
    // folder that is listed later.
    const auto tagged = run_tool({"exiftool", "-q", "-overwrite_original", "-Make=Tervix Optics",
                                  "-Model=TX-6000", "-ISO=400", path.string()});
    ASSERT_EQ(tagged.exit_code, 0) << tagged.output;
}

double linear_mean(const fs::path& path) {
    auto image = tervix::io::decode_image_default(path);
    EXPECT_TRUE(image) << path;
    if (!image) return 0;
    // A double, because a 6000 x 4000 picture adds up 72 million values and a float would lose the
    // small ones.
    double sum = 0;
    const float* data = image->data.data();
    const std::uint64_t count = image->width * image->height;
    // Pixels are four floats wide; the fourth is skipped and the mean is taken over three.
    for (std::uint64_t i = 0; i < count; ++i)
        sum += data[i * 4] + data[i * 4 + 1] + data[i * 4 + 2];
    return sum / (3.0 * static_cast<double>(count));
}

nlohmann::json graph(double exposure) {
    // The exposure must be finite: fmt writes nan or inf otherwise, which is not JSON, and parse
    // throws.
    return nlohmann::json::parse(fmt::format(R"({{"graph_id":"g","nodes":[
        {{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},
        {{"id":"exp","type":"tervix.exposure","enabled":true,"params":{{"exposure":{}}}}},
        {{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],
        "connections":[{{"from":["src","out"],"to":["exp","in"]}},
                       {{"from":["exp","out"],"to":["out","in"]}}]}})",
                                             exposure));
}

nlohmann::json export_args(const std::string& id, const fs::path& dest, std::string_view format,
                           double exposure) {
    return {{"graph", graph(exposure)},
            {"imageId", id},
            {"dest", dest.string()},
            {"format", format},
            {"quality", 90}};
}

std::string quoted(const fs::path& path) {
    return nlohmann::json(path.string()).dump();
}

std::map<std::string, std::string> open_folder(PageClient& page, const fs::path& folder) {
    // Parsing without exceptions: an answer that is not JSON, such as an "ERR" text, ends as an
    // empty map, and callers notice the missing name.
    const auto listing =
        nlohmann::json::parse(call(page, "open_folder", {{"path", folder}}), nullptr, false);
    std::map<std::string, std::string> ids;
    if (!listing.is_object()) return ids;
    for (const auto& image : listing["images"]) ids[image["name"]] = image["id"];
    return ids;
}

void write_keyword(const fs::path& home, const std::string& id, const std::string& keyword) {
    auto catalog =
        tervix::catalog::Catalog::open(home / "data" / "com.zorvane.tervix" / "catalog.sqlite");
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(catalog->set_keywords(id, {keyword}));
}

std::vector<nlohmann::json> progress_events(PageClient& page) {
    std::vector<nlohmann::json> events;
    for (;;) {
        // The queue counts as drained after 50 ms without an event; a later one goes to the next
        // call. Callers also use this to discard old events.
        auto event = page.wait_event("tervix:progress", 50ms);
        if (!event) return events;
        events.push_back(nlohmann::json::parse(event->payload));
    }
}
}  // namespace tervix::export_e2e
