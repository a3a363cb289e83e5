// Orders of listed records: each listing's order as a table of records in and records out.
#include "app/lib/library/list_orders.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/lib/frame/yaml_write.h"

#include <boost/asio/ip/address.hpp>

namespace tervix::app {
namespace {

namespace ip = boost::asio::ip;

// Each test builds a small list out of order, runs one ordering function over it and compares the
// result with an order written out by hand. project turns the records into one string each, so a
// single comparison shows the whole order at once. The sorts work in place, while
// order_server_addresses hands back a new list. The tests share no state and can run in any order.
template <class T, class F>
std::vector<std::string> project(const std::vector<T>& records, F f) {
    std::vector<std::string> out;
    for (const T& r : records) out.push_back(f(r));
    return out;
}

using Strings = std::vector<std::string>;

TEST(ListOrders, PresetsByCategoryThenNameUpperCaseFirst) {
    // Keys compare by byte, so "Look" comes before "Nature" and "Nature" before "nature" (N is
    // 0x4E, n is 0x6E), and "Zeta" before "zeta". /2 and /3 tie on both keys and come out as
    // listed.
    std::vector<PresetEntry> presets = {{"nature", "Aurora", "/1", false},
                                        {"Nature", "Autumn", "/2", false},
                                        {"Nature", "Autumn", "/3", true},
                                        {"Look", "zeta", "/4", false},
                                        {"Look", "Zeta", "/5", false}};
    sort_preset_entries(presets);
    EXPECT_EQ(project(presets, [](const PresetEntry& p) { return p.path; }),
              (Strings{"/5", "/4", "/2", "/3", "/1"}));
}

TEST(ListOrders, RecipesByCategoryThenFileKeepingEqualOnesInListingOrder) {
    struct Recipe {
        std::string path, category, file;
    };
    // /3 and /4 are equal on category and file, so their paths show that the sort is stable. The
    // sort accepts a type local to this test, reading the members by name.
    std::vector<Recipe> recipes = {
        {"/1", "b", "x"}, {"/2", "a", "y"}, {"/3", "a", "x"}, {"/4", "a", "x"}};
    sort_recipe_entries(recipes);
    EXPECT_EQ(project(recipes, [](const Recipe& r) { return r.path; }),
              (Strings{"/3", "/4", "/2", "/1"}));
}

TEST(ListOrders, ChartsByNameBytewise) {
    struct Chart {
        std::string id, name;
    };
    // Bytes count as unsigned: B is 0x42, a is 0x61, b is 0x62, and the accented letter starts
    // with 0xC3, so it goes last. Compared as signed chars it would go first.
    std::vector<Chart> charts = {{"1", "b"}, {"2", "B"}, {"3", "\xC3\xA9"}, {"4", "a"}};
    sort_chart_defs(charts);
    EXPECT_EQ(project(charts, [](const Chart& c) { return c.id; }), (Strings{"2", "4", "1", "3"}));
}

TEST(ListOrders, ToneProfilesByLowerCasedNameThenFile) {
    // "Alpha" and "alpha" tie once lower-cased, so the file decides: a1 comes before a2 although
    // it is listed later.
    std::vector<ToneProfileEntry> profiles = {
        {"/b", "b", "beta", {}, {}},
        {"/a2", "a2", "Alpha", {}, {}},
        {"/a1", "a1", "alpha", {}, {}},
        // ΟΔΟΣ and οδος tie once lower-cased with final sigma
        {"/s2", "s2", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {}, {}},
        {"/s1", "s1", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", {}, {}}};
    sort_tone_profiles(profiles);
    EXPECT_EQ(project(profiles, [](const ToneProfileEntry& p) { return p.file; }),
              (Strings{"a1", "a2", "b", "s1", "s2"}));
}

TEST(ListOrders, FolderPhotographsByNameAndEntriesByFileName) {
    std::vector<ImageRow> rows(4);
    rows[0].name = "a.jpg";
    rows[1].name = "B.jpg";
    rows[2].name = "c.png";
    rows[3].name = "a.jpg";
    // Only the later of the two a.jpg rows gets an id, so name plus id tells them apart and shows
    // that equal names keep their order.
    rows[3].id = "second";
    sort_image_rows_by_name(rows);
    EXPECT_EQ(project(rows, [](const ImageRow& r) { return r.name + r.id; }),
              (Strings{"B.jpg", "a.jpg", "a.jpgsecond", "c.png"}));

    std::vector<std::filesystem::path> docs = {"/d/z/b.md", "/d/a.md", "/d/B", "/d/a"};
    sort_entries_by_file_name(docs);
    EXPECT_EQ(project(docs, [](const std::filesystem::path& p) { return p.string(); }),
              (Strings{"/d/B", "/d/a", "/d/a.md", "/d/z/b.md"}));
    // Names that are not UTF-8 keep their own bytes: they neither tie nor keep the walk's order.
    std::vector<std::filesystem::path> odd = {"/d/\xff.md", "/d/\xfe.md", "/d/\xc3\xa9.md"};
    // The input is the exact reverse of the expected order, so names that compared equal in a
    // stable sort would come out visibly unsorted. The leading bytes decide: 0xC3, 0xFE, 0xFF.
    sort_entries_by_file_name(odd);
    EXPECT_EQ(project(odd, [](const std::filesystem::path& p) { return p.string(); }),
              (Strings{"/d/\xc3\xa9.md", "/d/\xfe.md", "/d/\xff.md"}));
}

TEST(ListOrders, TrashManifestAscendingAndGatheringNewestFirst) {
    std::vector<TrashEntry> manifest = {{"c.jpg", "/o/c", "i3", 30, false},
                                        {"b.jpg", "/o/b", "i1", 10, false},
                                        {"a.jpg", "/o/a", "i2", 20, false},
                                        {"a.jpg", "/o/a2", "i4", 10, false}};
    // These pointers refer to the elements of manifest. Sorting manifest in place changes the
    // records they point to, so the gathered order has to be checked before sort_trash_manifest
    // runs.
    std::vector<const TrashEntry*> gathered;
    for (const TrashEntry& e : manifest) gathered.push_back(&e);
    sort_trash_newest_first(gathered);
    EXPECT_EQ(project(gathered, [](const TrashEntry* e) { return std::to_string(e->trashed_at); }),
              (Strings{"30", "20", "10", "10"}));
    EXPECT_EQ(gathered[2]->image_id, "i1");  // equal trashed_at keep their order

    // Ascending by time gives 10, 10, 20, 30. Unlike the gathered list, the tie at 10 does not
    // keep listing order: /o/a2 comes ahead of /o/b although it is listed last.
    sort_trash_manifest(manifest);
    EXPECT_EQ(project(manifest, [](const TrashEntry& e) { return e.original; }),
              (Strings{"/o/a2", "/o/b", "/o/a", "/o/c"}));
}

TEST(ListOrders, YamlKeysPreferredFirstThenBytewise) {
    std::vector<std::string> keys = {"zeta", "category", "alpha", "name", "Beta"};
    // Preferred keys follow the order of this list, not that of the input, so name precedes
    // category. description is absent from the keys and is not added.
    const std::string_view preferred[] = {"name", "description", "category"};
    order_yaml_keys(keys, preferred);
    EXPECT_EQ(keys, (Strings{"name", "category", "Beta", "alpha", "zeta"}));
}

TEST(ListOrders, TetherFilesByPathComponents) {
    std::vector<std::filesystem::path> files = {"/w/b/x.jpg", "/w/a.b/y.jpg", "/w/a/z.jpg",
                                                "/w/a/y.jpg"};
    sort_tether_files(files);
    // Component by component: "a" before "a.b" although "/" sorts after "." byte-wise.
    EXPECT_EQ(project(files, [](const auto& f) { return f.string(); }),
              (Strings{"/w/a/y.jpg", "/w/a/z.jpg", "/w/a.b/y.jpg", "/w/b/x.jpg"}));
}

TEST(ListOrders, ServerAddressesIpv4ThenIpv6ThenLinkLocalWithoutDuplicates) {
    auto at = [](const char* text) {
        const auto address = ip::make_address(text);
        ServerAddress out{.v6 = address.is_v6(), .port = 1234};
        if (address.is_v4()) {
            const auto bytes = address.to_v4().to_bytes();
            std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
        } else {
            out.bytes = address.to_v6().to_bytes();
            out.scope_id = address.to_v6().scope_id();
        }
        return out;
    };
    auto text = [](const ServerAddress& a) {
        if (!a.v6)
            return ip::address_v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]}).to_string();
        return ip::address_v6(a.bytes, a.scope_id).to_string();
    };
    const auto ordered =
        order_server_addresses({at("fe80::1"), at("2001:db8::1"), at("192.0.2.7"), at("192.0.2.7"),
                                at("febf::2"), at("10.0.0.1"), at("fec0::3")});
    EXPECT_EQ(project(ordered, text),
              (Strings{"192.0.2.7", "10.0.0.1", "2001:db8::1", "fec0::3", "fe80::1", "febf::2"}));
}

TEST(ListOrders, DenoiseCandidatesLargeEnoughSmallestFirstThenLargestOfTheRest) {
    struct DenoiseCandidate {
        std::uint64_t width;
        std::uint64_t height;
        std::uint64_t stamp;
    };
    // The areas are 100, 400, 250, 10 and 200 against a wanted 200. Those that reach it go
    // smallest first: 200, 250, 400, and an exact match counts as enough. The rest follow largest
    // first: 100, then 10.
    std::vector<DenoiseCandidate> candidates = {
        {10, 10, 1}, {20, 20, 2}, {25, 10, 3}, {5, 2, 4}, {10, 20, 5}};
    order_denoise_candidates(candidates, 200);
    EXPECT_EQ(
        project(candidates, [](const DenoiseCandidate& c) { return std::to_string(c.stamp); }),
        (Strings{"5", "3", "2", "1", "4"}));
}

}  // namespace
}  // namespace tervix::app
