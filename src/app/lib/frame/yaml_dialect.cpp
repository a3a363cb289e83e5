/*
 * Loads a restricted form of YAML into a tree of typed nodes and converts that tree to JSON
 * values. load_yaml_document pulls events one by one from Parser, a wrapper around libyaml, and
 * feeds them to Loader, which keeps a stack of open lists and maps and puts each finished node
 * into its parent. Unquoted scalars get their type from type_plain_scalar, whose rules
 * plain_scalar_kind also answers by. The first fault ends the work and comes back as a
 * YamlLoadError with its line. Conversion to JSON is a separate recursive pass, written once for
 * trees that are copied and trees that are moved from.
 */
#include "app/lib/frame/yaml_dialect.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace tervix::app {

namespace {

using Refusal = std::unexpected<YamlLoadError>;

// Gives back an unexpected, so functions with different expected types can all return it directly.
// Lines count from 1; 0 means the fault has no line, and YamlLoadError::text then leaves the
// prefix out.
Refusal refuse(std::string message, std::uint64_t line) {
    return Refusal(YamlLoadError{std::move(message), line});
}

// ---- scalar typing ----

bool is_digits(std::string_view s) {
    // The empty check is needed because all_of is true for an empty range.
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the whole text as one integer that fits T, or gives nothing. from_chars takes neither a
// leading '+' nor a prefix such as "0x", so callers cut those off first: "0x1F" arrives as "1F"
// with base 16 and gives 31.
template <class T>
std::optional<T> read_integer(std::string_view s, int base) {
    if (s.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so "12a" would read as 12
    // without the comparison with the end.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A signed decimal integer of 64 bits with an optional sign ("+5", "-3", "12").
std::optional<std::int64_t> read_signed_decimal(std::string_view s) {
    // The '+' has to go because from_chars refuses it. A '-' stays in the text that is read, which
    // lets -9223372036854775808 through even though its magnitude alone does not fit a signed
    // 64-bit integer.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
    if (!is_digits(digits)) return std::nullopt;
    return read_integer<std::int64_t>(s, 10);
}

// The decimal float grammar: sign, digits with an optional point and fraction (or a point and
// digits), an optional exponent. Answers whether the exponent is negative through `negative_exp`.
bool is_decimal_float(std::string_view s, bool& negative_exp) {
    // One pass moves `i` over the text, and only a text used up to its end is a float. "1.", ".5"
    // and "-2e+3" pass; ".", "e5" and "1e" do not.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++whole;
    std::size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fraction;
    }
    if (whole == 0 && fraction == 0) return false;
    negative_exp = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exp = s[i++] == '-';
        std::size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

// The nearest double of a text that passed is_decimal_float; overflow gives an infinity and
// underflow a zero, each with the text's sign.
double decimal_float_value(std::string_view s, bool negative_exp) {
    // The sign is set aside and put back at the end, so that it also reaches a substituted zero or
    // infinity: "-1e999" gives minus infinity. It also spares from_chars a '+', which it would
    // refuse.
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small with the same code and leaves `value`
        // untouched, so the exponent's sign picks the substitute: 1e999 becomes infinity and
        // 1e-999 becomes 0. An infinity made here is refused later, by node_to_json.
        value = negative_exp ? 0.0 : std::numeric_limits<double>::infinity();
    }
    (void)end;
    return negative ? -value : value;
}

struct NamedValue {
    std::string_view text;
    double value;
};

// Only these exact spellings count. ".iNf" stays text, and so does "+.nan", since not-a-number has
// no signed form in the table.
constexpr std::array kSpecialNumbers{
    NamedValue{".inf", std::numeric_limits<double>::infinity()},
    NamedValue{".Inf", std::numeric_limits<double>::infinity()},
    NamedValue{".INF", std::numeric_limits<double>::infinity()},
    NamedValue{"+.inf", std::numeric_limits<double>::infinity()},
    NamedValue{"+.Inf", std::numeric_limits<double>::infinity()},
    NamedValue{"+.INF", std::numeric_limits<double>::infinity()},
    NamedValue{"-.inf", -std::numeric_limits<double>::infinity()},
    NamedValue{"-.Inf", -std::numeric_limits<double>::infinity()},
    NamedValue{"-.INF", -std::numeric_limits<double>::infinity()},
    NamedValue{".nan", std::numeric_limits<double>::quiet_NaN()},
    NamedValue{".NaN", std::numeric_limits<double>::quiet_NaN()},
    NamedValue{".NAN", std::numeric_limits<double>::quiet_NaN()},
};

constexpr std::array<std::string_view, 4> kNullWords{"~", "null", "Null", "NULL"};
// Words such as "yes", "on" or "tRUE" are in no table and stay text.
constexpr std::array<std::string_view, 3> kTrueWords{"true", "True", "TRUE"};
constexpr std::array<std::string_view, 3> kFalseWords{"false", "False", "FALSE"};

// The node builders do not set a line. Loader::scalar adds it after typing, which lets
// plain_scalar_kind use the same rules on a text that comes from no file.
YamlNode text_node(std::string_view text) {
    YamlNode node;
    node.kind = YamlNodeKind::Text;
    node.text = std::string(text);
    return node;
}

YamlNode number_node(double value) {
    YamlNode node;
    node.kind = YamlNodeKind::Number;
    node.number = value;
    return node;
}

// An integer text's node: the nearest double, and the exact value beside it so that 64-bit
// integers beyond 2^53 are not rounded on their way to JSON.
YamlNode integer_node(std::uint64_t magnitude, bool negative) {
    // For 9007199254740993 (2^53 + 1) the double becomes 9007199254740992, while the magnitude
    // below keeps the last digit.
    YamlNode node =
        number_node(negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude));
    node.exact_integer = true;
    // Zero never counts as negative, so node_to_json writes it through its unsigned branch.
    node.negative_integer = negative && magnitude != 0;
    node.integer_magnitude = magnitude;
    return node;
}

YamlNode signed_integer_node(std::int64_t value) {
    const bool negative = value < 0;
    // Negating the smallest 64-bit integer as a signed value would overflow. In unsigned
    // arithmetic 0 minus the converted value wraps to the right magnitude: -3 gives 3, and -2^63
    // gives 2^63.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return integer_node(magnitude, negative);
}

// A plain scalar typed by the dialect's fixed rules (quoted and block scalars are always text).
YamlNode type_plain_scalar(std::string_view s) {
    // The first rule that matches wins: '+' and radix prefixes, null words, booleans, decimal
    // integers, the special numbers, floats. What no rule claims is text, so typing itself never
    // fails.
    const auto is_one_of = [s](const auto& words) {
        return std::ranges::find(words, s) != words.end();
    };
    // A text that fails to read in this block falls through to the rules below. "0o17" gives 15
    // here, but "+1.5" goes on to become a float and "0xZZ" ends as text.
    if (s.size() > 1) {
        if (s.front() == '+') {
            if (auto v = read_signed_decimal(s.substr(1))) return signed_integer_node(*v);
            // Reached when the digits exceed the signed range: "+18446744073709551615" still fits
            // the unsigned type.
            if (is_digits(s.substr(1))) {
                if (auto v = read_integer<std::uint64_t>(s.substr(1), 10))
                    return integer_node(*v, false);
            }
        } else if (s.starts_with("0o")) {
            if (auto v = read_integer<std::uint64_t>(s.substr(2), 8))
                return integer_node(*v, false);
        } else if (s.starts_with("0x")) {
            if (auto v = read_integer<std::uint64_t>(s.substr(2), 16))
                return integer_node(*v, false);
        }
    }
    YamlNode node;
    if (is_one_of(kNullWords)) return node;
    if (is_one_of(kTrueWords) || is_one_of(kFalseWords)) {
        node.kind = YamlNodeKind::Bool;
        node.boolean = is_one_of(kTrueWords);
        return node;
    }
    // Integers must be tried before floats, because "12" also fits the float grammar and would
    // lose its exact value there. Leading zeros do not change the base: "010" is 10.
    if (auto v = read_signed_decimal(s)) return signed_integer_node(*v);
    // Beyond the signed range, up to 2^64 - 1.
    if (is_digits(s)) {
        // One more than that limit, 18446744073709551616, does not fit and goes on to the float
        // rule, which keeps only the nearest double.
        if (auto v = read_integer<std::uint64_t>(s, 10)) return integer_node(*v, false);
    }
    for (const NamedValue& special : kSpecialNumbers)
        if (special.text == s) return number_node(special.value);
    bool negative_exp = false;
    if (is_decimal_float(s, negative_exp)) return number_node(decimal_float_value(s, negative_exp));
    return text_node(s);
}

// ---- the event walk ----

// Maps of up to this many entries find a repeated name by looking through their entries; larger
// ones keep a set of their names (one lookup per entry).
constexpr std::size_t kScannedMapEntries = 16;

// A list or map whose end event has not come yet. In a map `pending` tells whose turn it is: empty
// means the next node is a key, set means the next node is that key's value.
struct OpenCollection {
    YamlNode node;                            // List or Map under construction
    std::set<std::string, std::less<>> seen;  // the names, once the map outgrows the scan
    std::optional<std::pair<std::string, std::uint64_t>> pending;  // key and its line

    // True when `key` was not seen before in this map; remembers it.
    bool first_time(const std::string& key) {
        const auto& entries = node.entries;
        // Looking through finished entries is enough, because a key is only checked while no other
        // key is waiting for its value. In this range nothing is stored: the entry, once added, is
        // the record.
        if (entries.size() < kScannedMapEntries) {
            return std::ranges::none_of(entries, [&](const YamlEntry& e) { return e.key == key; });
        }
        // Runs at the 17th key, when the 16 names gathered so far are copied into the set. From
        // then on each new name is inserted below, which keeps the set in step with the entries.
        if (seen.empty()) {
            for (const YamlEntry& e : entries) seen.insert(e.key);
        }
        return seen.insert(key).second;
    }
};

// ---- the parser's fault texts ----

// The event parser's (context, problem) pairs that the dialect words differently, and the words
// it gives them; every other pair is passed on as "{context}, {problem}" (or the problem alone).
struct ProblemWords {
    std::string_view context;  // empty: the parser gives none
    std::string_view problem;
    std::string_view words;
};

constexpr std::string_view kNoContext{};

// Context and problem must both match in full, character for character. Some faults are therefore
// listed under two spellings, such as "violates" and "violate"; a message that matches no entry
// still goes out in the parser's own words.
constexpr std::array kProblemWords{
    ProblemWords{kNoContext, "found duplicate %YAML directive", "duplicate version directive"},
    ProblemWords{kNoContext, "found duplicate %TAG directive",
                 "the TAG directive must only be given at most once per handle in the same "
                 "document"},
    ProblemWords{"while parsing a node", "found undefined tag handle",
                 "the handle wasn't declared"},
    ProblemWords{"while parsing a block node", "did not find expected node content",
                 "while parsing a node, did not find expected node content"},
    ProblemWords{"while parsing a flow node", "did not find expected node content",
                 "while parsing a node, did not find expected node content"},
    ProblemWords{"while parsing a flow sequence", "did not find expected ',' or ']'",
                 "while parsing a flow sequence, expected ',' or ']'"},
    ProblemWords{"while scanning a simple key", "could not find expected ':'",
                 "simple key expect ':'"},
    ProblemWords{"while scanning for the next token", "found character that cannot start any token",
                 "did not find expected next token"},
    ProblemWords{"while scanning a plain scalar", "found a tab character that violates indentation",
                 "while scanning a plain scalar, found a tab"},
    ProblemWords{"while scanning a plain scalar", "found a tab character that violate indentation",
                 "while scanning a plain scalar, found a tab"},
    ProblemWords{"while scanning a plain scalar", "found unexpected ':'",
                 "illegal placement of ':' indicator"},
    ProblemWords{"while scanning a block scalar",
                 "found a tab character where an indentation space is expected",
                 "tab cannot be used as indentation"},
    ProblemWords{"while scanning a directive", "found unknown directive name",
                 "while scanning a directive, could not find expected directive name"},
    ProblemWords{"while scanning a %YAML directive", "did not find expected digit or '.' character",
                 "while scanning a YAML directive, did not find expected digit or '.' character"},
    ProblemWords{"while scanning a %YAML directive", "did not find expected version number",
                 "while scanning a YAML directive, did not find expected version number"},
    ProblemWords{"while scanning a %YAML directive", "found extremely long version number",
                 "while scanning a YAML directive, found extremely long version number"},
    ProblemWords{"while scanning a %TAG directive", "did not find expected whitespace",
                 "while scanning TAG, did not find expected whitespace or line break"},
    ProblemWords{"while scanning a %TAG directive",
                 "did not find expected whitespace or line break",
                 "while scanning TAG, did not find expected whitespace or line break"},
    ProblemWords{"while scanning a tag directive", "did not find expected '!'",
                 "while parsing a tag directive, did not find expected '!'"},
    ProblemWords{"while scanning a %TAG directive", "did not find expected '!'",
                 "while parsing a tag directive, did not find expected '!'"},
    ProblemWords{"while parsing a %TAG directive", "did not find expected tag URI",
                 "while parsing a tag, did not find expected tag URI"},
    ProblemWords{"while scanning an anchor",
                 "did not find expected alphabetic or numeric character",
                 "while scanning an anchor or alias, did not find expected alphabetic or numeric "
                 "character"},
    ProblemWords{"while scanning an alias", "did not find expected alphabetic or numeric character",
                 "while scanning an anchor or alias, did not find expected alphabetic or numeric "
                 "character"},
    ProblemWords{"while scanning a tag", "did not find the expected '>'",
                 "while scanning a verbatim tag, did not find the expected '>'"},
    ProblemWords{"while parsing a quoted scalar", "did not find expected hexdecimal number",
                 "while parsing a quoted scalar, did not find expected hexadecimal number"},
};

// A tag's escapes and UTF-8 bytes are refused with one set of words whatever the parser was
// scanning (a tag, a %TAG prefix).
constexpr std::array kTagProblemWords{
    ProblemWords{kNoContext, "did not find URI escaped octet",
                 "while parsing a tag, found an invalid escape sequence"},
    ProblemWords{kNoContext, "found an incorrect leading UTF-8 octet",
                 "while parsing a tag, found an invalid UTF-8 codepoint"},
    ProblemWords{kNoContext, "found an incorrect trailing UTF-8 octet",
                 "while parsing a tag, found an incorrect trailing UTF-8 byte"},
};

// Exact pairs are tried first, then the tag problems, whose context is ignored, and last the
// parser's text itself.
std::string problem_words(std::string_view context, std::string_view problem) {
    for (const ProblemWords& w : kProblemWords)
        if (w.context == context && w.problem == problem) return std::string(w.words);
    for (const ProblemWords& w : kTagProblemWords)
        if (w.problem == problem) return std::string(w.words);
    if (context.empty()) return std::string(problem);
    return fmt::format("{}, {}", context, problem);
}

// Owns the libyaml parser and its current event, both C structures with memory that must be freed
// exactly once, hence no copies. libyaml reads the text where it lies, so the text must outlive
// this object.
class Parser {
public:
    explicit Parser(std::string_view text) {
        // Initialising fails when memory runs out. A constructor cannot return that, so it is
        // remembered and the first call of next() reports it.
        ok_ = yaml_parser_initialize(&parser_) != 0;
        if (!ok_) return;
        // With the encoding fixed, libyaml does not guess it from the first bytes.
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        // The parser refuses a null pointer even for no bytes.
        static constexpr unsigned char kNoBytes[1] = {0};
        const auto* bytes =
            text.empty() ? kNoBytes : reinterpret_cast<const unsigned char*>(text.data());
        yaml_parser_set_input_string(&parser_, bytes, text.size());
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() {
        // Each flag guards its own cleanup: an event is freed only while one is held, and the
        // parser only if it was initialised.
        if (has_event_) yaml_event_delete(&event_);
        if (ok_) yaml_parser_delete(&parser_);
    }

    // The next event, or the parser's description of the fault and its line.
    std::expected<const yaml_event_t*, YamlLoadError> next() {
        // The event handed out before is freed here, so its pointer and the strings inside it are
        // good only until the next call. Loader copies what it keeps.
        if (has_event_) yaml_event_delete(&event_);
        // Cleared before parsing: if the parse fails, the destructor must not free the old event a
        // second time.
        has_event_ = false;
        if (!ok_) return refuse("this is not valid YAML: out of memory", 0);
        if (yaml_parser_parse(&parser_, &event_) == 0) {
            // libyaml may leave both texts null; the problem is null when memory runs out, which
            // explains the fallback word.
            const std::string problem =
                problem_words(parser_.context ? parser_.context : "",
                              parser_.problem ? parser_.problem : "out of memory");
            return refuse(fmt::format("this is not valid YAML: {}", problem),
                          parser_.problem_mark.line + 1);
        }
        has_event_ = true;
        return &event_;
    }

private:
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool ok_ = false;
    bool has_event_ = false;
};

// Builds the tree without recursion, from events given in document order. finish() is called once,
// after the last event, and moves the tree out. The limits are held by reference and must outlive
// the loader.
class Loader {
public:
    explicit Loader(const YamlLimits& limits) : limits_(limits) {}

    std::expected<void, YamlLoadError> take(const yaml_event_t& event) {
        // libyaml counts lines from 0, people from 1.
        const std::uint64_t line = event.start_mark.line + 1;
        switch (event.type) {
            case YAML_DOCUMENT_START_EVENT:
                if (documents_ > 0)
                    return refuse(fmt::format("a {0} file holds one {0}; this is a second document "
                                              "(a line of three dashes starts one)",
                                              limits_.kind),
                                  line);
                ++documents_;
                return {};
            // Without aliases each node comes from its own piece of the text, so the tree cannot
            // grow far beyond the file by repeating one value.
            case YAML_ALIAS_EVENT:
                return refuse(fmt::format("aliases (*name) are not allowed in a {} file; write the "
                                          "value out",
                                          limits_.kind),
                              line);
            case YAML_SCALAR_EVENT:
                return scalar(event, line);
            case YAML_SEQUENCE_START_EVENT:
                return open(event.data.sequence_start.anchor || event.data.sequence_start.tag,
                            YamlNodeKind::List, line);
            case YAML_MAPPING_START_EVENT:
                return open(event.data.mapping_start.anchor || event.data.mapping_start.tag,
                            YamlNodeKind::Map, line);
            case YAML_SEQUENCE_END_EVENT:
                // close() takes the top of the stack without looking, so this check is what
                // guarantees that there is one and that it is a list.
                if (open_.empty() || open_.back().node.kind != YamlNodeKind::List)
                    return refuse("this is not valid YAML: a list ends where none began", line);
                return close();
            case YAML_MAPPING_END_EVENT:
                // A key still pending here would be a name without a value, which would otherwise
                // be dropped silently.
                if (open_.empty() || open_.back().node.kind != YamlNodeKind::Map ||
                    open_.back().pending)
                    return refuse("this is not valid YAML: a set of fields ends where none began",
                                  line);
                return close();
            // The stream's start and a document's end carry nothing for the tree.
            default:
                return {};
        }
    }

    std::expected<YamlNode, YamlLoadError> finish() {
        // No root means that no value was seen, as in a file that is empty or holds only comments.
        if (!root_) return refuse("the file is empty", 0);
        return std::move(*root_);
    }

private:
    std::expected<void, YamlLoadError> scalar(const yaml_event_t& event, std::uint64_t line) {
        const auto& s = event.data.scalar;
        // An anchor is refused where it is declared, even if nothing refers to it.
        if (s.anchor)
            return refuse(fmt::format("anchors (&name) are not allowed in a {} file", limits_.kind),
                          line);
        if (s.tag)
            return refuse(fmt::format("tags (!name) are not allowed in a {} file", limits_.kind),
                          line);
        if (s.length > limits_.max_value_bytes)
            return refuse(
                fmt::format("this value is longer than {} characters", limits_.max_value_bytes),
                line);
        // Built with the length, because a double-quoted scalar may hold a zero byte that would
        // cut a C string short.
        const std::string_view content(reinterpret_cast<const char*>(s.value), s.length);
        YamlNode node =
            s.style == YAML_PLAIN_SCALAR_STYLE ? type_plain_scalar(content) : text_node(content);
        node.line = line;
        return place(std::move(node));
    }

    std::expected<void, YamlLoadError> open(bool decorated, YamlNodeKind kind, std::uint64_t line) {
        if (decorated)
            return refuse(
                fmt::format("anchors (&name) and tags (!name) are not allowed in a {} file",
                            limits_.kind),
                line);
        // Checked before the push, so at most kMaxYamlDepth collections are ever open. The bound
        // also limits the recursion of node_to_json, which goes one level down for each nested
        // list or map.
        if (open_.size() >= kMaxYamlDepth)
            return refuse(fmt::format("the file nests deeper than a {} ever does", limits_.kind),
                          line);
        OpenCollection collection;
        collection.node.kind = kind;
        collection.node.line = line;
        open_.push_back(std::move(collection));
        return {};
    }

    std::expected<void, YamlLoadError> close() {
        // The node is moved out and its level popped before it is placed, because place() takes
        // the top of the stack as the parent. The caller has made sure that the stack is not
        // empty.
        YamlNode node = std::move(open_.back().node);
        open_.pop_back();
        return place(std::move(node));
    }

    // Puts a finished node where it belongs: as the root when nothing is open, as the next item of
    // a list, or in a map as key and value by turns. For "a: 1" the text "a" becomes the pending
    // key, and the number 1 then completes the entry under the key's line.
    std::expected<void, YamlLoadError> place(YamlNode&& node) {
        if (open_.empty()) {
            if (root_)
                return refuse(fmt::format("a {0} file holds one {0}", limits_.kind), node.line);
            root_ = std::move(node);
            return {};
        }
        OpenCollection& into = open_.back();
        if (into.node.kind == YamlNodeKind::List) {
            into.node.items.push_back(std::move(node));
            return {};
        }
        if (into.pending) {
            into.node.entries.push_back(
                YamlEntry{std::move(into.pending->first), into.pending->second, std::move(node)});
            into.pending.reset();
            return {};
        }
        std::string key;
        switch (node.kind) {
            case YamlNodeKind::Text:
                key = std::move(node.text);
                break;
            case YamlNodeKind::Bool:
                // The name takes one spelling whatever the file used, so "True" and "true" in one
                // map are the same name.
                key = node.boolean ? "true" : "false";
                break;
            case YamlNodeKind::Number:
                // The name is written from the number's value, not from its spelling: keys 1 and
                // 1.0 both become "1" and clash as a repeated name.
                key = number_text(node.number);
                break;
            case YamlNodeKind::Null:
                return refuse("a field needs a name before its colon", node.line);
            default:
                return refuse("a field's name must be a plain word, not a list or a set of fields",
                              node.line);
        }
        // Compared after the conversion to text, and when the key arrives, so a repeated name is
        // refused before its value is looked at.
        if (!into.first_time(key))
            return refuse(fmt::format("\"{}\" appears twice here; each name may appear once", key),
                          node.line);
        into.pending.emplace(std::move(key), node.line);
        return {};
    }

    const YamlLimits& limits_;
    std::vector<OpenCollection> open_;
    std::optional<YamlNode> root_;
    int documents_ = 0;
};

// Whole numbers below this size become JSON integers.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

}  // namespace

std::string YamlLoadError::text() const {
    return line == 0 ? message : fmt::format("line {}: {}", line, message);
}

std::expected<YamlNode, YamlLoadError> load_yaml_document(std::string_view text,
                                                          const YamlLimits& limits) {
    // Tested before a parser exists, so an oversized text is never parsed.
    if (text.size() > limits.max_bytes) {
        return refuse(fmt::format("the file is {} KB; a {} file may be at most {} KB",
                                  text.size() / 1024, limits.kind, limits.max_bytes / 1024),
                      0);
    }
    Parser parser(text);
    Loader loader(limits);
    for (;;) {
        // The event belongs to the parser and is replaced by the next call, so it must be used up
        // within this round.
        auto event = parser.next();
        if (!event) return std::unexpected(std::move(event.error()));
        // The end of the stream is the only way out of the loop without a fault, and it is not
        // passed to the loader.
        if ((*event)->type == YAML_STREAM_END_EVENT) break;
        if (auto ok = loader.take(**event); !ok) return std::unexpected(std::move(ok.error()));
    }
    return loader.finish();
}

// Tells how a text would be typed if it stood unquoted: "12" is a Number, "True" a Bool and "abc"
// Text.
YamlNodeKind plain_scalar_kind(std::string_view text) {
    return type_plain_scalar(text).kind;
}

// Writes a number without an exponent: 2.0 gives "2", 0.1 gives "0.1" and 1e20 gives
// "100000000000000000000". Map keys that are numbers get their names from here.
std::string number_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // The bound keeps the cast well inside the 64-bit range. Negative zero takes this path as well
    // and comes out as "0".
    if (std::trunc(x) == x && std::fabs(x) < 1e15)
        return fmt::format("{}", static_cast<std::int64_t>(x));
    // The shortest round-trip digits in fixed notation: at most 309 integer digits for the
    // largest double, or about 330 fraction digits for the smallest.
    std::array<char, 400> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed);
    // A fallback for a buffer that is too small, which the sizes above rule out.
    if (ec != std::errc()) return fmt::format("{}", x);
    return std::string(buffer.data(), end);
}

