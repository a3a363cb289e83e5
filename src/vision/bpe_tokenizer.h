// The byte-level BPE tokenizer of the description model, read from the model's "tokenizer.json":
// prompts become ids between the start (0) and end (2) ids with the added tokens (markers, the
// location tokens) recognised as single ids; generated ids become text again. Only the
// vocabulary, the merges and the added tokens are read from the file; the pre-tokenisation and
// the byte alphabet are built in. Immutable once loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vision/errors.h"

namespace tervix::vision {

inline constexpr std::uint32_t kBosId = 0;
inline constexpr std::uint32_t kEosId = 2;
inline constexpr std::uint32_t kUnknownId = 3;
// A larger tokenizer file is refused before it is parsed.
inline constexpr std::size_t kTokenizerFileLimit = std::size_t{32} << 20;

struct AddedToken {
    std::string content;
    std::uint32_t id = 0;
};

struct BpeTokenizer {
    std::unordered_map<std::string, std::uint32_t> vocab;
    std::unordered_map<std::uint32_t, std::string> reverse;  // the first token of an id
    std::unordered_map<std::string, std::uint32_t> ranks;    // by merge_key(left, right)
    std::vector<AddedToken> added;  // longest content first, then smallest id
    std::unordered_map<std::uint32_t, std::string> added_by_id;
};

// The file's text, at most one byte more than the limit (enough for the reader to refuse a larger
// file); Io with the system's text when it cannot be read.
VisionResult<std::string> read_tokenizer_text(const std::filesystem::path& path);
// Refusals: Inference "the tokenizer file is not the one expected ({reason})".
VisionResult<BpeTokenizer> load_bpe_tokenizer(std::string_view text);
// 0, the prompt's ids, 2.
std::vector<std::uint32_t> encode_with_specials(const BpeTokenizer& tokenizer,
                                                std::string_view prompt);
// Appends the ids of a stretch that holds no added token.
void encode_plain(const BpeTokenizer& tokenizer, std::string_view text,
                  std::vector<std::uint32_t>& out);
// Added tokens as their content, other ids through the byte alphabet (broken UTF-8 becomes
// U+FFFD), unknown ids skipped.
std::string decode_ids(const BpeTokenizer& tokenizer, std::span<const std::uint32_t> ids);

// ---- pieces ----

// The pre-tokenisation pieces of a stretch (contractions, optional space plus letters, digits or
// other characters, runs of white space), as views into it.
std::vector<std::string_view> pretokenize(std::string_view text);
// The byte alphabet: the UTF-8 text of the character that stands for each byte.
const std::array<std::string, 256>& byte_char_table();
// The key of a merge pair in the ranks: the left side's length, then both sides.
std::string merge_key(std::string_view left, std::string_view right);
// A merge written as one string, split at its first space.
bool split_merge_text(std::string_view text, std::string& left, std::string& right);

}  // namespace tervix::vision
