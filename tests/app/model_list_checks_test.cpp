// The checks of the downloaded model list's entries: versions, pins and file names from outside.
#include "app/lib/services/model_list_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace model_list_checks_test {
namespace {

using namespace tervix::app;

// Runs tables of texts and small JSON arrays through the checks that stand between a downloaded
// list and its use. The first table gives each text to the version, pin and file-name checks side
// by side, which shows that a text fit for one may be unfit for another. The later tests cover the
// address filter, which drops what it cannot use, and the pin reader, which instead stops with an
// error naming the entry and the bad member.
TEST(ModelListChecks, VersionsPinsAndFileNames) {
    // A version has two or three parts that each fit 32 bits: 4294967295 passes and 4294967296
    // does not. A plus sign is accepted, a minus is not. A pin is 64 hex digits in either case.
    // Names with a slash, a backslash, a colon or two dots in a row are refused, which is why
    // "1..2" fails as a name too.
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
        // Acceptance does not tidy the text: " 1.2.3 " comes back with both spaces, so a caller
        // must not expect a trimmed form.
        if (c.version) {
            EXPECT_EQ(valid_version_text(c.text), c.text) << shown;  // unchanged
        }
    }
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a bad text is recorded as a
// failure and an empty array goes back.
tervix::json::JsonValue::Array array_of(std::string_view text) {
    auto value = tervix::json::parse_json_value(text);
    EXPECT_TRUE(value && value->if_array()) << text;
    return value && value->if_array() ? *value->if_array() : tervix::json::JsonValue::Array{};
}

TEST(ModelListChecks, SecureAddressesOnly) {
    // Two of the eight items survive, in list order. The scheme is matched in lower case only, and
    // numbers, nulls and nested arrays are skipped without an error.
    const auto values = array_of(
        R"(["https://a.example/m.onnx", "http://a.example/m.onnx", "HTTPS://a.example/m.onnx",
            7, null, ["https://nested.example"], "https://b.example/m.onnx", "https:/short"])");
    EXPECT_EQ(collect_https_urls(values),
              (std::vector<std::string>{"https://a.example/m.onnx", "https://b.example/m.onnx"}));
    EXPECT_TRUE(collect_https_urls({}).empty());
}

TEST(ModelListChecks, FilePinsAndTheFirstUnusableMember) {
    using Pins = std::vector<std::pair<std::string, std::string>>;
    // An empty Pins means success with nothing pinned, while nullopt means a refusal. "00ff"
    // passes because the reader asks only for a string and leaves the hash's length unchecked.
    const struct {
        const char* files;
        std::optional<Pins> pins;
        const char* reason;
    } cases[] = {
        {R"([])", Pins{}, ""},
        {R"([["a.onnx", "00ff"], ["b.json", "aa"]])", Pins{{"a.onnx", "00ff"}, {"b.json", "aa"}},
         ""},
        {R"([["a.onnx", "00ff"], ["x", "y", "z"]])", std::nullopt, "files"},
        {R"(["a.onnx"])", std::nullopt, "files"},
        {R"([["a.onnx"]])", std::nullopt, "files"},
        {R"([[7, "00ff"]])", std::nullopt, "file name"},
        {R"([["a.onnx", null]])", std::nullopt, "file hash"},
        // The first failure decides, whatever follows.
        {R"([[1, 2], ["only"]])", std::nullopt, "file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        auto pins = read_model_file_pins("sam2_1_hiera_tiny", array_of(c.files));
        if (c.pins) {
            ASSERT_TRUE(pins) << pins.error();
            EXPECT_EQ(*pins, *c.pins);
        } else {
            ASSERT_FALSE(pins);
            EXPECT_EQ(pins.error(),
                      std::string("the model list's entry for sam2_1_hiera_tiny is not usable: ") +
                          c.reason);
        }
    }
}

}  // namespace
}  // namespace model_list_checks_test
