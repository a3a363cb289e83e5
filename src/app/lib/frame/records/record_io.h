// For the answer records' own units only (results_*.cpp; it pulls in the JSON templates): the
// table of a record's keys serves both directions. Writing follows it (base/json_write.h);
// reading a record from a JSON description of its values (the record tools and their fixtures)
// takes the same keys, each optional, an unknown key refused so that a misspelt fixture does not
// pass silently.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::app::records {

template <class R>
using FieldsOf = decltype(json_fields(std::type_identity<R>{}));

template <class R, std::size_t I>
json::JsonResult<void> read_field(json::JsonReader& reader, void* record) {
    constexpr auto member = std::get<I>(json_fields(std::type_identity<R>{})).member;
    return read_value(reader, static_cast<R*>(record)->*member);
}

template <class R, std::size_t... I>
constexpr std::array<json::JsonField, sizeof...(I)> fields_of(std::index_sequence<I...>) {
    constexpr auto fields = json_fields(std::type_identity<R>{});
    return {json::JsonField{
        std::get<I>(fields).key, json::FieldNeed::Optional, {}, &read_field<R, I>}...};
}

template <class R>
inline constexpr auto kReadFields =
    fields_of<R>(std::make_index_sequence<std::tuple_size_v<FieldsOf<R>>>{});

template <class R>
const json::JsonRecordDesc& description_of() {
    static constexpr json::JsonRecordDesc kDesc{"a record description", kReadFields<R>, 0, true};
    return kDesc;
}

// A record's answer bytes from the JSON text describing its values.
template <class R>
std::expected<std::string, std::string> write_described(std::string_view description) {
    R record{};
    json::JsonReader reader(description);
    if (auto ok = json::read_value(reader, record); !ok) return std::unexpected(ok.error().text());
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error().text());
    return write_result(record);
}

}  // namespace tervix::app::records

namespace tervix::app {

// Every record with a key table reads through its description (found by argument lookup from the
// JSON field readers).
template <class R>
requires json::JsonRecord<R>
const json::JsonRecordDesc& json_description(R*) {
    return records::description_of<R>();
}

}  // namespace tervix::app
