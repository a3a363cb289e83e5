// The share's pages and manifests: names only as script data, the manifest's exact JSON and the
// gallery folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/serve/pages.h"
#include "support/temp_dir.h"

namespace tervix::app::serve {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(SharePages, EscapesHtmlText) {
    const std::pair<std::string, std::string> cases[] = {
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        {"&lt;", "&amp;lt;"},
        {"\"quoted\" 'x'", "\"quoted\" 'x'"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_html_text(in), out);
    EXPECT_EQ(script_string_literal("</script><!--"), R"("\u003c/script>\u003c!--")");
    EXPECT_EQ(script_string_literal("a\"b\\c\n"), R"("a\"b\\c\n")");
}

TEST(SharePages, HostileNamesStayDataInEveryPage) {
    const std::string name = "</title><script>alert(1)</script>\"'&<!--";
    const std::string id = "</script><img src=x onerror=alert(2)>";
    const std::string pages[] = {
        render_share_page(name, std::string(64, 'a')),
        render_share_page(name, std::nullopt),
        render_folder_page(name, {{id, "\"quoted\" </script>", 3}}),
        render_live_page(name, std::string(64, 'a')),
        render_view_page(name, std::string(64, 'a'), id),
    };
    for (const std::string& page : pages) {
        EXPECT_EQ(occurrences(page, "<script"), 1u);
        EXPECT_EQ(occurrences(page, "</script"), 1u);
        EXPECT_EQ(occurrences(page, "</title"), 1u);
        EXPECT_EQ(occurrences(page, "<!--"), 0u);
        EXPECT_EQ(occurrences(page, "<img src=x"), 0u);
        EXPECT_EQ(page.find("/*CONFIG*/"), std::string::npos);
        EXPECT_NE(page.find(R"(\u003c/title>\u003cscript>alert(1))"), std::string::npos);
        EXPECT_NE(page.find("content=\"width=device-width, initial-scale=1\""), std::string::npos);
    }
}

TEST(SharePages, ModesOfTheGalleryPage) {
    const std::string served = render_share_page("Trip", std::string(64, 'a'));
    EXPECT_NE(served.find(R"("prefix":"/t/)" + std::string(64, 'a') + "/\""), std::string::npos);
    EXPECT_NE(served.find(R"("server":true)"), std::string::npos);
    EXPECT_NE(served.find("setInterval(refresh, 2500)"), std::string::npos);
    const std::string folder = render_share_page("Trip", std::nullopt);
    EXPECT_NE(folder.find(R"("prefix":"","server":false)"), std::string::npos);
    EXPECT_NE(folder.find("thumbs/"), std::string::npos);
}

TEST(SharePages, ManifestJson) {
    EXPECT_EQ(share_manifest_json("T\"", {{"k1", "a.jpg", 0}, {"k2", "é.jpg", 7}}, std::nullopt),
              R"({"items":[{"id":"k1","name":"a.jpg","v":0},{"id":"k2","name":"é.jpg","v":7}],)"
              R"("live":null,"name":"T\""})");
    EXPECT_EQ(share_manifest_json("T", {}, std::string("k2")),
              R"({"items":[],"live":"k2","name":"T"})");
    EXPECT_EQ(folder_manifest_json("T", {}), R"({"items":[],"name":"T"})");
}

TEST(SharePages, GalleryFolder) {
    TempDir dir("tervix-gallery");
    ASSERT_TRUE(write_gallery_folder(dir.path(), "Trip", {{"k1", "a.jpg", 0}}));
    EXPECT_EQ(test_support::fixture_text(dir / "manifest.json"),
              R"({"items":[{"id":"k1","name":"a.jpg","v":0}],"name":"Trip"})");
    const std::string page = test_support::fixture_text(dir / "index.html");
    EXPECT_NE(page.find(R"("server":false)"), std::string::npos);
    EXPECT_EQ(test_support::names_in(dir.path()),
              (std::vector<std::string>{"index.html", "manifest.json"}));

    const auto missing = write_gallery_folder(dir / "nope", "Trip", {});
    ASSERT_FALSE(missing);
    // Named by the gallery's file, never by the temporary it was written to first.
    EXPECT_EQ(missing.error(), "The gallery file " + (dir / "nope" / "manifest.json").string() +
                                   " could not be written: No such file or directory.");
    EXPECT_FALSE(fs::exists(dir / "nope"));

    fs::create_directories(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0500);
    if (::access((dir / "ro").c_str(), W_OK) != 0) {  // not when running as root
        const auto refused = write_gallery_folder(dir / "ro", "Trip", {});
        EXPECT_FALSE(refused);
        EXPECT_TRUE(test_support::names_in(dir / "ro").empty());
    }
    ::chmod((dir / "ro").c_str(), 0700);
}

}  // namespace
}  // namespace tervix::app::serve
