// The page-road client of tervix-ipc: page addresses, preview envelopes, script lines, answer
// lines, and the client and its scripts against the shell's real page server on 127.0.0.1.
#include <utility>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "app/shell/assets.h"
#include "app/shell/protocol.h"
#include "app/shell/server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"
#include "tervix-ipc/script.h"

namespace tervix::ipc::ipc_client_test {
namespace {

using namespace std::chrono_literals;

// Has the one form the address tests accept, 32 lowercase hex digits. ARefusedHelloIsAnError
// reuses it as a token that is well formed but not the server's own.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(PageAddresses, OnlyLoopbackAddressesWithAFullTokenRead) {
    const auto address =
        parse_page_address(std::string("http://127.0.0.1:4321/#token=") + std::string(kToken));
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->port, 4321);
    EXPECT_EQ(address->token, kToken);
    EXPECT_TRUE(parse_page_address("http://localhost:1/#token=" + std::string(kToken)));
    // Each address breaks one rule: a host that is not loopback, https, port 0, a port above
    // 65535, a misspelt token key, an empty port. The full token is appended to each, so the token
    // cannot be the reason for the refusal.
    for (std::string bad : {"http://10.0.0.1:4321/#token=", "https://127.0.0.1:4321/#token=",
                            "http://127.0.0.1:0/#token=", "http://127.0.0.1:70000/#token=",
                            "http://127.0.0.1:4321/#tok=", "http://127.0.0.1:/#token="}) {
        EXPECT_FALSE(parse_page_address(bad + std::string(kToken))) << bad;
    }
    // Four digits here and 33 on the next line: the length must be exact, neither cut short nor
    // read as a longer token's first 32 digits.
    EXPECT_FALSE(parse_page_address("http://127.0.0.1:4321/#token=0123"));
    EXPECT_FALSE(parse_page_address("http://127.0.0.1:4321/#token=" + std::string(kToken) + "0"));
    // The length is right at 32, so the upper case letters alone must cause the refusal.
    EXPECT_FALSE(
        parse_page_address("http://127.0.0.1:4321/#token=0123456789ABCDEF0123456789abcdef"));

    // The first URL is on loopback but carries no token, so the search must go on past it and
    // answer port 5555, not 9. The newline after the token ends the address.
    const auto found = find_page_address(
        "starting\nsee http://127.0.0.1:9/x first\nTervix is running in browser mode. Open "
        "http://127.0.0.1:5555/#token=" +
        std::string(kToken) + "\nmore");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, 5555);
    EXPECT_FALSE(find_page_address("no address here"));
}

// Builds the four bytes TPRV, the header's length in four bytes, the header, then the image up to
// the end. Passing `length` states a length other than the real one, for testing a damaged
// envelope.
std::vector<std::uint8_t> envelope(std::string_view header, std::string_view image,
                                   std::optional<std::uint32_t> length = std::nullopt) {
    std::vector<std::uint8_t> bytes{'T', 'P', 'R', 'V'};
    const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(header.size()));
    // The length goes low byte first: a header of 2 bytes is written as 02 00 00 00. The cast
    // keeps the low eight bits of each shifted value.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
}

TEST(PreviewEnvelopes, SplitIntoTheVerbatimHeaderAndTheImage) {
    const std::string header = R"({"mime":"image/jpeg","ms":12,"image_id":"a","backend":"cpu"})";
    const auto bytes = envelope(header, "JPEGDATA");
    const auto split = split_preview_envelope(bytes);
    ASSERT_TRUE(split) << split.error();
    // The keys are not in alphabetical order, so a header that was parsed and written out again in
    // sorted order would fail this comparison.
    EXPECT_EQ(split->header, header);
    EXPECT_EQ(std::string(split->image.begin(), split->image.end()), "JPEGDATA");

    EXPECT_FALSE(split_preview_envelope(envelope("{}", "", 3)));  // longer than the bytes
    EXPECT_FALSE(split_preview_envelope(envelope("[1]", "x")));   // not an object
    EXPECT_FALSE(split_preview_envelope(envelope("{", "x")));     // not JSON
    // Three bytes are fewer than the mark itself, so the size has to be checked before anything is
    // read.
    EXPECT_FALSE(split_preview_envelope(std::vector<std::uint8_t>{'T', 'P', 'R'}));
    auto wrong = envelope("{}", "x");
    wrong[0] = 'X';
    EXPECT_FALSE(split_preview_envelope(wrong));
    const std::string big(kMaxEnvelopeHeaderBytes + 1, ' ');
    EXPECT_FALSE(split_preview_envelope(envelope(big, "")));
}

