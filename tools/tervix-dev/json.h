// nlohmann/json for the command files, with its serializer (and the parser the exr command reads
// layouts with) compiled once, in json.cpp: instantiated in every command file that prints JSON,
// they were the larger part of its code and of its compile time. A command file includes this
// header instead of <nlohmann/json.hpp>.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#define TERVIX_DEV_JSON_PIECES(KEYWORD)                                                          \
    KEYWORD class nlohmann::detail::serializer<nlohmann::json>;                                  \
    KEYWORD class nlohmann::detail::serializer<nlohmann::ordered_json>;                          \
    KEYWORD class nlohmann::detail::lexer<                                                       \
        nlohmann::ordered_json,                                                                  \
        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                  \
    KEYWORD class nlohmann::detail::parser<                                                      \
        nlohmann::ordered_json,                                                                  \
        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

#ifndef TERVIX_DEV_JSON_INSTANTIATE
TERVIX_DEV_JSON_PIECES(extern template)
#endif
