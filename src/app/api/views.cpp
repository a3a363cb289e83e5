/*
 * Builds the JSON values of script answers from plain values and catalogue records, and looks
 * typed members up in parameter objects. The item builders wrap each field with a small builder
 * and finish in json_object, which sorts the names, so the order of fields written here does not
 * reach the answer. Nothing is shared between calls. Pointers from text_member and bool_member
 * point into the value passed in, so that value must outlive them.
 */
#include "app/api/views.h"

#include <algorithm>
#include <cmath>

namespace tervix::app::batch {

json::JsonValue json_text(std::string text) {
    return json::JsonValue{std::move(text)};
}

json::JsonValue json_unsigned(std::uint64_t value) {
    json::JsonNumber number;
    number.kind = json::JsonNumber::Kind::Unsigned;
    number.u = value;
    return json::JsonValue{number};
}

json::JsonValue json_signed(std::int64_t value) {
    // Zero and above take the Unsigned kind, so 5 is stored as u = 5 and unsigned_member can read
    // it back; only values such as -3 are stored as Negative.
    if (value >= 0) return json_unsigned(static_cast<std::uint64_t>(value));
    json::JsonNumber number;
    number.kind = json::JsonNumber::Kind::Negative;
    number.i = value;
    return json::JsonValue{number};
}

json::JsonValue json_float(double value) {
    // JSON has no spelling for NaN or infinity, so these become null.
    if (!std::isfinite(value)) return json::JsonValue{};
    json::JsonNumber number;
    number.kind = json::JsonNumber::Kind::Float;
    number.f = value;
    return json::JsonValue{number};
}

json::JsonValue json_bool(bool value) {
    return json::JsonValue{value};
}

json::JsonValue json_object(std::vector<std::pair<std::string, json::JsonValue>> members) {
    // The sort is stable and removes nothing: members with the same name all stay, in the order
    // given.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return json::JsonValue{json::JsonValue::Object(std::move(members))};
}

const std::string* text_member(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* member = value.find(key);
    return member ? member->if_string() : nullptr;
}

const bool* bool_member(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* member = value.find(key);
    return member ? member->if_bool() : nullptr;
}

std::optional<std::uint64_t> unsigned_member(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* member = value.find(key);
    const json::JsonNumber* number = member ? member->if_number() : nullptr;
    // The kind is checked before u is read, so a Negative or Float number gives nothing, even a
    // Float with a whole value.
    if (!number || number->kind != json::JsonNumber::Kind::Unsigned) return std::nullopt;
    return number->u;
}

json::JsonValue catalog_image_item(const catalog::CatalogImage& image,
                                   std::vector<std::string> keywords) {
    std::string flag;
    if (image.flag == catalog::ImageFlag::Pick) flag = "pick";
    if (image.flag == catalog::ImageFlag::Reject) flag = "reject";
    json::JsonValue::Array words;
    words.reserve(keywords.size());
    for (std::string& word : keywords) words.push_back(json_text(std::move(word)));
    // A rating above 5 is reported as 5, so 7 gives 5 stars.
    return json_object({{"id", json_text(image.id)},
                        {"name", json_text(image.file_name)},
                        {"stars", json_unsigned(std::min<std::uint8_t>(image.rating, 5))},
                        {"flag", json_text(std::move(flag))},
                        {"path", json_text(image.path)},
                        {"keywords", json::JsonValue{std::move(words)}}});
}

json::JsonValue collection_item(const catalog::CollectionSummary& collection) {
    return json_object({{"id", json_signed(collection.id)},
                        {"name", json_text(collection.name)},
                        {"count", json_signed(collection.image_count)},
                        {"hasLook", json_bool(collection.graph_id.has_value())}});
}

json::JsonValue take_item(const json::JsonValue& element) {
    const auto copy = [&](std::string_view key) {
        const json::JsonValue* member = element.if_object() ? element.find(key) : nullptr;
        return member ? *member : json::JsonValue{};
    };
    return json_object({{"id", copy("id")}, {"name", copy("name")}, {"note", copy("note")}});
}

}  // namespace tervix::app::batch