TEST(AnswerLines, JsonErrorsBytesAndEnvelopes) {
    // The fields are set by position: success, the JSON result, the bytes of a binary answer, the
    // error text and the error's kind.
    Answer json_answer{true, R"({"a":[1,2]})", std::nullopt, "", ""};
    EXPECT_EQ(*answer_line("c", json_answer, 1.5, std::nullopt, 1),
              R"({"cmd":"c","ok":true,"result":{"a":[1,2]},"ms":1.5})");
    Answer failed{false, "", std::nullopt, "bad \"x\"", ""};
    // The quotes in the error are escaped again for the line, and a whole number of milliseconds
    // still prints with a decimal, 2 as 2.0.
    EXPECT_EQ(*answer_line("c", failed, 2, std::nullopt, 1),
              R"({"cmd":"c","ok":false,"error":"bad \"x\"","ms":2.0})");
    // A failure's kind, when the answer named one, follows its text.
    Answer refused{false, "", std::nullopt, "unsupported or unrecognized image format: /e.jpg",
                   "unsupported"};
    EXPECT_EQ(*answer_line("render_preview", refused, 2, std::nullopt, 1),
              R"({"cmd":"render_preview","ok":false,"error":"unsupported or unrecognized )"
              R"(image format: /e.jpg","kind":"unsupported","ms":2.0})");
    // With no output folder the bytes are dropped and their count stands in for the result.
    Answer bytes{true, "", std::vector<std::uint8_t>{1, 2, 3}, "", ""};
    EXPECT_EQ(*answer_line("c", bytes, 0.25, std::nullopt, 1),
              R"({"cmd":"c","ok":true,"result":{"bytes":3},"ms":0.25})");
    // zeta stands before alpha on purpose: the header must reach the line as it was sent, and
    // sorting its keys would change the text.
    const std::string header = R"({"mime":"image/png","zeta":1,"alpha":2})";
    Answer preview{true, "", envelope(header, "PNG!"), "", ""};
    // The count of 4 is that of PNG! alone; the envelope's mark, length and header are not part of
    // it.
    EXPECT_EQ(*answer_line("render_preview", preview, 3, std::nullopt, 1),
              R"({"cmd":"render_preview","ok":true,"result":{"header":)" + header +
                  R"(,"bytes":4},"ms":3.0})");

    const test_support::TempDir out("tervix-ipc-out");
    // With a folder the image is written out and its path replaces the byte count. The file name
    // is the number 7 padded to four digits, the command, and an extension that follows the
    // header's image/png.
    const auto kept = answer_line("render_preview", preview, 3, out.path(), 7);
    ASSERT_TRUE(kept) << kept.error();
    const auto image = out.path() / "0007-render_preview.png";
    // The path is pasted in without escaping, so the expectation holds for temporary paths that
    // have no quote or backslash.
    EXPECT_EQ(*kept, R"({"cmd":"render_preview","ok":true,"result":{"header":)" + header +
                         R"(,"image":")" + image.string() + R"("},"ms":3.0})");
    std::ifstream file(image, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "PNG!");
    // The slash in the command becomes an underscore; kept as it is, it would name a subfolder
    // 0008-brush. Bytes without an envelope have no mime to follow and get .bin.
    const auto raw = answer_line("brush/tip", bytes, 1, out.path(), 8);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(std::filesystem::exists(out.path() / "0008-brush_tip.bin")) << *raw;
}

