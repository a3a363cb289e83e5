// Record descriptions driving the object and array forms, tagged and untagged unions.
#include "base/json_record.h"

#include <bitset>

#include <fmt/format.h>

namespace tervix::json {

namespace {

std::string with_elements(const JsonRecordDesc& desc) {
    const std::size_t n = desc.fields.size();
    return fmt::format("{} with {} element{}", desc.expecting, n, n == 1 ? "" : "s");
}

std::vector<std::string_view> field_names(const JsonRecordDesc& desc) {
    std::vector<std::string_view> names;
    for (const JsonField& f : desc.fields) {
        names.push_back(f.key);
        if (!f.alias.empty()) names.push_back(f.alias);
    }
    return names;
}

// The seen-set of one record's object form, and the checks made when its object closes.
class FieldSet {
public:
    // Descriptions are limited to kMaxRecordFields fields; the fields beyond are never seen.
    explicit FieldSet(const JsonRecordDesc& desc) : desc_(desc) {}

    // Checks that `index` was not filled before and marks it; a repeat is a duplicate.
    bool mark(std::size_t index) {
        if (index >= kMaxRecordFields) return true;
        if (seen_.test(index)) return false;
        seen_.set(index);
        return true;
    }

    // The first required field not given, in declaration order.
    const JsonField* first_missing() const {
        for (std::size_t i = 0; i < desc_.fields.size(); ++i) {
            if (i < kMaxRecordFields && desc_.fields[i].need == FieldNeed::Required &&
                !seen_.test(i))
                return &desc_.fields[i];
        }
        return nullptr;
    }

private:
    const JsonRecordDesc& desc_;
    std::bitset<kMaxRecordFields> seen_;
};

JsonResult<void> read_object_form(JsonReader& reader, const JsonRecordDesc& desc, void* record) {
    if (auto ok = reader.begin_object(desc.expecting); !ok) return ok;
    FieldSet set(desc);
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        auto index = find_field(desc, **key);
        if (!index) {
            if (desc.deny_unknown) {
                auto names = field_names(desc);
                return std::unexpected(reader.error(unknown_field_message(**key, names)));
            }
            if (auto ok = reader.skip_value(); !ok) return ok;
            continue;
        }
        const JsonField& field = desc.fields[*index];
        if (!set.mark(*index))
            return std::unexpected(reader.error(duplicate_field_message(field.key)));
        if (auto ok = field.read(reader, record); !ok) return ok;
    }
    if (const JsonField* missing = set.first_missing())
        return std::unexpected(reader.error(missing_field_message(missing->key)));
    return {};
}

JsonResult<void> read_array_form(JsonReader& reader, const JsonRecordDesc& desc, void* record) {
    if (auto ok = reader.begin_array(desc.expecting); !ok) return ok;
    const std::size_t n = desc.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            // The fields past the end keep their defaults up to the first required one of the
            // leading run, whose position is the length reported.
            std::size_t need = i;
            while (need < desc.min_elements && desc.fields[need].need != FieldNeed::Required)
                ++need;
            if (need < desc.min_elements)
                return std::unexpected(
                    reader.error(invalid_length_message(need, with_elements(desc))));
            if (i < desc.min_elements)
                return std::unexpected(
                    reader.error(invalid_length_message(i, with_elements(desc))));
            return {};
        }
        if (auto ok = desc.fields[i].read(reader, record); !ok) return ok;
    }
    return reader.end_fixed_array(n);
}

const JsonVariant* find_variant(const JsonTaggedDesc& desc, std::string_view tag) {
    for (const JsonVariant& v : desc.variants) {
        if (v.tag == tag) return &v;
    }
    return nullptr;
}

JsonResult<const JsonVariant*> read_tag(JsonReader& reader, const JsonTaggedDesc& desc) {
    auto tag = reader.read_string("variant identifier");
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (const JsonVariant* v = find_variant(desc, *tag)) return v;
    std::vector<std::string_view> tags;
    for (const JsonVariant& v : desc.variants) tags.push_back(v.tag);
    return std::unexpected(reader.error(unknown_variant_message(*tag, tags)));
}

// Reads one field of a tagged union's variant from a buffered value of `reader`.
JsonResult<void> read_buffered_field(JsonReader& reader, const JsonField& field, JsonSpan span,
                                     void* record) {
    JsonReader sub = reader.buffered(span);
    if (auto ok = field.read(sub, record); !ok) return std::unexpected(reader.locate(ok.error()));
    return {};
}

JsonResult<void> read_tagged_object(JsonReader& reader, const JsonTaggedDesc& desc,
                                    void* union_value) {
    if (auto ok = reader.begin_object(desc.expecting); !ok) return ok;
    const JsonVariant* variant = nullptr;
    std::vector<std::pair<std::string, JsonSpan>> kept;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (**key == desc.tag_key) {
            if (variant)
                return std::unexpected(reader.error(duplicate_field_message(desc.tag_key)));
            auto v = read_tag(reader, desc);
            if (!v) return std::unexpected(std::move(v.error()));
            variant = *v;
            continue;
        }
        std::string name(**key);
        auto span = reader.capture_value();
        if (!span) return std::unexpected(std::move(span.error()));
        kept.emplace_back(std::move(name), *span);
    }
    if (!variant) return std::unexpected(reader.error(missing_field_message(desc.tag_key)));

    const JsonRecordDesc& rd = *variant->desc;
    void* record = variant->emplace(union_value);
    FieldSet set(rd);
    for (const auto& [name, span] : kept) {
        auto index = find_field(rd, name);
        if (!index) {
            if (rd.deny_unknown) {
                auto names = field_names(rd);
                return std::unexpected(reader.error(unknown_field_message(name, names)));
            }
            continue;
        }
        const JsonField& field = rd.fields[*index];
        if (!set.mark(*index))
            return std::unexpected(reader.error(duplicate_field_message(field.key)));
        if (auto ok = read_buffered_field(reader, field, span, record); !ok) return ok;
    }
    if (const JsonField* missing = set.first_missing())
        return std::unexpected(reader.error(missing_field_message(missing->key)));
    return {};
}

