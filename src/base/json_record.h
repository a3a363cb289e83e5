// Typed reading on the JSON pull reader: one description per record type drives both its object
// form and its array form; tagged unions by a tag member, untagged unions tried in order on a
// buffered value; `read_value` overloads for the field types; whole-text entries.
//
// A record is a plain struct whose default member values are the defaults of its optional
// fields. Its description lists the fields in declaration order:
//
//     const JsonRecordDesc& json_description(Stop*) {
//         static constexpr JsonField kFields[] = {
//             json_field<&Stop::pos>("pos", FieldNeed::Required),
//             json_field<&Stop::color>("color", FieldNeed::Required),
//             json_field<&Stop::alpha>("alpha"),
//             json_field<&Stop::mid>("mid"),
//         };
//         static constexpr JsonRecordDesc kDesc{"struct Stop", kFields, 2};
//         return kDesc;
//     }
//
// declared in the record's namespace, where `read_value` finds it by argument lookup.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tervix::json {

// ---- Record descriptions ----------------------------------------------------------------------

enum class FieldNeed : std::uint8_t {
    Optional,  // an absent key keeps the record's default
    Required,  // an absent key is "missing field `key`"
};

using FieldReader = JsonResult<void> (*)(JsonReader&, void* record);

struct JsonField {
    std::string_view key;
    FieldNeed need = FieldNeed::Optional;
    std::string_view alias;  // a second key filling the same field, or empty
    FieldReader read = nullptr;
};

// At most this many fields per record (the size of the seen-set); fields beyond it are
// neither checked for duplicates nor for absence.
inline constexpr std::size_t kMaxRecordFields = 256;

struct JsonRecordDesc {
    // "struct Stroke", "struct variant Region::Brush": the expectation of a value of another
    // kind; the array form's length errors append " with {n} elements".
    std::string_view expecting;
    std::span<const JsonField> fields;
    // Array form: this many leading elements must be given; later ones may be left off the end
    // and keep their defaults.
    std::size_t min_elements = 0;
    // Object form: an unknown key is an error instead of being skipped with its value.
    bool deny_unknown = false;
};

// Reads one record at the reader, object or array form, into `record` (already holding the
// defaults). On error the record's content is unspecified: the caller drops it.
JsonResult<void> read_record(JsonReader& reader, const JsonRecordDesc& desc, void* record);

// Index of the field that `key` (or an alias) names, or nothing.
std::optional<std::size_t> find_field(const JsonRecordDesc& desc, std::string_view key);

// ---- Unions -----------------------------------------------------------------------------------

// One alternative of a tagged union: its tag value, its record description, and a function that
// makes the union hold a default value of that alternative and returns the alternative's address.
struct JsonVariant {
    std::string_view tag;
    const JsonRecordDesc* desc = nullptr;
    void* (*emplace)(void* union_value) = nullptr;
};

struct JsonTaggedDesc {
    std::string_view tag_key;    // "kind"
    std::string_view expecting;  // "internally tagged enum Region"
    std::span<const JsonVariant> variants;
};

// A union tagged by a member. Object form: the tag member may stand anywhere (it must be a
// string naming a variant, checked when read; a second one is a duplicate); the other members
// are kept aside and then read as the variant's fields (unknown keys skipped). Array form: the
// tag first, then the variant's fields by position. The variant's fields are read from buffered
// values: their errors get the position after the union's value.
JsonResult<void> read_tagged(JsonReader& reader, const JsonTaggedDesc& desc, void* union_value);

// An enumeration of unit variants: a string naming one, or an object with exactly one member
// naming one whose value is null or {}. Answers the index into `names`.
JsonResult<std::size_t> read_unit_variant(JsonReader& reader,
                                          std::span<const std::string_view> names);

// One alternative of an untagged union: reads the buffered value into the union or fails.
using JsonAlternative = JsonResult<void> (*)(JsonReader& buffered, void* union_value);

// Reads one value into a buffer and tries the alternatives in order on it; the first that reads
// the whole value wins. None: "data did not match any variant of untagged enum {enum_name}".
JsonResult<void> read_untagged(JsonReader& reader, std::string_view enum_name,
                               std::span<const JsonAlternative> alternatives, void* union_value);

// ---- Field readers ----------------------------------------------------------------------------

template <class T>
concept DescribedRecord = requires(T* p) {
    { json_description(p) } -> std::same_as<const JsonRecordDesc&>;
};

