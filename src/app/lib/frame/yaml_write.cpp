/*
 * Turns a JSON value into YAML text the dialect can read back, and compares two such values.
 * Non-empty maps, and lists that are long or hold other collections, go through write_block,
 * write_object and write_array, which call each other and indent two more spaces per level;
 * everything else goes on one line through append_yaml_inline_value. Both routes meet in
 * append_scalar, which writes a text bare when is_plain_word allows it and otherwise as a quoted
 * literal. The writers append to the caller's string and keep no state between calls.
 */
#include "app/lib/frame/yaml_write.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "app/lib/frame/yaml_dialect.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

namespace {

// ---- plain words ----

// The marks a plain word may hold besides letters and digits (a comma too, outside flow).
constexpr std::string_view kPlainWordMarks = " _.-()/'+&?";

// Words the dialect would read as booleans in other YAML readers: quoted as values so that no
// reader of the file takes them for anything but text (ASCII letters compared without case). A
// name stays plain ("y: 24" of a node's position): it is a field's name to every reader.
constexpr std::array<std::string_view, 6> kBooleanLookalikes{"y", "n", "yes", "no", "on", "off"};

// Affects one test only: a Value spelling a boolean lookalike is quoted, a Name is left plain.
enum class ScalarRole { Value, Name };

// Keys longer than this are written with the explicit "? " indicator: the YAML parser gives up
// on a simple key of more than 1024 characters.
constexpr std::size_t kSimpleKeyMaxBytes = 512;

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Tells whether text can stand without quotes, judged character by character and then as a whole.
// The first character must be a letter or underscore, so "-x", "? x" and "12" are quoted although
// their marks and digits may appear later in a word. A colon or "#" is never accepted, so "a: b"
// cannot turn into a map entry nor "a #b" into a comment. A comma passes only outside flow, where
// it doesn't separate members.
bool is_plain_word(std::string_view text, bool in_flow, ScalarRole role) {
    if (text.empty()) return false;
    bool first = true;
    char32_t last = 0;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            c = byte;
            ++at;
        } else {
            auto cp = base::decode_utf8_at(text, at);
            // Ill-formed UTF-8 is sent to the quoted form, which has a replacement for the bad
            // bytes.
            if (!cp) return false;
            c = cp->value;
            at += cp->length;
        }
        if (first) {
            if (!is_alphabetic(c) && c != '_') return false;
            first = false;
        } else if (!is_alphabetic(c) && !is_numeric(c) &&
                   !(c < 0x80 &&
                     kPlainWordMarks.find(static_cast<char>(c)) != std::string_view::npos) &&
                   !(c == ',' && !in_flow)) {
            return false;
        }
        last = c;
    }
    // Leading white space cannot pass the first-character test; trailing space can.
    if (base::is_white_space(last)) return false;
    // Letters alone can still spell something other than text: "true" passes every character test
    // above, and written bare would load as a boolean.
    if (plain_scalar_kind(text) != YamlNodeKind::Text) return false;
    // The longest lookalikes have three bytes, so longer texts skip the lowercase copy. "No" is
    // quoted as a value but stays bare as a name.
    if (role == ScalarRole::Value && text.size() <= 3) {
        const std::string lower = base::ascii_lower(text);
        if (std::ranges::find(kBooleanLookalikes, lower) != kBooleanLookalikes.end()) return false;
    }
    return true;
}

// ---- quoted texts ----

// Characters the YAML parser refuses raw, or reads as a line break inside quotes. A byte-order
// mark inside quotes reads back as itself and is written unchanged.
bool needs_unicode_escape(char32_t c) {
    // Each of these fits in four hex digits, which append_hex4 relies on.
    return (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFFFE || c == 0xFFFF;
}

// Writes only the low 16 bits, so c must not exceed 0xFFFF. For 0x2028 the shifts 12, 8, 4 and 0
// pick the digits 2, 0, 2 and 8.
void append_hex4(std::string& out, char32_t c) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// A JSON string literal, with the characters the YAML parser would refuse or fold raw written as
// \u escapes too (each ill-formed byte as U+FFFD).
void append_quoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Quotes, backslashes and low control characters also stay in the run, because
        // append_json_escaped deals with them when it is flushed.
        if (byte < 0x7F) {
            ++at;
            continue;
        }
        // Zero means that no escape is needed. A real NUL byte cannot be confused with it, having
        // been skipped by the test above.
        char32_t escaped = 0;
        std::size_t length = 1;
        if (byte == 0x7F) {
            escaped = byte;
        } else if (auto cp = base::decode_utf8_at(text, at)) {
            length = cp->length;
            if (needs_unicode_escape(cp->value)) escaped = cp->value;
        } else {
            // length stays 1 here, so decoding is tried again at the very next byte and a valid
            // character after a bad byte is kept.
            escaped = 0xFFFD;
        }
        if (escaped != 0) {
            json::append_json_escaped(out, text.substr(run, at - run));
            append_hex4(out, escaped);
            run = at + length;
        }
        at += length;
    }
    json::append_json_escaped(out, text.substr(run));
    out += '"';
}

