// The assistant's protocol against a fake OpenAI-style server on 127.0.0.1 and 127.0.0.2: the
// validation kinds, the context length of a loaded model only, the chat and its refusals, no
// redirect and no proxy ever taken, the answer cap; the record files, the canonical model id and
// the gate; and the six commands through the dispatcher, refusing before any connection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/client.h"
#include "app/assistant/records.h"
#include "app/assistant/service_helpers.h"
#include "app/fake_shell.h"
#include "model_server.h"
#include "support/counting_listener.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

using testing::answer_text;
using testing::FakeShell;
using testing_assistant::ModelServer;
// The assistant's client, its record files and its commands are checked against throwaway servers,
// mostly by comparing whole JSON results and error sentences, so a changed word or field order
// shows up. A ModelServer's mode selects how it answers, and its stats return the last chat body
// and the request count. A CountingListener stands where no connection may arrive. The record and
// command tests depend on their order: gate shut, notice accepted, then a model acknowledged. This
// id is in the tested table, so chatting with it needs the notice alone.
constexpr const char* kTested = "qwen3-30b-a3b-instruct-2507";

// The fake server's normal answer is "Hello, " plus the user's text, so the text given here can be
// recognised in the reply.
std::vector<ChatMessage> question(const std::string& text) {
    return {{"system", "Be brief."}, {"user", text}};
}

// Sends one fixed question and hands back the client's result untouched, so callers can check
// either the answer or the error. The default limit keeps a server that never answers from hanging
// the test.
std::expected<std::string, std::string> chat(
    const ModelServer& server, double temperature = 0.2,
    std::chrono::milliseconds limit = tervix::test_support::kHangLimit) {
    return assistant_chat_request(server.address(), kTested, question("Tervix"), {}, limit,
                                  temperature);
}

