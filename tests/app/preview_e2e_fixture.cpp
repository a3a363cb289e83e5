// Helpers of the editor preview's end-to-end tests (see preview_e2e_fixture.h), compiled once for
// them.
#include "app/preview_e2e_fixture.h"
#include "support/wait.h"

namespace tervix::preview_e2e {

// The JPEG goes into its own photos folder and the intermediate file stays outside it, so a
// program that opens the folder finds one picture. A failed tool run is recorded as a test failure
// but does not stop the function, so the returned path may not exist then.
fs::path big_flower(const test::TempDir& dir, PhotoSize size) {
    const fs::path folder = dir / "photos";
    fs::create_directories(folder);
    const fs::path out = folder / "flower.jpg";
    // vips darkens the 2268 x 1512 original and stretches it with a linear kernel in a fraction
    // of the processor time a general resampler takes at this size.
    const fs::path dark = dir / "flower-dark.v";
    // Multiplying by 0.7 brings the brightest code, 255, down to 178.5, and --uchar keeps the
    // result in 8 bits.
    const auto darkened =
        io_test::run_tool({"vips", "linear", (io_test::kJxlTestdata / "flower/flower.png").string(),
                           dark.string(), "0.7", "0", "--uchar"});
    EXPECT_EQ(darkened.exit_code, 0) << darkened.output;
    // The two factors are separate so the result has exactly the size asked for. For 6000 x 4000
    // both are about 2.6455, so the proportions stay as they were.
    const auto made =
        io_test::run_tool({"vips", "resize", dark.string(), out.string() + "[Q=92]",
                           fmt::format("{}", size.width / 2268.0), "--vscale",
                           fmt::format("{}", size.height / 1512.0), "--kernel", "linear"});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    fs::remove(dark);
    return out;
}

// Keeps the low 48 bits of the path's hash as twelve hex digits, padded with zeros. The text of
// the path is hashed, so the same file spelled another way gets another id.
std::string image_key(const fs::path& path) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path.string()) & 0xffffffffffffull);
}

json node(const std::string& id, const std::string& type, json params) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json wire(const std::string& from, const std::string& to) {
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

// last is the node the exposure is wired to. With a temperature the chain is src, wb, exp, out
// with three wires; without one it is src, exp, out with two.
json exposure_graph(double ev, std::optional<double> temperature) {
    json nodes = json::array({node("src", "tervix.image_source")});
    json wires = json::array();
    std::string last = "src";
    if (temperature) {
        nodes.push_back(node("wb", "tervix.white_balance", {{"temperature", *temperature}}));
        wires.push_back(wire("src", "wb"));
        last = "wb";
    }
    nodes.push_back(node("exp", "tervix.exposure", {{"exposure", ev}}));
    nodes.push_back(node("out", "tervix.output"));
    wires.push_back(wire(last, "exp"));
    wires.push_back(wire("exp", "out"));
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}

// Each way to fail fills error with its own prefix or the program's text and leaves the rest
// empty, so a test can check error first and print it as the reason.
Preview read_answer(const std::expected<tervix::ipc::Answer, std::string>& answer) {
    Preview preview;
    if (!answer) return {"NO ANSWER " + answer.error(), {}, {}, {}};
    if (!answer->ok) return {answer->error, {}, {}, {}};
    if (!answer->bytes) return {"not binary: " + answer->json, {}, {}, {}};
    auto split = tervix::ipc::split_preview_envelope(*answer->bytes);
    if (!split) return {"not an envelope: " + split.error(), {}, {}, {}};
    EXPECT_EQ(std::string(answer->bytes->begin(), answer->bytes->begin() + 4), "TPRV");
    preview.header = json::parse(split->header);
    // The json type here keeps the order of insertion, so keys lists the header's fields as they
    // were sent and a test can check their order.
    for (const auto& item : preview.header.items()) preview.keys.push_back(item.key());
    preview.image.assign(split->image.begin(), split->image.end());
    return preview;
}

Preview render(PageClient& page, json args) {
    return read_answer(page.call("render_preview", args.dump(), 120s));
}

Picture decode(const std::vector<std::uint8_t>& bytes) {
    auto decoded = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().fmt());
    if (!decoded) return {};
    double sum = 0;
    const std::uint64_t pixels = decoded->width * decoded->height;
    // The bytes' sRGB codes, decoded to linear light.
    for (std::uint64_t i = 0; i < pixels; ++i) {
        // The fourth sample of each pixel is alpha and is skipped, so the mean is taken over three
        // samples a pixel. Averaging in linear light lets a test compare exposures: one stop more
        // doubles the mean as long as nothing clips.
        for (int c = 0; c < 3; ++c) sum += tervix::io::srgb_decode_value(decoded->data[i * 4 + c]);
    }
    return {decoded->width, decoded->height, sum / static_cast<double>(pixels * 3)};
}

// Stops at the first 200 ms without an event, so a call costs at least that long. The events are
// used up, and a second call returns just what came later.
std::vector<std::string> drain_log(PageClient& page) {
    std::vector<std::string> lines;
    for (;;) {
        auto event = page.wait_event("tervix:log", 200ms);
        if (!event) return lines;
        lines.push_back(json::parse(event->payload).value("message", ""));
    }
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines)
        if (line.starts_with(prefix)) return true;
    return false;
}
// The members are built in the order they are declared: the folder, the photograph in it, then the
// id from its path. The program starts last, when the picture is already in place. Without a page
// the constructor returns early, so a test must check running.page before it calls page().
PreviewProgram::PreviewProgram(Env env, PhotoSize size)
    : photo(big_flower(dir, size)), id(image_key(photo)) {
    running = test::start_program(TERVIX_EXE, dir / "home", std::move(env));
    if (!running.page) return;
    // The listing must contain the id that image_key worked out. If the two ever disagree, the
    // failure shows here and not as an unknown image in each later render.
    const std::string listed = test::call(*running.page, "open_folder",
                                          json{{"path", photo.parent_path().string()}}.dump(),
                                          tervix::test_support::kHangLimit);
    EXPECT_NE(listed.find(id), std::string::npos) << listed;
}

json PreviewProgram::args(json graph) const {
    return {{"graph", std::move(graph)}, {"imageId", id}};
}

fs::path PreviewProgram::console_log() const {
    return dir / "home" / "data" / "com.zorvane.tervix" / "tervix-console.log";
}

// Page and program end in this order: the quit command needs the page, and the wait comes after
// the page is gone. Afterwards running.page is empty, so page() must not be used again. A failed
// ASSERT leaves this function alone, and the calling test goes on.
void PreviewProgram::quit() {
    ASSERT_TRUE(running.page->send("quit_app", "{}"));
    running.page.reset();  // the page goes when told to, as a window does
    auto report = running.program->wait_exit(tervix::test_support::kHangLimit);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 0);
}

}  // namespace tervix::preview_e2e
