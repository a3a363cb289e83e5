// The models list: the comparison with the installed models, the checks of one entry, and the
// fetch from an https site on 127.0.0.1 (status texts, the byte cap, the nesting limit).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/lib/services/model_list_checks.h"
#include "app/lib/services/models_manifest.h"
#include "model_site.h"

namespace tervix::app {
namespace {

using nlohmann::json;
using testing_models::kModelId;
using testing_models::ModelSite;

// Follows the text of a models list from the site to an offer, an install plan or a refusal,
// without installing anything. fetch_models_manifest returns the raw text from the address in an
// environment variable. check_model_updates then compares a whole list with the installed models,
// and check_manifest_entry turns a single entry into a plan. Most cases spoil one thing and
// compare the full error text, which shows which check refused it. list_with wraps a models object
// in the schema 1 frame that these checks accept.
std::string list_with(const json& models) {
    return json{{"schema", 1}, {"models", models}}.dump();
}

TEST(ModelsManifest, VersionForm) {
    // A missing third part counts as 0 and leading zeros carry no weight, so "2025.05" becomes
    // 2025, 5, 0. Any other number of parts gives nullopt, and so does 4294967296, which is one
    // more than 32 bits hold and must not wrap round to 0.
    struct Case {
        const char* text;
        std::optional<std::array<std::uint32_t, 3>> triple;
    };
    const Case cases[] = {
        {"2025.05", std::array<std::uint32_t, 3>{2025, 5, 0}},
        {" 2025.5.1 ", std::array<std::uint32_t, 3>{2025, 5, 1}},
        {"+1.+2.+3", std::array<std::uint32_t, 3>{1, 2, 3}},
        {"2026", std::nullopt},
        {"2026.1.0.1", std::nullopt},
        {"2026.-1", std::nullopt},
        {"2026..1", std::nullopt},
        {"4294967296.0", std::nullopt},
        {"2026.x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(version_triple(c.text), c.triple) << c.text;
}

TEST(ModelsManifest, UpdatesOfferedOnlyForNewerInstalledModels) {
    const std::vector<InstalledModel> installed = {{"lama", "LaMa", "2024.03"},
                                                   {"vitmatte", "ViTMatte", "2025.05"},
                                                   {"birefnet_lite", "Lite", "2024.09"},
                                                   {"moge_2_vits_normal", "Normals", "2025.07"}};
    // Versions compare as numbers: the installed "2025.05" is 2025, 5, 0, which is older than
    // 2025, 5, 1. The entry for moge_2_vits_normal writes its version as a JSON number instead of
    // a string, so it yields no row.
    const std::string text = list_with(
        {{"lama", {{"version", "2024.03"}}},  // equal: no row
         {"vitmatte",
          {{"version", "2025.5.1"},
           {"archive_bytes", 10},
           {"extra", {{{"bytes", 5}}, {{"bytes", -1}}, {{"bytes", "7"}}}},
           {"notes", "\n  finer hair \n"}}},
         {"birefnet_lite", {{"version", "2026"}}},  // one piece: never offered
         {"moge_2_vits_normal", {{"version", 2026.1}}},
         {"florence_2_base", {{"version", "2030.1"}}}});  // not installed
    auto report = check_model_updates(text, installed);
    ASSERT_TRUE(report) << report.error();
    // The four installed models, including those whose listed version is unusable. The fifth entry
    // belongs to a model that is not installed and is not counted.
    EXPECT_EQ(report->checked, 4u);
    ASSERT_EQ(report->updates.size(), 1u);
    // The label and the installed version come from the installed list, the other values from the
    // list's entry.
    const ModelUpdateRow& row = report->updates[0];
    EXPECT_EQ(row.id, "vitmatte");
    EXPECT_EQ(row.label, "ViTMatte");
    EXPECT_EQ(row.installed, "2025.05");
    EXPECT_EQ(row.latest, "2025.5.1");
    // 10 for the archive and 5 for the first extra. The sizes -1 and "7" are no usable byte counts
    // and add nothing, without spoiling the offer.
    EXPECT_EQ(row.bytes, 15u);
    EXPECT_EQ(row.notes, "finer hair");
}

TEST(ModelsManifest, WholeListRefusals) {
    // Older than the 2025.1 of the last case, which therefore describes a real update whose
    // download size has to be added up.
    const std::vector<InstalledModel> installed = {{"lama", "LaMa", "2024.03"}};
    struct Case {
        std::string text;
        const char* error;
    };
    // The largest 64-bit count. The extra's single byte would wrap the sum to 0, so the addition
    // has to be checked for overflow.
    const std::string huge = std::to_string(UINT64_MAX);
    // The 10,000 brackets are balanced, so it is their depth that gets the text refused. The
    // schema must be the number 1: the string "1" is refused like 0 and 2, with the same message.
    const Case cases[] = {
        {"{", "the model list could not be read"},
        {std::string(10'000, '[') + std::string(10'000, ']'), "the model list could not be read"},
        {R"({"schema":2,"models":{}})", "the model list is written for a newer Tervix"},
        {R"({"schema":0,"models":{}})", "the model list is written for a newer Tervix"},
        {R"({"schema":"1","models":{}})", "the model list is written for a newer Tervix"},
        {R"({"schema":1,"models":[]})", "the model list names no models"},
        {R"({"schema":1,"models":{"lama":{"version":"2025.1","archive_bytes":)" + huge +
             R"(,"extra":[{"bytes":1}]}}})",
         "the model download size is too large"},
    };
    for (const Case& c : cases) {
        auto report = check_model_updates(c.text, installed);
        ASSERT_FALSE(report) << c.error;
        EXPECT_EQ(report.error(), c.error);
    }
}

TEST(ModelsManifest, EntryChecksInOrder) {
    ModelSite models;
    const json good = models.entry();
    // The unchanged entry must pass first; otherwise the refusals below could come from something
    // other than the one change each case makes.
    ASSERT_TRUE(check_manifest_entry(ModelSite::list_of(good), kModelId));
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"one-piece version", [](json& e) { e["version"] = "2026"; }, "version"},
        {"only http sources",
         [](json& e) { e["urls"] = json::array({"http://127.0.0.1/model.zip", "HTTPS://x/y"}); },
         "no https source"},
        {"short archive hash", [](json& e) { e["archive_sha256"] = "abc"; }, "archive hash"},
        {"archive size 0", [](json& e) { e["archive_bytes"] = 0; }, "archive size"},
        {"kind in capitals", [](json& e) { e["kind"] = "ZIP"; }, "kind"},
        {"files not an array", [](json& e) { e["files"] = "x"; }, "files"},
        {"file of three items", [](json& e) { e["files"][0] = json::array({"a", "b", "c"}); }, "files"},
        {"file name a number", [](json& e) { e["files"][0][0] = 1; }, "file name"},
        {"file pin a number", [](json& e) { e["files"][0][1] = 1; }, "file hash"},
        {"extra name with a backslash", [](json& e) { e["extra"][0]["name"] = "..\\x"; },
         "extra file name"},
        {"extra name absolute", [](json& e) { e["extra"][0]["name"] = "/x"; }, "extra file name"},
        {"extra name hidden", [](json& e) { e["extra"][0]["name"] = ".x"; }, "extra file name"},
        {"extra name of the record", [](json& e) { e["extra"][0]["name"] = "installed.json"; },
         "extra file name"},
        {"extra name of the download", [](json& e) { e["extra"][0]["name"] = "archive.zip"; },
         "extra file name"},
        {"extra name with a path", [](json& e) { e["extra"][0]["name"] = "a/b"; },
         "extra file name"},
        {"extra over http", [](json& e) { e["extra"][0]["urls"] = json::array({"http://x/y"}); },
         "extra file source"},
        {"extra hash", [](json& e) { e["extra"][0]["sha256"] = ""; }, "extra file hash"},
        {"extra size", [](json& e) { e["extra"][0]["bytes"] = 0; }, "extra file size"},
        {"file renamed",
         [](json& e) {
             // Renamed in both places, so the pins and the extra download still agree. What
             // refuses the entry is that the model loads its files by fixed names.
             e["files"][1][0] = "renamed.data";
             e["extra"][0]["name"] = "renamed.data";
         },
         "files must retain the names this model loads"},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy, so one change never carries over into the next.
        json entry = good;
        c.change(entry);
        auto plan = check_manifest_entry(ModelSite::list_of(entry), kModelId);
        ASSERT_FALSE(plan) << c.what;
        EXPECT_EQ(plan.error(), std::string("the model list's entry for ") + kModelId +
                                    " is not usable: " + c.reason)
            << c.what;
    }
    // Two ways an id can fail: "lama" has no entry in this list, while "not_a_model" has a
    // well-formed entry but is no model the program knows.
    EXPECT_EQ(check_manifest_entry(ModelSite::list_of(good), "lama").error(),
              "the model list carries no entry for lama");
    EXPECT_EQ(check_manifest_entry(list_with({{"not_a_model", good}}), "not_a_model").error(),
              "the model list's entry for not_a_model is not usable: unknown model");
}

TEST(ModelsManifest, FetchFromTheSite) {
    ModelSite models;
    struct Case {
        std::string path;
        const char* error;  // nullptr: the text comes back
    };
    // The bytes path asks for 10,485,761 bytes, one more than the cap. A 404 has its own message,
    // since it means that no list has been published, while a 500 is reported with its number.
    const Case cases[] = {
        {"models.json", nullptr},
        {"status/404", "no model list is published yet: the next release will carry one"},
        {"status/500", "could not reach the model list: HTTP 500"},
        {"bytes/" + std::to_string((10u << 20) + 1),
         "could not reach the model list: the answer is larger than 10485760 bytes"},
    };
    // Has to come before the loop, because the first case reads models.json.
    models.publish(ModelSite::list_of(models.entry()));
    // The address is read from the environment at each fetch, so pointing the variable at another
    // path is enough to switch cases.
    for (const Case& c : cases) {
        ::setenv(kModelsListUrlVariable, models.site.url(c.path).c_str(), 1);
        auto text = fetch_models_manifest();
        if (c.error == nullptr) {
            ASSERT_TRUE(text) << text.error();
            EXPECT_EQ(*text, ModelSite::list_of(models.entry()));
        } else {
            ASSERT_FALSE(text) << c.path;
            EXPECT_EQ(text.error(), c.error);
        }
    }
    ::setenv(kModelsListUrlVariable, models.site.url("nested/10000").c_str(), 1);
    // The fetch succeeds because it does not parse what it receives; the nesting is refused only
    // when the text is read as a list.
    auto nested = fetch_models_manifest();
    ASSERT_TRUE(nested);
    // With no installed models there is nothing to compare, yet the error still comes: the list is
    // parsed first.
    EXPECT_EQ(check_model_updates(*nested, {}).error(), "the model list could not be read");
    ::unsetenv(kModelsListUrlVariable);
}

}  // namespace
}  // namespace tervix::app
