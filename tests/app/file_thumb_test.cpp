// The File node card's thumbnail: a JPEG data URL made from the file's 1024-pixel preview, the
// same session cache entry every other preview of the file uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/presets/file_thumb.h"
#include "app/lib/preview/file_layers.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

TEST(FileThumb, IsMadeFromTheFilePreviewThatTheSessionShares) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    const fs::path photo = fs::path(TERVIX_TESTDATA_DIR) / "io" / "jpg_gray_gamma22.jpg";
    auto url = file_thumb_blocking(app, photo.string());
    ASSERT_TRUE(url) << url.error();
    ASSERT_TRUE(url->starts_with(kJpegDataUrlPrefix));
    EXPECT_EQ((url->size() - kJpegDataUrlPrefix.size()) % 4, 0u);

    // The thumbnail left exactly the file's shared 1024-pixel preview in the cache (its master
    // aside), so a later preview of the file finds it there instead of decoding again.
    const std::string key = file_layer_cache_key(photo, "") + "|preview1024";
    SharedImage cached;
    std::size_t previews = 0;
    ASSERT_TRUE(with_session(app, [&](Session& session) {
        const SourceCache cache = preview_source_cache(session);
        for (const auto& [name, image] : cache.images) previews += name.ends_with("|preview1024");
        if (auto at = cache.images.find(key); at != cache.images.end()) cached = at->second;
    }));
    EXPECT_EQ(previews, 1u);
    ASSERT_NE(cached, nullptr) << key;
    auto again = load_file_layer_preview(&app, photo, kFileThumbPreviewEdge, "");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->first, cached);

    auto missing = file_thumb_blocking(app, (fs::path(TERVIX_TESTDATA_DIR) / "gone.jpg").string());
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace tervix::app
