// The answers of the description model: its decoded text still carries the tokenizer's markers
// and, for object and phrase requests, location tokens (a label followed by groups of four
// "<loc_N>", N a coordinate quantised to 1000 bins). Pure text processing that never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::vision {

enum class FlorenceTaskKind : std::uint8_t { Caption, DetailedCaption, Objects, Grounding };

struct FlorenceTask {
    FlorenceTaskKind kind = FlorenceTaskKind::Caption;
    std::string phrase;  // grounding only
};

// A labelled box in fractions of the picture (x of its width, y of its height), x0 <= x1, y0 <= y1.
struct FlorenceRegion {
    std::string label;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const FlorenceRegion&) const = default;
};

struct FlorenceAnswer {
    std::string text;  // the caption, or the distinct labels joined with ", "
    std::vector<FlorenceRegion> regions;
    bool truncated = false;  // the step limit ended the generation
};

FlorenceAnswer florence_answer(const FlorenceTask& task, std::string_view decoded, bool truncated);
// The markers stripped, white space runs made single spaces, the ends trimmed.
std::string caption_text(std::string_view decoded);
// Without "</s>", then "<s>", then "<pad>" (one left-to-right pass each).
std::string strip_special_markers(std::string_view text);
// The regions of every label followed by location tokens.
std::vector<FlorenceRegion> parse_loc_tokens(std::string_view decoded);
// A copy without the non-overlapping occurrences of the pattern, found left to right.
std::string remove_all(std::string_view text, std::string_view pattern);

}  // namespace tervix::vision
