// nlohmann/json for the command files, with its serializers (and the parser the exr command reads
// layouts with) compiled once, one piece per file (json_writer.cpp, json_ordered_writer.cpp,
// json_reader.cpp): instantiated in every command file that prints JSON, they were the larger part
// of its code and of its compile time, and in one file together the slowest unit of the build. A
// command file includes this header instead of <nlohmann/json.hpp>.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#define TERVIX_DEV_JSON_WRITER(KEYWORD) \
    KEYWORD class nlohmann::detail::serializer<nlohmann::json>;
#define TERVIX_DEV_ORDERED_WRITER(KEYWORD) \
    KEYWORD class nlohmann::detail::serializer<nlohmann::ordered_json>;
#define TERVIX_DEV_ORDERED_READER(KEYWORD)                                                       \
    KEYWORD class nlohmann::detail::lexer<                                                       \
        nlohmann::ordered_json,                                                                  \
        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                  \
    KEYWORD class nlohmann::detail::parser<                                                      \
        nlohmann::ordered_json,                                                                  \
        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

// Each piece's file follows these declarations with the piece's definition.
TERVIX_DEV_JSON_WRITER(extern template)
TERVIX_DEV_ORDERED_WRITER(extern template)
TERVIX_DEV_ORDERED_READER(extern template)
