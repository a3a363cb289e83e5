// g++ 12 warns that std::function members of a temporary state may be used uninitialized inside
// the regex compiler it instantiates (GCC bug 105616, a false positive of -Wmaybe-uninitialized at
// -O1 and above). The instantiation lives only in this file, so the suppression stays here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "support/text_match.h"

#include <iterator>
#include <regex>

namespace tervix::test_support {

namespace {

using Match = std::match_results<std::string_view::const_iterator>;

// The groups of a whole-text match (`whole`) or of the first match anywhere.
std::optional<std::vector<std::string>> groups_of(std::string_view text, std::string_view pattern,
                                                  bool whole) {
    const std::regex re(pattern.begin(), pattern.end());
    Match m;
    const bool found = whole ? std::regex_match(text.begin(), text.end(), m, re)
                             : std::regex_search(text.begin(), text.end(), m, re);
    if (!found) return std::nullopt;
    std::vector<std::string> groups;
    for (const auto& group : m) groups.emplace_back(group.str());
    return groups;
}

}  // namespace

bool full_match(std::string_view text, std::string_view pattern) {
    return std::regex_match(text.begin(), text.end(), std::regex(pattern.begin(), pattern.end()));
}

std::optional<std::vector<std::string>> full_match_groups(std::string_view text,
                                                          std::string_view pattern) {
    return groups_of(text, pattern, true);
}

std::optional<std::vector<std::string>> search_groups(std::string_view text,
                                                      std::string_view pattern) {
    return groups_of(text, pattern, false);
}

std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement) {
    std::string out;
    std::regex_replace(std::back_inserter(out), text.begin(), text.end(),
                       std::regex(pattern.begin(), pattern.end()), std::string(replacement));
    return out;
}

}  // namespace tervix::test_support
