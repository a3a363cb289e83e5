// The checks of the downloaded model list's entries: versions, pins and file names from outside.
#include "app/lib/services/model_list_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace tervix::app;

TEST(ModelListChecks, VersionsPinsAndFileNames) {
    const struct {
        std::optional<std::string> text;
        bool version, pin, name;
    } cases[] = {
        {"1.2", true, false, true},
        {" 1.2.3 ", true, false, true},
        {"+1.+2.0", true, false, true},
        {"4294967295.0", true, false, true},
        {"4294967296.0", false, false, true},
        {"1", false, false, true},
        {"1.2.3.4", false, false, true},
        {"1..2", false, false, false},
        {"1.-2", false, false, true},
        {"v1.2", false, false, true},
        {"", false, false, false},
        {std::nullopt, false, false, false},
        {std::string(64, 'a'), false, true, true},
        {std::string(32, 'F') + std::string(32, '9'), false, true, true},
        {std::string(63, 'a'), false, false, true},
        {std::string(65, 'a'), false, false, true},
        {std::string(63, 'a') + "g", false, false, true},
        {"model.onnx", false, false, true},
        {"weights/model.onnx", false, false, false},
        {"weights\\model.onnx", false, false, false},
        {"C:model.onnx", false, false, false},
        {"..model.onnx", false, false, false},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.value_or("<absent>");
        EXPECT_EQ(valid_version_text(c.text).has_value(), c.version) << shown;
        EXPECT_EQ(is_sha256_hex(c.text).has_value(), c.pin) << shown;
        EXPECT_EQ(is_plain_file_name(c.text).has_value(), c.name) << shown;
        if (c.version) {
            EXPECT_EQ(valid_version_text(c.text), c.text) << shown;  // unchanged
        }
    }
}

}  // namespace
