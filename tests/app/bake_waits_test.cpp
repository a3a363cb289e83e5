// The picture bakes' waits through the dispatcher on a real photograph: a bake waiting for a
// running matte stops on a cancel, and one cancelled while waiting for the render gate gives the
// gate back as soon as its turn comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/export/bake_jobs.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/full_matte_wait.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/vision/bake_commands.h"
#include "bake_commands_fixture.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "fake_shell.h"
#include "io/encode/png_encode.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app::bake_waits_test {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::EmittedEvent;
using testing::FakeShell;
using namespace std::chrono_literals;

using namespace bake_commands_testing;

TEST_F(BakeCommandsTest, APictureBakeStopsWaitingForAMatteOnACancel) {
    register_matte("flower|sel");
    const Json args = {{"graph", mask_graph()},
                       {"imageId", "flower"},
                       {"selectionId", "sel"},
                       {"sourceId", "src"}};
    const std::string token = next_token("bake");
    auto call = shell_.invoke("bake_layer_copy", args.dump());
    EXPECT_EQ(call.answer.wait_for(300ms), std::future_status::timeout);
    // The matte never ends here: only the cancel ends the wait (how soon is
    // BM_FullMatteWaitCancel in bench/app/full_matte_waits_bench.cpp).
    mark_operation_canceled(token);
    ASSERT_EQ(call.answer.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_EQ(answer_text(call.answer.get()), "ERR Bake canceled");
    EXPECT_TRUE(progress_of(token).empty());
    EXPECT_FALSE(fs::exists(vision() / "layercopies"));
    forget_matte("flower|sel");
}

TEST_F(BakeCommandsTest, APictureBakeCanceledWhileWaitingForTheGateLeavesItFree) {
    const Json args = {{"graph", warp_graph(true)}, {"imageId", "flower"}, {"carrierId", "layer"}};
    auto held = render_gate().lock_blocking();
    const std::string token = next_token("bake");
    auto call = shell_.invoke("bake_warp_layer", args.dump());
    ASSERT_TRUE(wait_for_report(token, "Waiting for the preview to finish"));
    const auto reports = progress_of(token);
    EXPECT_EQ(reports.front()["done"], 0);
    EXPECT_EQ(reports.front()["total"], 6);
    EXPECT_EQ(answer_text(
                  FakeShell::wait(shell_.invoke("cancel_operation", Json({{"id", token}}).dump()))),
              "null");
    // It waits its turn, then gives the gate straight back.
    held.reset();
    EXPECT_EQ(answer_text(FakeShell::wait(call)), "ERR Bake canceled");
    EXPECT_TRUE(render_gate().try_lock());
    EXPECT_FALSE(fs::exists(vision() / "layercopies"));
}

}  // namespace
}  // namespace tervix::app::bake_waits_test
