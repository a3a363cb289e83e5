// The small answer records of the app services, written as the web UI and the local API read
// them: keys in their fixed order, every key present, an absent value as null, empty lists as [].
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/local_api.h"
#include "app/assistant/records.h"
#include "app/lib/frame/records/results_library.h"
#include "app/lib/frame/records/results_services.h"
#include "app/lib/recipes/recipe_folder.h"
#include "app/lib/services/app_update.h"
#include "graph/port.h"
#include "support/text_match.h"

namespace tervix::app {
namespace {

TEST(ServiceReplies, RecordsWriteTheirKeysInOrderWithNulls) {
    struct Case {
        std::string written;
        std::string json;
    };
    RecipeFileEntry unreadable{"/r/Skin/Soft.tervixrecipe", "Skin", "Soft", std::nullopt,
                               "line 3: expected a value"};
    const Case cases[] = {
        {write_result(ShareStatus{"Trip", "http://192.168.1.4:8080/s/ab", 12}),
         R"({"name":"Trip","url":"http://192.168.1.4:8080/s/ab","count":12})"},
        {write_result(NoticeRecord{std::string(kNoticeDocument), std::string(kNoticeVersion),
                                   1790000000, "f00d"}),
         R"({"document":"Tervix assistant notice","version":"2026-09-28","unixTime":1790000000,)"
         R"("fingerprint":"f00d"})"},
        {write_result(UpdateInfo{false, "2026.8", "2026.8", "", ""}),
         R"({"available":false,"current":"2026.8","latest":"2026.8","url":"","notes":""})"},
        {write_result(ImportFilesResult{}), R"({"imported":[],"failed":[]})"},
        {write_result(ImportFilesResult{{"a"}, {{"b.txt", "not a recipe"}}}),
         R"({"imported":["a"],"failed":[["b.txt","not a recipe"]]})"},
        {recipe_list_json(std::span(&unreadable, 1)),
         R"([{"path":"/r/Skin/Soft.tervixrecipe","category":"Skin","file":"Soft","parsed":null,)"
         R"("error":"line 3: expected a value"}])"},
        {recipe_list_json({}), "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, c.json);
}

// Every port of every node type in the registry answer lists kind, then name, then optional,
// kind being one of the three port kinds' names.
TEST(ServiceReplies, RegistryPortsListKindBeforeNameBeforeOptional) {
    EXPECT_EQ(graph::port_kind_json(graph::PortKind::Image), "image");
    EXPECT_EQ(graph::port_kind_json(graph::PortKind::Mask), "mask");
    EXPECT_EQ(graph::port_kind_json(graph::PortKind::Channel), "channel");

    const std::string text = registry_nodes_json();
    const std::string_view port =
        R"re(^\{"kind":"(image|mask|channel)","name":"[^"]+","optional":(true|false)\})re";
    std::size_t ports = 0;
    bool optional_mask_seen = false;
    for (std::size_t at = text.find("{\"kind\":"); at != std::string::npos;
         at = text.find("{\"kind\":", at + 1)) {
        const std::string tail = text.substr(at, 80);
        EXPECT_TRUE(test_support::search_groups(tail, port)) << tail;
        optional_mask_seen |= tail.starts_with(R"({"kind":"mask","name":"mask","optional":true})");
        ++ports;
    }
    EXPECT_GT(ports, 112u);
    EXPECT_TRUE(optional_mask_seen);
    EXPECT_EQ(text.find("\"kind\":\"Image\""), std::string::npos);
}

}  // namespace
}  // namespace tervix::app
