// The full-resolution warm-up: one claim in the process, released on every path; documents,
// unknown photographs and files gone from disk answer false; a warmed decode is the one a 1:1
// render then finds in the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/lib/library/session.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/warm_up.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

const fs::path kPhoto = fs::path(TERVIX_TESTDATA_DIR) / "ui" / "land_3.jpg";

struct WarmFixture {
    AppHooks app;
    WarmFixture() { app.session = std::make_shared<SessionState>(); }
    void list(const std::string& id, const fs::path& path) {
        // ASSERT_TRUE returns from this helper only, so a failed lock marks the test as failed
        // while the test body carries on.
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->photo_path_table[id] = PhotoPathEntry{path.string(), false};
    }
    std::expected<bool, std::string> warm(const std::string& id) {
        auto claim = FullSourceWarmUp::claim();
        // EXPECT is used because ASSERT needs a function returning void. The claim is then moved
        // into the call, which must have released it by the time it returns, whatever the answer.
        EXPECT_TRUE(claim);
        auto answer = warm_full_source_blocking(app, id, UiGraphWire{}, std::move(claim));
        EXPECT_FALSE(FullSourceWarmUp::running());
        return answer;
    }
};

TEST(FullSourceWarmUp, OneClaimAtATime) {
    auto first = FullSourceWarmUp::claim();
    ASSERT_TRUE(first);
    EXPECT_TRUE(FullSourceWarmUp::running());
    EXPECT_FALSE(FullSourceWarmUp::claim());
    first.reset();
    EXPECT_FALSE(FullSourceWarmUp::running());
    // This claim is a temporary that dies at the end of the statement, so the next line already
    // finds nothing running.
    EXPECT_TRUE(FullSourceWarmUp::claim());
    EXPECT_FALSE(FullSourceWarmUp::running());
}

TEST(FullSourceWarmUp, DecodesOnceIntoTheSessionCache) {
    WarmFixture f;
    f.list("img", kPhoto);
    const auto warmed = f.warm("img");
    ASSERT_TRUE(warmed) << warmed.error();
    EXPECT_TRUE(*warmed);
    // The outer check is that the lookup succeeded, the inner one that it found something. Both
    // must hold before the double dereference below.
    const auto held = source_identity_for_image(f.app, "img", source_develop_options({}));
    ASSERT_TRUE(held && *held);
    const auto again = f.warm("img");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // The 1:1 decode is the warmed picture itself.
    const auto full = decode_full_source(f.app, "img", source_develop_options({}));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, **held);
}

TEST(FullSourceWarmUp, NothingToWarmAnswersFalse) {
    test_support::TempDir dir("warm-up");
    WarmFixture f;
    // The bytes are those of the photograph that warms successfully in the test above, so the
    // false answer comes from the name, not from undecodable content.
    const fs::path pano = dir.path() / "trip.PANO";
    fs::copy_file(kPhoto, pano);
    f.list("pano", pano);
    const fs::path gone = dir.path() / "gone.jpg";
    fs::copy_file(kPhoto, gone);
    // Listed before it is removed, so the table keeps a path that leads to no file.
    f.list("gone", gone);
    fs::remove(gone);
    const fs::path broken = dir.path() / "broken.jpg";
    { std::ofstream(broken) << "not a picture"; }
    f.list("broken", broken);
    for (const char* id : {"pano", "gone", "broken", "unknown"}) {
        const auto answer = f.warm(id);
        // Having nothing to warm is a value of false, not an error, so the two are checked
        // separately. "unknown" was never listed.
        ASSERT_TRUE(answer) << id << ": " << answer.error();
        EXPECT_FALSE(*answer) << id;
    }
}

TEST(FullSourceWarmUp, PoisonedSessionIsTheOnlyFailure) {
    AppHooks app;  // no session at all
    auto answer = warm_full_source_blocking(app, "img", {}, FullSourceWarmUp::claim());
    EXPECT_FALSE(answer);
    EXPECT_FALSE(FullSourceWarmUp::running());
}

}  // namespace
}  // namespace tervix::app
