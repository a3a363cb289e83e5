// A file dialog's answer as a path: paths unchanged, file URLs converted, other URLs refused.
#include "app/lib/frame/picked_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tervix::app::picked_path_to_file_path;

TEST(PickedPaths, PathsPassAndUrlsBecomeLocalOrNetworkPaths) {
    const struct {
        const char* picked;
        std::optional<std::string> path;  // none: refused
    } cases[] = {
        {"/photos/a b.jpg", "/photos/a b.jpg"},
        {"photos/a:b.jpg", "photos/a:b.jpg"},  // a relative path, not a URL
        {"file:///photos/a%20b.jpg", "/photos/a b.jpg"},
        {"file://localhost/photos/a%20b.jpg", "/photos/a b.jpg"},
        {"file://LOCALHOST/photos/x.jpg", "/photos/x.jpg"},
        {"file:/photos/x.jpg", "/photos/x.jpg"},
        {"FILE:///photos/%C3%A9t%C3%A9.jpg", "/photos/\xC3\xA9t\xC3\xA9.jpg"},
        {"file:///photos/x.jpg?size=2#top", "/photos/x.jpg"},
        {"file:///photos/100%.jpg", "/photos/100%.jpg"},  // a stray percent stays
        {"file://nas/share/x.jpg", "//nas/share/x.jpg"},
        {"http://nas/share/x.jpg", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"file:///photos/a%00b.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = picked_path_to_file_path(c.picked);
        if (c.path) {
            ASSERT_TRUE(path) << c.picked << ": " << path.error();
            EXPECT_EQ(path->string(), *c.path) << c.picked;
        } else {
            ASSERT_FALSE(path) << c.picked;
            EXPECT_EQ(path.error(),
                      std::string("the chosen file is not a local path: ") + c.picked);
        }
    }
    // The host "localhost" and no host give the same path.
    EXPECT_EQ(picked_path_to_file_path("file://localhost/a/b.jpg"),
              picked_path_to_file_path("file:///a/b.jpg"));
}

}  // namespace
