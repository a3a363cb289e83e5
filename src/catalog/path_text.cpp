/*
 * Works on paths as text: splits them into components and compares, moves, orders and names them
 * from those pieces. The text alone decides the form: a recognised Windows prefix makes backslash
 * a separator, and without one only a slash separates. windows_prefix makes that decision,
 * path_components builds on it, and the containment, rebasing and ordering functions walk the
 * resulting lists side by side. No state is kept between calls.
 */
#include "catalog/path_text.h"

#include "base/text.h"

#include <algorithm>

namespace tervix::catalog {

namespace {

bool is_sep(char c, bool windows) {
    return c == '/' || (windows && c == '\\');
}

bool is_drive(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Length of the Windows prefix at the start of `s` (0 when none) and whether only backslashes
// separate what follows (the verbatim forms).
struct Prefix {
    size_t length = 0;
    bool verbatim = false;
};

// A missing separator yields the end of the text, so an unfinished prefix such as \\srv is taken
// whole.
size_t find_backslash(std::string_view s, size_t from) {
    size_t p = s.find('\\', from);
    return p == std::string_view::npos ? s.size() : p;
}

size_t find_any_sep(std::string_view s, size_t from) {
    size_t p = s.find_first_of("\\/", from);
    return p == std::string_view::npos ? s.size() : p;
}

Prefix windows_prefix(std::string_view s) {
    if (s.starts_with("\\\\?\\")) {
        std::string_view rest = s.substr(4);
        if (rest.starts_with("UNC\\")) {
            size_t server_end = find_backslash(s, 8);
            size_t share_end = server_end < s.size() ? find_backslash(s, server_end + 1) : s.size();
            return {share_end, true};
        }
        if (is_drive(rest)) return {6, true};
        return {find_backslash(s, 4), true};
    }
    if (s.starts_with("\\\\.\\")) return {find_any_sep(s, 4), false};
    // Two backslashes with nothing after them are no prefix, and neither is //srv/share, which is
    // read as a POSIX path.
    if (s.size() > 2 && s[0] == '\\' && s[1] == '\\') {
        size_t server_end = find_any_sep(s, 2);
        size_t share_end = server_end < s.size() ? find_any_sep(s, server_end + 1) : s.size();
        return {share_end, false};
    }
    if (is_drive(s)) return {2, false};
    return {};
}

// A prefix as compared: drive letters upper-cased, separators of a UNC prefix made backslashes.
std::string prefix_key(std::string_view prefix) {
    std::string key(prefix);
    if (is_drive(key) && key.size() == 2) {
        if (key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
    } else if (!key.starts_with("\\\\?\\")) {
        std::replace(key.begin(), key.end(), '/', '\\');
    }
    return key;
}

bool same_component(const PathComponent& a, const PathComponent& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == PathComponent::Kind::Prefix) return prefix_key(a.text) == prefix_key(b.text);
    return a.text == b.text;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    return base::utf8_lossy(path.native());
}

bool is_windows_form(std::string_view path) {
    return windows_prefix(path).length > 0;
}

// Names keep their case, and ".." stays a component because nothing is resolved against the disk.
// C:\a gives prefix, root, name while C:a gives prefix, name, so the two never compare equal.
std::vector<PathComponent> path_components(std::string_view path) {
    std::vector<PathComponent> out;
    Prefix prefix = windows_prefix(path);
    bool windows = prefix.length > 0;
    size_t i = 0;
    if (windows) {
        out.push_back({PathComponent::Kind::Prefix, std::string(path.substr(0, prefix.length))});
        i = prefix.length;
    }
    // After a verbatim prefix a slash belongs to the name: \\?\C:\a/b ends in the single name a/b.
    auto sep = [&](char c) { return prefix.verbatim ? c == '\\' : is_sep(c, windows); };
    if (i < path.size() && sep(path[i])) {
        out.push_back({PathComponent::Kind::Root, {}});
        while (i < path.size() && sep(path[i])) ++i;
    }
    // Only a "." that opens a path with neither prefix nor root is kept: ./a/./b becomes ".", a,
    // b.
    bool first = out.empty();
    while (i < path.size()) {
        size_t end = i;
        while (end < path.size() && !sep(path[end])) ++end;
        std::string_view name = path.substr(i, end - i);
        if (name == ".") {
            if (first) out.push_back({PathComponent::Kind::CurDir, {}});
        } else if (name == "..") {
            out.push_back({PathComponent::Kind::ParentDir, {}});
        } else if (!name.empty()) {
            out.push_back({PathComponent::Kind::Name, std::string(name)});
        }
        first = false;
        i = end;
        while (i < path.size() && sep(path[i])) ++i;
    }
    return out;
}

// Whole components are compared, so /pics2 is not under /pics. A path is under itself, and an
// empty base holds every path.
bool path_at_or_under(std::string_view path, std::string_view base) {
    auto p = path_components(path);
    auto b = path_components(base);
    if (b.size() > p.size()) return false;
    for (size_t k = 0; k < b.size(); ++k)
        if (!same_component(p[k], b[k])) return false;
    return true;
}

// The result takes its separator from `onto`: /old/a/b.jpg moved from /old onto D:\pics becomes
// D:\pics\a\b.jpg. A path equal to the base returns `onto` unchanged.
std::optional<std::string> rebase_path(std::string_view path, std::string_view base,
                                       std::string_view onto) {
    auto p = path_components(path);
    auto b = path_components(base);
    if (b.size() > p.size()) return std::nullopt;
    for (size_t k = 0; k < b.size(); ++k)
        if (!same_component(p[k], b[k])) return std::nullopt;
    std::string out(onto);
    bool windows = is_windows_form(onto);
    char sep = windows ? '\\' : '/';
    for (size_t k = b.size(); k < p.size(); ++k) {
        // An `onto` that already ends in a separator, such as / or D:\, gets no second one.
        if (out.empty() || !is_sep(out.back(), windows)) out += sep;
        switch (p[k].kind) {
            case PathComponent::Kind::CurDir:
                out += ".";
                break;
            case PathComponent::Kind::ParentDir:
                out += "..";
                break;
            default:
                out += p[k].text;
                break;
        }
    }
    return out;
}

// Comparing by component keeps a folder together with its contents: /a/z sorts before /a-b,
// although "-" precedes "/" as a byte.
bool path_less(std::string_view a, std::string_view b) {
    auto ca = path_components(a);
    auto cb = path_components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(),
                                        [](const PathComponent& x, const PathComponent& y) {
                                            if (x.kind != y.kind) return x.kind < y.kind;
                                            if (x.kind == PathComponent::Kind::Prefix)
                                                return prefix_key(x.text) < prefix_key(y.text);
                                            return x.text < y.text;
                                        });
}

std::string file_name_of(std::string_view path) {
    // A POSIX path that ends in a name: the text after its last separator, with no need to split
    // the whole path (a relink pass asks this for every photograph it moves).
    if (windows_prefix(path).length == 0) {
        const size_t slash = path.rfind('/');
        const std::string_view last =
            slash == std::string_view::npos ? path : path.substr(slash + 1);
        // An empty or dotted tail needs the full split: /a/b/ and /a/b/. both give b, while /a/..
        // gives an empty name.
        if (!last.empty() && last != "." && last != "..") return std::string(last);
    }
    auto c = path_components(path);
    if (c.empty() || c.back().kind != PathComponent::Kind::Name) return {};
    return c.back().text;
}

std::string extension_of(std::string_view file_name) {
    size_t dot = file_name.rfind('.');
    // A leading dot marks no extension, so .profile gives an empty text; IMG.CR2 gives cr2, and
    // a.tar.gz gives gz.
    if (dot == std::string_view::npos || dot == 0) return {};
    return base::ascii_lower(file_name.substr(dot + 1));
}

}  // namespace tervix::catalog
