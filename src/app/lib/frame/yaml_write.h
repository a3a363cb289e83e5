// Writing the restricted YAML dialect of hand-edited files (presets, tone profiles, stack and
// panorama manifests, node recipes): one scalar as a plain word or a quoted text, one JSON value as
// a line of inline YAML, and a JSON value as block text.
//
// The contract is the round trip: whatever these write, load_yaml_document + yaml_node_to_json
// (yaml_dialect.h) read back as the same JSON value. Texts the loader would type (true, null, 12,
// .inf, "-", texts with ": " or " #" inside, leading or trailing white space, line breaks,
// characters the parser refuses raw) are double-quoted, and so are values other YAML readers take
// for booleans (yes, off, y); names stay plain words where they can ("y: 24"), and a quoted name
// reads the same ("\"y\": 24"). Integers are written with all their 64-bit
// digits; a float is written with number_text (a whole float below 10^15 reads back as an integer
// of the same value). None of these can fail.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::app {

// ---- scalars and inline values ----

// The text as a YAML scalar: unchanged when it is a plain word the loader reads back as this very
// text, else a double-quoted JSON string literal (with \u escapes also for the characters the YAML
// parser would refuse or fold raw: U+007F to U+009F, U+2028, U+2029, U+FFFE, U+FFFF, and
// U+FFFD in place of ill-formed bytes). `in_flow`: the scalar stands inside brackets or braces,
// where a comma would end it.
std::string yaml_scalar_text(std::string_view text, bool in_flow);

// A field's name as a YAML key: as yaml_scalar_text, except that the words other YAML readers take
// for booleans (y, n, yes, no, on, off) stay plain: a name is a field's name to every reader.
std::string yaml_key_text(std::string_view name, bool in_flow);

// A JSON value as one line of inline YAML: null, true, false, numbers, texts through
// yaml_scalar_text (in flow), "[a, b]" and "{k: v}" (members in the value's order).
std::string yaml_inline_value(const json::JsonValue& value);
void append_yaml_inline_value(std::string& out, const json::JsonValue& value);
// One member of an inline mapping: the key as an in-flow name (a comma forces quotes; a key
// longer than a simple key may be is marked "? "), ": ", then the value inline ("k: true").
std::string yaml_inline_entry(std::string_view key, const json::JsonValue& value);

// Starts a block mapping's entry: `indent` spaces and the key as written (key_text), marked "? "
// on a line of its own, the ": " to come on the next line at the same indent, when it is longer
// than a simple key may be. The caller appends ":" and the value.
void append_yaml_block_key(std::string& out, std::string_view key_text, std::size_t indent);

// A JSON number as the dialect writes it: integers in plain decimal with every digit, floats with
// number_text.
std::string yaml_number_text(const json::JsonNumber& number);

// The sameness the round trip keeps: numbers by value (a whole float and an integer of the same
// value are the same: the float 2.0 is written "2" and reads back as an integer; integers compare
// exactly, beyond 2^53 too), everything else by kind and content, object members in order.
bool same_yaml_value(const json::JsonValue& a, const json::JsonValue& b);

// ---- block text ----

// Appends `value` as block YAML indented by `indent` spaces. Objects with members, and arrays of
// more than 16 elements or holding an array or object, are block values; every other value is
// written inline. Object members are ordered by `key_order` (listed names first, in the list's
// order), then the rest byte-wise. An empty object or array at the top writes nothing. Nesting
// follows the value (at most the JSON reader's 127 levels, or the dialect's 24).
void write_yaml_text(std::string& out, const json::JsonValue& value, std::size_t indent,
                     std::span<const std::string_view> key_order);

// Puts keys in the writer's order: first those of `preferred` in its order, then all others
// byte-wise ascending.
void order_yaml_keys(std::vector<std::string>& keys, std::span<const std::string_view> preferred);

// Arrays of at most this many plain elements stay on one line.
inline constexpr std::size_t kInlineListMax = 16;

// The key order lists of the files written through write_yaml_text.
inline constexpr std::string_view kPresetKeyOrder[] = {
    "schema", "id", "name", "type", "cat", "enabled", "x", "y", "nodes", "wires", "from", "to"};
inline constexpr std::string_view kToneProfileKeyOrder[] = {
    "tervix_profile", "name", "interp", "points", "tangents", "handles"};
// Stack and panorama manifests share one list.
inline constexpr std::string_view kManifestKeyOrder[] = {
    "version",    "mode",  "align",           "surface",   "gain_compensation",
    "straighten", "bands", "lens_correction", "auto_crop", "members"};

}  // namespace tervix::app
