// The update check, the model updates, web links and the assistant through tools/tervix-ipc
// against the real program, with an https release site and an OpenAI-style model server on
// 127.0.0.1 (tests/fixtures): nothing here reaches beyond this computer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/model_server.h"
#include "model_site.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_models::kModelId;
using testing_models::ModelSite;

// Runs tervix-ipc on the script with the program's home in `home`; one JSON value per line.
std::vector<Json> run_script(const fs::path& home, const std::vector<std::string>& env,
                             const std::string& script) {
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely on disk before the command reads it. It lies beside the home, not in it, and a
    // second run overwrites it.
    std::ofstream(home.parent_path() / "script.txt") << script;
    // The single quotes keep the shell from splitting paths at spaces; the paths and environment
    // values must therefore hold no single quote themselves.
    std::string command = std::string("'") + TERVIX_IPC + "' --exe '" + TERVIX_EXE + "' --home '" +
                          home.string() + "'";
    for (const std::string& e : env) command += " --env '" + e + "'";
    // Error output is dropped because each line of standard output is parsed as JSON below.
    command += " '" + (home.parent_path() / "script.txt").string() + "' 2>/dev/null";
    auto ran = test_support::run_shell(command);
    std::vector<Json> lines;
    std::istringstream in(ran.output);
    // A line that is not JSON makes parse throw, which fails the test at once. Answers keep the
    // order of the script's calls, and the tests index them by that order.
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

TEST(UpdatesThroughTheProgram, ReleaseCheckModelUpdatesAndLinks) {
    ModelSite models;
    test_support::TempDir dir("updates-e2e");
    const fs::path home = dir / "home";
    fs::create_directories(home);
    // The notes carry spaces at both ends on purpose: the check is expected to answer them
    // trimmed.
    test_support::write_fixture(
        models.site.folder() / "latest.json",
        R"({"version":"99.2.0","platforms":{"linux-x86_64":{"url":"https://d/tervix.tar.gz"}},"notes":" Faster. "})");
    // This release equals the running version: 26.7.0 is reported as 2026.7.
    test_support::write_fixture(models.site.folder() / "same.json", R"({"version":"26.7.0","platforms":{"linux-x86_64":{"url":"https://d/t"}}})");
    // The release list address must stay last, since the second run replaces it through back().
    const std::vector<std::string> env = {
        "TERVIX_TEST_CA_FILE=" + models.site.ca_file().string(),
        "TERVIX_MODELS_LIST_URL=" + models.site.url("models.json"),
        "TERVIX_RELEASE_LIST_URL=" + models.site.url("latest.json")};

    // The installed version first: 2026.6 from the list.
    models.publish(ModelSite::list_of(models.entry("2026.6")));
    // The install comes before the update check, so the check finds one installed model to compare
    // with the list.
    auto first = run_script(home, env,
                            "call model_update_apply {\"model\":\"" + std::string(kModelId) +
                                "\"}\ncall model_updates_check\ncall update_check\n"
                                "call open_web_url {\"url\":\"http://x\"}\n"
                                "call open_web_url {\"url\":\"HTTPS://x\"}\n"
                                "call model_update_apply {\"model\":\"Lama\"}\n");
    // An assertion that stops the test, because the indexing below would otherwise run past the
    // end when the program answers fewer lines.
    ASSERT_GE(first.size(), 6u);
    EXPECT_EQ(first[0]["ok"], true) << first[0].dump();
    // One model was checked and nothing is offered, as the installed 2026.6 is also the listed
    // version.
    EXPECT_EQ(first[1]["result"], Json::parse(R"({"updates":[],"checked":1})")) << first[1].dump();
    // The release's 99.2.0 is shown as 2099.2: the year gains its century and the last number is
    // left out.
    EXPECT_EQ(first[2]["result"],
              Json::parse(R"({"available":true,"current":"2026.7","latest":"2099.2",
                              "url":"https://d/tervix.tar.gz","notes":"Faster."})"))
        << first[2].dump();
    // Two refusals with one message: plain http, and HTTPS in capitals, so the scheme is matched
    // by its exact lower-case spelling.
    EXPECT_EQ(first[3]["error"], "the link must be an https URL");
    EXPECT_EQ(first[4]["error"], "the link must be an https URL");
    EXPECT_EQ(first[5]["error"], "Lama is not a model this Tervix knows");

    // A newer version published: offered, then installed, and the store reports it.
    models.publish(ModelSite::list_of(models.entry("2026.7")));
    std::vector<std::string> same_env = env;
    // Only the release list changes; the certificate file and the model list stay as in the first
    // run.
    same_env.back() = "TERVIX_RELEASE_LIST_URL=" + models.site.url("same.json");
    // The same home is used again, so this new run of the program has to find the 2026.6 install
    // on disk. The check is called before and after the install to show the offer going away.
    auto second = run_script(home, same_env,
                             "call model_updates_check\ncall model_update_apply {\"model\":\"" +
                                 std::string(kModelId) +
                                 "\"}\ncall model_updates_check\ncall smart_model_status\n"
                                 "call update_check\n");
    ASSERT_GE(second.size(), 5u);
    const Json& offered = second[0]["result"]["updates"];
    // Stops here unless there is exactly one offer, since the lines below read its first element.
    ASSERT_EQ(offered.size(), 1u) << second[0].dump();

    EXPECT_EQ(offered[0]["id"], kModelId);
    EXPECT_EQ(offered[0]["installed"], "2026.6");
    EXPECT_EQ(offered[0]["latest"], "2026.7");
    // The size offered is the sum of both downloads, the archive and the weights.
    EXPECT_EQ(offered[0]["bytes"], models.archive.size() + models.weights.size());
    EXPECT_EQ(offered[0]["notes"], "Sharper on fine noise.");
    EXPECT_EQ(second[1]["ok"], true) << second[1].dump();
    // With 2026.7 installed, the same list no longer yields an offer.
    EXPECT_EQ(second[2]["result"]["updates"], Json::array());
    EXPECT_EQ(second[3]["result"]["denoise"]["installed"], true) << second[3].dump();
    // The store reads the new install back: the new version and its files.
    const fs::path folder = home / "data" / "com.zorvane.tervix" / "vision" / "models" / kModelId;
    // Looks for the exact text with its space after the colon, so a change in how the record is
    // laid out fails here too.
    EXPECT_NE(test_support::fixture_text(folder / "installed.json").find("\"version\": \"2026.7\""),
              std::string::npos);
    // The installed file is compared byte for byte with the published model.
    EXPECT_EQ(test_support::fixture_text(folder / testing_models::kModelFile), models.model);
    // An equal version is not an update: latest is still answered, but available is false.
    EXPECT_EQ(second[4]["result"]["available"], false) << second[4].dump();
    EXPECT_EQ(second[4]["result"]["latest"], "2026.7");
}

TEST(AssistantThroughTheProgram, GateRecordsValidationAndChat) {
    testing_assistant::ModelServer server;
    // A second server at another loopback address, so the answer to a validation shows which of
    // the two was reached.
    testing_assistant::ModelServer other("127.0.0.2");
    test_support::TempDir dir("assistant-e2e");
    const fs::path home = dir / "home";
    fs::create_directories(home);
    const std::string address = server.address();
    const std::string tested = "qwen3-30b-a3b-instruct-2507";
    // Builds one script line ending in a newline. The extra braces around the message make
    // messages an array holding one object.
    const auto chat = [&](const std::string& model) {
        return "call assistant_chat " +
               Json{{"address", address},
                    {"model", model},
                    {"messages", {{{"role", "user"}, {"content", "hi"}}}}}
                   .dump() +
               "\n";
    };
    // Three calls made before the notice is accepted; they give answers 0 to 2.
    const std::string before = "call assistant_validate " + Json{{"address", address}}.dump() +
                               "\n" + chat(tested) + "call assistant_context_length " +
                               Json{{"address", address}, {"model", tested}}.dump() + "\n";
    // The order fixes the indices below: accepting is 3, the untested chat 4, the two validations
    // 5 and 6, the tested chat 7 and its context length 8. The untested model's context length is
    // asked at 9, acknowledged at 10 and asked again at 11; its chat is 12 and the records are 13.
    // A call added in the middle shifts all later ones.
    const std::string script =
        before + "call assistant_accept_disclaimer\n" + chat("mystery-7b") +
        "call assistant_validate " + Json{{"address", address}}.dump() + "\n" +
        "call assistant_validate " + Json{{"address", other.address()}}.dump() + "\n" + chat(tested) +
        "call assistant_context_length " + Json{{"address", address}, {"model", tested}}.dump() +
        "\ncall assistant_context_length " +
        Json{{"address", address}, {"model", "mystery-7b-q8_0"}}.dump() +
        "\ncall assistant_acknowledge_model {\"model\":\"mystery-7b-q8_0\"}\n" +
        "call assistant_context_length " +
        Json{{"address", address}, {"model", "mystery-7b-q8_0"}}.dump() + "\n" + chat("mystery-7b") +
        "call assistant_records\n";
    auto lines = run_script(home, {}, script);
    ASSERT_GE(lines.size(), 14u);
    const std::string off =
        "The assistant is off: turn it on in Preferences > Assistant and accept its notice first.";
    // Until the notice is accepted, validation, chat and context length are all refused with the
    // same text, even for a tested model.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i]["error"], off) << lines[i].dump();
    EXPECT_EQ(lines[3]["result"]["document"], "Tervix assistant notice");
    // Accepting the notice is not enough for an untested model, which needs its own
    // acknowledgement.
    EXPECT_EQ(lines[4]["error"],
              "mystery-7b has not been tested with Tervix. Pick it in Preferences > Assistant and "
              "acknowledge it first.");
    EXPECT_EQ(lines[5]["result"]["kind"], "connected") << lines[5].dump();
    EXPECT_EQ(lines[5]["result"]["models"][0]["tested"], true);
    EXPECT_EQ(lines[5]["result"]["models"][1]["tested"], false);
    EXPECT_EQ(lines[6]["result"]["address"], other.socket_text()) << lines[6].dump();
    EXPECT_EQ(lines[7]["result"], "Hello, hi") << lines[7].dump();
    EXPECT_EQ(lines[8]["result"], 32768) << lines[8].dump();
    // The acknowledgement is also required for asking the context length, not only for chat.
    EXPECT_EQ(lines[9]["error"],
              "mystery-7b-q8_0 has not been tested with Tervix. Pick it in Preferences > Assistant "
              "and acknowledge it first.");
    EXPECT_EQ(lines[10]["ok"], true);
    EXPECT_EQ(lines[11]["result"], nullptr) << lines[11].dump();  // listed, but not loaded
    // The chat names mystery-7b while the acknowledgement was given for mystery-7b-q8_0, so one
    // acknowledgement covers both spellings.
    EXPECT_EQ(lines[12]["result"], "Hello, hi") << lines[12].dump();
    // The record keeps the name as it was acknowledged, suffix included.
    EXPECT_EQ(lines[13]["result"]["acknowledged"][0]["model"], "mystery-7b-q8_0");
    EXPECT_EQ(lines[13]["result"]["disclaimer"]["version"], "2026-09-28");
}

}  // namespace
}  // namespace tervix::app
