// JSON values of the tests from their text (see json_from.h).
#include "support/json_from.h"

#include <gtest/gtest.h>

namespace tervix::test_support {

namespace {

// ASCII letters, digits and underscore make up a name, so in `$id, ` the comma ends it.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The type decides key order: nlohmann::json sorts an object's keys, ordered_json keeps them as
// written. The failure message shows the text after replacement, which is what the parser saw.
template <class Json>
Json parsed(std::string_view text, JsonPieces pieces) {
    const std::string filled = json_text_from(text, pieces);
    // The false turns exceptions off, so malformed text gives a discarded value and the test goes
    // on to its own checks.
    Json value = Json::parse(filled, nullptr, false);
    if (value.is_discarded()) ADD_FAILURE() << "not JSON: " << filled;
    return value;
}

}  // namespace

// Without this overload a string literal would become `true`, since a pointer converts to bool
// ahead of any class type.
JsonPiece::JsonPiece(const char* value) : JsonPiece(std::string_view(value)) {}
JsonPiece::JsonPiece(const std::string& value) : JsonPiece(std::string_view(value)) {}
// The other text constructors end here; dump adds the quotes and escapes, so a quote inside a
// value cannot end the string early.
JsonPiece::JsonPiece(std::string_view value) : text(nlohmann::json(value).dump()) {}
JsonPiece::JsonPiece(const std::filesystem::path& value) : JsonPiece(value.string()) {}
JsonPiece::JsonPiece(int value) : text(std::to_string(value)) {}
JsonPiece::JsonPiece(std::int64_t value) : text(std::to_string(value)) {}
JsonPiece::JsonPiece(std::uint64_t value) : text(std::to_string(value)) {}
// dump writes 0.5 as `0.5`, where std::to_string would give `0.500000`.
JsonPiece::JsonPiece(double value) : text(nlohmann::json(value).dump()) {}
JsonPiece::JsonPiece(bool value) : text(value ? "true" : "false") {}
JsonPiece::JsonPiece(std::nullptr_t) : text("null") {}
JsonPiece::JsonPiece(const nlohmann::json& value) : text(value.dump()) {}
JsonPiece::JsonPiece(const nlohmann::ordered_json& value) : text(value.dump()) {}

JsonPiece JsonPiece::verbatim(std::string text) {
    // The null is a placeholder, replaced at once by the given text, which is neither escaped nor
    // checked here.
    JsonPiece piece(nullptr);
    piece.text = std::move(text);
    return piece;
}

std::string json_text_from(std::string_view text, JsonPieces pieces) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // An escape is copied as a pair, so the quote in `\"` does not end the string.
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') in_string = true;
        if (c != '$') {
            out += c;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && is_name_char(text[end])) ++end;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        const JsonPiece* piece = nullptr;
        // The search runs to the end, so of two pieces with one name the later wins.
        for (const auto& [key, value] : pieces) {
            if (key == name) piece = &value;
        }
        if (piece) {
            // The inserted text is not scanned again, so a `$` inside a piece stays as it is.
            out += piece->text;
        } else {
            ADD_FAILURE() << "no value for $" << name << " in " << text;
            out += text.substr(i, end - i);
        }
        // The loop's ++i then lands on the first character after the name. For `$n,` at index 6,
        // end is 8, i becomes 7 and the comma at 8 comes next.
        i = end - 1;
    }
    return out;
}

nlohmann::ordered_json ordered_json_from(std::string_view text, JsonPieces pieces) {
    return parsed<nlohmann::ordered_json>(text, pieces);
}

nlohmann::json json_from(std::string_view text, JsonPieces pieces) {
    return parsed<nlohmann::json>(text, pieces);
}

}  // namespace tervix::test_support