void append_scalar(std::string& out, std::string_view text, bool in_flow,
                   ScalarRole role = ScalarRole::Value) {
    if (is_plain_word(text, in_flow, role)) {
        out.append(text);
    } else {
        append_quoted(out, text);
    }
}

void append_number(std::string& out, const json::JsonNumber& number) {
    // The longest 64-bit integers, 18446744073709551615 and -9223372036854775808, take 20
    // characters, so to_chars cannot run out of room and ec needs no test.
    std::array<char, 24> digits{};
    switch (number.kind) {
        case json::JsonNumber::Kind::Unsigned: {
            auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), number.u);
            out.append(digits.data(), end);
            return;
        }
        case json::JsonNumber::Kind::Negative: {
            auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), number.i);
            out.append(digits.data(), end);
            return;
        }
        case json::JsonNumber::Kind::Float:
            // A JSON value holds no infinity or NaN unless a magnitude overflowed on reading;
            // null is what the JSON writers make of them too, and what the loader reads back.
            if (!std::isfinite(number.f)) {
                out += "null";
            } else {
                out += number_text(number.f);
            }
            return;
    }
}

// ---- block text ----

bool is_block_value(const json::JsonValue& value) {
    // Empty collections count as inline, since "{}" or "[]" has to be spelled out where a block
    // would have no lines. A list holding even one empty list is a block, and that member is then
    // written as "- []".
    if (const auto* object = value.if_object()) return !object->empty();
    if (const auto* array = value.if_array()) {
        if (array->size() > kInlineListMax) return true;
        return std::ranges::any_of(*array, [](const json::JsonValue& item) {
            return item.if_array() != nullptr || item.if_object() != nullptr;
        });
    }
    return false;
}

// Positions of a key list in the writer's order (stable: listed names by their place in the list,
// the others byte-wise).
template <class KeyOf>
std::vector<std::size_t> key_positions(std::size_t count, KeyOf key_of,
                                       std::span<const std::string_view> preferred) {
    // The rank is the key's place in preferred, or preferred.size() when it isn't listed. With
    // preferred "name", "size" and keys "zoom", "size", "alpha", "name", the ranks are 2, 1, 2, 0
    // and the resulting positions 3, 1, 2, 0: name, size, alpha, zoom.
    std::vector<std::pair<std::size_t, std::size_t>> ranked;  // (rank, index)
    ranked.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view key = key_of(i);
        const auto at = std::ranges::find(preferred, key);
        ranked.emplace_back(static_cast<std::size_t>(at - preferred.begin()), i);
    }
    std::ranges::stable_sort(ranked, [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        // Equal ranks below the list's size mean the same listed name twice; calling them
        // equivalent lets the stable sort keep their input order.
        if (a.first < preferred.size()) return false;
        return key_of(a.second) < key_of(b.second);
    });
    std::vector<std::size_t> order;
    order.reserve(count);
    for (const auto& [rank, index] : ranked) order.push_back(index);
    return order;
}

void append_indent(std::string& out, std::size_t indent) {
    out.append(indent, ' ');
}

void write_block(std::string& out, const json::JsonValue& value, std::size_t indent,
                 std::span<const std::string_view> key_order);

