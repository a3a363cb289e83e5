// nlohmann/json for the test programs, with its parser and writer compiled once.
//
// Every test file that reads or writes JSON used to instantiate the library's lexer, parser and
// serializer for both `json` and `ordered_json`: more than half the code of such a file, and most
// of its compile time. Their instantiations live in nlohmann_json.cpp and nlohmann_ordered.cpp
// (tervix::test_json); a test includes this header instead of <nlohmann/json.hpp> and links
// tervix::test_json. The declarations name the input forms tests parse: text in a std::string and
// text behind a pointer (string literals and std::string_view).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#define TERVIX_TEST_JSON_PIECES(KEYWORD, JSON)                                                     \
    KEYWORD class nlohmann::detail::serializer<JSON>;                                              \
    KEYWORD class nlohmann::detail::lexer<JSON,                                                    \
                                          nlohmann::detail::iterator_input_adapter<const char*>>;  \
    KEYWORD class nlohmann::detail::parser<JSON,                                                   \
                                           nlohmann::detail::iterator_input_adapter<const char*>>; \
    KEYWORD class nlohmann::detail::lexer<                                                         \
        JSON, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;              \
    KEYWORD class nlohmann::detail::parser<                                                        \
        JSON, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

#ifndef TERVIX_TEST_JSON_INSTANTIATE
TERVIX_TEST_JSON_PIECES(extern template, nlohmann::json)
TERVIX_TEST_JSON_PIECES(extern template, nlohmann::ordered_json)
#endif
