/*
 * Reads lens correction records from a folder of XML files, finds the record that fits a lens
 * name, and works out its corrections for a given focal length and aperture. The XML is scanned as
 * plain text by searching for tags and attributes in one fixed spelling, not with a full parser.
 * Names are matched as sets of lower-cased tokens, so order and punctuation do not matter.
 * Corrections are then blended linearly between the nearest measured entries, and held at the end
 * entries outside the measured range. Missing or malformed data gives an empty result instead of
 * an exception raised by this code.
 */
#include "io/lensdb.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"

namespace tervix::io {
namespace {

// ---- Reading ------------------------------------------------------------------------------------

std::string start_tag(std::string_view name) {
    // The closing bracket is part of the match, so "<lens>" does not match a longer tag such as
    // "<lensdatabase>". A tag that carries attributes does not match either.
    return "<" + std::string(name) + ">";
}

std::string end_tag(std::string_view name) {
    return "</" + std::string(name) + ">";
}

std::optional<float> attribute_number(std::string_view element, std::string_view name) {
    const auto text = xml_attribute(element, name);
    if (!text) return std::nullopt;
    return base::parse_float(*text);
}

// The first attribute of `names` that holds a number, else `fallback`.
float first_number_of(std::string_view element, std::initializer_list<std::string_view> names,
                      float fallback) {
    // A value that is present but not a number counts as missing, and the next name is tried.
    for (const std::string_view name : names)
        if (const auto v = attribute_number(element, name)) return *v;
    return fallback;
}

void read_distortion(std::string_view block, LensRecord& lens) {
    for (const std::string_view e : xml_elements_named(block, "distortion")) {
        const auto focal = attribute_number(e, "focal");
        const auto model = xml_attribute(e, "model");
        // An entry without a focal length cannot be placed for interpolation, and one without a
        // model cannot be applied, so both are left out.
        if (!focal || !model) continue;
        // Two spellings share the same fields: k1 is stored in `a` and k2 in `b`. With both
        // present the letter wins, so a="0.01" k1="0.02" gives 0.01. A coefficient that is not
        // given is 0.
        lens.distortion.push_back(LensDistortion{.model = std::string(*model),
                                                 .focal = *focal,
                                                 .a = first_number_of(e, {"a", "k1"}, 0),
                                                 .b = first_number_of(e, {"b", "k2"}, 0),
                                                 .c = first_number_of(e, {"c"}, 0)});
    }
}

void read_tca(std::string_view block, LensRecord& lens) {
    for (const std::string_view e : xml_elements_named(block, "tca")) {
        const auto focal = attribute_number(e, "focal");
        const auto model = xml_attribute(e, "model");
        if (!focal || !model) continue;
        // Both models end up in the same fields, which lets lens_tca_by_focal blend entries
        // without asking for their model. The linear factors kr and kb go into vr and vb. Those
        // two default to 1 and the other terms read here to 0. An entry of any other model is
        // dropped.
        LensTca tca{.focal = *focal};
        if (*model == "poly3") {
            tca.vr = first_number_of(e, {"vr"}, 1);
            tca.cr = first_number_of(e, {"cr"}, 0);
            tca.br = first_number_of(e, {"br"}, 0);
            tca.vb = first_number_of(e, {"vb"}, 1);
            tca.cb = first_number_of(e, {"cb"}, 0);
            tca.bb = first_number_of(e, {"bb"}, 0);
        } else if (*model == "linear") {
            tca.vr = first_number_of(e, {"kr"}, 1);
            tca.vb = first_number_of(e, {"kb"}, 1);
        } else {
            continue;
        }
        lens.tca.push_back(tca);
    }
}

void read_vignetting(std::string_view block, LensRecord& lens) {
    for (const std::string_view e : xml_elements_named(block, "vignetting")) {
        // A missing model attribute compares unequal too, so such an entry is skipped along with
        // those of other models.
        if (xml_attribute(e, "model") != "pa") continue;
        const auto focal = attribute_number(e, "focal");
        if (!focal) continue;
        // A missing aperture or distance becomes 0, which is still a number, so the entry takes
        // part in the lookup. With distance 0 it gives way to a duplicate measured farther away.
        lens.vignetting.push_back(LensVignetting{.focal = *focal,
                                                 .aperture = first_number_of(e, {"aperture"}, 0),
                                                 .distance = first_number_of(e, {"distance"}, 0),
                                                 .k1 = first_number_of(e, {"k1"}, 0),
                                                 .k2 = first_number_of(e, {"k2"}, 0),
                                                 .k3 = first_number_of(e, {"k3"}, 0)});
    }
}

// True for a directory entry the loader reads: a regular file (through links) named "*.xml".
bool is_lens_file(const std::filesystem::directory_entry& entry) {
    // The error_code overloads are used so that an entry that vanishes or cannot be read is
    // skipped instead of throwing.
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec) return false;
    const std::string name = entry.path().filename().string();
    const auto dot = name.rfind('.');
    // A name that only consists of the extension, ".xml", is hidden and has no stem, so it is
    // refused. The comparison that follows is case-sensitive.
    if (dot == std::string::npos || dot == 0) return false;
    if (name.compare(dot + 1, std::string::npos, "xml") != 0) return false;
    // The size is checked before the file is read, so an oversized file never gets loaded.
    const auto size = entry.file_size(ec);
    return !ec && size <= kLensFileMaxBytes;
}

// ---- Tokens -------------------------------------------------------------------------------------

bool is_token_char(char c) {
    // The dot belongs to a token so that "2.8" stays in one piece. Everything else, including the
    // bytes of non-ASCII letters, separates tokens.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The tokens of `text` as views into `lowered`, which receives the lower-cased text.
void tokenize(std::string_view text, std::string& lowered, std::vector<std::string_view>& tokens) {
    // The tokens point into `lowered`, so the caller must keep that string alive and unchanged
    // while using them. As an example, "EF 24-70mm f/2.8L" gives "ef", "24", "70" and "2.8l".
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        // ASCII names (nearly all of them) are lowered in place, without a new string per call.
        lowered.assign(text);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
        lowered = base::unicode_lower(text);
    }
    tokens.clear();
    const std::string_view s = lowered;
    for (std::size_t i = 0; i < s.size();) {
        if (!is_token_char(s[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && is_token_char(s[end])) ++end;
        std::string_view run = s.substr(i, end - i);
        i = end;
        while (run.ends_with("mm")) run.remove_suffix(2);
        while (run.ends_with('.')) run.remove_suffix(1);
        // A lone "f" is what remains of "f/2.8" once the slash splits it, and "mm" on its own is
        // empty by now. Neither says anything about the lens.
        if (run.empty() || run == "f") continue;
        // Drops the f of an aperture written without a slash, so "f2.8" and "f/2.8" give the same
        // token "2.8". A token such as "fe" keeps its f because a letter follows.
        if (run.size() >= 2 && run.front() == 'f' &&
            std::all_of(run.begin() + 1, run.end(),
                        [](char c) { return is_ascii_digit(c) || c == '.'; }))
            run.remove_prefix(1);
        tokens.push_back(run);
    }
}

bool has_token(const std::vector<std::string_view>& tokens, std::string_view token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// A word token: two or more ASCII letters (tokens are lower-cased).
bool is_word_token(std::string_view token) {
    // Tokens that mix letters and digits, such as "2.8l", are not words, and neither are single
    // letters.
    return token.size() >= 2 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Whether the words a name shares with a record identify it: more than half of the name's words
// are the record's, or every word of the record is in the name. One word in common that lenses
// of all kinds carry ("lens", "macro") is no match when each name has words the other lacks:
// "Nonexistent Lens 12mm" is not the record "... macro at 12 inches lens-to-subject", while
// "Samyang 14mm f/2.8 UMC" still finds "Samyang 14mm f/2.8".
bool words_identify(const std::vector<std::string_view>& words,
                    const std::vector<std::string_view>& query,
                    const std::vector<std::string_view>& record) {
    const auto shared = static_cast<std::size_t>(std::count_if(
        words.begin(), words.end(), [&](std::string_view w) { return has_token(record, w); }));
    // Doubling avoids rounding in the division. Half is not enough: two of three words pass with 4
    // > 3, one of two fails with 2 > 2 and needs the test below.
    if (2 * shared > words.size()) return true;
    // Numbers and single letters of the record are passed over here, so they cannot rule out a
    // match.
    return std::all_of(record.begin(), record.end(), [&](std::string_view t) {
        return !is_word_token(t) || has_token(query, t);
    });
}

bool is_no_lens_name(std::string_view name) {
    // Placeholders are recognised in any letter case and with spaces around them. A name made of
    // nothing but dashes, such as "----", is one too.
    const std::string upper = base::unicode_upper(base::trim_white_space(name));
    return upper.empty() || upper == "N/A" || upper == "NO-LENS" ||
           upper.find_first_not_of('-') == std::string::npos;
}

// ---- Interpolation ------------------------------------------------------------------------------

float mix(float lo, float hi, float t) {
    // Gives exactly `lo` at t = 0. At t = 1 rounding can leave the result slightly off `hi`.
    return lo + t * (hi - lo);
}

// Where a focal length falls among entries ordered by focal length: one entry to return as
// stored, or the two neighbours around x.
template <class Entry>
struct FocalPick {
    // Either `single` is set or both `lo` and `hi` are, so callers test `single` first. The
    // pointers lead into the vector that was searched and are valid only as long as it is
    // unchanged.
    const Entry* single = nullptr;
    const Entry* lo = nullptr;
    const Entry* hi = nullptr;
    float x = 0;
    float t = 0;  // x's position from lo to hi
};

template <class Entry>
std::optional<FocalPick<Entry>> pick_by_focal(const std::vector<Entry>& entries,
                                              std::optional<float> focal) {
    // Pointers are sorted so that the record stays untouched. Entries whose focal length is not a
    // number are left out because they would break the ordering that the sort requires.
    std::vector<const Entry*> sorted;
    sorted.reserve(entries.size());
    for (const Entry& e : entries)
        if (!std::isnan(e.focal)) sorted.push_back(&e);
    if (sorted.empty()) return std::nullopt;
    // Entries of equal focal length keep their stored order, so at the low end the first of them
    // is returned and at the high end the last.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Entry* a, const Entry* b) { return a->focal < b->focal; });
    if (!focal) {
        // Without a focal length the choice is clear only when there is a single entry.
        if (sorted.size() != 1) return std::nullopt;
        return FocalPick<Entry>{.single = sorted.front()};
    }
    const float x = *focal;
    // Nothing is extrapolated: a value at or beyond either end takes the end entry. This also
    // means that `hi` below is never the first entry, so stepping back by one is valid.
    if (x <= sorted.front()->focal) return FocalPick<Entry>{.single = sorted.front()};
    if (x >= sorted.back()->focal) return FocalPick<Entry>{.single = sorted.back()};
    const auto hi =
        std::find_if(sorted.begin(), sorted.end(), [x](const Entry* e) { return e->focal >= x; });
    if (hi == sorted.end()) return std::nullopt;  // x is not a number
    const Entry* lo = *(hi - 1);
    // With entries at 24 and 70, a focal length of 35 gives 11 / 46, about 0.24. The floor keeps
    // the divisor from getting too small when two entries lie very close together.
    const float t = (x - lo->focal) / std::max((*hi)->focal - lo->focal, kLensInterpolationFloor);
    return FocalPick<Entry>{.lo = lo, .hi = *hi, .x = x, .t = t};
}

LensVignettingCoefficients coefficients(const LensVignetting& v) {
    return {v.k1, v.k2, v.k3};
}

LensVignettingCoefficients mix(const LensVignettingCoefficients& lo,
                               const LensVignettingCoefficients& hi, float t) {
    return {mix(lo[0], hi[0], t), mix(lo[1], hi[1], t), mix(lo[2], hi[2], t)};
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------------------

std::optional<std::string> xml_child_text(std::string_view block, std::string_view name) {
    // Finds the first such tag at any depth in the block. An empty element gives an empty string,
    // which differs from the missing value for an absent tag.
    const std::string open = start_tag(name);
    const auto start = block.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const auto content = start + open.size();
    const auto end = block.find(end_tag(name), content);
    if (end == std::string_view::npos) return std::nullopt;
    std::string text(base::trim_white_space(block.substr(content, end - content)));
    // Only the ampersand entity is decoded; other entities stay in the text as written.
    base::replace_all(text, "&amp;", "&");
    return text;
}

std::vector<std::string_view> xml_elements_named(std::string_view block, std::string_view name) {
    // The trailing space keeps longer tag names out, and it means that only elements with
    // attributes are found.
    const std::string open = "<" + std::string(name) + " ";
    std::vector<std::string_view> elements;
    for (std::size_t pos = 0;;) {
        const auto start = block.find(open, pos);
        if (start == std::string_view::npos) break;
        // Only the self-closing form ends an element. The results are views into the block, which
        // must outlive them.
        const auto close = block.find("/>", start);
        if (close == std::string_view::npos) break;
        elements.push_back(block.substr(start, close + 2 - start));
        pos = close + 2;
    }
    return elements;
}

std::optional<std::string_view> xml_attribute(std::string_view element, std::string_view name) {
    // The attribute must be written with double quotes and without spaces around the equals sign.
    // The value is returned raw, with its entities not decoded.
    const std::string pattern = std::string(name) + "=\"";
    const auto at = element.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    const auto value = at + pattern.size();
    const auto quote = element.find('"', value);
    if (quote == std::string_view::npos) return std::nullopt;
    return element.substr(value, quote - value);
}

std::optional<LensRecord> parse_lens_record(std::string_view block) {
    // Maker and model are required because find_lens builds its tokens from them. The other parts
    // are optional, and a crop factor that is not a number becomes 1.0.
    auto maker = xml_child_text(block, "maker");
    if (!maker) return std::nullopt;
    auto model = xml_child_text(block, "model");
    if (!model) return std::nullopt;
    LensRecord lens{.maker = std::move(*maker), .model = std::move(*model)};
    if (auto mount = xml_child_text(block, "mount")) lens.mount = std::move(*mount);
    if (const auto crop = xml_child_text(block, "cropfactor"))
        lens.crop_factor = base::parse_float(*crop).value_or(1.0f);
    read_distortion(block, lens);
    read_tca(block, lens);
    read_vignetting(block, lens);
    return lens;
}

std::vector<LensRecord> parse_lens_file(std::string_view text) {
    const std::string open = start_tag("lens");
    const std::string close = end_tag("lens");
    std::vector<LensRecord> records;
    for (std::size_t pos = 0;;) {
        const auto start = text.find(open, pos);
        if (start == std::string_view::npos) break;
        const auto end = text.find(close, start);
        if (end == std::string_view::npos) break;
        // The position moves past the closing tag before the record is parsed, so a record that is
        // refused is skipped and the scan goes on with the next one.
        pos = end + close.size();
        if (auto lens = parse_lens_record(text.substr(start, pos - start)))
            records.push_back(std::move(*lens));
    }
    return records;
}

LensDatabase load_lens_database(const std::filesystem::path& folder) {
    LensDatabase db;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be opened gives an empty database, not an error.
    if (ec) return db;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Only regular files: opening a pipe named like a lens file would block the load.
        if (!is_lens_file(*it)) continue;
        const auto text = base::read_file(it->path());
        // A file that cannot be read or is not valid UTF-8 is left out whole; the others still
        // load. The order in which a directory lists its files is unspecified, so the order of
        // records should not be relied on.
        if (!text || !base::is_valid_utf8(*text)) continue;
        for (LensRecord& lens : parse_lens_file(*text)) db.records.push_back(std::move(lens));
    }
    return db;
}

// ---- Lookup -------------------------------------------------------------------------------------

std::vector<std::string> lens_name_tokens(std::string_view text) {
    std::string lowered;
    std::vector<std::string_view> views;
    tokenize(text, lowered, views);
    // The views point into the local string, so they are copied into strings before it goes away.
    return {views.begin(), views.end()};
}

// Each record is first filtered by numbers and words, then ranked by how many tokens of the name
// it holds. The pointer returned leads into `records` and is invalid once that vector changes.
const LensRecord* LensDatabase::find_lens(std::string_view name) const {
    if (is_no_lens_name(name)) return nullptr;
    std::string query_text;
    std::vector<std::string_view> query;
    tokenize(name, query_text, query);
    if (query.empty()) return nullptr;
    std::vector<std::string_view> digits, words;
    for (const std::string_view q : query) {
        // Tokens with a digit carry focal length and aperture, which tell lenses of one maker
        // apart. A token that is neither this nor a word, such as a single letter, only counts
        // towards the score.
        if (std::any_of(q.begin(), q.end(), is_ascii_digit)) digits.push_back(q);
        if (is_word_token(q)) words.push_back(q);
    }

    const LensRecord* best = nullptr;
    std::size_t best_score = 0;
    bool best_complete = false;
    std::string record_text, lowered;
    std::vector<std::string_view> tokens;
    for (const LensRecord& lens : records) {
        // The maker is joined to the model so that a name matches with or without the brand. If
        // the model repeats the brand nothing changes, as only the presence of a token is tested.
        record_text.assign(lens.maker).append(" ").append(lens.model);
        tokenize(record_text, lowered, tokens);
        // Every number in the name must be in the record, so "50mm f/1.8" never matches a record
        // that has "50" and "1.4".
        if (!std::all_of(digits.begin(), digits.end(),
                         [&](std::string_view d) { return has_token(tokens, d); }))
            continue;
        if (!words.empty() && std::none_of(words.begin(), words.end(), [&](std::string_view w) {
                return has_token(tokens, w);
            }))
            continue;
        if (!words.empty() && !words_identify(words, query, tokens)) continue;
        const auto score = static_cast<std::size_t>(std::count_if(
            query.begin(), query.end(), [&](std::string_view q) { return has_token(tokens, q); }));
        // A name without any number is weak evidence, so all its tokens must be in the record.
        if (digits.empty() && score != query.size()) continue;
        // A record whose every token is in the name beats one that adds tokens of its own
        // ("... IS II USM" for "... IS USM") before the distortion counts decide.
        const bool complete = std::all_of(tokens.begin(), tokens.end(),
                                          [&](std::string_view t) { return has_token(query, t); });
        // The order of decision is score, then completeness, then the number of distortion
        // entries. On a full tie the earlier record stays, since each comparison is strict.
        const bool better =
            best == nullptr || score > best_score ||
            (score == best_score &&
             ((complete && !best_complete) ||
              (complete == best_complete && lens.distortion.size() > best->distortion.size())));
        if (better) {
            best = &lens;
            best_score = score;
            best_complete = complete;
        }
    }
    return best;
}

// ---- Interpolation ------------------------------------------------------------------------------

std::optional<LensDistortion> lens_interpolate_by_focal(const LensRecord& lens,
                                                        std::optional<float> focal) {
    const auto pick = pick_by_focal(lens.distortion, focal);
    if (!pick) return std::nullopt;
    if (pick->single) return *pick->single;
    const LensDistortion& lo = *pick->lo;
    const LensDistortion& hi = *pick->hi;
    // Coefficients of different models cannot be mixed, so the nearer entry is returned with its
    // own focal length. A tie goes to the shorter one: 47 between 24 and 70 is 23 away from both
    // and takes the entry at 24.
    if (lo.model != hi.model) return pick->x - lo.focal <= hi.focal - pick->x ? lo : hi;
    return LensDistortion{.model = lo.model,
                          .focal = pick->x,
                          .a = mix(lo.a, hi.a, pick->t),
                          .b = mix(lo.b, hi.b, pick->t),
                          .c = mix(lo.c, hi.c, pick->t)};
}

std::optional<LensTca> lens_tca_by_focal(const LensRecord& lens, std::optional<float> focal) {
    const auto pick = pick_by_focal(lens.tca, focal);
    // An empty result means that the lens has no usable entries, or that it has several and no
    // focal length was given to choose by.
    if (!pick) return std::nullopt;
    if (pick->single) return *pick->single;
    const LensTca& lo = *pick->lo;
    const LensTca& hi = *pick->hi;
    const float t = pick->t;
    return LensTca{.focal = pick->x,
                   .vr = mix(lo.vr, hi.vr, t),
                   .cr = mix(lo.cr, hi.cr, t),
                   .br = mix(lo.br, hi.br, t),
                   .vb = mix(lo.vb, hi.vb, t),
                   .cb = mix(lo.cb, hi.cb, t),
                   .bb = mix(lo.bb, hi.bb, t)};
}

LensVignettingCoefficients vignetting_by_aperture(std::span<const LensVignetting> kept, float focal,
                                                  float aperture) {
    std::vector<const LensVignetting*> at;
    // Exact comparison is sound here because the caller takes the focal length from these same
    // entries.
    for (const LensVignetting& v : kept)
        if (v.focal == focal && !std::isnan(v.aperture)) at.push_back(&v);
    if (at.empty()) return {0, 0, 0};
    std::stable_sort(at.begin(), at.end(), [](const LensVignetting* a, const LensVignetting* b) {
        return a->aperture < b->aperture;
    });
    // At or beyond either end the end entry as stored: a blend with weight 1 can miss its values
    // by a rounding step. An aperture that is not a number takes the last entry.
    if (aperture <= at.front()->aperture) return coefficients(*at.front());
    if (!(aperture < at.back()->aperture)) return coefficients(*at.back());
    const auto hi = std::find_if(at.begin(), at.end(), [aperture](const LensVignetting* v) {
        return v->aperture >= aperture;
    });
    const LensVignetting& lo = **(hi - 1);
    // With entries at 2.8 and 4, an aperture of 3.5 gives 0.7 / 1.2, about 0.58. `lo` lies
    // strictly below the aperture, because `hi` is the first entry that reaches it.
    const float t =
        (aperture - lo.aperture) / std::max((*hi)->aperture - lo.aperture, kLensInterpolationFloor);
    return mix(coefficients(lo), coefficients(**hi), t);
}

std::optional<LensVignettingCoefficients> lens_vignetting_at(const LensRecord& lens,
                                                             std::optional<float> focal,
                                                             std::optional<float> aperture) {
    // Vignetting depends on the aperture, so without one there is no answer, even for a lens with
    // a single entry.
    if (lens.vignetting.empty() || !aperture) return std::nullopt;
    // One entry per (focal, aperture): the one measured at the greatest distance, the first
    // among equals.
    std::vector<LensVignetting> kept;
    for (const LensVignetting& v : lens.vignetting) {
        // Values that are not numbers are removed first, as they would never compare equal below
        // and would upset the sort of focal lengths.
        if (std::isnan(v.focal) || std::isnan(v.aperture)) continue;
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const LensVignetting& k) {
            return k.focal == v.focal && k.aperture == v.aperture;
        });
        if (same == kept.end())
            kept.push_back(v);
        else if (v.distance > same->distance)
            *same = v;
    }
    std::vector<float> focals;
    for (const LensVignetting& v : kept) focals.push_back(v.focal);
    // std::unique only removes neighbours that are equal, so the sort must come first.
    std::sort(focals.begin(), focals.end());
    focals.erase(std::unique(focals.begin(), focals.end()), focals.end());
    if (focals.empty()) return std::nullopt;

    float m;
    if (!focal) {
        if (focals.size() != 1) return std::nullopt;
        m = focals.front();
    } else {
        if (std::isnan(*focal)) return std::nullopt;
        // Clamping holds the end values outside the measured range, and it guarantees that the
        // search below finds an element, so `focals[i]` exists.
        m = std::clamp(*focal, focals.front(), focals.back());
    }
    const auto i = static_cast<std::size_t>(std::lower_bound(focals.begin(), focals.end(), m) -
                                            focals.begin());
    // Blending is done first over aperture at each of the two focal lengths, then between those
    // results. For 35 between 24 and 70 the weight is 11 / 46, about 0.24. A focal length that was
    // measured itself skips the second blend and its rounding.
    if (i > 0 && focals[i] != m) {
        const float lo = focals[i - 1];
        const float hi = focals[i];
        const float w = (m - lo) / std::max(hi - lo, kLensInterpolationFloor);
        return mix(vignetting_by_aperture(kept, lo, *aperture),
                   vignetting_by_aperture(kept, hi, *aperture), w);
    }
    return vignetting_by_aperture(kept, focals[i], *aperture);
}

}  // namespace tervix::io
