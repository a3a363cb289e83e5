// The local API's "render.preview" through the dispatcher and a real HTTP round trip: the back end
// asks the page for its graph ("graph.serialize"), renders the photograph the program opened from
// its folder and answers a base64 JPEG; the page's missing photograph, a missing graph, a mask
// node and the quality rule.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/local_api.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "base/json.h"
#include "base/json_write.h"
#include "fake_shell.h"
#include "io/image_decode.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace tervix::app::api_preview_test {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;

// The Host line has no port, which the API accepts for its own address. The body goes in
// unchanged, so callers pass finished JSON.
std::string rpc(std::string_view token, std::string_view body) {
    return fmt::format(
        "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "X-Tervix-Token: {}\r\nContent-Length: {}\r\n\r\n{}",
        token, body.size(), body);
}

// Each character adds six bits and a byte is taken whenever eight are there, so four characters
// give three bytes: "/9j/" becomes FF D8 FF. Bits already used stay in the upper part and are cut
// off by the cast to a byte. Decoding ends at the first "=", and a character outside the alphabet
// gives an empty result, which the caller's size check catches.
std::vector<std::uint8_t> from_base64(std::string_view text) {
    std::array<int, 256> value{};
    // Zero is the value of "A", so characters outside the alphabet need a mark of their own.
    value.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) value[std::uint8_t(alphabet[i])] = int(i);
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = value[std::uint8_t(c)];
        if (v < 0) return {};
        bits = (bits << 6) | std::uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(std::uint8_t(bits >> count));
        }
    }
    return out;
}

// A program with its states, a folder of one photograph opened through `open_folder`, and the
// local API started through `api_start`.
class ApiPreview : public ::testing::Test {
protected:
    // The hooks are filled before the first command is invoked. A failed ASSERT in here keeps the
    // test body from running, while TearDown still runs.
    void SetUp() override {
        shell_.hooks().app_data_dir = [folder = data_.path()] { return std::optional(folder); };
        shell_.hooks().session = std::make_shared<SessionState>();
        shell_.hooks().catalog = std::make_shared<CatalogState>();
        const fs::path folder = home_.path() / "photos";
        fs::create_directories(folder);
        fs::copy_file(
            fs::path(TERVIX_TESTDATA_DIR) / "photos" / "flower_small.q85_444_non_interleaved.jpg",
            folder / "flower.jpg");
        // The path is written as a JSON string literal, so quotes or backslashes in it cannot
        // break the arguments.
        auto listing = json::parse_json_value(answer_text(FakeShell::wait(shell_.invoke(
            "open_folder",
            fmt::format(R"({{"path":{}}})", json::json_string_literal(folder.string()))))));
        ASSERT_TRUE(listing) << "open_folder";
        const json::JsonValue* images = listing->find("images");
        // Exactly one image is required, so the first entry must be the copied photograph and its
        // id the one the page later names.
        ASSERT_TRUE(images && images->if_array() && images->if_array()->size() == 1);
        image_id_ = *images->if_array()->front().find("id")->if_string();
        auto started =
            json::parse_json_value(answer_text(FakeShell::wait(shell_.invoke("api_start"))));
        ASSERT_TRUE(started);
        port_ = static_cast<std::uint16_t>(started->find("port")->if_number()->u);
        token_ = *started->find("token")->if_string();
    }
    void TearDown() override { (void)stop_local_api(); }

    // The graph src -> exposure -> output (plus the nodes given) as the page serialises it.
    std::string serialized(std::string_view image_json, std::string_view extra_nodes = "",
                           std::string_view extra_wires = "") const {
        // Doubled braces are literal ones for the formatter. The three inserted pieces must bring
        // their own leading comma, since they follow existing members; left empty, the text is
        // still valid JSON. The image member lands beside "graph", not inside it.
        return fmt::format(
            R"({{"graph":{{"graph_id":"g","nodes":[)"
            R"({{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},)"
            R"({{"id":"exp","type":"tervix.exposure","enabled":true,"params":{{"exposure":1.0}}}},)"
            R"({{"id":"output","type":"tervix.output","enabled":true,"params":{{}}}}{})"
            R"(],"connections":[{{"from":["src","out"],"to":["exp","in"]}},)"
            R"({{"from":["exp","out"],"to":["output","in"]}}{}]}}{}}})",
            extra_nodes, extra_wires, image_json);
    }
    std::string with_image() const {
        return serialized(fmt::format(R"(,"imageId":"{}")", image_id_));
    }

