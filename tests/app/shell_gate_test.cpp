// The shell's pure pieces: token, Host/Origin/URL checks, link opener rules, the page message
// reader and the embedded asset table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/shell/assets.h"
#include "app/shell/dialogs.h"
#include "app/shell/opener.h"
#include "app/shell/protocol.h"
#include "app/shell/security.h"
#include "support/nlohmann.h"

namespace tervix::shell {
namespace {

// The set drops duplicates, so a size of 8 after eight draws means that no two tokens were equal.
// The search for a character outside 0-9 and a-f also rules out upper case, which the comparison
// in the next test depends on.
TEST(ShellToken, IsThirtyTwoHexDigitsAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto token = make_page_token();
        ASSERT_TRUE(token.has_value()) << token.error();
        const std::string hex = token_hex(*token);
        EXPECT_EQ(hex.size(), 32u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        seen.insert(hex);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ShellToken, MatchesOnlyItsExactText) {
    PageToken token;
    // Multiplying by 17 repeats a hex digit: byte 1 is 0x11, byte 10 is 0xaa and byte 15 is 255,
    // or 0xff, the largest that fits. Every digit thus appears in the expected text, and swapped
    // bytes would show.
    for (std::size_t i = 0; i < token.bytes.size(); ++i)
        token.bytes[i] = static_cast<std::uint8_t>(i * 17);
    const std::string hex = token_hex(token);
    ASSERT_EQ(hex, "00112233445566778899aabbccddeeff");
    struct Case {
        std::string presented;
        bool accepted;
    };
    // Apart from the exact text, the rows change one thing at a time: the case, the length by one
    // either way, or a single digit at either end. The two digit rows catch a comparison that
    // skips the first or the last character.
    const Case cases[] = {
        {hex, true},
        {"00112233445566778899AABBCCDDEEFF", false},  // upper case is another text
        {hex.substr(0, 31), false},
        {hex + "0", false},
        {"", false},
        {"10112233445566778899aabbccddeeff", false},  // first digit differs
        {"00112233445566778899aabbccddeefe", false},  // last digit differs
        {std::string(32, '\0'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(token_matches(token, c.presented), c.accepted) << c.presented;
}

TEST(ShellGate, HostMustBeExactlyLoopbackAndPort) {
    struct Case {
        std::string_view host;
        bool allowed;
    };
    // The header is compared as text, not resolved or parsed as a number. So localhost is refused
    // although it usually names the same machine, and so are 04321, which has the same numeric
    // value as 4321, and a trailing space.
    const Case cases[] = {
        {"127.0.0.1:4321", true},   {"127.0.0.1", false},       {"localhost:4321", false},
        {"127.0.0.1:4322", false},  {"127.0.0.1:04321", false}, {"evil.example:4321", false},
        {"127.0.0.1:4321 ", false}, {"[::1]:4321", false},      {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(host_allowed(c.host, 4321), c.allowed) << c.host;
}

TEST(ShellGate, OriginMustBeThePagesOrigin) {
    struct Case {
        std::string_view origin;
        bool allowed;
    };
    // An origin is scheme, host and port with no path, so even a trailing slash is refused. The
    // row with port 43210 begins with the whole allowed origin, so a prefix comparison would
    // wrongly let it through.
    const Case cases[] = {
        {"http://127.0.0.1:4321", true},
        {"http://127.0.0.1:4321/", false},
        {"https://127.0.0.1:4321", false},
        {"http://localhost:4321", false},
        {"null", false},
        {"", false},
        {"http://127.0.0.1:43210", false},
        {"http://evil.example", false},
    };
    for (const Case& c : cases) EXPECT_EQ(origin_allowed(c.origin, 4321), c.allowed) << c.origin;
}

TEST(ShellGate, WindowsNavigateOnlyWithinThePages) {
    struct Case {
        std::string_view url;
        bool page;
    };
    // Unlike an origin, a URL may go on after the port, but then with a path: "4321/" and a bare
    // "4321" pass, while "43210/" and "4321.evil.example/" share the same leading text and are
    // refused.
    const Case cases[] = {
        {"http://127.0.0.1:4321/index.html?view=graph", true},
        {"http://127.0.0.1:4321/", true},
        {"http://127.0.0.1:4321", true},
        {"http://127.0.0.1:43210/", false},
        {"http://127.0.0.1:4321.evil.example/", false},
        {"https://example.com/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
    };
    for (const Case& c : cases) EXPECT_EQ(url_is_page(c.url, 4321), c.page) << c.url;
}

TEST(ShellOpener, OpensOnlyWebAndMailLinks) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/docs?a=1&b=2", true},
        {"HTTP://example.com", true},
        {"mailto:someone@example.com", true},
        {"https://", false},
        {"file:///home/user/photo.jpg", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"-e https://example.com", false},
        {"https://example.com/\nsecond", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(external_link_allowed(c.url), c.allowed) << c.url;
    // The opener itself has to report an error for a file link, so a caller that did not ask
    // external_link_allowed first still gets a refusal.
    EXPECT_FALSE(open_external("file:///etc/passwd").has_value());
}

// The parser returns a variant, and std::get throws when it holds another type, so each std::get
// below also checks which kind of message was recognised.
TEST(ShellProtocol, ReadsEveryPageMessageKind) {
    auto hello = parse_page_message(R"({"t":"hello","token":"ab","label":"graph"})");
    ASSERT_TRUE(hello.has_value()) << hello.error().text;
    EXPECT_EQ(std::get<HelloMessage>(*hello).label, "graph");
    auto unnamed = parse_page_message(R"({"t":"hello","token":"ab"})");
    ASSERT_TRUE(unnamed.has_value());
    // A hello without a label counts as the main page; an empty label is an error instead, as the
    // malformed cases below show.
    EXPECT_EQ(std::get<HelloMessage>(*unnamed).label, "main");

    auto call = parse_page_message(R"({"t":"invoke","id":7,"cmd":"build_info"})");
    ASSERT_TRUE(call.has_value()) << call.error().text;
    EXPECT_EQ(std::get<InvokeMessage>(*call).id, 7u);
    // Left-out arguments become an empty object, so the args text is valid JSON even when the page
    // sent none.
    EXPECT_EQ(std::get<InvokeMessage>(*call).args_json, "{}");

    auto with_args =
        parse_page_message(R"({"t":"invoke","id":8,"cmd":"denoise_tiles","args":{"width":5}})");
    ASSERT_TRUE(with_args.has_value());
    EXPECT_EQ(std::get<InvokeMessage>(*with_args).args_json, R"({"width":5})");

    auto emit =
        parse_page_message(R"({"t":"emit","event":"tervix:cmd","payload":[1,2],"target":"main"})");
    ASSERT_TRUE(emit.has_value());
    EXPECT_EQ(std::get<EmitMessage>(*emit).payload_json, "[1,2]");
    EXPECT_EQ(std::get<EmitMessage>(*emit).target, std::optional<std::string>("main"));

    auto op = parse_page_message(R"({"t":"win","id":3,"op":"close"})");
    ASSERT_TRUE(op.has_value());
    EXPECT_EQ(std::get<WindowOpMessage>(*op).op, "close");

    auto answer = parse_page_message(R"({"t":"dialog-answer","id":4,"path":null})");
    ASSERT_TRUE(answer.has_value());
    // A null path is a valid answer that yields an empty list, unlike a path of the wrong type,
    // which is refused.
    EXPECT_TRUE(std::get<DialogAnswerMessage>(*answer).paths.empty());
    // Several files, bounded in number.
    auto several = parse_page_message(R"({"t":"dialog-answer","id":5,"paths":["/a","/b"]})");
    ASSERT_TRUE(several.has_value());
    EXPECT_EQ(std::get<DialogAnswerMessage>(*several).paths,
              (std::vector<std::string>{"/a", "/b"}));
    std::string many = R"({"t":"dialog-answer","id":6,"paths":[)";
    // The loop runs to the limit inclusive, which makes one path more than allowed. The comma goes
    // before each element but the first, so the text stays valid JSON and the count is what gets
    // it refused.
    for (std::size_t i = 0; i <= tervix::shell::kMaxDialogPaths; ++i)
        many += i ? ",\"x\"" : "\"x\"";
    auto refused = parse_page_message(many + "]}");
    ASSERT_FALSE(refused.has_value());
    // The refusal still carries the dialog's id, so the dialog waiting on number 6 can be
    // cancelled instead of being left without an answer.
    EXPECT_EQ(refused.error().settle, PageMessageError::Settle::CancelDialog);
    EXPECT_EQ(refused.error().id, 6u);
}

TEST(ShellProtocol, CallArgumentsOfAnyKindAreHandedOnAsWritten) {
    // The spaces inside "[1, 2]" and "{ \"a\" : [ ] }" are the point: parsing and writing the
    // arguments again would normally lose them, and the comparison below is on the exact text.
    const std::string_view cases[] = {"[1, 2]", "\"text\"", "7", "{ \"a\" : [ ] }"};
    for (std::string_view args : cases) {
        auto call = parse_page_message(R"({"t":"invoke","id":2,"cmd":"x","args":)" +
                                       std::string(args) + "}");
        ASSERT_TRUE(call.has_value()) << args;
        EXPECT_EQ(std::get<InvokeMessage>(*call).args_json, args);
    }
    // An explicit null is the one value not handed on as written: it is treated like missing
    // arguments and becomes "{}".
    auto null_args = parse_page_message(R"({"t":"invoke","id":2,"cmd":"x","args":null})");
    ASSERT_TRUE(null_args.has_value());
    EXPECT_EQ(std::get<InvokeMessage>(*null_args).args_json, "{}");
}

TEST(ShellProtocol, RefusesMalformedMessagesWithAReasonAndHowToSettleThem) {
    using Settle = PageMessageError::Settle;
    // The defaults, Close and id 0, fit rows where no usable id was read. Rows with a good id name
    // it, and expect the call answered or the dialog cancelled under that id.
    struct Case {
        std::string_view text;
        std::string_view error;
        Settle settle = Settle::Close;
        std::uint32_t id = 0;
    };
    // Ids must fit 32 bits and not be zero, so 4294967296 is one past the end. The last row breaks
    // off inside its list, at column 39, its final character; id 3 came earlier in the text, so
    // the call can still be answered.
    const Case cases[] = {
        {"not json", "page message is not a JSON object"},
        {"[1]", "page message is not a JSON object"},
        {R"({"token":"x"})", "page message has no kind"},
        {R"({"t":"shout"})", "unknown page message kind \"shout\""},
        {R"({"t":"hello"})", "message field \"token\" must be a string"},
        {R"({"t":"hello","token":"x","label":"a b"})",
         "window label must be 1 to 64 letters, digits, - or _"},
        {R"({"t":"hello","token":"x","label":""})",
         "window label must be 1 to 64 letters, digits, - or _"},
        {R"({"t":"invoke","id":0,"cmd":"x"})",
         "message id must be a whole number from 1 to 4294967295"},
        {R"({"t":"invoke","id":-1,"cmd":"x"})",
         "message id must be a whole number from 1 to 4294967295"},
        {R"({"t":"invoke","id":4294967296,"cmd":"x"})",
         "message id must be a whole number from 1 to 4294967295"},
        {R"({"t":"invoke","id":1.5,"cmd":"x"})",
         "message id must be a whole number from 1 to 4294967295"},
        {R"({"t":"invoke","id":1})", "message field \"cmd\" must be a string", Settle::AnswerCall,
         1},
        {R"({"t":"invoke","id":6,"cmd":[]})", "message field \"cmd\" must be a string",
         Settle::AnswerCall, 6},
        {R"({"t":"win","id":1,"op":"close","args":[1]})",
         "message field \"args\" must be an object", Settle::AnswerCall, 1},
        {R"({"t":"dialog-answer","id":9,"path":[]})", "dialog path must be a string",
         Settle::CancelDialog, 9},
        {R"({"t":"dialog-answer","id":10,"path":"/a\u0000.jpg"})",
         "a dialog path cannot hold a NUL byte (\\u0000)", Settle::CancelDialog, 10},
        {R"({"t":"dialog-answer","id":11,"paths":["/a.jpg","/b\u0000"]})",
         "a dialog path cannot hold a NUL byte (\\u0000)", Settle::CancelDialog, 11},
        {R"({"t":"emit","event":"e","target":5})", "emit target must be a window label"},
        {R"({"t":"invoke","id":3,"cmd":"x","args":[)",
         "page message is not valid JSON: EOF while parsing a list at line 1 column 39",
         Settle::AnswerCall, 3},
    };
    for (const Case& c : cases) {
        auto parsed = parse_page_message(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().text, c.error) << c.text;
        EXPECT_EQ(parsed.error().settle, c.settle) << c.text;
        EXPECT_EQ(parsed.error().id, c.id) << c.text;
    }
    // The longest label allowed is 64 characters, so 65 is the first length refused.
    EXPECT_FALSE(valid_window_label(std::string(65, 'a')));
    EXPECT_TRUE(valid_window_label(std::string(64, 'a')));
}

// The message reader follows nesting to 127 levels and refuses the 128th without recursing on it,
// however deep the page went.
TEST(ShellProtocol, NestingIsBoundedBeforeAnythingIsRead) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The message object is itself one level, so 126 lists inside it reach level 127, the deepest
    // one accepted.
    auto deepest = parse_page_message(R"({"t":"emit","event":"e","payload":)" + nested(126) + "}");
    ASSERT_TRUE(deepest.has_value());
    EXPECT_EQ(std::get<EmitMessage>(*deepest).payload_json, nested(126));
    // Both depths must fail at the same place. The text before the payload is 34 characters long,
    // and the 127th bracket, which opens level 128, stands at column 34 + 127 = 161. A million
    // brackets give the same column because reading stops there.
    for (const std::size_t depth : {std::size_t{127}, std::size_t{1'000'000}}) {
        auto deep =
            parse_page_message(R"({"t":"emit","event":"e","payload":)" + nested(depth) + "}");
        ASSERT_FALSE(deep.has_value()) << depth;
        EXPECT_EQ(deep.error().text,
                  "page message is not valid JSON: recursion limit exceeded at line 1 column 161");
        EXPECT_EQ(deep.error().settle, PageMessageError::Settle::Close);
    }
}

TEST(ShellProtocol, BinaryAnswersCarryTheCallIdLittleEndian) {
    // The frame is four bytes of id, lowest byte first, and then the body unchanged: 0x01020304
    // becomes 4, 3, 2, 1, followed by 9, 8.
    const auto frame = answer_binary_frame(0x01020304u, {9, 8});
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{4, 3, 2, 1, 9, 8}));
}

// A JSON answer carries the command's text as one string member: every byte a JSON string must
// escape comes back as itself, an ill-formed byte as U+FFFD, and a large data URL whole.
TEST(ShellProtocol, JsonAnswersCarryTheTextAsOneString) {
    // The text is usually JSON already, yet it travels as a string and not as a nested value, so
    // {"a":[1,2]} must come back as those same characters. The two fields differ just where a byte
    // cannot be carried as it is.
    struct Case {
        std::string text;
        std::string carried;
    };
    const std::string url = "\"data:image/jpeg;base64," + std::string(300'000, 'Q') + "==\"";
    const Case cases[] = {
        {R"({"a":[1,2]})", R"({"a":[1,2]})"},
        {url, url},
        {"q\"b\\s/\n\t\r\b\f\x01\x1f end", "q\"b\\s/\n\t\r\b\f\x01\x1f end"},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"\"bad \xFF byte\"", "\"bad \xEF\xBF\xBD byte\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The id is the largest 32-bit value, which would turn negative if it passed through a
        // signed 32-bit integer.
        const std::string message = answer_json_message(4294967295u, c.text);
        // With exceptions turned off, nlohmann returns a discarded value for bad JSON, so the
        // assertion can print the message. Printing is cut to 200 characters because the data URL
        // row is over 300,000 long.
        const auto parsed = nlohmann::json::parse(message, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << message.substr(0, 200);
        // Comparing whole objects also fails on an extra or missing member, which checking the
        // fields one by one could miss.
        EXPECT_EQ(parsed,
                  (nlohmann::json{
                      {"t", "answer"}, {"id", 4294967295u}, {"ok", true}, {"json", c.carried}}))
            << message.substr(0, 200);
    }
}

TEST(ShellAssets, RoundTripThroughTheCompressedTable) {
    const std::string html = "<!doctype html><div id=\"root\"></div>";
    const std::string script(100000, 'x');
    auto packed_html = compress_brotli(html, 11);
    auto packed_script = compress_brotli(script, 5);
    ASSERT_TRUE(packed_html && packed_script);
    // 100,000 equal characters must shrink below 1,000 bytes, which shows that the table holds
    // compressed data and not a plain copy.
    EXPECT_LT(packed_script->size(), 1000u);
    // The span does not own its bytes, so packed_html and packed_script must outlive the entries
    // and the table built from them.
    auto bytes = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                             s.size());
    };
    const Asset entries[] = {{"/index.html", bytes(*packed_html)},
                             {"/assets/index-1a2b.js", bytes(*packed_script)}};
    const AssetTable table{entries};

    struct Case {
        std::string_view target;
        const std::string* content;
    };
    // A bare "/" stands for /index.html, and the query and fragment are dropped before the lookup:
    // "/?view=graph#x" finds the same page. Paths are otherwise matched exactly, so a change of
    // case or a ".." step finds nothing. A null content marks a target with no asset.
    const Case cases[] = {
        {"/", &html},
        {"/index.html", &html},
        {"/index.html?view=console", &html},
        {"/?view=graph#x", &html},
        {"/assets/index-1a2b.js", &script},
        {"/assets/index-1a2b.js?v=2", &script},
        {"/assets/missing.js", nullptr},
        {"/INDEX.html", nullptr},
        {"/../index.html", nullptr},
    };
    for (const Case& c : cases) {
        const Asset* asset = find_asset(table, asset_path_of_target(c.target));
        if (!c.content) {
            EXPECT_EQ(asset, nullptr) << c.target;
            continue;
        }
        ASSERT_NE(asset, nullptr) << c.target;
        auto content = decompress_asset(*asset);
        ASSERT_TRUE(content.has_value()) << content.error();
        EXPECT_EQ(*content, *c.content) << c.target;
    }
}

TEST(ShellAssets, DamagedDataIsAnErrorNotAPage) {
    const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    const Asset asset{"/index.html", junk};
    auto content = decompress_asset(asset);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error(), "/index.html is not valid brotli data");

    auto packed = compress_brotli("complete page", 9);
    ASSERT_TRUE(packed.has_value());
    // Losing the last two bytes leaves a stream that starts well but never finishes. It must be an
    // error, or a page could be served with its end missing.
    const std::string cut = packed->substr(0, packed->size() - 2);
    const Asset truncated{"/cut.js",
                          {reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()}};
    EXPECT_FALSE(decompress_asset(truncated).has_value());
}

TEST(ShellAssets, ContentTypeFollowsTheExtension) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    // A path without an extension falls back to application/octet-stream. The charset is part of
    // the expected text for HTML, script and CSS, while the SVG type is expected without one.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/app-1.js", "text/javascript; charset=utf-8"},
        {"/assets/index-1.css", "text/css; charset=utf-8"},
        {"/tervix-icon.svg", "image/svg+xml"},
        {"/sample/photo.jpg", "image/jpeg"},
        {"/sample/test-pattern.png", "image/png"},
        {"/blob", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace tervix::shell