json::JsonValue yaml_number_json(double x) {
    json::JsonNumber number;
    // Below 2^53 in size a whole double stands for exactly one integer, so 3.0 becomes the integer
    // 3, while 0.5 and 1e16 stay floats. Infinity and NaN are not refused here and come out as
    // floats; node_to_json checks for them before it calls.
    if (std::trunc(x) == x && std::fabs(x) < kExactIntegerLimit) {
        if (x >= 0) {
            number.kind = json::JsonNumber::Kind::Unsigned;
            number.u = static_cast<std::uint64_t>(x);
        } else {
            number.kind = json::JsonNumber::Kind::Negative;
            number.i = static_cast<std::int64_t>(x);
        }
    } else {
        number.kind = json::JsonNumber::Kind::Float;
        number.f = x;
    }
    return json::JsonValue{number};
}

namespace {

// Copies the tree's texts (`Node` const) or moves them out of it.
template <class Node>
std::expected<json::JsonValue, YamlLoadError> node_to_json(Node& node);

// Stops at the first item that cannot be converted. When the tree is being moved from, the items
// before it have already given up their texts, so a failed conversion leaves such a tree partly
// emptied.
template <class Node>
std::expected<json::JsonValue::Array, YamlLoadError> sequence_to_json(std::span<Node> items) {
    json::JsonValue::Array out;
    out.reserve(items.size());
    for (auto& item : items) {
        auto value = node_to_json(item);
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(std::move(*value));
    }
    return out;
}

template <class Entry>
std::expected<json::JsonValue::Object, YamlLoadError> entries_to_json(std::span<Entry> entries) {
    // Members come out in the order of the entries; sorting is left to the Map case of
    // node_to_json.
    json::JsonValue::Object out;
    out.reserve(entries.size());
    for (auto& entry : entries) {
        auto value = node_to_json(entry.value);
        if (!value) return std::unexpected(std::move(value.error()));
        // A const Entry means that the tree still belongs to someone else, so the name is copied
        // instead of moved.
        if constexpr (!std::is_const_v<Entry>) {
            out.emplace_back(std::move(entry.key), std::move(*value));
        } else {
            out.emplace_back(entry.key, std::move(*value));
        }
    }
    return out;
}

template <class Node>
std::expected<json::JsonValue, YamlLoadError> node_to_json(Node& node) {
    // Whether texts are moved or copied follows from the constness of Node alone, which the two
    // public overloads choose.
    constexpr bool kMove = !std::is_const_v<Node>;
    json::JsonValue out;
    switch (node.kind) {
        case YamlNodeKind::Null:
            break;
        case YamlNodeKind::Bool:
            out.data = node.boolean;
            break;
        case YamlNodeKind::Text:
            if constexpr (kMove) {
                out.data = std::move(node.text);
            } else {
                out.data = node.text;
            }
            break;
        case YamlNodeKind::Number: {
            const double x = node.number;
            // ".inf", ".nan" and an overflowing text such as "1e999" load as numbers and are
            // refused only here, because JSON has no form for them.
            if (!std::isfinite(x))
                return refuse("numbers must be finite, not infinity or NaN", node.line);
            // Numbers written as floats may still become JSON integers, as 3.0 does. Integer texts
            // skip this step and use the stored magnitude, which keeps all digits beyond 2^53.
            if (!node.exact_integer) {
                out = yaml_number_json(x);
                break;
            }
            json::JsonNumber number;
            if (node.negative_integer) {
                number.kind = json::JsonNumber::Kind::Negative;
                // The reverse of signed_integer_node: 0 - 3 wraps to 2^64 - 3, which reads as -3
                // once cast. The same step gives -2^63 without a signed overflow.
                number.i = static_cast<std::int64_t>(0 - node.integer_magnitude);
            } else {
                // The kind is not set on this path, so it depends on the default kind of
                // JsonNumber.
                number.u = node.integer_magnitude;
            }
            out.data = number;
            break;
        }
        case YamlNodeKind::List: {
            auto items = sequence_to_json<Node>(std::span<Node>(node.items));
            if (!items) return std::unexpected(std::move(items.error()));
            out.data = std::move(*items);
            break;
        }
        case YamlNodeKind::Map: {
            using Entry = std::conditional_t<kMove, YamlEntry, const YamlEntry>;
            auto members = entries_to_json<Entry>(std::span<Entry>(node.entries));
            if (!members) return std::unexpected(std::move(members.error()));
            // Sorted by the bytes of the names, so "Z" comes before "a" and the order in the file
            // is lost. Loader has already refused repeated names, so a tree it built has exactly
            // one sorted order.
            std::ranges::sort(*members, {}, &std::pair<std::string, json::JsonValue>::first);
            out.data = std::move(*members);
            break;
        }
    }
    return out;
}

}  // namespace

std::expected<json::JsonValue, YamlLoadError> yaml_node_to_json(const YamlNode& node) {
    return node_to_json(node);
}

std::expected<json::JsonValue, YamlLoadError> yaml_node_to_json(YamlNode&& node) {
    // A named rvalue reference is an lvalue of non-const type, so Node becomes YamlNode and the
    // texts are moved out. The caller's tree should not be read afterwards.
    return node_to_json(node);
}

std::expected<json::JsonValue::Array, YamlLoadError> convert_yaml_sequence(
    std::span<const YamlNode> items) {
    // The span's elements are const, so texts are copied and the caller's nodes stay whole.
    return sequence_to_json(items);
}

std::expected<json::JsonValue::Object, YamlLoadError> convert_yaml_mapping_entries(
    std::span<const YamlEntry> entries) {
    // These members keep the order of the entries, unlike a Map node's; maps nested in their
    // values are sorted as usual.
    return entries_to_json(entries);
}

}  // namespace tervix::app
