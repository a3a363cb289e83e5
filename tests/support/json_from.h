// JSON values of the tests written as their text and parsed at run time.
//
// A request or a graph built from nested initialiser lists costs a constructor call and a
// temporary per element in the test's own code, which made such values most of an end-to-end
// test file's compile time. The same value written as a raw string literal is one call to the
// parser compiled once in tervix::test_json. The parts that vary are named `$name` outside the
// text's strings and given beside it:
//   test::ordered_json_from(R"({"graph": $graph, "imageId": $id, "op": "replace"})",
//                           {{"graph", graph()}, {"id", id}})
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "support/nlohmann.h"

namespace tervix::test_support {

// One value put into a text: a string (quoted and escaped; a path as its text), a number, a bool,
// null or a value already built. `text` is its JSON text.
struct JsonPiece {
    JsonPiece(const char* value);
    JsonPiece(const std::string& value);
    JsonPiece(std::string_view value);
    JsonPiece(const std::filesystem::path& value);
    JsonPiece(int value);
    JsonPiece(std::int64_t value);
    JsonPiece(std::uint64_t value);
    JsonPiece(double value);
    JsonPiece(bool value);
    JsonPiece(std::nullptr_t);
    JsonPiece(const nlohmann::json& value);
    JsonPiece(const nlohmann::ordered_json& value);
    // A piece whose JSON text is `text` itself.
    static JsonPiece verbatim(std::string text);
    std::string text;
};

using JsonPieces = std::initializer_list<std::pair<std::string_view, JsonPiece>>;

// `text` with each `$name` outside its strings replaced by the text of the piece of that name. A
// name without a piece is a test failure and leaves the `$name` in place (so the parse fails too).
std::string json_text_from(std::string_view text, JsonPieces pieces = {});

// That text parsed; text that does not parse is a test failure and gives a discarded value.
nlohmann::ordered_json ordered_json_from(std::string_view text, JsonPieces pieces = {});
nlohmann::json json_from(std::string_view text, JsonPieces pieces = {});

}  // namespace tervix::test_support