TEST(Scripts, StepsReadLineByLine) {
    // The text mixes in a comment, a blank line, a CRLF ending and blanks around a step. The send
    // holds $event.id, which is not JSON yet, so the check of the arguments has to let such fields
    // through.
    const auto steps = parse_script(
        "# comment\n\ncall build_info\r\ncall denoise_tiles {\"width\": 10, \"height\": 2}\n"
        "send a {\"x\":$event.id}\nwait\nwait 1\ndialog /tmp/a b.jpg\ndialog cancel\n"
        "expect-event tervix:log\n  sleep 5  \n");
    ASSERT_TRUE(steps) << steps.error();
    // Eleven lines less the comment and the blank one leave nine steps.
    ASSERT_EQ(steps->size(), 9u);
    EXPECT_EQ((*steps)[0].kind, StepKind::Call);
    // A call without arguments gets an empty object, so later code has JSON to send.
    EXPECT_EQ((*steps)[0].args, "{}");
    EXPECT_EQ((*steps)[0].line, 3u);
    EXPECT_EQ((*steps)[1].args, R"({"width": 10, "height": 2})");
    EXPECT_EQ((*steps)[2].kind, StepKind::Send);
    EXPECT_EQ((*steps)[3].kind, StepKind::WaitAll);
    // `number` holds the send to wait for here and the milliseconds of the sleep in the last step.
    EXPECT_EQ((*steps)[4].number, 1u);
    // The path is the whole rest of the line, so blanks in it need no quotes. The word cancel
    // alone is taken as a different step.
    EXPECT_EQ((*steps)[5].text, "/tmp/a b.jpg");
    EXPECT_EQ((*steps)[6].kind, StepKind::CancelDialog);
    EXPECT_EQ((*steps)[7].text, "tervix:log");
    EXPECT_EQ((*steps)[8].number, 5u);

    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {"call", "line 1: call needs a command name"},
        {"\ncall a {",
         "line 2: the arguments are not JSON: EOF while parsing an object at line 1 "
         "column 1"},
        {"call a [1]", "line 1: the arguments are not a JSON object"},
        {"wait 0", "line 1: wait takes the number of a send, from 1"},
        {"wait x", "line 1: wait takes the number of a send, from 1"},
        {"dialog", "line 1: dialog takes a path or cancel"},
        {"dialog-files", "line 1: dialog-files takes a JSON array of paths"},
        {"dialog-files []", "line 1: dialog-files takes a JSON array of paths"},
        {"dialog-files [\"/a\", 3]", "line 1: dialog-files takes a JSON array of paths"},
        {"expect-event a b", "line 1: expect-event takes one event name"},
        {"sleep 600001", "line 1: sleep takes milliseconds up to 600000"},
        {"quit", "line 1: unknown step 'quit'"},
    };
    for (const Bad& b : bad) {
        const auto parsed = parse_script(b.text);
        ASSERT_FALSE(parsed) << b.text;
        EXPECT_EQ(parsed.error(), b.error) << b.text;
    }
    // The text is one long comment, so its size and not a bad step must refuse it.
    EXPECT_FALSE(parse_script(std::string(kMaxScriptBytes + 1, '#')));
}

// A page may send a 64 MiB message; a script line can carry a call of that size.
TEST(Scripts, ALineHoldsTheLargestCallAPageMaySend) {
    constexpr std::size_t kPageMessageBytes = 64u << 20;
    const std::string prefix = R"(call open_folder {"path":")";
    // Taking off the prefix and the two closing characters makes the line exactly 64 MiB,
    // 67,108,864 bytes. The arguments are then 17 bytes shorter, the length of the step's word,
    // the command and their two blanks.
    std::string line = prefix + std::string(kPageMessageBytes - prefix.size() - 2, 'a') + "\"}";
    const auto steps = parse_script(line);
    ASSERT_TRUE(steps) << steps.error();
    ASSERT_EQ(steps->size(), 1u);
    EXPECT_EQ((*steps)[0].args.size(), line.size() - std::string("call open_folder ").size());
    // The added blanks alone are as long as the limit, so the line is over it. Blanks at the end
    // count towards the length although they are no part of the arguments.
    line.append(kMaxScriptLineBytes, ' ');
    const auto longer = parse_script(line);
    ASSERT_FALSE(longer);
    EXPECT_TRUE(longer.error().starts_with("line 1: longer than")) << longer.error();
}

