// The restricted YAML dialect of the files people edit by hand (stack and panorama manifests,
// presets, tone profiles, node recipes): loading one document into a tree under a file kind's
// limits, the one number-to-text rule, and the bridge from a loaded tree to a JSON value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::app {

// ---- limits ----

// A file kind's limits: its name in messages, the largest text and the longest scalar (bytes).
struct YamlLimits {
    std::string_view kind;
    std::uint64_t max_bytes = 0;
    std::uint64_t max_value_bytes = 0;
};

inline constexpr YamlLimits kToneProfileLimits{"tone profile", 262144, 4096};
inline constexpr YamlLimits kPresetLimits{"preset", 4194304, 1048576};
inline constexpr YamlLimits kRecipeLimits{"recipe", 1048576, 4096};
inline constexpr YamlLimits kStackManifestLimits{"stack manifest", 1048576, 65536};
inline constexpr YamlLimits kPanoramaManifestLimits{"panorama manifest", 1048576, 65536};

// The most collections (lists and maps, the root among them) open at one time.
inline constexpr std::size_t kMaxYamlDepth = 24;

// ---- the tree ----

enum class YamlNodeKind : std::uint8_t { Null, Bool, Number, Text, List, Map };

struct YamlEntry;

// One node; its depth is at most kMaxYamlDepth collections, so walking it recursively is bounded.
struct YamlNode {
    YamlNodeKind kind = YamlNodeKind::Null;
    bool boolean = false;
    // An integer text's exact value within the 64-bit ranges: its magnitude and sign.
    bool exact_integer = false;
    bool negative_integer = false;
    std::uint64_t integer_magnitude = 0;
    double number = 0.0;  // integers as the nearest double; infinities and NaN possible
    std::string text;
    std::vector<YamlNode> items;     // List
    std::vector<YamlEntry> entries;  // Map, in document order, keys unique
    std::uint64_t line = 0;          // 1-based line of the node's start
};

struct YamlEntry {
    std::string key;
    std::uint64_t key_line = 0;
    YamlNode value;
};

// A refusal: the sentence for the person who edited the file and its line (0: none).
struct YamlLoadError {
    std::string message;
    std::uint64_t line = 0;
    // "line {line}: {message}", or the message alone when the line is 0.
    std::string text() const;
};

// ---- operations ----

// One document of UTF-8 text as a tree, or the dialect's refusal: anchors, aliases, tags, a
// second document, repeated or composite names, texts and values over the kind's limits, nesting
// past kMaxYamlDepth. The size is tested before anything is parsed.
std::expected<YamlNode, YamlLoadError> load_yaml_document(std::string_view text,
                                                          const YamlLimits& limits);

// A number as a name or file value: the integer digits when whole and below 10^15 in size ("-0"
// gives "0"), else the shortest fixed-point text that reads back ("0.1", "1e20" as
// "100000000000000000000"); "inf", "-inf", "NaN".
std::string number_text(double x);

// How the dialect types a plain (unquoted) scalar of this text: Null, Bool, Number or Text.
YamlNodeKind plain_scalar_kind(std::string_view text);

// A number as the tree's JSON form holds it: a whole number below 2^53 in size as an integer,
// anything else (infinities and NaN included) as a float.
json::JsonValue yaml_number_json(double x);

// The tree as a JSON value: integer texts as the integers they spell (all 64 bits kept), other
// whole numbers below 2^53 in size as integers, other numbers as floats, maps as objects in byte
// order of their names. A non-finite number is refused with its own line.
std::expected<json::JsonValue, YamlLoadError> yaml_node_to_json(const YamlNode& node);
// The same, moving the texts out of a tree that is no longer needed.
std::expected<json::JsonValue, YamlLoadError> yaml_node_to_json(YamlNode&& node);

// The list steps of the conversion: each member through yaml_node_to_json, in order; the first
// refusal is the answer and nothing converted before it is kept.
std::expected<json::JsonValue::Array, YamlLoadError> convert_yaml_sequence(
    std::span<const YamlNode> items);
// The keys copied, each value converted, in entry order (yaml_node_to_json then orders the
// object's keys byte-wise).
std::expected<json::JsonValue::Object, YamlLoadError> convert_yaml_mapping_entries(
    std::span<const YamlEntry> entries);

}  // namespace tervix::app
