// A command's declared arguments: the one place where each argument's key and reader (and so
// its type) are written. The command reads every argument through its list
// (`SomeArgs::read<"imageId">(message)`), and the command table lists the same declarations for
// the tools (`tervix-dev commands`), so the two cannot drift apart. Reading through a list is
// reading with the reader itself: same order, same texts.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/lib/frame/args.h"

namespace tervix::app {

// One argument as a command declares it: its camelCase key, the type of value it takes, and
// whether it may be left out (missing or null).
struct ArgSpec {
    std::string_view key;
    std::string_view type;
    bool optional = false;
    // What a value of a named compound type is made of, written once beside its reader (empty
    // for the plain types: bool, the numbers, string and their lists).
    std::string_view shape = {};
};
// A command's declarations, answered by its list's `specs`.
using ArgSpecs = std::span<const ArgSpec>;
using ArgSpecsOf = ArgSpecs (*)();

// The name a value type shows under in the listings. A reader of another type names it with a
// specialisation beside the reader; one without does not compile.
template <class T>
inline constexpr bool kArgTypeUnnamed = true;
template <class T>
constexpr std::string_view unnamed_arg_type() {
    static_assert(!kArgTypeUnnamed<T>, "name the type with a kArgTypeName beside its reader");
    return {};
}
template <class T>
inline constexpr std::string_view kArgTypeName = unnamed_arg_type<T>();
template <>
inline constexpr std::string_view kArgTypeName<bool> = "bool";
template <>
inline constexpr std::string_view kArgTypeName<float> = "f32";
template <>
inline constexpr std::string_view kArgTypeName<double> = "f64";
template <>
inline constexpr std::string_view kArgTypeName<std::uint8_t> = "u8";
template <>
inline constexpr std::string_view kArgTypeName<std::uint16_t> = "u16";
template <>
inline constexpr std::string_view kArgTypeName<std::uint32_t> = "u32";
template <>
inline constexpr std::string_view kArgTypeName<std::uint64_t> = "u64";
template <>
inline constexpr std::string_view kArgTypeName<std::int32_t> = "i32";
template <>
inline constexpr std::string_view kArgTypeName<std::int64_t> = "i64";
template <>
inline constexpr std::string_view kArgTypeName<std::string> = "string";
template <>
inline constexpr std::string_view kArgTypeName<std::vector<std::string>> = "string[]";
template <>
inline constexpr std::string_view kArgTypeName<std::vector<std::uint64_t>> = "u64[]";
template <>
inline constexpr std::string_view kArgTypeName<std::vector<double>> = "f64[]";
template <>
inline constexpr std::string_view kArgTypeName<json::JsonValue> = "json";

// The definition of a named compound type, specialised beside its kArgTypeName; the plain types
// have none.
template <class T>
inline constexpr std::string_view kArgTypeShape = {};
template <>
inline constexpr std::string_view kArgTypeShape<json::JsonValue> =
    "any JSON value (object, array, text, number, boolean or null)";

template <class T>
struct ArgValueShape {
    static constexpr std::string_view type = kArgTypeName<T>;
    static constexpr std::string_view shape = kArgTypeShape<T>;
    static constexpr bool optional = false;
};
template <class T>
struct ArgValueShape<std::optional<T>> {
    static constexpr std::string_view type = kArgTypeName<T>;
    static constexpr std::string_view shape = kArgTypeShape<T>;
    static constexpr bool optional = true;
};

// An argument key as a template argument: `Arg<"imageId", ...>`.
template <std::size_t N>
struct ArgKey {
    char text[N] = {};
    constexpr ArgKey(const char (&key)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = key[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The reader of an optional argument: missing or null reads as absent, any other value as `Read`
// reads it.
template <auto Read>
auto optional_arg(const ArgumentRequest& request) {
    return command_arg_optional(request, Read);
}

// The reader of an argument read by a JSON reader function (`Read(reader)` answering a
// json::JsonResult), its failure in the invalid-args text.
template <auto Read>
auto with_arg(const ArgumentRequest& request) {
    return command_arg_with(request, Read);
}

// One declared argument: its key and its reader (one of args.h, or one of the same form).
template <ArgKey Key, auto Read>
struct Arg {
    using Value = typename std::invoke_result_t<decltype(Read), const ArgumentRequest&>::value_type;
    static constexpr ArgSpec spec{Key.view(), ArgValueShape<Value>::type,
                                  ArgValueShape<Value>::optional, ArgValueShape<Value>::shape};
    static ArgResult<Value> read(const CallMessage& message) {
        return Read(argument(message, Key.view()));
    }
};

// A command's arguments in the order the command reads them.
template <class... Args>
struct ArgList {
    static constexpr std::array<ArgSpec, sizeof...(Args)> kSpecs{Args::spec...};
    static ArgSpecs specs() { return kSpecs; }

    // The index of the argument `Key`; a key the list does not declare, or declares twice, does
    // not compile.
    template <ArgKey Key>
    static constexpr std::size_t index_of() {
        std::size_t found = sizeof...(Args);
        std::size_t count = 0;
        for (std::size_t i = 0; i < kSpecs.size(); ++i) {
            if (kSpecs[i].key == Key.view()) {
                found = i;
                ++count;
            }
        }
        return count == 1 ? found : sizeof...(Args);
    }

    // Reads the declared argument `Key` of the call.
    template <ArgKey Key>
    static auto read(const CallMessage& message) {
        constexpr std::size_t index = index_of<Key>();
        static_assert(index < sizeof...(Args), "the command's argument list does not declare it");
        return std::tuple_element_t<index, std::tuple<Args...>>::read(message);
    }
};

// The arguments of a command that reads them in parts (a list of its own and a shared helper's,
// say): the lists' declarations one after the other, in reading order.
template <class... Lists>
struct JoinedArgs {
    static constexpr std::size_t kCount = (Lists::kSpecs.size() + ... + 0);
    static constexpr std::array<ArgSpec, kCount> kSpecs = [] {
        std::array<ArgSpec, kCount> out{};
        std::size_t at = 0;
        ((std::copy(Lists::kSpecs.begin(), Lists::kSpecs.end(), out.begin() + at),
          at += Lists::kSpecs.size()),
         ...);
        return out;
    }();
    static ArgSpecs specs() { return kSpecs; }
};

}  // namespace tervix::app