TEST(Scripts, EventFieldsAreSubstitutedOutsideStrings) {
    const auto payload = json::parse_json_value(R"({"id":"a1","n":{"k":[1,2]}})");
    ASSERT_TRUE(payload);
    // A field is put in as JSON, so the string a1 brings its own quotes and the nested k its whole
    // array. The same text between quotes stays as it is.
    EXPECT_EQ(
        *substitute_event_fields(R"({"x":$event.id,"y":$event.n.k,"s":"$event.id"})", &*payload),
        R"({"x":"a1","y":[1,2],"s":"$event.id"})");
    // The escaped quote does not close the string, so the field is still inside it. A scan that
    // overlooked the backslash would replace it here.
    EXPECT_EQ(*substitute_event_fields(R"({"s":"a\"$event.id"})", &*payload),
              R"({"s":"a\"$event.id"})");
    EXPECT_EQ(substitute_event_fields(R"({"x":$event.nope})", &*payload).error(),
              "the last event has no field nope");
    // A null payload stands for a script that has not expected an event yet, which gets its own
    // error rather than that of a missing field.
    EXPECT_EQ(substitute_event_fields(R"({"x":$event.id})", nullptr).error(),
              "no event to take $event.id from: expect one first");
}

// ---- against the shell's page server ----

class LivePageServer : public ::testing::Test {
protected:
    void SetUp() override {
        token_ = *shell::make_page_token();
        shell::PageServerConfig config;
        config.token = token_;
        config.on_invoke = [this](shell::InvokeRequest request, shell::InvokeReply reply) {
            on_invoke(std::move(request), std::move(reply));
        };
        // "pick" answers the one chosen path, null when cancelled, or the list of several.
        config.on_dialog_answer = [this](std::uint32_t, std::vector<std::string> paths) {
            shell::InvokeReply reply;
            {
                std::lock_guard lock(mutex_);
                // The reply is taken out under the lock and called after the lock is released, so
                // the mutex is not held while the server sends the answer.
                reply = std::move(dialog_reply_);
            }
            if (!reply) return;
            // No path gives null, one gives "/a.jpg", two give ["/a.jpg","/b.jpg"]. Nothing is
            // escaped, so a test's paths must have no quote or backslash.
            std::string answer = paths.empty() ? "null" : "";
            for (std::size_t i = 0; i < paths.size(); ++i)
                answer += (i > 0 ? ",\"" : "\"") + paths[i] + "\"";
            if (paths.size() > 1) answer = "[" + answer + "]";
            reply(shell::InvokeAnswer::ok_json(answer));
        };
        auto started = shell::PageServer::start(std::move(config));
        ASSERT_TRUE(started) << started.error();
        // on_invoke reaches the server through this member, so it must be set before a page
        // connects; the tests connect in their bodies, after SetUp.
        server_ = std::move(*started);
    }

    // Stands in for the program's commands. Each is answered at once except pick, whose reply
    // waits for on_dialog_answer.
    void on_invoke(shell::InvokeRequest request, shell::InvokeReply reply) {
        if (request.command == "echo")
            return reply(shell::InvokeAnswer::ok_json(request.args_json));
        if (request.command == "bytes") return reply(shell::InvokeAnswer::ok_binary({9, 8}));
        if (request.command == "emit") {
            // The event is sent before the reply, and EventsAreExpectedPrintedAndTheirFieldsUsed
            // relies on that order in its printed lines.
            server_->emit("tervix:test", R"({"id":"e-7","n":3})", std::nullopt);
            return reply(shell::InvokeAnswer::ok_json("null"));
        }
        if (request.command == "pick") {
            {
                // The reply is stored before the dialog is announced, since the answer may come as
                // soon as the page hears of it. There is room for one: a second pick before the
                // first is answered would replace it.
                std::lock_guard lock(mutex_);
                dialog_reply_ = std::move(reply);
            }
            server_->send_text(request.window_label,
                               shell::dialog_message(3, "open_file", "Pick a photograph"));
            return;
        }
        reply(shell::InvokeAnswer::fail("Command " + request.command + " not found"));
    }

    PageAddress address() const { return {"127.0.0.1", server_->port(), shell::token_hex(token_)}; }

    // Runs a script on a page of its own and returns the printed lines. A script that stops early
    // adds a last line that starts with STOPPED, so tests can compare the reason too.
    std::vector<std::string> run(std::string_view script, bool events = false) {
        auto client = PageClient::connect(address(), "main", test_support::kHangLimit);
        EXPECT_TRUE(client) << client.error();
        std::vector<std::string> lines;
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // lines, so a failed connection leaves by hand.
        if (!client) return lines;
        auto steps = parse_script(script);
        EXPECT_TRUE(steps) << steps.error();
        RunOptions options{test_support::kHangLimit, std::nullopt, events};
        auto ran = run_script(**client, *steps, options,
                              [&](const std::string& line) { lines.push_back(line); });
        if (!ran) lines.push_back("STOPPED " + ran.error());
        return lines;
    }

