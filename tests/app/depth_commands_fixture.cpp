// The depth command tests' shared helpers and fixture.
#include "depth_commands_fixture.h"

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "base/fs.h"
#include "io/decode.h"
#include "support/json_from.h"
#include "support/run_shell.h"

namespace tervix::app::depth_commands_testing {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;

namespace {

const fs::path kPhotos = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "photos";
const fs::path kIo = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "io";

}  // namespace

// nlohmann reads a braced list as an object only when every element is a two-element array
// starting with a string, so these pairs become one object. `params` is taken by value and moved
// in.
Json node(const std::string& id, const std::string& type, Json params) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

Json link(const std::string& from, const std::string& to) {
    // `{from, "out"}` holds two plain strings, not pairs, so it stays an array: `link("src",
    // "dm")` gives `{"from": ["src", "out"], "to": ["dm", "in"]}`.
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

Json plain_graph() {
    return {{"graph_id", "g"},
            {"nodes", {node("src", "tervix.image_source"), node("out", "tervix.output")}},
            {"connections", {link("src", "out")}}};
}

Json depth_graph(Json params) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("dm", "tervix.depth_map", std::move(params)),
              node("out", "tervix.output")}},
            {"connections", {link("src", "dm"), link("dm", "out")}}};
}

// Takes the parameters as JSON text, so a test can write `R"({"edges": 30})"` instead of nested
// braces.
Json depth_graph(const char* params) {
    return depth_graph(test_support::ordered_json_from(params));
}

Json graph_args(const Json& graph, const std::string& id) {
    return test_support::ordered_json_from(R"({"graph": $graph, "imageId": $id})",
                                           {{"graph", graph}, {"id", id}});
}

Json depth_answer(const Json& version, const std::string& work) {
    return test_support::ordered_json_from(R"({"version": $version, "work": $work})",
                                           {{"version", version}, {"work", work}});
}

int png_bit_depth(const fs::path& file) {
    // An unreadable file becomes an empty string, and so a depth of 0 below.
    const std::string bytes = base::read_file(file).value_or("");
    // In a PNG, the 8-byte signature, the IHDR chunk's length and type (4 + 4) and the width and
    // height (4 + 4) come first, which puts the bit depth at offset 24. The signature itself is
    // not checked.
    return bytes.size() > 24 ? static_cast<unsigned char>(bytes[24]) : 0;
}

engine::RgbaImage decoded(const fs::path& file) {
    const std::string bytes = base::read_file(file).value_or("");
    auto image = io::decode_image_bytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Non-fatal, since ASSERT_ needs a void function; after a failure the caller goes on with an
    // empty image.
    EXPECT_TRUE(image) << file;
    return image ? std::move(*image) : engine::RgbaImage();
}

DepthCommandsTest::DepthCommandsTest() : dir_("depth-commands") {
    // The path is captured by value; `base()` builds on the same `data` folder, so the two must
    // change together.
    shell_.hooks().app_data_dir = [data = dir_ / "data"] { return std::optional(data); };
    shell_.hooks().catalog = std::make_shared<CatalogState>();
    // The session has to be in the hooks before `enter` is called below, because `enter` reaches
    // it through them.
    shell_.hooks().session = std::make_shared<SessionState>();
    fs::create_directories(dir_ / "F");
    fs::copy_file(kPhotos / "flower_small.q85_444_non_interleaved.jpg", dir_ / "F" / "a.jpg");
    fs::copy_file(kIo / "exr_rgbaz.exr", dir_ / "F" / "rgbaz.exr");
    enter("flower", dir_ / "F" / "a.jpg");
    enter("render", dir_ / "F" / "rgbaz.exr");
}

fs::path DepthCommandsTest::base() const {
    return dir_ / "data" / "vision";
}

fs::path DepthCommandsTest::raster(const Json& version) const {
    // `get` throws when `version` is not a string, for example the null left by a failed
    // `call_json`.
    return base() / "smartmasks" / (version.get<std::string>() + ".png");
}

void DepthCommandsTest::enter(const std::string& id, const fs::path& path) {
    ASSERT_TRUE(with_session(
        shell_.hooks(), [&](Session& session) { enter_photo_path(session, id, path.string()); }));
}

void DepthCommandsTest::make_mock_store() {
    const std::string script = std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py";
    // Standard error is merged into the output so that the assertion below can print the script's
    // own message.
    auto made = test_support::run_shell("/usr/bin/python3 '" + script + "' store '" +
                                        base().string() + "' 2>&1");
    ASSERT_EQ(made.code, 0) << made.output;
}

void DepthCommandsTest::remove_model(const std::string& id) {
    // An id with no folder is silently accepted, as `remove_all` then removes nothing.
    fs::remove_all(base() / "models" / id);
}

std::string DepthCommandsTest::call(const std::string& command, const Json& args) {
    return answer_text(FakeShell::wait(shell_.invoke(command, args.dump())));
}

Json DepthCommandsTest::call_json(const std::string& command, const Json& args) {
    // A failed command is recorded without ending the test and yields null; a test that expects an
    // error uses `call` and compares the text.
    const std::string text = call(command, args);
    EXPECT_FALSE(text.starts_with("ERR")) << command << ": " << text;
    return text.starts_with("ERR") ? Json() : Json::parse(text);
}

Json DepthCommandsTest::depth_map(const Json& graph, const std::string& id) {
    return call_json("depth_map", graph_args(graph, id));
}

}  // namespace tervix::app::depth_commands_testing