inline JsonResult<void> read_value(JsonReader& r, float& out) {
    auto v = read_f32(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out = *v;
    return {};
}
inline JsonResult<void> read_value(JsonReader& r, double& out) {
    auto v = read_f64(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out = *v;
    return {};
}
inline JsonResult<void> read_value(JsonReader& r, bool& out) {
    auto v = read_boolean(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out = *v;
    return {};
}
inline JsonResult<void> read_value(JsonReader& r, std::string& out) {
    auto v = r.read_string("a string");
    if (!v) return std::unexpected(std::move(v.error()));
    out.assign(*v);
    return {};
}

// The expectation names of the integer types ("u8", "i32", "u64", ...).
template <class T>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

template <class T>
requires(std::is_integral_v<T> &&
         !std::is_same_v<T, bool>) JsonResult<void> read_value(JsonReader& r, T& out) {
    if constexpr (std::is_signed_v<T>) {
        auto v = read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             integer_name<T>());
        if (!v) return std::unexpected(std::move(v.error()));
        out = static_cast<T>(*v);
    } else {
        auto v = read_unsigned(r, std::numeric_limits<T>::max(), integer_name<T>());
        if (!v) return std::unexpected(std::move(v.error()));
        out = static_cast<T>(*v);
    }
    return {};
}

template <DescribedRecord T>
JsonResult<void> read_value(JsonReader& r, T& out) {
    return read_record(r, json_description(static_cast<T*>(nullptr)), &out);
}

// null reads as none; anything else as the inner type (with the inner type's expectation).
template <class T>
JsonResult<void> read_value(JsonReader& r, std::optional<T>& out) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::Null) {
        out.reset();
        return r.read_null("unit");
    }
    T value{};
    if (auto ok = read_value(r, value); !ok) return ok;
    out = std::move(value);
    return {};
}

// Any array, "a sequence".
template <class T>
JsonResult<void> read_value(JsonReader& r, std::vector<T>& out) {
    if (auto ok = r.begin_array("a sequence"); !ok) return ok;
    out.clear();
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        T value{};
        if (auto ok = read_value(r, value); !ok) return ok;
        out.push_back(std::move(value));
    }
}

// An array of exactly N values: fewer is "invalid length {n}, expected an array of length N".
std::string array_of_length(std::size_t n);

template <class T, std::size_t N>
JsonResult<void> read_value(JsonReader& r, std::array<T, N>& out) {
    static const std::string kExpecting = array_of_length(N);
    if (auto ok = r.begin_array(kExpecting); !ok) return ok;
    for (std::size_t i = 0; i < N; ++i) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::unexpected(r.error(invalid_length_message(i, kExpecting)));
        if (auto ok = read_value(r, out[i]); !ok) return ok;
    }
    return r.end_fixed_array(N);
}

// ---- Building descriptions --------------------------------------------------------------------

template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
    using owner = C;
    using type = T;
};

template <auto Member>
JsonResult<void> read_member(JsonReader& r, void* record) {
    using Owner = typename member_traits<decltype(Member)>::owner;
    return read_value(r, static_cast<Owner*>(record)->*Member);
}

// A field read by the `read_value` overload of the member's type.
template <auto Member>
constexpr JsonField json_field(std::string_view key, FieldNeed need = FieldNeed::Optional,
                               std::string_view alias = {}) {
    return JsonField{key, need, alias, &read_member<Member>};
}

// Emplaces alternative T into a std::variant-like union U.
template <class U, class T>
void* emplace_alternative(void* union_value) {
    return &static_cast<U*>(union_value)->template emplace<T>();
}

// ---- Whole texts ------------------------------------------------------------------------------

// Reads one T at the reader (a record starts from its defaults).
template <class T>
JsonResult<T> read_as(JsonReader& reader) {
    T value{};
    if (auto ok = read_value(reader, value); !ok) return std::unexpected(std::move(ok.error()));
    return value;
}

// Reads a whole text as one T: white space around one value, nothing else.
template <class T>
JsonResult<T> parse_json_as(std::string_view text) {
    JsonReader reader(text);
    auto value = read_as<T>(reader);
    if (!value) return value;
    if (auto ok = reader.finish(); !ok) return std::unexpected(std::move(ok.error()));
    return value;
}

}  // namespace tervix::json