    shell::PageToken token_;
    std::unique_ptr<shell::PageServer> server_;
    // Guards dialog_reply_, which on_invoke fills and the dialog answer empties.
    std::mutex mutex_;
    shell::InvokeReply dialog_reply_;
};

// The measured times vary: compare the lines without them.
std::vector<std::string> without_ms(std::vector<std::string> lines) {
    for (auto& line : lines) {
        // The time closes the line, so cutting there loses just the final brace, which is put
        // back: {"cmd":"echo","ok":true,"ms":1.5} becomes {"cmd":"echo","ok":true}. Event lines
        // have no time and stay whole.
        const auto at = line.find(",\"ms\":");
        if (at != std::string::npos) line = line.substr(0, at) + "}";
    }
    return lines;
}

TEST_F(LivePageServer, ARefusedHelloIsAnError) {
    PageAddress wrong = address();
    wrong.token = std::string(kToken);
    auto client = PageClient::connect(wrong, "main", test_support::kHangLimit);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "the program refused the page's hello");
}

TEST_F(LivePageServer, CallsSendsAndWaitsPrintOneLineEach) {
    // Answers to sends are printed when a wait asks for them. bytes is send 1 and nope send 2,
    // calls not being counted, so wait 2 prints nope and the bare wait then prints what is left,
    // bytes.
    const auto lines =
        without_ms(run("call echo {\"a\":1}\nsend bytes\nsend nope\ncall echo\nwait 2\nwait\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"cmd":"echo","ok":true,"result":{"a":1}})",
                         R"({"cmd":"echo","ok":true,"result":{}})",
                         R"({"cmd":"nope","ok":false,"error":"Command nope not found"})",
                         R"({"cmd":"bytes","ok":true,"result":{"bytes":2}})",
                     }));
    // Sends are numbered afresh for each page: the two of the run above do not count here.
    EXPECT_EQ(run("wait 1").back(), "STOPPED line 1: there is no send 1 to wait for");
}

TEST_F(LivePageServer, EventsAreExpectedPrintedAndTheirFieldsUsed) {
    // The event arrives during call emit, before the step that expects it, so it has to be kept
    // until then. The last call takes its fields from that event.
    const auto lines = without_ms(
        run("call emit\nexpect-event tervix:test\ncall echo {\"id\":$event.id,\"n\":$event.n}\n",
            true));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"event":"tervix:test","payload":{"id":"e-7","n":3}})",
                         R"({"cmd":"emit","ok":true,"result":null})",
                         R"({"cmd":"echo","ok":true,"result":{"id":"e-7","n":3}})",
                     }));
}

TEST_F(LivePageServer, DialogsAreAnsweredWithAPathOrCancelled) {
    // pick is sent, not called: a call would wait for the answer, and the dialog step that brings
    // it about would not be reached.
    const auto lines = without_ms(
        run("send pick\ndialog /photos/a b.jpg\nwait 1\nsend pick\ndialog cancel\nwait 2\n"
            "send pick\ndialog-files [\"/a.jpg\",\"/b c.jpg\"]\nwait 3\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"cmd":"pick","ok":true,"result":"/photos/a b.jpg"})",
                         R"({"cmd":"pick","ok":true,"result":null})",
                         R"({"cmd":"pick","ok":true,"result":["/a.jpg","/b c.jpg"]})",
                     }));
}

TEST_F(LivePageServer, WaitsRunOutWithTheirReason) {
    auto client = PageClient::connect(address(), "main", test_support::kHangLimit);
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->wait_event("never", 50ms).error(), "no never event within 50 ms");
    EXPECT_EQ((*client)->wait_dialog(50ms).error(), "no dialog within 50 ms");
    // send itself returns this error, so bad arguments are reported without waiting for an answer.
    EXPECT_EQ((*client)->send("echo", "[1]").error(),
              "the arguments of echo are not a JSON object");
    server_->stop();
    // The closed socket must end the call with its own reason instead of letting it run to the
    // time limit.
    auto after = (*client)->call("echo", "{}", test_support::kHangLimit);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "the program closed the page socket");
}

}  // namespace
}  // namespace tervix::ipc::ipc_client_test
