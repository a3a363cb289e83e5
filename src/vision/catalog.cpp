/*
 * Turns catalogue JSON into ModelSource records and checks that the download plan made from a
 * record holds together. The json_description and read_value overloads tell the JSON reader how to
 * fill each type. On first use, model_catalog parses the embedded text, lays the records of an
 * optional override file over it and keeps the result for the life of the process;
 * find_model_source hands out pointers into that list. Parsing does not test sizes, names or pins
 * against each other: that is the work of validate_model_source, which takes the plan from
 * model_download_plan.
 */
#include "vision/catalog.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "base/fs.h"
#include "base/json_record.h"
#include "base/text.h"

namespace tervix::vision {

// The extern matters: a const at namespace scope would otherwise have internal linkage and not
// refer to the definition in the generated file.
extern const std::string_view kBuiltinCatalogText;  // catalog_data.cpp (generated)

namespace {

// In the order of ModelKind's enumerators, because read_value casts the matched index straight to
// the enum: "file" is 0 (File), "zip" is 1 (Zip).
constexpr std::string_view kKindNames[] = {"file", "zip"};

}  // namespace

// On failure the reader's error is passed on and out keeps its earlier value.
json::JsonResult<void> read_value(json::JsonReader& r, ModelKind& out) {
    auto index = json::read_unit_variant(r, kKindNames);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<ModelKind>(*index);
    return {};
}

// The unnamed pointer only selects the overload for the type. Table and descriptor are static
// since a reference is returned, and the number in the descriptor has to follow the length of the
// table.
const json::JsonRecordDesc& json_description(ModelFile*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&ModelFile::name>("name", json::FieldNeed::Required),
        json::json_field<&ModelFile::sha256>("sha256", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct ModelFile", kFields, 2};
    return kDesc;
}

const json::JsonRecordDesc& json_description(ExtraDownload*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&ExtraDownload::name>("name", json::FieldNeed::Required),
        json::json_field<&ExtraDownload::urls>("urls", json::FieldNeed::Required),
        json::json_field<&ExtraDownload::sha256>("sha256", json::FieldNeed::Required),
        json::json_field<&ExtraDownload::bytes>("bytes", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct ExtraDownload", kFields, 4};
    return kDesc;
}

// "extra" is the one field not marked Required, as a model may have no download besides its main
// one.
const json::JsonRecordDesc& json_description(ModelSource*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&ModelSource::id>("id", json::FieldNeed::Required),
        json::json_field<&ModelSource::label>("label", json::FieldNeed::Required),
        json::json_field<&ModelSource::license>("license", json::FieldNeed::Required),
        json::json_field<&ModelSource::version>("version", json::FieldNeed::Required),
        json::json_field<&ModelSource::urls>("urls", json::FieldNeed::Required),
        json::json_field<&ModelSource::archive_sha256>("archive_sha256", json::FieldNeed::Required),
        json::json_field<&ModelSource::files>("files", json::FieldNeed::Required),
        json::json_field<&ModelSource::extra>("extra"),
        json::json_field<&ModelSource::archive_bytes>("archive_bytes", json::FieldNeed::Required),
        json::json_field<&ModelSource::kind>("kind", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct ModelSource", kFields, 10};
    return kDesc;
}

std::string_view builtin_catalog_text() {
    return kBuiltinCatalogText;
}

std::expected<std::vector<ModelSource>, std::string> parse_model_catalog(std::string_view text) {
    auto records = json::parse_json_as<std::vector<ModelSource>>(text);
    if (!records) return std::unexpected(records.error().text());
    return std::move(*records);
}

// Records are replaced whole, not field by field, and the built-in order and count stay. With
// built-in a, b and overrides b1, c, b2 (both b records carrying the id b), the result is a, b2.
std::vector<ModelSource> merge_model_catalog(std::vector<ModelSource> builtin,
                                             std::span<const ModelSource> overrides) {
    for (ModelSource& record : builtin) {
        for (const ModelSource& other : overrides) {
            if (other.id == record.id) record = other;  // the last one of an id wins
        }
    }
    return builtin;
}

namespace {

std::vector<ModelSource> load_process_catalog() {
    auto builtin = parse_model_catalog(kBuiltinCatalogText);
    if (!builtin) {
        // The embedded text is checked by the tests; this cannot happen in a built program.
        std::fprintf(stderr, "tervix: built-in model catalogue unreadable: %s\n",
                     builtin.error().c_str());
        std::abort();
    }
    // The name is a string_view, which does not promise a terminating zero, so a temporary
    // std::string supplies one for getenv. An unset and an empty variable both mean no overrides.
    const char* override_path = std::getenv(std::string(kCatalogVariable).c_str());
    if (override_path == nullptr || *override_path == '\0') return std::move(*builtin);
    auto text = base::read_regular_file_limited(override_path, kMaxCatalogBytes);
    if (!text) {
        std::fprintf(stderr, "tervix: %s ignored: %s\n", std::string(kCatalogVariable).c_str(),
                     text.error().text().c_str());
        return std::move(*builtin);
    }
    auto overrides = parse_model_catalog(*text);
    if (!overrides) {
        std::fprintf(stderr, "tervix: %s ignored: %s\n", std::string(kCatalogVariable).c_str(),
                     overrides.error().c_str());
        return std::move(*builtin);
    }
    return merge_model_catalog(std::move(*builtin), *overrides);
}

}  // namespace

// The local static is initialised once even when several threads arrive together, and is const
// afterwards. Spans and record pointers taken from it therefore stay valid while the program runs;
// a later change of the environment variable has no effect.
std::span<const ModelSource> model_catalog() {
    static const std::vector<ModelSource> catalog = load_process_catalog();
    return catalog;
}

const ModelSource* find_model_source(std::string_view id) {
    for (const ModelSource& source : model_catalog()) {
        if (source.id == id) return &source;
    }
    return nullptr;
}

// With no separator among the allowed characters, a name stays a single path component:
// "model-1.onnx" passes, "a/b" does not. The ranges are spelled out so that the locale plays no
// part.
bool is_valid_model_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name == "archive.zip" ||
        name == "installed.json") {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool same_pin(std::string_view a, std::string_view b) {
    return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

// Initialised by position, so the order here must follow the members of ModelDownloadPlan. Strings
// and lists are copied, which leaves the plan independent of the record.
ModelDownloadPlan model_download_plan(const ModelSource& source) {
    return {source.id,    source.version, source.urls,          source.archive_sha256,
            source.files, source.extra,   source.archive_bytes, source.kind};
}

std::uint64_t model_download_bytes(const ModelSource& source) {
    std::uint64_t total = source.archive_bytes;
    for (const ExtraDownload& extra : source.extra) total += extra.bytes;
    return total;
}

std::uint64_t plan_download_bytes(const ModelDownloadPlan& plan) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = plan.archive_bytes;
    for (const ExtraDownload& extra : plan.extra) {
        // Compares with the room left instead of adding first, as an unsigned sum would wrap. Once
        // the total is at the maximum it stays there.
        total = extra.bytes > kMax - total ? kMax : total + extra.bytes;
    }
    return total;
}

// Every failed check gives the same error, so the caller learns that the plan is inconsistent but
// not where. The checks for both kinds come first, those for File plans last.
VisionResult<> validate_model_source(const ModelDownloadPlan& plan) {
    const auto refuse = [] {
        return std::unexpected(download_error(std::string(kInconsistentSourceText)));
    };
    if (!is_valid_model_file_name(plan.id)) return refuse();
    if (base::trim_white_space(plan.version).empty()) return refuse();
    if (plan.files.empty()) return refuse();
    if (!is_sha256_hex(plan.archive_sha256)) return refuse();
    if (plan.archive_bytes == 0 || plan.urls.empty()) return refuse();
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const ModelFile& file = plan.files[i];
        if (!is_valid_model_file_name(file.name) || !is_sha256_hex(file.sha256)) return refuse();
        // Each name is compared with the ones before it, so a repeated name is refused at its
        // second appearance.
        for (std::size_t j = 0; j < i; ++j) {
            if (plan.files[j].name == file.name) return refuse();
        }
    }
    std::uint64_t total = plan.archive_bytes;
    for (std::size_t i = 0; i < plan.extra.size(); ++i) {
        const ExtraDownload& extra = plan.extra[i];
        if (!is_valid_model_file_name(extra.name) || !is_sha256_hex(extra.sha256) ||
            extra.bytes == 0 || extra.urls.empty()) {
            return refuse();
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (plan.extra[j].name == extra.name) return refuse();
        }
        // An extra download must also appear among the plan's files under the same name and pin.
        bool listed = false;
        for (const ModelFile& file : plan.files) {
            if (file.name == extra.name && same_pin(file.sha256, extra.sha256)) listed = true;
        }
        if (!listed) return refuse();
        // Tested before the addition so the total cannot wrap. A plan that passes therefore gets
        // its exact sum from plan_download_bytes, not the saturated one.
        if (extra.bytes > std::numeric_limits<std::uint64_t>::max() - total) return refuse();
        total += extra.bytes;
    }
    if (plan.kind == ModelKind::Zip) return {};
    // Extra names are distinct and all listed in files by now. With one fewer extra than files and
    // none named like the first, the extras are exactly the remaining files: for files a, b, c
    // they must be b and c.
    if (plan.files.size() != plan.extra.size() + 1) return refuse();
    for (const ExtraDownload& extra : plan.extra) {
        if (extra.name == plan.files.front().name) return refuse();
    }
    // For this kind the main download is itself the first file, so both pins describe the same
    // bytes.
    if (!same_pin(plan.files.front().sha256, plan.archive_sha256)) return refuse();
    return {};
}

}  // namespace tervix::vision