    // One "render.preview" call whose "graph.serialize" the page answers with `answer`.
    std::string preview(const std::string& answer, std::string_view params = "{}") {
        // Events pile up in the shell over the whole test, so each call takes the next place: the
        // third has index 2 and waits until three events are there. This holds only while each
        // call raises exactly one event.
        const std::size_t event = events_++;
        // The page needs a thread of its own: the HTTP exchange below blocks until the reply, and
        // the reply waits for the page's answer.
        std::thread page([&] {
            auto events = shell_.wait_events(event + 1);
            // An ASSERT in the lambda only leaves the lambda, so the join below is still reached.
            ASSERT_GT(events.size(), event);
            auto payload = json::parse_json_value(events[event].payload);
            ASSERT_TRUE(payload);
            EXPECT_EQ(*payload->find("method")->if_string(), "graph.serialize");
            // The answer carries the id of the event, which ties it to the question being waited
            // for.
            const auto id = payload->find("id")->if_number()->u;
            (void)FakeShell::wait(shell_.invoke(
                "api_respond", fmt::format(R"({{"id":{},"result":{}}})", id, answer)));
        });
        auto reply = test_support::http_exchange(
            port_,
            rpc(token_, fmt::format(R"({{"method":"render.preview","params":{}}})", params)));
        // The thread uses locals by reference and must end before they go; destroying it unjoined
        // would terminate the program.
        page.join();
        // A failed preview is a 200 as well; the failure is told by "ok" and "error" in the body.
        EXPECT_EQ(reply.status, 200) << reply.raw;
        return reply.body;
    }

    // Both folders are declared before the shell, so they are destroyed after it.
    test_support::TempHome home_{"tervix-api-preview"};
    test_support::TempDir data_{"tervix-api-preview-data"};
    FakeShell shell_;
    std::string image_id_;
    std::uint16_t port_ = 0;
    std::string token_;
    std::size_t events_ = 0;
};