TEST(AssistantProtocol, ThinkBlocks) {
    struct Case {
        const char* text;
        const char* stripped;
    };
    // An opening tag without its closing one drops everything after it, while a closing tag on its
    // own is ordinary text and stays. Tags match in lower case only. White space is trimmed from
    // the result, so the blank line left after a removed block goes too.
    const Case cases[] = {
        {"<think>x</think>\n\nHello", "Hello"},
        {"A<think>x</think>B<think>y</think>C", "ABC"},
        {"<think>never closed", ""},
        {"keep</think> this", "keep</think> this"},
        {"<THINK>upper</THINK>", "<THINK>upper</THINK>"},
        {"  plain  ", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_think_blocks(c.text), c.stripped) << c.text;
}

TEST(AssistantProtocol, ValidationKinds) {
    ModelServer first;
    ModelServer second("127.0.0.2");
    for (const ModelServer* server : {&first, &second}) {
        // The first id keeps the spaces the server sent, yet counts as tested: the id is passed on
        // as it came, and only the comparison uses its canonical form.
        EXPECT_EQ(write_result(validate_server(server->address(), {})),
                  "{\"kind\":\"connected\",\"address\":\"" + server->socket_text() +
                      "\",\"models\":[{\"id\":\" qwen3-30b-a3b-instruct-2507 \",\"tested\":true},"
                      "{\"id\":\"mystery-7b-q4_k_m\",\"tested\":false}]}");
    }
    // A server that answers with an error status is reported apart from one that does not answer,
    // and the status is kept in the result.
    ModelServer missing("127.0.0.1", "missing");
    EXPECT_EQ(write_result(validate_server(missing.address(), {})),
              "{\"kind\":\"notAModelServer\",\"address\":\"" + missing.socket_text() +
                  "\",\"status\":404}");
    // Nothing is expected to listen on port 1, so the connection is refused at once and the result
    // carries no status.
    EXPECT_EQ(write_result(validate_server("http://127.0.0.1:1", {})),
              "{\"kind\":\"nothingAnswering\",\"address\":\"127.0.0.1:1\"}");
    EXPECT_EQ(write_result(validate_server("https://127.0.0.1:1", {})),
              "{\"kind\":\"badAddress\",\"reason\":\"Local servers answer over http, not https: "
              "start the address with http://.\"}");
}

TEST(AssistantProtocol, ContextLengthOfALoadedModelOnly) {
    ModelServer server;
    EXPECT_EQ(query_context_length(server.address(), kTested, {}), 32768u);
    // Case, the GGUF ending and the quantization tag differ from the first query, but both names
    // reduce to the same canonical id and find the same model.
    EXPECT_EQ(query_context_length(server.address(), "Qwen3-30B-A3B-Instruct-2507-GGUF:Q4_K_M", {}),
              32768u);
    // The first element with the same canonical id is not loaded: nothing, although a later one is.
    EXPECT_EQ(query_context_length(server.address(), "mystery-7b-q8_0", {}), std::nullopt);
    // An unknown model gives no value rather than zero or some default length.
    EXPECT_EQ(query_context_length(server.address(), "absent", {}), std::nullopt);
}

TEST(AssistantProtocol, ChatAnswersAndRefusals) {
    ModelServer server;
    // 1.5 differs from the helper's default of 0.2, so the body below proves that the caller's
    // temperature is the one sent.
    auto answer = chat(server, 1.5);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Hello, Tervix");
    const std::string sent = server.stats()["last"];
    // The body is compared whole, which also shows that streaming is turned off and that no
    // further field is sent.
    EXPECT_EQ(sent,
              "{\"messages\":[{\"role\":\"system\",\"content\":\"Be brief.\"},{\"role\":\"user\","
              "\"content\":\"Tervix\"}],\"model\":\"qwen3-30b-a3b-instruct-2507\",\"stream\":false,"
              "\"temperature\":1.5}");

    // When the server explains its refusal, the explanation follows the status after a colon. The
    // 404 below comes without one, and the sentence ends at the status.
    ModelServer refusing("127.0.0.1", "refuse");
    EXPECT_EQ(chat(refusing).error(), "The server refused the question (HTTP 400): context too long");
    ModelServer missing("127.0.0.1", "missing");
    EXPECT_EQ(chat(missing).error(), "The server refused the question (HTTP 404).");
    EXPECT_EQ(assistant_chat_request("http://127.0.0.1:1", kTested, question("x"), {},
                                     std::chrono::seconds(5), 0.2)
                  .error(),
              "Nothing answers at 127.0.0.1:1 now. Is the server still running?");
}

TEST(AssistantProtocol, RedirectNotFollowed) {
    // The redirect leads to a live listener, so a client that followed it would be counted rather
    // than just fail to connect.
    test_support::CountingListener elsewhere;
    ModelServer server("127.0.0.1", "redirect",
                       "http://127.0.0.1:" + std::to_string(elsewhere.port()));
    // The redirect is taken as the final answer: the chat cannot read it, and validation does not
    // see a model server in it.
    EXPECT_EQ(chat(server).error(), "The server's answer was not one Tervix can read.");
    EXPECT_EQ(validate_server(server.address(), {}).kind,
              AssistantValidation::Kind::NotAModelServer);
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(AssistantProtocol, ProxiesAreNeverUsed) {
    test_support::CountingListener proxy;
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "http_proxy"}) {
        ::setenv(name, address.c_str(), 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ModelServer server;
    auto answer = chat(server);
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_EQ(validate_server(server.address(), {}).kind, AssistantValidation::Kind::Connected);
    // The environment belongs to the whole process, so the names are removed before later tests
    // can pick them up.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "http_proxy"}) {
        ::unsetenv(name);
    }
    EXPECT_EQ(proxy.connections(), 0);
}

// The cap is 16 * 1024 * 1024 = 16777216 bytes, and going over it is an error, not a shortened
// answer.
TEST(AssistantProtocol, HugeAnswerCapped) {
    ModelServer server("127.0.0.1", "huge");
    EXPECT_EQ(chat(server).error(),
              "The server's answer is larger than 16777216 bytes, so Tervix stopped reading it.");
}

TEST(AssistantProtocol, CanonicalIdsAndTheTestedTable) {
    struct Case {
        const char* name;
        const char* id;
    };
    // Endings come off one after another from the right: "Qwen3-30B-A3B-Instruct-2507-GGUF:Q4_K_M"
    // is lowered, loses ":q4_k_m" and then "-gguf". Only known forms count, so "-q4_abc" and a
    // "-bit" without a number stay. A name that is nothing but an ending, such as "-gguf", is
    // kept, because removing it would leave an empty id. A "qwen/" prefix is kept as well.
    const Case cases[] = {
        {"Qwen3-30B-A3B-Instruct-2507-GGUF:Q4_K_M", "qwen3-30b-a3b-instruct-2507"},
        {"qwen/qwen3-30b-a3b-2507@q4_k_m", "qwen/qwen3-30b-a3b-2507"},
        {"qwen3-30b-a3b-instruct-2507-mlx-4bit", "qwen3-30b-a3b-instruct-2507"},
        {"model-q4_abc", "model-q4_abc"},
        {"model-bit", "model-bit"},
        {"model-iq4_xs", "model"},
        {"-gguf", "-gguf"},
        {"  Model.F16  ", "model"},
        // Lower case for every letter, not ASCII alone.
        {"MODÈLE-Ω-Q4_0", "modèle-ω"},
        {"Ünïcode.GGUF", "ünïcode"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonical_model_id(c.name), c.id) << c.name;
    // The lookup reduces the name to its canonical id first, so outer spaces and a quantization
    // ending do not matter, while another model of the same family stays untested.
    EXPECT_TRUE(is_tested_model(" qwen3-30b-a3b-instruct-2507 ", kTestedAssistantModels));
    EXPECT_TRUE(is_tested_model("qwen3-30b-a3b-instruct-2507-q4_k_m", kTestedAssistantModels));
    EXPECT_FALSE(is_tested_model("qwen3-8b", kTestedAssistantModels));
}

TEST(AssistantProtocol, RecordsAndTheGate) {
    test_support::TempDir folder("assistant-records");
    const std::string off(kAssistantOffText);
    // A folder without record files reads as no notice and no models, not as an error.
    EXPECT_EQ(write_result(read_assistant_records(folder.path())),
              "{\"disclaimer\":null,\"acknowledged\":[],\"disclaimerVersion\":\"2026-09-28\"}");
    EXPECT_EQ(assistant_gate(folder.path(), std::nullopt).error(), off);

    // Time and fingerprint are passed in by the caller, which makes the file's full text
    // predictable.
    auto notice = record_notice_acceptance(folder.path(), 1700000000, std::string(64, 'f'));
    ASSERT_TRUE(notice) << notice.error();
    EXPECT_EQ(test_support::fixture_text(folder / "assistant-notice-accepted.txt"),
              "Tervix assistant notice accepted\ndocument: Tervix assistant notice\n"
              "version: 2026-09-28\nunix_time: 1700000000\nfingerprint: " +
                  std::string(64, 'f') + "\n");
    // Without a model name the gate asks for the notice alone; with one, the model must also be
    // tested or acknowledged.
    EXPECT_TRUE(assistant_gate(folder.path(), std::nullopt));
    EXPECT_TRUE(assistant_gate(folder.path(), std::string(kTested) + "-q4_k_m"));
    EXPECT_EQ(assistant_gate(folder.path(), std::string("mystery-7b")).error(),
              "mystery-7b has not been tested with Tervix. Pick it in Preferences > Assistant and "
              "acknowledge it first.");
    // A name of nothing but white space is refused, and so is one with a line break inside.
    EXPECT_EQ(record_model_acknowledgement(folder.path(), " \t ", 5).error(),
              "That is not a model name.");
    EXPECT_EQ(record_model_acknowledgement(folder.path(), "a\nb", 5).error(),
              "That is not a model name.");
    ASSERT_TRUE(record_model_acknowledgement(folder.path(), "Mystery-7B-Q4_K_M", 10));
    // Both names share the id "mystery-7b", so the second call succeeds without adding an entry.
    // The first spelling and its time, 10, are what the records show below.
    auto again = record_model_acknowledgement(folder.path(), "mystery-7b", 20);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    // The acknowledgement covers the canonical id, so another quantization of the same model
    // passes too.
    EXPECT_TRUE(assistant_gate(folder.path(), std::string("mystery-7b-q8_0")));
    EXPECT_EQ(write_result(read_assistant_records(folder.path())),
              "{\"disclaimer\":{\"document\":\"Tervix assistant notice\",\"version\":"
              "\"2026-09-28\",\"unixTime\":1700000000,\"fingerprint\":\"" +
                  std::string(64, 'f') +
                  "\"},\"acknowledged\":[{\"model\":\"Mystery-7B-Q4_K_M\",\"unixTime\":10}],"
                  "\"disclaimerVersion\":\"2026-09-28\"}");

    // An earlier notice version still reads back, but the gate stays shut.
    test_support::write_fixture(folder / "assistant-notice-accepted.txt",
                                "x\r\ndocument: Tervix assistant notice\r\nversion: 2025-01-01\r\n"
                                "unix_time: +5\r\nfingerprint: f\r\n");
    // Reading is lenient about form: the first line may be any text, line ends may be CRLF and the
    // time may have a plus sign.
    EXPECT_TRUE(read_assistant_records(folder.path()).disclaimer);
    EXPECT_EQ(assistant_gate(folder.path(), std::nullopt).error(), off);
}

TEST(AssistantProtocol, NoticeFileReading) {
    // The time line is left out here so that each case can supply its own.
    const std::string body = "document: Tervix assistant notice\nversion: v\nfingerprint: f\n";
    struct Case {
        std::string text;
        bool record;
    };
    // All four fields must be present, in any order, each with a space after its colon. The time
    // takes at most one sign and must be a number to its end, so "-5" reads and "+-5" and "12x" do
    // not. A repeated field replaces the earlier one, which is why a valid time followed by "nope"
    // gives no record.
    const Case cases[] = {
        {body + "unix_time: 1\n", true},
        {body + "unix_time: +1700000000", true},
        {body + "unix_time: -\n", false},
        {body + "unix_time: 12x\n", false},
        {body + "unix_time: +-5\n", false},
        {body + "unix_time: -5\n", true},
        {body + "unix_time: 1\nunix_time: nope\n", false},
        {"document: Tervix assistant notice\nversion: v\nunix_time: 1\n", false},
        {"document:Tervix assistant notice\nversion: v\nfingerprint: f\nunix_time: 1\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_notice_file(c.text).has_value(), c.record) << c.text;
    EXPECT_EQ(parse_notice_file(body + "version: second\nunix_time: 1\n")->version, "second");
}

TEST(AssistantProtocol, CommandsPassTheGateBeforeAnyConnection) {
    test_support::TempDir data("assistant-data");
    ModelServer server;
    FakeShell shell;
    // The hook refers to the temporary folder, which is declared before the shell and so outlives
    // it.
    shell.hooks().app_data_dir = [&] { return std::optional<std::filesystem::path>(data.path()); };
    const std::string address = "\"address\":\"" + server.address() + "\"";
    const std::string chat_args = "{" + address + ",\"model\":\"" + kTested +
                                  "\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}";
    const std::string off = std::string("ERR ") + std::string(kAssistantOffText);
    // With no notice recorded, each command that would contact the server must give the same
    // refusal.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("assistant_chat", chat_args))), off);
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("assistant_validate", "{" + address + "}"))),
              off);
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke(
                  "assistant_context_length", "{" + address + ",\"model\":\"" + kTested + "\"}"))),
              off);
    // The request that reads the statistics is evidently not counted itself, or this could not be
    // zero.
    EXPECT_EQ(server.requests(), 0);

    const std::string accepted =
        answer_text(FakeShell::wait(shell.invoke("assistant_accept_disclaimer")));
    // Only the start is compared, because the rest of the record holds the time of acceptance.
    EXPECT_EQ(accepted.rfind("{\"document\":\"Tervix assistant notice\",\"version\":\"2026-09-28\"", 0),
              0u)
        << accepted;
    const std::string untested = "{" + address +
                                 ",\"model\":\"mystery-7b\",\"messages\":[{\"role\":\"user\","
                                 "\"content\":\"hi\"}]}";
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("assistant_chat", untested))),
              "ERR mystery-7b has not been tested with Tervix. Pick it in Preferences > Assistant "
              "and acknowledge it first.");
    // The notice is now accepted, so this refusal rests on the model alone, and it too must come
    // before any request.
    EXPECT_EQ(server.requests(), 0);

    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("assistant_chat", chat_args))),
              "\"Hello, hi\"");
    // The command's arguments named no temperature, so the 0.2 in the body is the command's own
    // default.
    EXPECT_NE(server.stats()["last"].get<std::string>().find("\"temperature\":0.2"),
              std::string::npos);
    const std::string acknowledged = answer_text(
        FakeShell::wait(shell.invoke("assistant_acknowledge_model", "{\"model\":\"mystery-7b\"}")));
    EXPECT_EQ(acknowledged.rfind("[{\"model\":\"mystery-7b\",\"unixTime\":", 0), 0u) << acknowledged;
    // The same arguments that were refused above now go through, so the acknowledgement is the
    // only thing that changed.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("assistant_chat", untested))),
              "\"Hello, hi\"");
    const std::string records = answer_text(FakeShell::wait(shell.invoke("assistant_records")));
    EXPECT_NE(records.find("\"acknowledged\":[{\"model\":\"mystery-7b\""), std::string::npos);
    EXPECT_NE(records.find("\"disclaimer\":{\"document\""), std::string::npos);
}

}  // namespace
}  // namespace tervix::app
