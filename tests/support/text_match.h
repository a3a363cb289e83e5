#pragma once
// Regular-expression checks for tests (ECMAScript syntax), compiled in this one place.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::test_support {

// Whether `pattern` matches the whole of `text`.
bool full_match(std::string_view text, std::string_view pattern);

// The groups of a match of the whole text (index 0 the whole match, then each capture); none
// when the pattern does not match.
std::optional<std::vector<std::string>> full_match_groups(std::string_view text,
                                                          std::string_view pattern);

// The groups of the first match anywhere in `text`; none when there is no match.
std::optional<std::vector<std::string>> search_groups(std::string_view text,
                                                      std::string_view pattern);

// `text` with every match of `pattern` replaced by `replacement` (ECMAScript format: $1 for a group).
std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement);

}  // namespace tervix::test_support
