/*
 * Gives the app services' answer records their JSON keys and writes them as text. Records nest: a
 * list or a status group is written through the key tables of its elements, so a change to an
 * element's table shows in every answer that contains it. Two answers are bare JSON arrays and
 * have no enclosing record, so their writers take a vector, and a local template reads their
 * descriptions. The list at the end ties kind names to functions that take a JSON description and
 * return the answer text or an error text.
 */
#include "app/lib/frame/records/results_services.h"

#include "app/lib/frame/records/record_io.h"
#include "app/lib/frame/records/record_kinds.h"

namespace tervix::app {

// ---- key tables, in writing order ----

constexpr auto json_fields(std::type_identity<ApiEndpoint>) {
    return std::tuple{json::field("port", &ApiEndpoint::port),
                      json::field("token", &ApiEndpoint::token)};
}

// Rows have no writer of their own here; they reach an answer as elements of the updates list
// below.
constexpr auto json_fields(std::type_identity<ModelUpdateRow>) {
    using R = ModelUpdateRow;
    return std::tuple{json::field("id", &R::id),
                      json::field("label", &R::label),
                      json::field("installed", &R::installed),
                      json::field("latest", &R::latest),
                      json::field("bytes", &R::bytes),
                      json::field("notes", &R::notes)};
}

constexpr auto json_fields(std::type_identity<ModelUpdateList>) {
    // The second key counts the models compared, not the rows. With five models compared and two
    // of them outdated, updates holds two rows and checked is 5; an empty updates list with
    // checked 5 means that no newer version was found.
    return std::tuple{json::field("updates", &ModelUpdateList::updates),
                      json::field("checked", &ModelUpdateList::checked)};
}

constexpr auto json_fields(std::type_identity<ModelStatus>) {
    using R = ModelStatus;
    // This one table shapes all the model objects of smart_model_status, so a key added here
    // appears eleven times in that answer.
    return std::tuple{json::field("id", &R::id),          json::field("installed", &R::installed),
                      json::field("label", &R::label),    json::field("license", &R::license),
                      json::field("url", &R::url),        json::field("bytes", &R::bytes),
                      json::field("version", &R::version)};
}

constexpr auto json_fields(std::type_identity<SmartModelStatus>) {
    using R = SmartModelStatus;
    // Each key holds a whole nested status object. Two keys are camelCase, samLegacy and depthDa3,
    // and differ from their members sam_legacy and depth_da3, so they must not be regenerated from
    // the member names.
    return std::tuple{
        json::field("sam", &R::sam),          json::field("samLegacy", &R::sam_legacy),
        json::field("matte", &R::matte),      json::field("lite", &R::lite),
        json::field("fill", &R::fill),        json::field("refine", &R::refine),
        json::field("depth", &R::depth),      json::field("depthDa3", &R::depth_da3),
        json::field("normals", &R::normals),  json::field("denoise", &R::denoise),
        json::field("florence", &R::florence)};
}

constexpr auto json_fields(std::type_identity<AssistantServerModel>) {
    return std::tuple{json::field("id", &AssistantServerModel::id),
                      json::field("tested", &AssistantServerModel::tested)};
}

constexpr auto json_fields(std::type_identity<ModelAcknowledgement>) {
    // The key unixTime differs from its member unix_time, while model is spelled alike in both.
    return std::tuple{json::field("model", &ModelAcknowledgement::model),
                      json::field("unixTime", &ModelAcknowledgement::unix_time)};
}

constexpr auto json_fields(std::type_identity<RecoverySummary>) {
    using R = RecoverySummary;
    // The two flags of content, path and complete, come first, then the counts, and the three text
    // lists last. Inserting a key in the middle moves the later ones in the written text.
    return std::tuple{json::field("path", &R::path),
                      json::field("complete", &R::complete),
                      json::field("images", &R::images),
                      json::field("graphs", &R::graphs),
                      json::field("takes", &R::takes),
                      json::field("presets", &R::presets),
                      json::field("assets", &R::assets),
                      json::field("required_inputs", &R::required_inputs),
                      json::field("app_version", &R::app_version),
                      json::field("problems", &R::problems),
                      json::field("notes", &R::notes),
                      json::field("missing_originals", &R::missing_originals)};
}

constexpr auto json_fields(std::type_identity<ShareStatus>) {
    return std::tuple{json::field("name", &ShareStatus::name),
                      json::field("url", &ShareStatus::url),
                      json::field("count", &ShareStatus::count)};
}

constexpr auto json_fields(std::type_identity<ToneProfileImport>) {
    // saved is optional and is written as null when empty, so the key is there whether or not a
    // value was stored.
    return std::tuple{json::field("name", &ToneProfileImport::name),
                      json::field("curve", &ToneProfileImport::curve),
                      json::field("saved", &ToneProfileImport::saved)};
}

// ---- writers ----

std::string write_result(const ApiEndpoint& record) {
    return json::write_json_text(record);
}
std::string write_result(const ModelUpdateList& record) {
    return json::write_json_text(record);
}
std::string write_result(const SmartModelStatus& record) {
    return json::write_json_text(record);
}
std::string write_result(const std::vector<AssistantServerModel>& models) {
    // The vector itself is the answer: one model gives [{"id":"m","tested":true}], with no object
    // around the array.
    return json::write_json_text(models);
}
std::string write_result(const std::vector<ModelAcknowledgement>& acknowledged) {
    return json::write_json_text(acknowledged);
}
std::string write_result(const RecoverySummary& record) {
    return json::write_json_text(record);
}
std::string write_result(const ShareStatus& record) {
    return json::write_json_text(record);
}
std::string write_result(const ToneProfileImport& record) {
    return json::write_json_text(record);
}

namespace {

// The two lists are described as a JSON array of their elements.
template <class T>
std::expected<std::string, std::string> write_described_list(std::string_view description) {
    // Parsing into the typed vector first means that the answer is written from real records and
    // not copied from the description, so spacing in the input does not reach the output.
    auto list = json::parse_json_as<std::vector<T>>(description);
    // A description that does not parse comes back as the error's text, and nothing is written.
    if (!list) return std::unexpected(list.error().text());
    // Overload resolution picks the writer for vector<T>, so the template works only for element
    // types that have such a writer.
    return write_result(*list);
}

// The two array kinds use the local template because their answer type is a vector; the other rows
// name the record type itself. Both functions fit the same pointer type, so the rows can be mixed
// freely.
constexpr RecordKind kServiceKinds[] = {
    {"api-endpoint", &records::write_described<ApiEndpoint>},
    {"model-update-list", &records::write_described<ModelUpdateList>},
    {"smart-model-status", &records::write_described<SmartModelStatus>},
    {"assistant-server-models", &write_described_list<AssistantServerModel>},
    {"model-acknowledgements", &write_described_list<ModelAcknowledgement>},
    {"recovery-summary", &records::write_described<RecoverySummary>},
    {"share-status", &records::write_described<ShareStatus>},
    {"tone-profile-import", &records::write_described<ToneProfileImport>},
};

}  // namespace

// Hands out a view of the static array, so callers may keep the span but must not expect a copy.
std::span<const RecordKind> services_record_kinds() {
    return kServiceKinds;
}

}  // namespace tervix::app