JsonResult<void> read_tagged_array(JsonReader& reader, const JsonTaggedDesc& desc,
                                   void* union_value) {
    if (auto ok = reader.begin_array(desc.expecting); !ok) return ok;
    auto first = reader.next_element();
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return std::unexpected(reader.error(missing_field_message(desc.tag_key)));
    auto v = read_tag(reader, desc);
    if (!v) return std::unexpected(std::move(v.error()));
    std::vector<JsonSpan> spans;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto span = reader.capture_value();
        if (!span) return std::unexpected(std::move(span.error()));
        spans.push_back(*span);
    }

    const JsonRecordDesc& rd = *(*v)->desc;
    void* record = (*v)->emplace(union_value);
    const std::size_t n = rd.fields.size();
    for (std::size_t i = 0; i < n && i < spans.size(); ++i) {
        if (auto ok = read_buffered_field(reader, rd.fields[i], spans[i], record); !ok) return ok;
    }
    if (spans.size() < rd.min_elements)
        return std::unexpected(
            reader.error(invalid_length_message(spans.size(), with_elements(rd))));
    if (spans.size() > n)
        return std::unexpected(
            reader.error(invalid_length_message(spans.size(), elements_in_sequence(n))));
    return {};
}

}  // namespace

std::optional<std::size_t> find_field(const JsonRecordDesc& desc, std::string_view key) {
    for (std::size_t i = 0; i < desc.fields.size(); ++i) {
        const JsonField& f = desc.fields[i];
        if (f.key == key || (!f.alias.empty() && f.alias == key)) return i;
    }
    return std::nullopt;
}

JsonResult<void> read_record(JsonReader& reader, const JsonRecordDesc& desc, void* record) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::Object) return read_object_form(reader, desc, record);
    if (*kind == JsonKind::Array) return read_array_form(reader, desc, record);
    return std::unexpected(reader.invalid_type(desc.expecting));
}

JsonResult<void> read_tagged(JsonReader& reader, const JsonTaggedDesc& desc, void* union_value) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::Object) return read_tagged_object(reader, desc, union_value);
    if (*kind == JsonKind::Array) return read_tagged_array(reader, desc, union_value);
    return std::unexpected(reader.invalid_type(desc.expecting));
}

JsonResult<std::size_t> read_unit_variant(JsonReader& reader,
                                          std::span<const std::string_view> names) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto find_name = [&](std::string_view name) -> JsonResult<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return std::unexpected(reader.error(unknown_variant_message(name, names)));
    };
    if (*kind == JsonKind::String) {
        auto s = reader.read_string("");
        if (!s) return std::unexpected(std::move(s.error()));
        return find_name(*s);
    }
    if (*kind != JsonKind::Object) return std::unexpected(reader.invalid_type("string or map"));

    // The object must hold exactly one member: count first, then name, then value.
    auto span = reader.capture_value();
    if (!span) return std::unexpected(std::move(span.error()));
    std::size_t members = 0;
    {
        JsonReader count = reader.buffered(*span);
        (void)count.begin_object("");
        while (true) {
            auto key = count.next_key();
            if (!key || !*key) break;
            ++members;
            (void)count.skip_value();
        }
    }
    if (members != 1)
        return std::unexpected(reader.error(invalid_value_message("map", "map with a single key")));
    JsonReader sub = reader.buffered(*span);
    (void)sub.begin_object("");
    auto key = sub.next_key();
    if (!key || !*key) return std::unexpected(reader.error("expected value"));
    auto index = find_name(**key);
    if (!index) return index;
    auto value_kind = sub.peek();
    if (!value_kind) return std::unexpected(reader.locate(value_kind.error()));
    if (*value_kind == JsonKind::Null) return *index;
    if (*value_kind == JsonKind::Object) {
        (void)sub.begin_object("");
        auto inner = sub.next_key();
        if (inner && !*inner) return *index;
        return std::unexpected(reader.error(invalid_type_message("map", "unit")));
    }
    return std::unexpected(reader.locate(sub.invalid_type("unit")));
}

JsonResult<void> read_untagged(JsonReader& reader, std::string_view enum_name,
                               std::span<const JsonAlternative> alternatives, void* union_value) {
    auto span = reader.capture_value();
    if (!span) return std::unexpected(std::move(span.error()));
    for (JsonAlternative alternative : alternatives) {
        JsonReader sub = reader.buffered(*span);
        if (alternative(sub, union_value) && sub.finish()) return {};
    }
    return std::unexpected(
        reader.error(fmt::format("data did not match any variant of untagged enum {}", enum_name)));
}

std::string array_of_length(std::size_t n) {
    return fmt::format("an array of length {}", n);
}

}  // namespace tervix::json