TEST_F(ApiPreview, RendersTheOpenPhotographsGraphAsABase64Jpeg) {
    const std::string body = preview(fmt::format(R"({{"data":{}}})", with_image()));
    auto reply = json::parse_json_value(body);
    ASSERT_TRUE(reply) << body;
    ASSERT_EQ(json::to_json_text(*reply->find("ok")), "true") << body.substr(0, 200);
    const json::JsonValue& data = *reply->find("data");
    EXPECT_EQ(*data.find("format")->if_string(), "jpeg");
    const auto width = data.find("width")->if_number()->u;
    const auto height = data.find("height")->if_number()->u;
    EXPECT_EQ(width, 510u);
    EXPECT_EQ(height, 532u);
    // The keys in byte order, as every object the back end builds.
    EXPECT_TRUE(body.starts_with(R"({"data":{"base64":")")) << body.substr(0, 40);

    const std::vector<std::uint8_t> jpeg = from_base64(*data.find("base64")->if_string());
    // This guards the indexing below and also catches text that was not base64, which decodes to
    // nothing.
    ASSERT_GE(jpeg.size(), 3u);
    // FF D8 is the marker every JPEG starts with.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const fs::path written = home_.path() / "preview.jpg";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is decoded.
    std::ofstream(written, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    auto decoded = io::decode_image_default(written);
    ASSERT_TRUE(decoded) << decoded.error().fmt();
    // The decoded picture must have the size the answer stated, so the two cannot drift apart.
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
}

TEST_F(ApiPreview, TheNodeParamPicksWhatIsShown) {
    const std::string page = fmt::format(R"({{"data":{}}})", with_image());
    const std::string output = preview(page);
    // Keys are in byte order, so a success starts with "data" and a failure with "error". Without
    // this check, two equal errors would pass the comparisons below.
    ASSERT_TRUE(output.starts_with(R"({"data":)")) << output.substr(0, 200);
    EXPECT_EQ(preview(page, R"({"node":"output"})"), output);
    // A node that is not a string counts as none given and shows the output.
    EXPECT_EQ(preview(page, R"({"node":7})"), output);
    // The source before the exposure is another picture.
    const std::string source = preview(page, R"({"node":"src"})");
    ASSERT_TRUE(source.starts_with(R"({"data":)")) << source.substr(0, 200);
    EXPECT_NE(source, output);
    // A mask is no picture to show.
    const std::string with_mask = fmt::format(
        R"({{"data":{}}})",
        serialized(fmt::format(R"(,"imageId":"{}")", image_id_),
                   R"(,{"id":"lum","type":"tervix.luminance_range_mask","enabled":true,)"
                   R"("params":{"low":0.25,"high":0.75}})",
                   R"(,{"from":["src","out"],"to":["lum","in"]})"));
    // The mask hangs off the source beside the path to the output, and is reached only because the
    // call names it.
    EXPECT_EQ(preview(with_mask, R"({"node":"lum"})"),
              R"({"error":"target is not an image","ok":false})");
}

TEST_F(ApiPreview, QualityIsTheLowByteOfAnIntegerElseNinetyTwo) {
    const std::string page = fmt::format(R"({{"data":{}}})", with_image());
    const std::string q92 = preview(page, R"({"quality":92})");
    const std::string q100 = preview(page, R"({"quality":100})");
    ASSERT_TRUE(q92.starts_with(R"({"data":)")) << q92.substr(0, 200);
    // If both qualities gave the same bytes, the comparisons below would prove nothing.
    EXPECT_NE(q92, q100);
    // 356 is 256 + 100, so its low byte is 100.
    EXPECT_EQ(preview(page, R"({"quality":356})"), q100);
    // A negative number is not wrapped: -5 gives 92 and not its low byte 251. A fraction, a string
    // and a missing value fall back to 92 too.
    for (const char* params :
         {"{}", R"({"quality":-5})", R"({"quality":80.5})", R"({"quality":"high"})"}) {
        EXPECT_EQ(preview(page, params), q92) << params;
    }
}

TEST_F(ApiPreview, WhatThePageAnswersDecidesTheFailure) {
    struct Case {
        std::string answer;  // the page's answer to "graph.serialize"
        std::string body;
    };
    const std::string no_image = R"({"error":"no active image","ok":false})";
    // The cases also fix the order of the checks. Null data lacks both graph and image and is
    // reported as a missing graph, so the graph is looked for first. A graph of the wrong type is
    // reported ahead of its unknown image "x". An image id that is missing, empty or not a string
    // counts as no active image, and the page's own error is passed on word for word.
    const Case cases[] = {
        {fmt::format(R"({{"data":{}}})", serialized("")), no_image},
        {fmt::format(R"({{"data":{}}})", serialized(R"(,"imageId":"")")), no_image},
        {fmt::format(R"({{"data":{}}})", serialized(R"(,"imageId":5)")), no_image},
        {fmt::format(R"({{"data":{{"imageId":"{}"}}}})", image_id_),
         R"({"error":"no graph in serialization","ok":false})"},
        {R"({"data":null})", R"({"error":"no graph in serialization","ok":false})"},
        {R"({"error":"the editor is busy"})", R"({"error":"the editor is busy","ok":false})"},
        {R"({"data":{"graph":"g","imageId":"x"}})",
         R"({"error":"invalid type: string \"g\", expected struct UiGraphWire","ok":false})"},
        {R"({"data":{"graph":{"graph_id":"g","nodes":[],"connections":[]},"imageId":"nope"}})",
         R"({"error":"no file is known for photograph nope; open its folder once and try again",)"
         R"("ok":false})"},
    };
    for (const Case& c : cases) EXPECT_EQ(preview(c.answer), c.body) << c.answer;
}

}  // namespace
}  // namespace tervix::app::api_preview_test
