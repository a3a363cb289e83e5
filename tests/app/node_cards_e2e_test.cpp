// The editor's explaining pictures through the real program (browser mode, a fresh HOME, driven
// with the tervix-ipc client) on a 3000 x 2000 JPEG of the flower photograph: the zone, collision,
// detail-band and influence views against the plain preview, the before view's envelope, node
// cards and their cache (LUT bakes and the lens panel: node_lookups_e2e_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "io/decode.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "node_cards_e2e_fixture.h"
#include "support/card_bytes.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace node_cards_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
namespace io_test = tervix::io::test;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

using namespace tervix::test_support::node_cards_e2e;

// The arguments of a render of the graph of the photograph.
json render_args(const json& graph, const std::string& id) {
    return test::ordered_json_from(R"({"graph": $graph, "imageId": $id})",
                                   {{"graph", graph}, {"id", id}});
}

// The JPEG of a preview envelope, or empty with the failure added to the test.
std::vector<std::uint8_t> envelope_image(PageClient& page, const std::string& command,
                                         const json& args, json* header = nullptr) {
    // The expectations below do not leave the function, so each is followed by its own check
    // before the value is used. ASSERT is not possible in a function that returns a value.
    auto answer = page.call(command, args.dump(), 120s);
    EXPECT_TRUE(answer && answer->ok && answer->bytes) << (answer ? answer->error : answer.error());
    if (!answer || !answer->bytes) return {};
    auto split = tervix::ipc::split_preview_envelope(*answer->bytes);
    EXPECT_TRUE(split);
    if (!split) return {};
    if (header != nullptr) *header = json::parse(split->header);
    // The picture is copied into a vector of its own, because the answer it was cut from ends with
    // this function.
    return {split->image.begin(), split->image.end()};
}

// Takes log events off the queue until none has come for 200 ms. Calling it and dropping the
// result therefore empties the queue, so that a later call sees only lines logged since then. An
// event without a message adds an empty line.
std::vector<std::string> debug_lines(PageClient& page) {
    std::vector<std::string> lines;
    while (auto event = page.wait_event("tervix:log", 200ms))
        lines.push_back(json::parse(event->payload).value("message", ""));
    return lines;
}

std::uint64_t long_side(const std::vector<std::uint8_t>& jpeg) {
    auto decoded = tervix::io::decode_image_bytes(jpeg);
    EXPECT_TRUE(decoded);
    // Bytes that cannot be decoded give 0, which none of the expected sizes equals.
    return decoded ? std::max(decoded->width, decoded->height) : 0;
}

using tervix::test_support::card_bytes;

