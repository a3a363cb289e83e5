// nlohmann/json for the test programs, with its parser, writer and value type compiled once.
//
// Every test file that reads or writes JSON used to instantiate the library's lexer, parser and
// serializer, and the value type's members with the containers under them, for both `json` and
// `ordered_json`: more than half the code of such a file, and most of its compile time. They are
// instantiated once, in the nlohmann_*.cpp files of tervix::test_json; a test includes this header
// instead of <nlohmann/json.hpp> and links tervix::test_json. The declarations name the input
// forms tests parse: text in a std::string and text behind a pointer (string literals and
// std::string_view). Member templates (get<T>, value<T>, constructors from other types) are still
// instantiated where they are used.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

// The lexer, parser and serializer (nlohmann_json.cpp, nlohmann_ordered.cpp), with the parser's
// check that a text is JSON (`accept`): a member template, which the class's instantiation leaves
// to each file that calls it.
#define TERVIX_TEST_JSON_PARSER(KEYWORD, JSON, INPUT)                              \
    KEYWORD class nlohmann::detail::lexer<JSON, INPUT>;                            \
    KEYWORD class nlohmann::detail::parser<JSON, INPUT>;                           \
    KEYWORD bool nlohmann::detail::parser<JSON, INPUT>::sax_parse<                 \
        nlohmann::detail::json_sax_acceptor<JSON>>(                                \
        nlohmann::detail::json_sax_acceptor<JSON>*, bool);
#define TERVIX_TEST_JSON_PIECES(KEYWORD, JSON)                                     \
    KEYWORD class nlohmann::detail::serializer<JSON>;                              \
    TERVIX_TEST_JSON_PARSER(KEYWORD, JSON,                                         \
                            nlohmann::detail::iterator_input_adapter<const char*>) \
    TERVIX_TEST_JSON_PARSER(                                                       \
        KEYWORD, JSON, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>)

// The value type's own members, for `json` and `ordered_json`: declared here as a whole class, and
// defined member by member over three files each (nlohmann_json_value*.cpp,
// nlohmann_ordered_value*.cpp; see nlohmann_value_members.h). An explicit instantiation names the
// class template, not its alias.
#define TERVIX_TEST_JSON_VALUE(KEYWORD) KEYWORD class nlohmann::basic_json<>;
#define TERVIX_TEST_ORDERED_VALUE(KEYWORD) \
    KEYWORD class nlohmann::basic_json<nlohmann::ordered_map>;

// The object and array containers a value holds, its byte strings and its pointers
// (nlohmann_json_containers.cpp).
#define TERVIX_TEST_JSON_CONTAINERS(KEYWORD)                                               \
    KEYWORD class std::map<std::string, nlohmann::json, std::less<>>;                      \
    KEYWORD class std::vector<nlohmann::json>;                                             \
    KEYWORD class nlohmann::ordered_map<std::string, nlohmann::ordered_json, std::less<>>; \
    KEYWORD class std::vector<nlohmann::ordered_json>;                                     \
    KEYWORD class nlohmann::byte_container_with_subtype<std::vector<std::uint8_t>>;        \
    KEYWORD class nlohmann::json_pointer<std::string>;

// What the value type's members reach and most tests never call: the binary formats' writers and
// reader, and the read-only iterator (nlohmann_json_writer.cpp, nlohmann_ordered_writer.cpp,
// nlohmann_json_reader.cpp, nlohmann_ordered_reader.cpp).
#define TERVIX_TEST_JSON_WRITER(KEYWORD, JSON)                         \
    KEYWORD class nlohmann::detail::binary_writer<JSON, std::uint8_t>; \
    KEYWORD class nlohmann::detail::binary_writer<JSON, char>;
#define TERVIX_TEST_JSON_READER(KEYWORD, JSON)                       \
    KEYWORD class nlohmann::detail::binary_reader<                   \
        JSON, nlohmann::detail::iterator_input_adapter<const char*>, \
        nlohmann::detail::json_sax_dom_parser<JSON>>;                \
    KEYWORD class nlohmann::detail::iter_impl<const JSON>;

static_assert(
    std::is_same_v<nlohmann::json::object_t, std::map<std::string, nlohmann::json, std::less<>>>);
static_assert(
    std::is_same_v<nlohmann::ordered_json::object_t,
                   nlohmann::ordered_map<std::string, nlohmann::ordered_json, std::less<>>>);

// Declared in every file that includes this header, the instantiating files too: each of those
// defines its own pieces after these declarations and reads the others from the library.
TERVIX_TEST_JSON_PIECES(extern template, nlohmann::json)
TERVIX_TEST_JSON_PIECES(extern template, nlohmann::ordered_json)
TERVIX_TEST_JSON_VALUE(extern template)
TERVIX_TEST_ORDERED_VALUE(extern template)
TERVIX_TEST_JSON_CONTAINERS(extern template)
TERVIX_TEST_JSON_WRITER(extern template, nlohmann::json)
TERVIX_TEST_JSON_WRITER(extern template, nlohmann::ordered_json)
TERVIX_TEST_JSON_READER(extern template, nlohmann::json)
TERVIX_TEST_JSON_READER(extern template, nlohmann::ordered_json)
