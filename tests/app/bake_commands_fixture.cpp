// The bake command tests' shared helpers and fixture.
#include "bake_commands_fixture.h"

#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/progress.h"
#include "app/lib/library/full_matte_wait.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "base/fs.h"
#include "io/encode/png_encode.h"

namespace tervix::app::bake_commands_testing {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::EmittedEvent;
using testing::FakeShell;
using namespace std::chrono_literals;

// Runs the bake commands in-process against a fake shell instead of a started program. The
// constructor gives the shell a data folder, a catalog state and a session holding one photograph
// under the id "flower". The graph builders and layer_mask make the arguments, and call sends them
// and waits for the answer as text. Tests can also enter a running matte into the session,
// foretell the token of the next operation and follow its progress reports.
const fs::path kPhotos = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "photos";

Json node(const std::string& id, const std::string& type, Json params) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

Json wire(const std::string& from, const std::string& to, const std::string& port) {
    // A list of two plain strings becomes an array such as ["src","out"]. nlohmann makes an object
    // only when every element is itself a pair that starts with a string.
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}

const std::string kMarquee = R"([{"kind":"marquee","x0":0.25,"y0":0.25,"x1":0.75,"y1":0.75}])";

// "sel" is the middle half, "old" the left half and "bare" has no regions. The first two overlap
// in 0.25 * 0.5 = 0.125 of the frame and together cover 0.25 + 0.5 - 0.125 = 0.625. A non-empty
// brush_matte is used as given, with no prefix added.
Json mask_graph(const std::string& brush_matte) {
    Json brush = Json::object();
    if (!brush_matte.empty()) brush["matte_id"] = brush_matte;
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("sel", "tervix.selection_mask", {{"regions", kMarquee}}),
              node("old", "tervix.selection_mask",
                   {{"regions", R"([{"kind":"marquee","x0":0,"y0":0,"x1":0.5,"y1":1}])"}}),
              node("bare", "tervix.selection_mask"), node("brush", "tervix.brush_mask", brush),
              node("out", "tervix.output")}},
            {"connections",
             {wire("src", "sel"), wire("src", "old"), wire("src", "bare"), wire("src", "brush"),
              wire("src", "out")}}};
}

Json warp_graph(bool masked) {
    Json nodes = {node("src", "tervix.image_source"), node("warp", "tervix.layer_warp"),
                  node("layer", "tervix.blend"), node("out", "tervix.output")};
    Json wires = {wire("src", "layer", "base"), wire("src", "warp"), wire("warp", "layer", "blend"),
                  wire("layer", "out")};
    // Without a mask the selection node is absent too, not merely unconnected.
    if (masked) {
        nodes.push_back(node("sel", "tervix.selection_mask", {{"regions", kMarquee}}));
        wires.push_back(wire("src", "sel"));
        wires.push_back(wire("sel", "layer", "mask"));
    }
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}

// An unreadable file counts as empty bytes, which then fail to decode. The test is marked as
// failed and gets empty levels, so it can go on.
Levels read_levels(const fs::path& file) {
    const std::string bytes = base::read_file(file).value_or("");
    auto mask = io::decode_mask_png(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(mask) << file;
    if (!mask) return {};
    return {mask->width, mask->height, std::move(mask->bytes)};
}

// Takes one number from the operation counter and adds one: after "probe-7" the next bake is
// "<prefix>-8". This holds only if no other operation begins between this call and the command
// under test.
std::string next_token(std::string_view prefix) {
    const std::string probe = begin_operation("probe");
    end_operation(probe);
    const std::uint64_t n = std::stoull(probe.substr(probe.find('-') + 1));
    return fmt::format("{}-{}", prefix, n + 1);
}

BakeCommandsTest::BakeCommandsTest() : dir_("bake-commands") {
    // The lambda keeps its own copy of the path and does not refer back to the fixture.
    shell_.hooks().app_data_dir = [data = dir_ / "data"] { return std::optional(data); };
    shell_.hooks().catalog = std::make_shared<CatalogState>();
    shell_.hooks().session = std::make_shared<SessionState>();
    fs::create_directories(dir_ / "F");
    fs::copy_file(kPhotos / "flower_small.q85_444_non_interleaved.jpg", dir_ / "F" / "a.jpg");
    // EXPECT, because GoogleTest's ASSERT macros return from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(with_session(shell_.hooks(), [&](Session& session) {
        enter_photo_path(session, "flower", (dir_ / "F" / "a.jpg").string());
    }));
}

fs::path BakeCommandsTest::vision() const {
    return dir_ / "data" / "vision";
}

std::string BakeCommandsTest::call(const std::string& command, const Json& args) {
    return answer_text(FakeShell::wait(shell_.invoke(command, args.dump())));
}

// An error is returned as its plain text, since parsing it as JSON would throw and hide the
// message.
std::string BakeCommandsTest::version(const Json& args, const std::string& command) {
    const std::string text = call(command, args);
    EXPECT_FALSE(text.starts_with("ERR")) << text;
    return text.starts_with("ERR") ? text : Json::parse(text).get<std::string>();
}

Json BakeCommandsTest::layer_mask(const std::string& selection, Json op, const std::string& wearer,
                                  Json mask) {
    Json args = {{"graph", mask_graph()},
                 {"imageId", "flower"},
                 {"selectionId", selection},
                 {"maskId", std::move(mask)}};
    // A discarded value leaves "op" out of the arguments, while a JSON null is sent as null, so
    // tests can tell the two cases apart.
    if (!op.is_discarded()) args["op"] = std::move(op);
    args["wearer"] = wearer;
    return args;
}

// Marks a matte as running without doing any work. forget_matte must get the same key, as both use
// the fixed token "matte-0".
void BakeCommandsTest::register_matte(const std::string& key) {
    ASSERT_TRUE(with_session(shell_.hooks(), [&](Session& session) {
        register_matte_job_step(session, key, "matte-0");
    }));
}

void BakeCommandsTest::forget_matte(const std::string& key) {
    ASSERT_TRUE(with_session(
        shell_.hooks(), [&](Session& session) { finish_matte_job_step(session, key, "matte-0"); }));
}

std::string BakeCommandsTest::console() const {
    return base::read_file(dir_ / "data" / "tervix-console.log").value_or("");
}

std::vector<Json> BakeCommandsTest::progress_of(const std::string& token) {
    std::vector<Json> out;
    // Asks for no minimum of events and does not wait, so only what has been emitted so far is
    // looked at.
    for (const EmittedEvent& event : shell_.wait_events(0, 0ms)) {
        if (event.event != "tervix:progress") continue;
        Json payload = Json::parse(event.payload);
        if (payload.value("id", "") == token) out.push_back(std::move(payload));
    }
    return out;
}

// Looks up to 250 times with 20 ms between, about 5 seconds in all. Running out of time gives
// false and no test failure, so the caller has to check the result.
bool BakeCommandsTest::wait_for_report(const std::string& token, const std::string& message) {
    for (int i = 0; i < 250; ++i) {
        for (const Json& report : progress_of(token))
            if (report.value("message", "") == message) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace tervix::app::bake_commands_testing