// One program serves the whole test, since starting it is slow work compared with a check. The
// steps depend on their order: the plain preview is the yardstick for the views, the first card
// request fills the cache for the last one, and the log file is read after the program has quit.
TEST(ExplainingPicturesEndToEnd, ViewsBeforeViewAndCards) {
    Program program;
    ASSERT_TRUE(program.start(program.photos));
    PageClient& page = program.page();
    const json graph =
        chain({node("src", "tervix.image_source"),
               node("ex", "tervix.exposure", test::ordered_json_from(R"({"exposure": 0.3})")),
               node("deq", "tervix.detail_eq", test::ordered_json_from(R"({"amount": 50})")),
               node("bw", "tervix.black_white", test::ordered_json_from(R"({"amount": 1})")),
               node("out", "tervix.output")});
    // Renders the same graph each time and changes only maskNode, so a difference from the plain
    // picture comes from the view. A failed render returns an empty vector, but envelope_image has
    // already recorded the failure, so an EXPECT_NE cannot hide it.
    const auto view = [&](std::optional<std::string> mask) {
        json args = render_args(graph, program.id);
        if (mask) args["maskNode"] = *mask;
        return envelope_image(page, "render_preview", args);
    };
    // The first two previews start together.
    const json plain_args = render_args(graph, program.id);
    // send does not wait for the answer, so both requests are under way before the first
    // wait_answer.
    auto one = page.send("render_preview", plain_args.dump());
    auto two = page.send("render_preview", plain_args.dump());
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(page.wait_answer(*one, 120s));
    EXPECT_TRUE(page.wait_answer(*two, 120s));
    const auto plain = view(std::nullopt);
    // The comparisons below are byte for byte against this picture, so without it there is no
    // point in going on.
    ASSERT_FALSE(plain.empty());
    const auto zones = view("__zones__");
    EXPECT_NE(view("__zones__@4"), plain);
    EXPECT_NE(zones, plain);
    // A zone that is not a number is ignored: the result is the view without a zone.
    EXPECT_EQ(view("__zones__@x"), zones);
    EXPECT_NE(view("__collision__@0.25,0.5~40"), plain);
    EXPECT_NE(view("__detaileq__@3@deq"), plain);
    // Band 3 of the node changes the picture, while band 6 gives the plain preview back rather
    // than an error.
    EXPECT_EQ(view("__detaileq__@6@deq"), plain);
    // The exposure node has no hue influence to show, so the plain preview comes back; its luma
    // influence does show.
    EXPECT_EQ(view("__influence__@hue@ex"), plain);
    const auto influence = view("__influence__@luma@ex");
    EXPECT_NE(influence, plain);
    EXPECT_NE(view("__influence__@isolate@ex"), influence);
    // A node id that is not in the graph also falls back to the plain preview.
    EXPECT_EQ(view("__influence__@luma@nothing"), plain);

    json header;
    // The source is wired straight to the output, so none of the adjusting nodes takes part in the
    // before view.
    const json cut = chain({node("src", "tervix.image_source"), node("out", "tervix.output")});
    const auto original =
        envelope_image(page, "render_original", render_args(cut, program.id), &header);
    EXPECT_EQ(header["backend"], "cpu");
    EXPECT_EQ(header["mime"], "image/jpeg");
    // On an object that is not const, operator[] gives null for a missing key, so a null entry and
    // an absent one both pass here. The source_identity check uses contains and asks for real
    // absence.
    EXPECT_TRUE(header["roi"].is_null());
    EXPECT_TRUE(header["frame"].is_null());
    EXPECT_FALSE(header.contains("source_identity"));
    // The photograph is 3000 pixels wide, so 2048 shows that the before view was scaled down.
    EXPECT_EQ(long_side(original), 2048u);
    const fs::path before = program.dir / "before.jpg";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before identify opens it.
    std::ofstream(before, std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()),
               static_cast<std::streamsize>(original.size()));
    const auto quality = io_test::run_tool({"identify", "-format", "%Q", before.string()});
    EXPECT_EQ(quality.output, "90");

    (void)debug_lines(page);
    // The keys of extra are merged over the render arguments, so each call adds its node ids and,
    // where wanted, an edge.
    const auto cards = [&](const json& extra) {
        json args = render_args(graph, program.id);
        args.update(extra);
        return json::parse(test::call(page, "node_thumbs", args.dump(), 120s));
    };
    const json first =
        cards(test::ordered_json_from(R"({"nodeIds": ["ex", "deq", "nope", "bw"]})"));
    ASSERT_TRUE(first.is_object()) << first;
    // Four ids were asked for and three are nodes of the graph; the unknown one is left out
    // without failing the request.
    EXPECT_EQ(first.size(), 3u);
    EXPECT_FALSE(first.contains("nope"));
    // No edge was given, so the cards have the default long side of 160.
    for (const auto& [id, card] : first.items())
        EXPECT_EQ(long_side(card_bytes(card.get<std::string>())), 160u) << id;
    const auto edged = [&](int edge) {
        return cards(test::ordered_json_from(R"({"nodeIds": ["ex"], "edge": $edge})",
                                             {{"edge", edge}}))["ex"]
            .get<std::string>();
    };
    // Edges outside the range are moved to its nearer end: 10 becomes 64 and 1000 becomes 400.
    EXPECT_EQ(long_side(card_bytes(edged(10))), 64u);
    EXPECT_EQ(long_side(card_bytes(edged(1000))), 400u);
    (void)debug_lines(page);
    (void)cards(test::ordered_json_from(R"({"nodeIds": ["ex", "deq", "bw"]})"));
    // The queue was emptied just before the request, so a matching line can only belong to it. The
    // ids and the default edge are those of the first request, which is why all three cards can
    // come from the cache.
    bool cached = false;
    for (const auto& line : debug_lines(page))
        cached |= line.starts_with("node cards: 3 from the cache, 0 rendered");
    EXPECT_TRUE(cached);
    test::quit_program(program.running);

    // However many previews rendered, the GPU note is in the console log once.
    std::ifstream log(program.dir / "home" / "data" / "com.zorvane.tervix" / "tervix-console.log");
    // Counts the lines that hold the note, not its occurrences: each comparison adds 0 or 1.
    int notes = 0;
    for (std::string line; std::getline(log, line);)
        notes += line.find(" gpu: ") != std::string::npos;
    EXPECT_EQ(notes, 1);
}

}  // namespace
}  // namespace node_cards_e2e_test
