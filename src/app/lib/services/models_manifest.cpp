/*
 * Fetches the model list and reads it in two ways: to report which installed models have a newer
 * version, and to turn one model's entry into a download plan. Both readers work on text already
 * fetched and share the same schema check. The report passes over entries it cannot compare, while
 * the plan is refused at the first bad value. An update therefore runs in the order fetch, check
 * the entry, install the plan.
 */
#include "app/lib/services/models_manifest.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "app/lib/frame/kill_points.h"
#include "app/lib/services/model_list_checks.h"
#include "net/http_client.h"
#include "base/json.h"
#include "base/text.h"
#include "vision/installer.h"
#include "vision/store.h"

namespace tervix::app {

namespace {

constexpr std::string_view kUnreadable = "the model list could not be read";
constexpr std::string_view kNewerSchema = "the model list is written for a newer Tervix";

// A non-negative JSON integer.
std::optional<std::uint64_t> unsigned_integer(const json::JsonValue* value) {
    // A missing member, another type and a number of another kind all give nothing, so the result
    // of find() can be passed in without a test.
    if (value == nullptr) return std::nullopt;
    const json::JsonNumber* number = value->if_number();
    if (number == nullptr || number->kind != json::JsonNumber::Kind::Unsigned) return std::nullopt;
    return number->u;
}

// Copies the string, so the result does not depend on the parsed document staying alive.
std::optional<std::string> text_of(const json::JsonValue* value) {
    if (value == nullptr || value->if_string() == nullptr) return std::nullopt;
    return *value->if_string();
}

// The list's document after its framing checks (JSON, schema 1).
std::expected<json::JsonValue, std::string> read_list(std::string_view text) {
    auto parsed = json::parse_json_value(text);
    if (!parsed) return std::unexpected(std::string(kUnreadable));
    // An empty optional also differs from 1, so a list with no schema, or with one that is not a
    // number, gets this same refusal.
    if (unsigned_integer(parsed->find("schema")) != 1u) {
        return std::unexpected(std::string(kNewerSchema));
    }
    return std::move(*parsed);
}

// The "https://" addresses of an array, in order.
std::vector<std::string> https_addresses(const json::JsonValue* urls) {
    // A missing or wrongly typed list gives no addresses, which check_manifest_entry refuses just
    // as it does a list without any https address.
    if (urls == nullptr || urls->if_array() == nullptr) return {};
    return collect_https_urls(*urls->if_array());
}

std::string trimmed_notes(std::string_view text) {
    return std::string(base::trim_white_space(text));
}

}  // namespace

std::string models_list_url() {
    const char* set = std::getenv(kModelsListUrlVariable);
    // A variable set to an empty text counts as not set. The value is copied at once, as a later
    // change to the environment could invalidate the pointer.
    return set != nullptr && *set != '\0' ? std::string(set) : std::string(kDefaultModelsListUrl);
}

std::expected<std::string, std::string> fetch_models_manifest() {
    auto answer = net::http_fetch(net::list_request(models_list_url()));
    if (!answer) {
        return std::unexpected("could not reach the model list: " + answer.error().text);
    }
    // Must come before the general test below, which would report it as a plain "HTTP 404".
    if (answer->status == 404) {
        return std::unexpected(
            std::string("no model list is published yet: the next release will carry one"));
    }
    if (answer->status >= 400) {
        return std::unexpected(fmt::format("could not reach the model list: HTTP {}", answer->status));
    }
    // Only the outcome of this check is used; the text handed back is the answer's own body, moved
    // out.
    auto text = net::utf8_body(*answer);
    if (!text) return std::unexpected("could not reach the model list: " + text.error());
    return std::move(answer->body);
}

std::expected<ModelUpdateList, std::string> check_model_updates(
    std::string_view text, const std::vector<InstalledModel>& installed) {
    auto list = read_list(text);
    if (!list) return std::unexpected(std::move(list.error()));
    const json::JsonValue* models = list->find("models");
    if (models == nullptr || models->if_object() == nullptr) {
        return std::unexpected(std::string("the model list names no models"));
    }
    ModelUpdateList report;
    // Counts every installed model, including those the loop passes over because the list has no
    // comparable version for them.
    report.checked = installed.size();
    for (const InstalledModel& model : installed) {
        const json::JsonValue* entry = models->find(model.id);
        if (entry == nullptr) continue;
        const auto offered = text_of(entry->find("version"));
        if (!offered) continue;
        const auto latest = version_triple(*offered);
        const auto current = version_triple(model.installed);
        // Compares the parts as numbers, from the left: "1.10" is newer than "1.9.3", which a
        // comparison of the texts would get wrong. "1.2" and "1.2.0" are equal and give no update.
        // A version that cannot be read on either side skips the model.
        if (!latest || !current || !(*latest > *current)) continue;
        // A missing size counts as 0 here, so the update is still reported; check_manifest_entry
        // refuses the same entry.
        std::uint64_t bytes = unsigned_integer(entry->find("archive_bytes")).value_or(0);
        if (const json::JsonValue* extra = entry->find("extra"); extra && extra->if_array()) {
            for (const json::JsonValue& item : *extra->if_array()) {
                const auto size = unsigned_integer(item.find("bytes"));
                if (!size) continue;
                // Tests the room left before adding, because an unsigned sum would wrap round to a
                // small number. With 5 bytes of room a size of 5 fits and 6 does not; the overflow
                // fails the whole report, not just this row.
                if (*size > std::numeric_limits<std::uint64_t>::max() - bytes) {
                    return std::unexpected(std::string("the model download size is too large"));
                }
                bytes += *size;
            }
        }
        const auto notes = text_of(entry->find("notes"));
        report.updates.push_back(ModelUpdateRow{model.id, model.label, model.installed, *offered,
                                                bytes,
                                                notes ? trimmed_notes(*notes) : std::string()});
    }
    return report;
}

std::expected<vision::ModelDownloadPlan, std::string> check_manifest_entry(std::string_view text,
                                                                           std::string_view id) {
    auto list = read_list(text);
    if (!list) return std::unexpected(std::move(list.error()));
    const json::JsonValue* models = list->find("models");
    const json::JsonValue* entry =
        models != nullptr && models->if_object() != nullptr ? models->find(id) : nullptr;
    if (entry == nullptr) {
        return std::unexpected(fmt::format("the model list carries no entry for {}", id));
    }
    const auto refuse = [&](std::string_view reason) {
        return std::unexpected(unusable_entry_text(id, reason));
    };
    vision::ModelDownloadPlan plan;
    plan.id = std::string(id);
    // A member that is missing or not a string passes through both helpers as nothing, so it is
    // refused in the same way as a malformed version.
    const auto version = valid_version_text(text_of(entry->find("version")));
    if (!version) return refuse("version");
    plan.version = *version;
    // Other addresses are dropped rather than refused: a list with one http and one https address
    // keeps the second, and only an empty result stops the plan.
    plan.urls = https_addresses(entry->find("urls"));
    if (plan.urls.empty()) return refuse("no https source");
    const auto archive_hash = is_sha256_hex(text_of(entry->find("archive_sha256")));
    if (!archive_hash) return refuse("archive hash");
    plan.archive_sha256 = *archive_hash;
    const auto archive_bytes = unsigned_integer(entry->find("archive_bytes"));
    if (!archive_bytes || *archive_bytes < 1) return refuse("archive size");
    plan.archive_bytes = *archive_bytes;
    const auto kind = text_of(entry->find("kind"));
    // A kind that is missing or not a string means a plain file; only a string other than "file"
    // or "zip" is refused.
    if (!kind || *kind == "file") {
        plan.kind = vision::ModelKind::File;
    } else if (*kind == "zip") {
        plan.kind = vision::ModelKind::Zip;
    } else {
        return refuse("kind");
    }
    const json::JsonValue* files = entry->find("files");
    if (files == nullptr || files->if_array() == nullptr) return refuse("files");
    auto pins = read_model_file_pins(id, *files->if_array());
    if (!pins) return std::unexpected(std::move(pins.error()));
    // The bindings are references into `pins`, so the moves empty its strings; it must not be read
    // after this loop.
    for (auto& [name, pin] : *pins) plan.files.push_back({std::move(name), std::move(pin)});
    // Extra downloads are optional: without an array the plan simply has none. Once there is one,
    // a single bad item refuses the whole plan.
    if (const json::JsonValue* extra = entry->find("extra"); extra && extra->if_array()) {
        for (const json::JsonValue& item : *extra->if_array()) {
            // Saved under this name in the model's folder: a plain name only, never a path, a
            // hidden file or one of the installer's own files.
            const auto name = text_of(item.find("name"));
            // The ".." test is needed beside is_extra_file_name, which allows dots inside a name
            // and would accept "a..b".
            if (!name || name->empty() || name->find('/') != std::string::npos ||
                name->find("..") != std::string::npos || !is_extra_file_name(*name)) {
                return refuse("extra file name");
            }
            std::vector<std::string> urls = https_addresses(item.find("urls"));
            if (urls.empty()) return refuse("extra file source");
            const auto hash = is_sha256_hex(text_of(item.find("sha256")));
            if (!hash) return refuse("extra file hash");
            const auto bytes = unsigned_integer(item.find("bytes"));
            if (!bytes || *bytes < 1) return refuse("extra file size");
            plan.extra.push_back({*name, std::move(urls), *hash, *bytes});
        }
    }
    // Runs once all the fields are filled in, since it looks at the plan as a whole.
    if (auto valid = vision::validate_model_source(plan); !valid) {
        return refuse(valid.error().text());
    }
    const vision::ModelSource* known = vision::find_model_source(id);
    if (known == nullptr || known->id != id) return refuse("unknown model");
    // The counts must match and every known name must be offered, in any order. With a and b
    // known, offering a and c fails on b, and offering a, b and c fails on the count. The hashes
    // are not compared, as a new version may bring new contents under the same names.
    bool same_names = known->files.size() == plan.files.size();
    for (const vision::ModelFile& file : known->files) {
        bool found = false;
        for (const vision::ModelFile& offered : plan.files) found = found || offered.name == file.name;
        same_names = same_names && found;
    }
    if (!same_names) return refuse("files must retain the names this model loads");
    return plan;
}

// Follows the catalogue's order and leaves out models for which no installed version is found;
// check_model_updates keeps this order in its rows.
std::vector<InstalledModel> installed_models(const std::filesystem::path& base) {
    std::vector<InstalledModel> installed;
    for (const vision::ModelSource& source : vision::model_catalog()) {
        if (auto version = vision::installed_model_version(base, source)) {
            installed.push_back({source.id, source.label, std::move(*version)});
        }
    }
    return installed;
}

vision::VisionResult<> install_model_update(const std::filesystem::path& base,
                                            const vision::ModelDownloadPlan& plan) {
    vision::InstallHooks hooks;
    // Passes the name of each install step on to kill_point. `hooks` is a local that lives until
    // the install call has returned.
    hooks.step = [](std::string_view step) { kill_point(step); };
    return vision::install_model_plan(base, plan, hooks);
}

}  // namespace tervix::app