// Writes one member per line or nested block, applying the same key_order again at every block
// level below.
void write_object(std::string& out, const json::JsonValue::Object& members, std::size_t indent,
                  std::span<const std::string_view> key_order) {
    const auto order = key_positions(
        members.size(), [&](std::size_t i) { return std::string_view(members[i].first); },
        key_order);
    std::string key;
    for (std::size_t index : order) {
        const auto& [name, member] = members[index];
        key.clear();
        // Rendered into a buffer of its own because append_yaml_block_key chooses the key's form
        // by its final length, quotes and escapes included.
        append_scalar(key, name, false, ScalarRole::Name);
        append_yaml_block_key(out, key, indent);
        if (is_block_value(member)) {
            out += ":\n";
            write_block(out, member, indent + 2, key_order);
        } else {
            out += ": ";
            append_yaml_inline_value(out, member);
            out += '\n';
        }
    }
}

// A nested block starts on the dash's own line. It is rendered at indent + 2 and loses its first
// indent + 2 spaces, whose place the indent and "- " have taken: at indent 0, "  a: 1" and "  b:
// 2" become "- a: 1" and "  b: 2", with the keys still aligned.
void write_array(std::string& out, const json::JsonValue::Array& items, std::size_t indent,
                 std::span<const std::string_view> key_order) {
    std::string element;
    for (const json::JsonValue& item : items) {
        append_indent(out, indent);
        out += "- ";
        if (is_block_value(item)) {
            element.clear();
            write_block(element, item, indent + 2, key_order);
            // The min keeps the start position within element, since append throws when it lies
            // past the end.
            out.append(element, std::min(element.size(), indent + 2));
        } else {
            append_yaml_inline_value(out, item);
            out += '\n';
        }
    }
}

void write_block(std::string& out, const json::JsonValue& value, std::size_t indent,
                 std::span<const std::string_view> key_order) {
    if (const auto* object = value.if_object()) {
        write_object(out, *object, indent, key_order);
    } else if (const auto* array = value.if_array()) {
        write_array(out, *array, indent, key_order);
    } else {
        // Reached only when write_yaml_text is given a scalar, as the nested calls pass nothing
        // but block values.
        append_indent(out, indent);
        append_yaml_inline_value(out, value);
        out += '\n';
    }
}

}  // namespace

namespace {

// Compares by numeric value, so the integer 1 equals the float 1.0. In a mixed pair the float is
// converted to the integer type, not the reverse: 9007199254740993 would round to
// 9007199254740992.0 as a double and wrongly match it. A NaN equals nothing, itself included.
bool same_number(const json::JsonNumber& a, const json::JsonNumber& b) {
    using K = json::JsonNumber::Kind;
    if (a.kind != K::Float && b.kind != K::Float)
        return a.kind == b.kind && (a.kind == K::Unsigned ? a.u == b.u : a.i == b.i);
    if (a.kind == K::Float && b.kind == K::Float) return a.f == b.f;
    const json::JsonNumber& f = a.kind == K::Float ? a : b;
    const json::JsonNumber& n = a.kind == K::Float ? b : a;
    // Rejects fractions and NaN; an infinity gets past this line and is stopped by the range tests
    // below.
    if (std::trunc(f.f) != f.f) return false;
    // Exactly, beyond 2^53 too: the float's whole value must be the integer itself.
    if (n.kind == K::Unsigned)
        return f.f >= 0 && f.f < 18446744073709551616.0 && static_cast<std::uint64_t>(f.f) == n.u;
    // The range is tested before the cast because converting an out-of-range double is undefined.
    // The lower bound, -2^63, is included since int64 holds it, while 2^64 above is excluded.
    return f.f < 0 && f.f >= -9223372036854775808.0 && static_cast<std::int64_t>(f.f) == n.i;
}

}  // namespace

// Object members are paired by position, so two objects with the same members in a different order
// count as different.
bool same_yaml_value(const json::JsonValue& a, const json::JsonValue& b) {
    // Walked with an explicit stack: values may nest as deep as the JSON reader allows.
    std::vector<std::pair<const json::JsonValue*, const json::JsonValue*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        // With equal kinds, the matching accessor on y returns non-null, which the dereferences
        // below depend on. Two nulls match here and enter no branch.
        if (x->kind() != y->kind()) return false;
        if (const bool* v = x->if_bool()) {
            if (*v != *y->if_bool()) return false;
        } else if (const auto* v = x->if_number()) {
            if (!same_number(*v, *y->if_number())) return false;
        } else if (const auto* v = x->if_string()) {
            if (*v != *y->if_string()) return false;
        } else if (const auto* v = x->if_array()) {
            const auto& w = *y->if_array();
            if (v->size() != w.size()) return false;
            for (std::size_t i = 0; i < v->size(); ++i) pending.emplace_back(&(*v)[i], &w[i]);
        } else if (const auto* v = x->if_object()) {
            const auto& w = *y->if_object();
            if (v->size() != w.size()) return false;
            for (std::size_t i = 0; i < v->size(); ++i) {
                if ((*v)[i].first != w[i].first) return false;
                pending.emplace_back(&(*v)[i].second, &w[i].second);
            }
        }
    }
    return true;
}

