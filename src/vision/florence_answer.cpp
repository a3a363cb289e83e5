#include "vision/florence_answer.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/text.h"

namespace tervix::vision {

namespace {

constexpr std::string_view kLocOpen = "<loc_";
constexpr std::uint32_t kLocBins = 1000;

// The length of the white space character at `at`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t at) {
    const auto c = base::decode_utf8_at(s, at);
    return c && base::is_white_space(c->value) ? c->length : 0;
}

// ASCII digits with an optional single leading "+", within 32 bits.
std::optional<std::uint32_t> loc_number(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

float loc_fraction(std::uint32_t v) {
    return (static_cast<float>(std::min(v, kLocBins - 1)) + 0.5f) / static_cast<float>(kLocBins);
}

void flush_loc_group(std::string& label, std::vector<std::uint32_t>& values,
                     std::vector<FlorenceRegion>& regions) {
    const std::string trimmed(base::trim_white_space(label));
    for (std::size_t i = 0; i + 4 <= values.size(); i += 4) {
        const float ax = loc_fraction(values[i]), ay = loc_fraction(values[i + 1]);
        const float bx = loc_fraction(values[i + 2]), by = loc_fraction(values[i + 3]);
        regions.push_back(
            {trimmed, std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)});
    }
    label.clear();
    values.clear();
}

}  // namespace

std::string remove_all(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t found = text.find(pattern, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, found - at));
        at = found + pattern.size();
    }
    return out;
}

std::string strip_special_markers(std::string_view text) {
    return remove_all(remove_all(remove_all(text, "</s>"), "<s>"), "<pad>");
}

std::string caption_text(std::string_view decoded) {
    const std::string stripped = strip_special_markers(decoded);
    const std::string_view s = stripped;
    std::string out;
    for (std::size_t at = 0; at < s.size();) {
        if (const std::size_t n = white_space_at(s, at); n > 0) {
            at += n;
            continue;
        }
        std::size_t end = at;
        while (end < s.size() && white_space_at(s, end) == 0) {
            const auto c = base::decode_utf8_at(s, end);
            end += c ? c->length : 1;
        }
        if (!out.empty()) out.push_back(' ');
        out.append(s.substr(at, end - at));
        at = end;
    }
    return out;
}

std::vector<FlorenceRegion> parse_loc_tokens(std::string_view decoded) {
    const std::string stripped = strip_special_markers(decoded);
    const std::string_view s = stripped;
    std::string label;
    std::vector<std::uint32_t> values;
    std::vector<FlorenceRegion> regions;
    for (std::size_t at = 0; at < s.size();) {
        if (s.substr(at).starts_with(kLocOpen)) {
            const std::size_t close = s.find('>', at + kLocOpen.size());
            if (close != std::string_view::npos) {
                if (auto v =
                        loc_number(s.substr(at + kLocOpen.size(), close - at - kLocOpen.size()))) {
                    values.push_back(*v);
                    at = close + 1;
                    continue;
                }
            }
        }
        if (!values.empty()) flush_loc_group(label, values, regions);
        std::size_t next = s.find(kLocOpen, at + 1);
        if (next == std::string_view::npos) next = s.size();
        label.append(s.substr(at, next - at));
        at = next;
    }
    if (!values.empty()) flush_loc_group(label, values, regions);
    return regions;
}

FlorenceAnswer florence_answer(const FlorenceTask& task, std::string_view decoded, bool truncated) {
    FlorenceAnswer answer;
    answer.truncated = truncated;
    if (task.kind == FlorenceTaskKind::Caption || task.kind == FlorenceTaskKind::DetailedCaption) {
        answer.text = caption_text(decoded);
        return answer;
    }
    answer.regions = parse_loc_tokens(decoded);
    std::vector<std::string_view> labels;
    for (const FlorenceRegion& r : answer.regions) {
        if (std::find(labels.begin(), labels.end(), r.label) != labels.end()) continue;
        if (!labels.empty()) answer.text += ", ";
        answer.text += r.label;
        labels.push_back(r.label);
    }
    return answer;
}

}  // namespace tervix::vision
