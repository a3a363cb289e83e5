// The model store command tests' fixture.
#include "vision_commands_fixture.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "support/run_shell.h"

namespace tervix::app::vision_commands_testing {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;

VisionCommandsTest::VisionCommandsTest() : dir_("vision-commands") {
    // The hook holds its own copy of the path. dir_ is declared before shell_, so the folder
    // exists when the shell is set up and outlives it.
    shell_.hooks().app_data_dir = [data = dir_ / "data"] { return std::optional(data); };
    shell_.hooks().catalog = std::make_shared<CatalogState>();
    shell_.hooks().session = std::make_shared<SessionState>();
}

fs::path VisionCommandsTest::base() const {
    return dir_ / "data" / "vision";
}

std::string VisionCommandsTest::call(const std::string& command, const std::string& args) {
    // Waits for the answer, so a test can look at the folders right after the call.
    return answer_text(FakeShell::wait(shell_.invoke(command, args)));
}

Json VisionCommandsTest::call_json(const std::string& command, const std::string& args) {
    const std::string text = call(command, args);
    EXPECT_FALSE(text.starts_with("ERR")) << text;
    // A refusal is not JSON and would make parse throw; the test is already marked failed and gets
    // a null value.
    return text.starts_with("ERR") ? Json() : Json::parse(text);
}

void VisionCommandsTest::make_mock_store() {
    const std::string script = std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py";
    // Error output is joined to the output so that a failing script's message appears in the
    // assertion.
    auto made = test_support::run_shell("/usr/bin/python3 '" + script + "' store '" +
                                        base().string() + "' 2>&1");
    ASSERT_EQ(made.code, 0) << made.output;
}

std::vector<std::string> VisionCommandsTest::model_folders() const {
    std::vector<std::string> names;
    // A fresh store may have no models folder, and iterating a missing one throws.
    if (!fs::exists(base() / "models")) return names;
    for (const auto& e : fs::directory_iterator(base() / "models")) {
        names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting allows comparison with a fixed list.
    std::ranges::sort(names);
    return names;
}

}  // namespace tervix::app::vision_commands_testing
