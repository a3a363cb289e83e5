// The byte-level BPE tokenizer on a hand-made tokenizer file (tests/vision/tokenizer.json): the
// pre-tokenisation pieces, merges by rank (the first listing of a repeated pair, the leftmost of
// equal ranks), added tokens anywhere in a prompt, decoding across split characters, every
// refusal of the file reader, and the system's text for a file that cannot be read.
#include "vision/bpe_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace tervix::vision {
namespace {

using Ids = std::vector<std::uint32_t>;

const BpeTokenizer& tokenizer() {
    static const BpeTokenizer loaded = [] {
        auto t = load_bpe_tokenizer(
            testing_files::read(std::string(TERVIX_SOURCE_DIR) + "/tests/vision/tokenizer.json"));
        EXPECT_TRUE(t) << t.error().text();
        return t ? std::move(*t) : BpeTokenizer{};
    }();
    return loaded;
}

TEST(BpeTokenizer, Pieces) {
    using Pieces = std::vector<std::string_view>;
    struct Case {
        const char* text;
        Pieces pieces;
    };
    const Case cases[] = {
        {"it's", {"it", "'s"}},
        {"IT'S", {"IT", "'", "S"}},
        {"x86", {"x", "86"}},
        {" x86", {" x", "86"}},
        {"a  b", {"a", " ", " b"}},
        {"a\n\nb", {"a", "\n", "\n", "b"}},
        {"a   ", {"a", "   "}},
        {" 's", {" '", "s"}},
        {"we'll go", {"we", "'ll", " go"}},
        {"a, b!", {"a", ",", " b", "!"}},
        {"\xC3\xA9t\xC3\xA9 \xD9\xA3", {"\xC3\xA9t\xC3\xA9", " \xD9\xA3"}},  // été, Arabic-Indic 3
        {"\xFF"
         "a",
         {"\xFF", "a"}},  // a byte that starts no character is one of its own
        {" ", {" "}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(pretokenize(c.text), c.pieces) << c.text;
}

TEST(BpeTokenizer, Encoding) {
    struct Case {
        const char* text;
        Ids ids;
    };
    const Case cases[] = {
        {"", {0, 2}},
        {"it's", {0, 8, 9, 2}},
        {"IT'S", {0, 10, 11, 6, 12, 2}},
        {"x86", {0, 13, 37, 2}},
        {" x86", {0, 16, 13, 37, 2}},
        {"a  b", {0, 18, 16, 22, 2}},
        {"a\n\nb", {0, 18, 17, 17, 21, 2}},
        {"a   ", {0, 18, 16, 16, 16, 2}},
        {" a", {0, 38, 2}},
        {"aaaa", {0, 20, 2}},
        {"aaa", {0, 19, 18, 2}},  // the leftmost of equal ranks merges first
        {"aaaaa", {0, 20, 18, 2}},
        {"bcd", {0, 25, 24, 2}},  // "b c" keeps the rank of its first listing
        {"hello", {0, 36, 2}},
        {"\xC3\xA9", {0, 27, 28, 2}},  // two byte characters, no merge
        {"z", {0, 3, 2}},              // not in the vocabulary
        {"<loc_0>", {0, 50, 2}},
        {"hel<loc_999>lo", {0, 33, 31, 51, 31, 32, 2}},  // inside a word, the word splits
        {"<s>!x", {0, 62, 13, 2}},  // the longer of two tokens starting at one place
        {"<s>x</s>", {0, 0, 13, 2, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encode_with_specials(tokenizer(), c.text), c.ids) << c.text;
}

TEST(BpeTokenizer, Decoding) {
    struct Case {
        Ids ids;
        std::string text;
    };
    const Case cases[] = {
        {{0, 8, 9, 2}, "<s>it's</s>"},
        {{27, 28}, "\xC3\xA9"},  // a character split between two tokens
        {{28}, "\xEF\xBF\xBD"},  // a lone continuation byte
        {{27, 0, 28}, "\xEF\xBF\xBD<s>\xEF\xBF\xBD"},
        {{9999, 18, 4242}, "a"},  // ids no map holds give nothing
        {{16, 22, 17}, "  b\n"},
        {{50, 51}, "<loc_0><loc_999>"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_ids(tokenizer(), c.ids), c.text);
}

TEST(BpeTokenizer, WhatTheFileReaderKeeps) {
    const BpeTokenizer& t = tokenizer();
    EXPECT_EQ(t.vocab.count("neg") + t.vocab.count("flt") + t.vocab.count("txt"), 0u);
    EXPECT_EQ(t.ranks.at(merge_key("b", "c")), 9u);
    EXPECT_EQ(t.ranks.at(merge_key("\xC3\x83", "")), 14u);  // [string, number] is (string, "")
    ASSERT_EQ(t.added.size(), 7u);
    EXPECT_EQ(t.added[0].content, "<loc_999>");
    EXPECT_EQ(t.added.back().content, "<s>");
    EXPECT_EQ(byte_char_table()[' '], "\xC4\xA0");
    EXPECT_EQ(byte_char_table()[0], "\xC4\x80");
    EXPECT_EQ(byte_char_table()[173], "\xC5\x83");
    EXPECT_EQ(byte_char_table()['a'], "a");
}

TEST(BpeTokenizer, Refusals) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const Case cases[] = {
        {"{}", "no model"},
        {"[]", "no model"},
        {R"({"model":{"type":"WordPiece","vocab":{},"merges":[]}})", "not BPE"},
        {R"({"model":{"type":1,"vocab":{},"merges":[]}})", "not BPE"},
        {R"({"model":"BPE"})", "not BPE"},
        {R"({"model":{"type":"BPE"}})", "no vocabulary"},
        {R"({"model":{"type":"BPE","vocab":[]}})", "no vocabulary"},
        {R"({"model":{"type":"BPE","vocab":{}}})", "no merges"},
        {R"({"model":{"type":"BPE","vocab":{},"merges":{}}})", "no merges"},
        {R"({"model":{"type":"BPE","vocab":{},"merges":[["a"]]}})", "a merge is not a pair"},
        {R"({"model":{"type":"BPE","vocab":{},"merges":["ab"]}})", "a merge is not a pair"},
        {R"({"model":{"type":"BPE","vocab":{},"merges":[5]}})", "a merge is not a pair"},
        {R"({"model":{"type":"BPE","vocab":{},"merges":[["a","b","c"]]}})",
         "a merge is not a pair"},
        {R"({"model":{"type":"BPE","vocab":{},"merges":[]},"added_tokens":[{"id":4,"content":""}]})",
         "an added token is empty"},
    };
    for (const Case& c : cases) {
        auto t = load_bpe_tokenizer(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error().text(),
                  "inference failed: the tokenizer file is not the one expected (" + c.reason + ")")
            << c.text;
    }
    for (const std::string& text : {std::string("{\"model\":"), deep, std::string("{} x")}) {
        auto t = load_bpe_tokenizer(text);
        ASSERT_FALSE(t);
        EXPECT_TRUE(t.error().text().starts_with(
            "inference failed: the tokenizer file is not the one expected ("))
            << t.error().text();
    }
    EXPECT_NE(load_bpe_tokenizer(deep).error().text().find("recursion limit"), std::string::npos);
    const std::string huge(kTokenizerFileLimit + 1, ' ');
    EXPECT_EQ(load_bpe_tokenizer(huge).error().text(),
              "inference failed: the tokenizer file is not the one expected (the file is larger "
              "than 32 MiB)");
    // Pieces of a well-formed file that is merely odd still load.
    auto odd = load_bpe_tokenizer(
        R"({"model":{"type":"BPE","vocab":{"a":4294967301},"merges":[["a",{}]]},"added_tokens":5})");
    ASSERT_TRUE(odd) << odd.error().text();
    EXPECT_EQ(odd->vocab.at("a"), 5u);  // the low 32 bits
    EXPECT_TRUE(odd->added.empty());
}

TEST(BpeTokenizer, AFileThatCannotBeReadIsTheSystemsError) {
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {"/nonexistent-tervix-folder/tokenizer.json",
         "io: No such file or directory (os error 2)"},
        {std::string(TERVIX_SOURCE_DIR) + "/tests/vision", "io: Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        auto text = read_tokenizer_text(c.path);
        ASSERT_FALSE(text) << c.path;
        EXPECT_EQ(text.error().kind, VisionErrorKind::Io) << c.path;
        EXPECT_EQ(text.error().text(), c.text) << c.path;
    }
    auto text = read_tokenizer_text(std::string(TERVIX_SOURCE_DIR) + "/tests/vision/tokenizer.json");
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_TRUE(load_bpe_tokenizer(*text)) << "the whole file is read";
}

}  // namespace
}  // namespace tervix::vision