// Treats the text as a value, so "yes" comes back quoted; yaml_key_text leaves it bare.
std::string yaml_scalar_text(std::string_view text, bool in_flow) {
    std::string out;
    append_scalar(out, text, in_flow);
    return out;
}

std::string yaml_key_text(std::string_view name, bool in_flow) {
    std::string out;
    append_scalar(out, name, in_flow, ScalarRole::Name);
    return out;
}

std::string yaml_number_text(const json::JsonNumber& number) {
    std::string out;
    append_number(out, number);
    return out;
}

// key_text must already be in its written form, and the caller adds the colon. After a long key
// the cursor is left on a fresh, indented line, so that the colon lands under the "?" as the
// explicit form requires. The limit counts bytes, which are never fewer than the characters the
// parser counts.
void append_yaml_block_key(std::string& out, std::string_view key_text, std::size_t indent) {
    append_indent(out, indent);
    if (key_text.size() > kSimpleKeyMaxBytes) {
        out.append("? ").append(key_text).append("\n");
        append_indent(out, indent);
    } else {
        out.append(key_text);
    }
}

namespace {

void append_inline_entry(std::string& out, std::string_view key, const json::JsonValue& value) {
    const std::size_t key_at = out.size();
    append_scalar(out, key, true, ScalarRole::Name);
    // The length is known only once the key has been quoted and escaped, so the indicator is
    // inserted in front afterwards. In flow it needs no line break.
    if (out.size() - key_at > kSimpleKeyMaxBytes) out.insert(key_at, "? ");
    out += ": ";
    append_yaml_inline_value(out, value);
}

}  // namespace

std::string yaml_inline_entry(std::string_view key, const json::JsonValue& value) {
    std::string out;
    append_inline_entry(out, key, value);
    return out;
}

// Members keep their stored order here, as no key_order reaches this route. The recursion goes as
// deep as the value nests.
void append_yaml_inline_value(std::string& out, const json::JsonValue& value) {
    if (value.is_null()) {
        out += "null";
    } else if (const bool* b = value.if_bool()) {
        out += *b ? "true" : "false";
    } else if (const auto* number = value.if_number()) {
        append_number(out, *number);
    } else if (const auto* text = value.if_string()) {
        // Always judged by the flow rules, even for a value alone on a block line, so "a, b" is
        // quoted there too; inside a list a bare comma would split it in two.
        append_scalar(out, *text, true);
    } else if (const auto* array = value.if_array()) {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i > 0) out += ", ";
            append_yaml_inline_value(out, (*array)[i]);
        }
        out += ']';
    } else if (const auto* object = value.if_object()) {
        out += '{';
        for (std::size_t i = 0; i < object->size(); ++i) {
            if (i > 0) out += ", ";
            const auto& [name, member] = (*object)[i];
            append_inline_entry(out, name, member);
        }
        out += '}';
    }
}

std::string yaml_inline_value(const json::JsonValue& value) {
    std::string out;
    append_yaml_inline_value(out, value);
    return out;
}

// Appends after whatever out already holds, and ends each line it writes with a line break.
void write_yaml_text(std::string& out, const json::JsonValue& value, std::size_t indent,
                     std::span<const std::string_view> key_order) {
    write_block(out, value, indent, key_order);
}

void order_yaml_keys(std::vector<std::string>& keys, std::span<const std::string_view> preferred) {
    const auto order = key_positions(
        keys.size(), [&](std::size_t i) { return std::string_view(keys[i]); }, preferred);
    std::vector<std::string> sorted;
    sorted.reserve(keys.size());
    // order holds each index once, so no string is moved twice, and key_positions has finished
    // reading its views of keys before the first move.
    for (std::size_t index : order) sorted.push_back(std::move(keys[index]));
    keys = std::move(sorted);
}

}  // namespace tervix::app
