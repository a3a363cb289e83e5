// Cryptomatte layers of a part header and their manifests (inline or in a sidecar file).
#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "io/exr/exr_passes.h"

namespace tervix::io {

namespace {

// The trailing slash belongs to the prefix, so split_key can cut by its length and the id begins
// right after it: "cryptomatte/ab12/name" gives the id "ab12" and the rest "name".
constexpr std::string_view kCryptomattePrefix = "cryptomatte/";
// A sidecar manifest larger than this is not read.
constexpr std::uint64_t kMaxSidecarManifestBytes = 64ull << 20;

// The colour word of a one-letter rank suffix.
std::string_view color_word(char letter) {
    switch (letter) {
        case 'r':
            return "red";
        case 'g':
            return "green";
        case 'b':
            return "blue";
        default:
            return "alpha";
    }
}

// The id of a key "cryptomatte/<id>/<rest>" and its rest; none for other keys.
std::optional<std::pair<std::string, std::string>> split_key(std::string_view key) {
    if (!key.starts_with(kCryptomattePrefix)) return std::nullopt;
    const std::string_view tail = key.substr(kCryptomattePrefix.size());
    // The first slash of the tail ends the id and later ones stay in the rest, so
    // "cryptomatte/a/b/c" gives "a" and "b/c". A key without that slash is treated like a foreign
    // key.
    const auto slash = tail.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(tail.substr(0, slash)), std::string(tail.substr(slash + 1))};
}

// Takes a whole code point instead of a byte, so digits of other scripts fall outside the three
// ranges and are refused. For example 'B' gives 'B' - 'A' + 10 = 11.
std::optional<std::uint32_t> hex_digit(char32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// An unsigned 32-bit hexadecimal number: an optional "+", one or more digits, at most FFFFFFFF.
std::optional<std::uint32_t> parse_hex(std::u32string_view text) {
    // One sign is removed at most: "+1f" is 31, while "+" alone and "++1" give none.
    if (!text.empty() && text.front() == U'+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char32_t c : text) {
        const auto digit = hex_digit(c);
        if (!digit) return std::nullopt;
        value = value * 16 + *digit;
        // Checking after each digit keeps the value within 32 bits before the next multiplication
        // by 16, so the 64-bit sum cannot wrap however long the text is. Leading zeros do no harm:
        // "00000000ff" is 255.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto point = base::decode_utf8_at(text, at);
        if (!point) {
            out.push_back(U'\uFFFD');
            ++at;
            continue;
        }
        out.push_back(point->value);
        at += point->length;
    }
    return out;
}

// Surrogates (D800 to DFFF) and values above 10FFFF have no UTF-8 form, so quoted_strings must not
// append them.
bool is_scalar_value(std::uint32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Every double-quoted string of the text, escapes resolved; an unterminated last string counts.
std::vector<std::string> quoted_strings(std::string_view text) {
    const std::u32string points = code_points(text);
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < points.size()) {
        // Text outside quotes, such as braces, colons and commas, is skipped without being
        // checked. The text {"a": "1f"} therefore yields the flat list "a", "1f".
        if (points[i++] != U'"') continue;
        std::string current;
        bool closed = false;
        while (i < points.size()) {
            const char32_t c = points[i++];
            if (c == U'"') {
                closed = true;
                break;
            }
            if (c != U'\\') {
                base::append_utf8(current, c);
                continue;
            }
            // A backslash at the very end has nothing to escape. The string stays unclosed, and
            // what was collected so far is still stored below.
            if (i >= points.size()) break;
            const char32_t e = points[i++];
            if (e == U'n') {
                current.push_back('\n');
            } else if (e == U't') {
                current.push_back('\t');
            } else if (e == U'u') {
                // Near the end of the text fewer than four characters may be left, and substr must
                // get the clamped count. They are consumed even when they form no usable number;
                // the escape then adds nothing.
                const std::size_t n = std::min<std::size_t>(4, points.size() - i);
                const auto code = parse_hex(std::u32string_view(points).substr(i, n));
                i += n;
                if (code && is_scalar_value(*code)) base::append_utf8(current, *code);
            } else {
                // Other escaped characters stand for themselves, which covers the escaped quote,
                // backslash and slash.
                base::append_utf8(current, e);
            }
        }
        out.push_back(std::move(current));
        if (!closed) break;
    }
    return out;
}

// The sidecar's path: inside the OpenEXR file's folder only (no absolute names, no "..").
std::optional<std::filesystem::path> sidecar_path(const std::filesystem::path& folder,
                                                  const std::string& name) {
    // On Windows a name such as "C:m.json" is not absolute yet has a root name, and joining it
    // with the folder could drop the folder; hence both tests. The ".." test goes by path
    // component, so "a/../b" is refused while "a..b" passes.
    const std::filesystem::path relative(name);
    if (name.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
    for (const auto& part : relative) {
        if (part == "..") return std::nullopt;
    }
    return folder / relative;
}

// Any failure gives none, so a bad sidecar never stops the caller. The size is tested before the
// read to keep an oversized file out of memory, and the error_code overload reports a missing file
// without throwing.
std::optional<std::string> read_sidecar(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxSidecarManifestBytes) return std::nullopt;
    auto text = base::read_file(path);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace

// The set sorts the ids and drops duplicates. An id counts if it has a "name" key, the one
// build_cryptomatte_layer cannot do without.
std::vector<std::string> cryptomatte_ids(const ExrPartHeader& header) {
    std::set<std::string> ids;
    for (const ExrAttribute& a : header.attributes) {
        const auto key = split_key(a.name);
        if (key && key->second == "name") ids.insert(latin1_text(key->first));
    }
    return {ids.begin(), ids.end()};
}

std::optional<std::pair<std::string, std::string>> find_channel_pair(
    std::span<const std::string> names, std::string_view layer, char first, char second) {
    // Each letter is tried as itself first and then as its colour word, separately from the other
    // letter, so the two halves of a pair may use different spellings. If either half is missing
    // there is no pair.
    const auto find = [&](char letter) {
        auto found = find_layer_channel(names, layer, std::string_view(&letter, 1));
        return found ? found : find_layer_channel(names, layer, color_word(letter));
    };
    auto a = find(first);
    auto b = find(second);
    if (!a || !b) return std::nullopt;
    return std::pair{std::move(*a), std::move(*b)};
}

std::optional<CryptomatteLayer> build_cryptomatte_layer(const ExrPartHeader& header,
                                                        const std::optional<std::string>& label,
                                                        std::span<const std::string> names,
                                                        std::string_view id) {
    const std::string key = fmt::format("{}{}/", kCryptomattePrefix, id);
    const auto type_name = header_text_attribute(header, key + "name");
    if (!type_name) return std::nullopt;
    CryptomatteLayer layer;
    if (const auto manifest = header_text_attribute(header, key + "manifest"))
        layer.manifest = parse_cryptomatte_manifest(*manifest);
    layer.name = *type_name;
    // With the label "left" the name "crypto" becomes "left.crypto", while "left.crypto" stays as
    // it is, so the label is not doubled.
    if (label && !type_name->starts_with(*label + ".")) layer.name = *label + "." + *type_name;
    // Each numbered layer holds up to two ranks, one in r and g and one in b and a: "crypto00"
    // gives ranks 0 and 1, "crypto01" ranks 2 and 3. The first missing pair ends the search, so
    // ranks stay contiguous and a layer behind a gap is not reached.
    for (std::size_t k = 0;; ++k) {
        const std::string rank = fmt::format("{}{:02}", layer.name, k);
        auto first = find_channel_pair(names, rank, 'r', 'g');
        if (!first) break;
        auto second = find_channel_pair(names, rank, 'b', 'a');
        layer.ranks.push_back({std::move(first->first), std::move(first->second)});
        if (!second) break;
        layer.ranks.push_back({std::move(second->first), std::move(second->second)});
    }
    if (layer.ranks.empty()) return std::nullopt;
    return layer;
}

// Pairs the strings by position: even ones are names, odd ones hexadecimal ids, so
// {"a":"1f","b":"zz"} gives one entry, "a" with 31. A value that is no number drops its own pair,
// and a name left without a value at the end is ignored.
std::vector<CryptomatteEntry> parse_cryptomatte_manifest(std::string_view text) {
    const std::vector<std::string> strings = quoted_strings(text);
    std::vector<CryptomatteEntry> out;
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
        const std::u32string value = code_points(base::trim_white_space(strings[i + 1]));
        if (const auto id = parse_hex(value)) out.push_back({strings[i], *id});
    }
    return out;
}

void load_sidecar_manifests(ExrPassLayout& layout, std::span<const ExrPartHeader> headers,
                            const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    for (CryptomatteLayer& layer : layout.cryptomattes) {
        // A layer whose manifest already has entries keeps them; the sidecar is for layers that
        // are still empty.
        if (!layer.manifest.empty()) continue;
        for (const ExrPartHeader& header : headers) {
            for (const ExrAttribute& a : header.attributes) {
                const auto key = split_key(a.name);
                if (!key) continue;
                const std::string prefix =
                    fmt::format("{}{}/", kCryptomattePrefix, latin1_text(key->first));
                const auto name = header_text_attribute(header, prefix + "name");
                // The layer's name may carry the label that build_cryptomatte_layer put in front,
                // so a match on the part after a dot counts too. The dot in the comparison keeps
                // "crypto" from matching "mycrypto".
                if (!name || !(layer.name == *name || layer.name.ends_with("." + *name))) continue;
                const auto file = header_text_attribute(header, prefix + "manif_file");
                if (!file) continue;
                const auto where = sidecar_path(folder, *file);
                if (!where) continue;
                // An unreadable sidecar leaves the layer as it was, and the search goes on through
                // the remaining attributes and headers.
                if (const auto text = read_sidecar(*where))
                    layer.manifest = parse_cryptomatte_manifest(*text);
            }
        }
    }
}

}  // namespace tervix::io
