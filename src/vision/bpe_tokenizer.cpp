/*
 * Loads a byte-level BPE tokenizer from JSON text and converts between text and token ids. Loading
 * checks the syntax of the whole text first, then fills the vocabulary, its reverse, the merge
 * ranks and the added tokens, and refuses the file if a required part is absent or malformed.
 * Encoding cuts out added tokens, splits the rest into pieces, maps each byte to a printable
 * character and merges neighbours by rank; decoding maps those characters back to bytes. Keys
 * given twice follow the last occurrence. The sort order of the added tokens, set at load, is
 * relied on by encode_with_specials.
 */
#include "vision/bpe_tokenizer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include <unicode/uchar.h>

#include "base/json.h"
#include "base/unique_fd.h"
#include "base/text.h"

namespace tervix::vision {

namespace {

using json::JsonKind;
using json::JsonNumber;
using json::JsonReader;

// Lower case and the plain apostrophe only. No entry is a prefix of another, so their order does
// not affect which one matches.
constexpr std::string_view kContractions[] = {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"};
// Stands for "these two do not merge". It is larger than any real rank, so a plain minimum search
// passes over it.
constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

VisionError refusal(std::string_view reason) {
    return inference_error("the tokenizer file is not the one expected (" + std::string(reason) +
                           ")");
}

// A reader failure as a refusal.
template <class T>
VisionResult<T> checked(json::JsonResult<T> r) {
    if (!r) return std::unexpected(refusal(r.error().text()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// Declares var in the enclosing scope and returns the refusal from the calling function on
// failure. After it, *var is the value, and for next_key, whose value is itself optional, **key is
// the text. It expands to two statements, so it needs a braced block and a name unused in that
// scope.
#define TERVIX_TRY(var, expr) \
    auto var = checked(expr); \
    if (!var) return std::unexpected(std::move(var.error()))

// A non-negative integer without fraction or exponent, low 32 bits.
std::optional<std::uint32_t> token_id(const JsonNumber& n) {
    if (n.kind != JsonNumber::Kind::Unsigned) return std::nullopt;
    return static_cast<std::uint32_t>(n.u);
}

// What the last occurrence of each model key turned out to be. A bad merge is recorded rather than
// returned at once, so that load_bpe_tokenizer can report a wrong type or an absent vocabulary
// ahead of it.
struct ModelMembers {
    bool bpe = false;
    bool vocab = false;
    bool merges = false;
    bool bad_merge = false;
};

VisionResult<> read_vocab(JsonReader& r, BpeTokenizer& t) {
    TERVIX_TRY(begun, r.begin_object("a vocabulary"));
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    while (true) {
        TERVIX_TRY(key, r.next_key());
        if (!*key) break;
        std::string name(**key);
        TERVIX_TRY(kind, r.peek());
        if (*kind != JsonKind::Number) {
            // The value must be consumed even when it is ignored, or the reader would not stand at
            // the next key.
            TERVIX_TRY(skipped, r.skip_value());
            continue;
        }
        TERVIX_TRY(number, r.read_number("a number"));
        if (auto id = token_id(*number)) {
            // The reverse entry is made first because the next line moves name away. On duplicates
            // the maps differ: reverse keeps the first text seen for an id, vocab the last id seen
            // for a text.
            t.reverse.emplace(*id, name);
            t.vocab[std::move(name)] = *id;
        }
    }
    return {};
}

// One merge: a "left right" string or a [left, right] array (non-strings read as empty texts).
VisionResult<bool> read_merge(JsonReader& r, std::string& left, std::string& right) {
    TERVIX_TRY(kind, r.peek());
    if (*kind == JsonKind::String) {
        TERVIX_TRY(text, r.read_string("a merge"));
        return split_merge_text(*text, left, right);
    }
    if (*kind != JsonKind::Array) {
        TERVIX_TRY(skipped, r.skip_value());
        return false;
    }
    TERVIX_TRY(begun, r.begin_array("a merge"));
    std::size_t count = 0;
    while (true) {
        TERVIX_TRY(more, r.next_element());
        if (!*more) break;
        TERVIX_TRY(element, r.peek());
        std::string text;
        if (*element == JsonKind::String) {
            TERVIX_TRY(s, r.read_string("a merge side"));
            text = std::string(*s);
        } else {
            TERVIX_TRY(skipped, r.skip_value());
        }
        // Elements past the second are read and counted but not stored, so the array is consumed
        // to its end and a length other than 2 is reported as no pair. ["a", 5] does count as a
        // pair, with an empty right side.
        if (count == 0) left = std::move(text);
        if (count == 1) right = std::move(text);
        ++count;
    }
    return count == 2;
}

VisionResult<> read_merges(JsonReader& r, BpeTokenizer& t, ModelMembers& m) {
    TERVIX_TRY(begun, r.begin_array("merges"));
    std::uint32_t position = 0;
    std::string left, right;
    while (true) {
        TERVIX_TRY(more, r.next_element());
        if (!*more) break;
        // After a bad merge the remaining elements are only skipped, which keeps the reader in
        // step with the rest of the model.
        if (m.bad_merge) {
            TERVIX_TRY(skipped, r.skip_value());
            continue;
        }
        auto pair = read_merge(r, left, right);
        if (!pair) return std::unexpected(std::move(pair.error()));
        if (!*pair) {
            m.bad_merge = true;
            continue;
        }
        // The rank is the position in the list, and a repeated pair keeps its first rank while
        // still using up a position: "a b", "a b", "c d" give ranks 0 and 2.
        t.ranks.try_emplace(merge_key(left, right), position);
        ++position;
    }
    return {};
}

// Members may come in any order. A model that is not an object returns with all flags false and is
// refused later as not BPE.
VisionResult<ModelMembers> read_model(JsonReader& r, BpeTokenizer& t) {
    ModelMembers m;
    TERVIX_TRY(kind, r.peek());
    if (*kind != JsonKind::Object) {
        TERVIX_TRY(skipped, r.skip_value());
        return m;
    }
    TERVIX_TRY(begun, r.begin_object("a model"));
    while (true) {
        TERVIX_TRY(key, r.next_key());
        if (!*key) break;
        const std::string name(**key);
        TERVIX_TRY(value, r.peek());
        if (name == "type" && *value == JsonKind::String) {
            TERVIX_TRY(type, r.read_string("a type"));
            m.bpe = *type == "BPE";
        } else if (name == "vocab" && *value == JsonKind::Object) {
            // A repeated vocab replaces the earlier one instead of adding to it; merges below does
            // the same and also forgets an earlier bad merge.
            t.vocab.clear();
            t.reverse.clear();
            auto read = read_vocab(r, t);
            if (!read) return std::unexpected(std::move(read.error()));
            m.vocab = true;
        } else if (name == "merges" && *value == JsonKind::Array) {
            t.ranks.clear();
            m.bad_merge = false;
            auto read = read_merges(r, t, m);
            if (!read) return std::unexpected(std::move(read.error()));
            m.merges = true;
        } else {
            // A key repeated with a value of the wrong kind withdraws what an earlier one had
            // established.
            if (name == "type") m.bpe = false;
            if (name == "vocab") m.vocab = false;
            if (name == "merges") m.merges = false;
            TERVIX_TRY(skipped, r.skip_value());
        }
    }
    return m;
}

// Entries that are objects with a string "content" and an id; others are skipped. An empty
// content is refused: it would match everywhere without advancing.
VisionResult<> read_added_tokens(JsonReader& r, BpeTokenizer& t) {
    TERVIX_TRY(kind, r.peek());
    if (*kind != JsonKind::Array) {
        TERVIX_TRY(skipped, r.skip_value());
        return {};
    }
    TERVIX_TRY(begun, r.begin_array("added tokens"));
    while (true) {
        TERVIX_TRY(more, r.next_element());
        if (!*more) break;
        TERVIX_TRY(element, r.peek());
        if (*element != JsonKind::Object) {
            TERVIX_TRY(skipped, r.skip_value());
            continue;
        }
        TERVIX_TRY(open, r.begin_object("an added token"));
        std::optional<std::string> content;
        std::optional<std::uint32_t> id;
        while (true) {
            TERVIX_TRY(key, r.next_key());
            if (!*key) break;
            const std::string name(**key);
            TERVIX_TRY(value, r.peek());
            if (name == "content" && *value == JsonKind::String) {
                TERVIX_TRY(s, r.read_string("a content"));
                content = std::string(*s);
            } else if (name == "id" && *value == JsonKind::Number) {
                TERVIX_TRY(n, r.read_number("an id"));
                id = token_id(*n);
            } else {
                // As in read_model, a later member of the wrong kind cancels the earlier one, and
                // the entry is then dropped as incomplete.
                if (name == "content") content.reset();
                if (name == "id") id.reset();
                TERVIX_TRY(skipped, r.skip_value());
            }
        }
        if (!content || !id) continue;
        if (content->empty()) return std::unexpected(refusal("an added token is empty"));
        t.added.push_back({std::move(*content), *id});
    }
    return {};
}

#undef TERVIX_TRY

// ---- characters ----

struct Char {
    std::uint32_t code = 0;  // U+FFFD for a byte that starts no valid sequence
    std::size_t length = 1;
};

// The length is at least 1 even for a malformed byte, so loops that step by it always advance.
Char char_at(std::string_view s, std::size_t at) {
    if (auto cp = base::decode_utf8_at(s, at)) return {cp->value, cp->length};
    return {0xFFFD, 1};
}

enum class CharClass { Letter, Digit, Space, Rest };

// The order of the tests matters where properties overlap: the Roman numeral U+2167 is alphabetic
// and counts as a Letter, while the fraction U+00BD is a Digit. U+FFFD, used for malformed bytes,
// falls to Rest.
CharClass classify(std::uint32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return CharClass::Letter;
    const std::int8_t type = u_charType(u);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
        return CharClass::Digit;
    if (u_hasBinaryProperty(u, UCHAR_WHITE_SPACE)) return CharClass::Space;
    return CharClass::Rest;
}

// The end of the run of `cls` characters from `at` (for Rest: up to a space, letter or digit).
std::size_t run_end(std::string_view s, std::size_t at, CharClass cls) {
    while (at < s.size()) {
        const Char c = char_at(s, at);
        if (classify(c.code) != cls) break;
        at += c.length;
    }
    return at;
}

// The length of the piece starting at `at`.
std::size_t piece_length(std::string_view s, std::size_t at) {
    const Char c = char_at(s, at);
    std::size_t d_at = at;
    bool lead = false;
    // A single space is attached to the run after it, so "a b" splits into "a" and " b". A space
    // at the very end of the text has nothing to lead and is treated as whitespace below.
    if (c.code == ' ' && at + c.length < s.size()) {
        lead = true;
        d_at = at + c.length;
    }
    // Only without a leading space: "it's" gives "it" and "'s", but " 's" gives " '" and "s".
    if (!lead && c.code == '\'') {
        for (std::string_view contraction : kContractions)
            if (s.substr(at).starts_with(contraction)) return contraction.size();
    }
    const Char d = char_at(s, d_at);
    const CharClass cls = classify(d.code);
    if (cls == CharClass::Space) {
        std::size_t end = at, last = at;
        std::size_t count = 0;
        while (end < s.size()) {
            const Char e = char_at(s, end);
            if (classify(e.code) != CharClass::Space) break;
            last = end;
            end += e.length;
            ++count;
        }
        if (end == s.size()) return end - at;
        // Leaves the last whitespace character for the next piece, where a space can lead a word:
        // "a  b" with two spaces gives "a", " " and " b". Whitespace that reaches the end of the
        // text stays whole, as returned above.
        if (count >= 2) return last - at;
        // A lone tab, newline or similar before other text, since a lone space there was already
        // taken as a lead.
        return end - at;
    }
    return run_end(s, d_at + d.length, cls) - at;
}

// The byte-alphabet code point of every byte.
std::array<std::uint32_t, 256> byte_code_points() {
    std::array<std::uint32_t, 256> table{};
    std::uint32_t next = 256;
    for (std::uint32_t b = 0; b < 256; ++b) {
        // 188 bytes keep their own value as code point; the other 68 get 256 to 323 in ascending
        // order. Bytes 0 to 32 come first among them, so the space becomes 288 (U+0120) and byte
        // 173, the last, becomes 323.
        const bool kept = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
        table[b] = kept ? b : next++;
    }
    return table;
}

// The byte of an alphabet code point, or -1.
int byte_of(std::uint32_t code) {
    // Sized by the highest code point in the table, 323, plus one. Entries no byte maps to, such
    // as 32, stay at -1. The static is built on first use, and C++ makes that initialisation
    // thread-safe.
    static const std::array<int, 324> reverse = [] {
        std::array<int, 324> r{};
        r.fill(-1);
        const auto table = byte_code_points();
        for (int b = 0; b < 256; ++b) r[table[b]] = b;
        return r;
    }();
    return code < reverse.size() ? reverse[code] : -1;
}

// Needs i + 1 to be a valid index into symbols.
std::uint32_t pair_rank(const BpeTokenizer& t, const std::vector<std::string>& symbols,
                        std::size_t i) {
    const auto found = t.ranks.find(merge_key(symbols[i], symbols[i + 1]));
    return found == t.ranks.end() ? kNoRank : found->second;
}

// Fallback for a merged symbol absent from the vocabulary: one id for each of its characters,
// hence one per input byte, with kUnknownId where even the character is absent.
void lookup_symbol_chars(const BpeTokenizer& t, std::string_view symbol,
                         std::vector<std::uint32_t>& out) {
    for (std::size_t at = 0; at < symbol.size();) {
        const Char c = char_at(symbol, at);
        const auto found = t.vocab.find(std::string(symbol.substr(at, c.length)));
        out.push_back(found == t.vocab.end() ? kUnknownId : found->second);
        at += c.length;
    }
}

void append_bytes_from_token(std::string_view token, std::string& pending) {
    for (std::size_t at = 0; at < token.size();) {
        const Char c = char_at(token, at);
        // Characters outside the byte alphabet contribute nothing to the output.
        if (const int b = byte_of(c.code); b >= 0) pending.push_back(static_cast<char>(b));
        at += c.length;
    }
}

}  // namespace

// The length prefix keeps different splits of the same text apart: "ab" with "c" is "2:abc", "a"
// with "bc" is "1:abc".
std::string merge_key(std::string_view left, std::string_view right) {
    std::string key = std::to_string(left.size());
    key.push_back(':');
    key.append(left);
    key.append(right);
    return key;
}

// Splits at the first space, so "a b c" gives "a" and "b c". Symbols built from the byte alphabet
// contain no plain space, because that byte is written as U+0120.
bool split_merge_text(std::string_view text, std::string& left, std::string& right) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return false;
    left = std::string(text.substr(0, space));
    right = std::string(text.substr(space + 1));
    return true;
}

const std::array<std::string, 256>& byte_char_table() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        const auto codes = byte_code_points();
        for (std::size_t b = 0; b < 256; ++b) base::append_utf8(t[b], codes[b]);
        return t;
    }();
    return table;
}

VisionResult<std::string> read_tokenizer_text(const std::filesystem::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::unexpected(io_error_from_errno(errno));
    // One byte more than the limit, so an oversized file yields a text that load_bpe_tokenizer
    // refuses, where a buffer of exactly the limit would cut it to an acceptable size unnoticed.
    std::string text(kTokenizerFileLimit + 1, '\0');
    std::size_t done = 0;
    // read may deliver less than asked or be interrupted by a signal, so it is repeated until the
    // end of the file or a full buffer.
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error_from_errno(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

VisionResult<BpeTokenizer> load_bpe_tokenizer(std::string_view text) {
    if (text.size() > kTokenizerFileLimit)
        return std::unexpected(refusal("the file is larger than 32 MiB"));
    {
        // The whole text first, so that a syntax error is reported before any other reason.
        JsonReader whole(text);
        if (auto read = whole.skip_value(); !read)
            return std::unexpected(refusal(read.error().text()));
        if (auto end = whole.finish(); !end) return std::unexpected(refusal(end.error().text()));
    }
    BpeTokenizer t;
    JsonReader r(text);
    std::optional<ModelMembers> model;
    auto kind = r.peek();
    if (!kind) return std::unexpected(refusal(kind.error().text()));
    if (*kind != JsonKind::Object) return std::unexpected(refusal("no model"));
    if (auto begun = r.begin_object("a tokenizer"); !begun)
        return std::unexpected(refusal(begun.error().text()));
    while (true) {
        auto key = r.next_key();
        if (!key) return std::unexpected(refusal(key.error().text()));
        if (!*key) break;
        const std::string name(**key);
        if (name == "model") {
            auto read = read_model(r, t);
            if (!read) return std::unexpected(std::move(read.error()));
            // A second model replaces the flags of the first, so tables left over from the first
            // cannot satisfy the checks below.
            model = *read;
        } else if (name == "added_tokens") {
            t.added.clear();
            auto read = read_added_tokens(r, t);
            if (!read) return std::unexpected(std::move(read.error()));
        } else if (auto skipped = r.skip_value(); !skipped) {
            return std::unexpected(refusal(skipped.error().text()));
        }
    }
    // Checked only after the whole object is read, since the keys may come in any order. The
    // sequence fixes which reason is given when several apply.
    if (!model) return std::unexpected(refusal("no model"));
    if (!model->bpe) return std::unexpected(refusal("not BPE"));
    if (!model->vocab) return std::unexpected(refusal("no vocabulary"));
    if (!model->merges) return std::unexpected(refusal("no merges"));
    if (model->bad_merge) return std::unexpected(refusal("a merge is not a pair"));
    // Longest content first, then smallest id. encode_with_specials resolves matches that start at
    // the same place by this order alone.
    std::stable_sort(t.added.begin(), t.added.end(), [](const AddedToken& a, const AddedToken& b) {
        if (a.content.size() != b.content.size()) return a.content.size() > b.content.size();
        return a.id < b.id;
    });
    // When two added tokens share an id, the later one in sorted order wins, which is the shorter
    // text if their lengths differ.
    for (const AddedToken& a : t.added) t.added_by_id[a.id] = a.content;
    return t;
}

// The pieces are views into text, which must outlive them, and joined together they give it back
// unchanged.
std::vector<std::string_view> pretokenize(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::max<std::size_t>(1, piece_length(text, at));
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    return pieces;
}

void encode_plain(const BpeTokenizer& tokenizer, std::string_view text,
                  std::vector<std::uint32_t>& out) {
    const auto& alphabet = byte_char_table();
    std::vector<std::string> symbols;
    for (std::string_view piece : pretokenize(text)) {
        symbols.clear();
        for (const char byte : piece) symbols.push_back(alphabet[static_cast<unsigned char>(byte)]);
        // Each round merges one pair, the one with the lowest rank. With merges "b c" at rank 0
        // and "a b" at rank 1, "abc" becomes "a", "bc", and "a b" can no longer apply.
        while (symbols.size() >= 2) {
            std::uint32_t best = kNoRank;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                const std::uint32_t rank = pair_rank(tokenizer, symbols, i);
                // The strict comparison picks the leftmost of equal ranks: if only "a a" merges,
                // "aaaa" becomes "aa", "a", "a" and then "aa", "aa".
                if (rank < best) {
                    best = rank;
                    at = i;
                }
            }
            if (best == kNoRank) break;
            symbols[at] += symbols[at + 1];
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        for (const std::string& symbol : symbols) {
            const auto found = tokenizer.vocab.find(symbol);
            if (found != tokenizer.vocab.end()) {
                out.push_back(found->second);
            } else {
                lookup_symbol_chars(tokenizer, symbol, out);
            }
        }
    }
}

// An empty prompt gives just the begin and end ids. The loop advances because loading refuses
// added tokens with empty content.
std::vector<std::uint32_t> encode_with_specials(const BpeTokenizer& tokenizer,
                                                std::string_view prompt) {
    std::vector<std::uint32_t> ids = {kBosId};
    std::string_view rest = prompt;
    while (!rest.empty()) {
        std::size_t best_at = std::string_view::npos;
        const AddedToken* best = nullptr;
        for (const AddedToken& a : tokenizer.added) {
            const std::size_t at = rest.find(a.content);
            if (at == std::string_view::npos) continue;
            // The sorted order puts the longest, then the smallest id, first: only a strictly
            // earlier start replaces the candidate.
            if (at < best_at) {
                best_at = at;
                best = &a;
            }
        }
        if (!best) {
            encode_plain(tokenizer, rest, ids);
            break;
        }
        // The text before the added token is encoded on its own, so no merge crosses into the
        // token, and whitespace right before it counts as being at the end of the text and stays
        // in one piece.
        encode_plain(tokenizer, rest.substr(0, best_at), ids);
        ids.push_back(best->id);
        rest.remove_prefix(best_at + best->content.size());
    }
    ids.push_back(kEosId);
    return ids;
}

// Bytes gather in pending across tokens because one UTF-8 character may be spread over several of
// them; converting token by token would damage it. Added tokens are looked up before the
// vocabulary, and an id found in neither adds nothing.
std::string decode_ids(const BpeTokenizer& tokenizer, std::span<const std::uint32_t> ids) {
    std::string out, pending;
    for (const std::uint32_t id : ids) {
        if (const auto added = tokenizer.added_by_id.find(id);
            added != tokenizer.added_by_id.end()) {
            // Flushed before the added text so the output keeps its order; a character left
            // incomplete here is not continued after the added token.
            out += base::utf8_lossy(pending);
            pending.clear();
            out += added->second;
        } else if (const auto token = tokenizer.reverse.find(id);
                   token != tokenizer.reverse.end()) {
            append_bytes_from_token(token->second, pending);
        }
    }
    out += base::utf8_lossy(pending);
    return out;
}

}  // namespace tervix::vision
