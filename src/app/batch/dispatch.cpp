/*
 * Answers the API methods that a batch script calls. batch_dispatch picks a routine by the
 * method's name; several of them work on the one open photograph in the session, which a
 * select_image command puts there, and answer an error while there is none. Edits change that
 * photograph's JSON document in memory, and graph.save writes it to the graphs folder. Session and
 * catalog have separate locks: a routine here that needs both takes the session first. Rendering
 * builds a graph from the document and decodes the photograph's file again.
 */
#include "app/batch/dispatch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/api/local_api.h"
#include "app/api/preview.h"
#include "app/api/views.h"
#include "app/batch/export.h"
#include "app/graphstore/graph_store.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/export/export_job.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph_read.h"
#include "app/lib/graph/ui_params.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/vision/smart_masks.h"
#include "base/json_write.h"
#include "engine/memory.h"
#include "engine/noise_level.h"
#include "graph/node.h"
#include "io/image_decode.h"

namespace tervix::app::batch {

// The guard that is returned keeps the session locked until it goes out of scope, so a method that
// holds it sees one unchanged document from start to end.
std::expected<OpenImageLock, std::string> lock_open_image(BatchState& state) {
    auto held = state.session.lock();
    if (!held) return std::unexpected(std::string("session poisoned"));
    return std::move(*held);
}

std::expected<RunCatalogLock, std::string> lock_run_catalog(
    PoisonMutex<catalog::Catalog>& catalog) {
    auto held = catalog.lock_quietly();
    if (!held) return std::unexpected(std::string("catalog poisoned"));
    return std::move(*held);
}

namespace {

// The scan runs to the end on purpose: with a repeated name the last member wins, so {"a": 1, "a":
// 2} gives the 2. The pointer leads into the object and can go stale once set_member adds a name
// to it.
json::JsonValue* member_of(json::JsonValue& value, std::string_view key) {
    auto* object = std::get_if<json::JsonValue::Object>(&value.data);
    if (!object) return nullptr;
    json::JsonValue* found = nullptr;
    for (auto& [name, member] : *object) {
        if (name == key) found = &member;
    }
    return found;
}

// Sets the member, keeping the object's names in byte order.
void set_member(json::JsonValue& object_value, std::string_view key, json::JsonValue value) {
    if (json::JsonValue* existing = member_of(object_value, key)) {
        *existing = std::move(value);
        return;
    }
    // The caller has to pass an object, since std::get throws on any other kind. member_of does
    // not guard against this: it gives null both for a missing name and for a value that is no
    // object.
    auto& object = std::get<json::JsonValue::Object>(object_value.data);
    // The new member goes before the first greater name: "b" added to "a" and "c" lands between
    // them, and a name greater than the rest goes to the end. This keeps the order only if the
    // object was sorted before.
    auto at = std::find_if(object.begin(), object.end(),
                           [&](const auto& member) { return member.first > key; });
    object.emplace(at, std::string(key), std::move(value));
}

std::string no_node_text(std::string_view node_id) {
    return fmt::format("no node \"{}\" in this graph", node_id);
}

std::string no_param_text(std::string_view node_id, std::string_view param) {
    return fmt::format("node \"{}\" has no parameter \"{}\"", node_id, param);
}

// The node lists a node edit walks: the document's "nodes", then the render graph's.
std::vector<json::JsonValue::Array*> node_lists(json::JsonValue& document) {
    // The pointers lead into the document itself, so a change made through them changes the
    // document. A list that is missing or is not an array is left out, and the result may be
    // empty.
    std::vector<json::JsonValue::Array*> lists;
    if (json::JsonValue* nodes = member_of(document, "nodes")) {
        if (auto* array = std::get_if<json::JsonValue::Array>(&nodes->data)) lists.push_back(array);
    }
    if (json::JsonValue* render = member_of(document, "render")) {
        if (json::JsonValue* nodes = member_of(*render, "nodes")) {
            if (auto* array = std::get_if<json::JsonValue::Array>(&nodes->data)) {
                lists.push_back(array);
            }
        }
    }
    return lists;
}

// A node whose "id" is not a text never matches, and when an id is repeated within one list only
// its first node is found.
json::JsonValue* first_node(json::JsonValue::Array& nodes, std::string_view node_id) {
    for (json::JsonValue& node : nodes) {
        const std::string* id = text_member(node, "id");
        if (id && *id == node_id) return &node;
    }
    return nullptr;
}

// The first node with that id in the document's "nodes", then in the render graph's.
const json::JsonValue* document_node(const json::JsonValue& document, std::string_view node_id) {
    const json::JsonValue* render = document.find("render");
    // The same order as in node_lists. A missing render graph makes the second holder null, which
    // the loop skips.
    for (const json::JsonValue* holder : {&document, render}) {
        const json::JsonValue* nodes = holder ? holder->find("nodes") : nullptr;
        if (!nodes || !nodes->if_array()) continue;
        for (const json::JsonValue& node : *nodes->if_array()) {
            const std::string* id = text_member(node, "id");
            if (id && *id == node_id) return &node;
        }
    }
    return nullptr;
}

// A value that cannot be read as a graph gives none instead of an error, which lets
// document_render_graph go on to its second candidate.
std::optional<UiGraphWire> graph_of(const json::JsonValue& value) {
    if (!value.if_object() && !value.if_array()) return std::nullopt;
    auto read = read_ui_graph(value);
    if (!read) return std::nullopt;
    return normalize_ui_graph(std::move(*read));
}

// ---- methods ----

json::JsonValue ping_data() {
    return json_object(
        {{"tervix", json_unsigned(1)}, {"app", json_text("tervix")}, {"mode", json_text("batch")}});
}

ApiResult app_state(BatchState& state) {
    auto session = lock_open_image(state);
    if (!session) return std::unexpected(session.error());
    // The first star opens the expected, the second the guard: **session is the optional
    // photograph. A third star gives the photograph itself and is allowed only when the optional
    // is filled. Here an empty one is no error; id and name are answered as null.
    const auto& open = **session;
    return json_object({{"mode", json_text("batch")},
                        {"imageId", open ? json_text(open->id) : json::JsonValue{}},
                        {"imageName", open ? json_text(open->name) : json::JsonValue{}}});
}

ApiResult registry_nodes() {
    auto parsed = json::parse_json_value(registry_nodes_json());
    if (!parsed) return std::unexpected(parsed.error().text());
    return std::move(*parsed);
}

// The photographs a script asks for: all of them, or those with a keyword ("keyword", a text)
// or in a collection ("collection", its id), or both. A filter of the wrong kind is refused
// rather than read as none, which would answer every photograph.
std::expected<catalog::ImageFilter, std::string> image_filter_of(const json::JsonValue& params) {
    catalog::ImageFilter filter;
    // An explicit null means the same as a missing member: no filter.
    if (const json::JsonValue* keyword = params.find("keyword"); keyword && !keyword->is_null()) {
        if (!keyword->if_string()) return std::unexpected(std::string(kImagesKeywordText));
        filter.keyword = *keyword->if_string();
    }
    if (const json::JsonValue* collection = params.find("collection");
        collection && !collection->is_null()) {
        const json::JsonNumber* number = collection->if_number();
        // The catalog takes a signed 64-bit id. An unsigned 9223372036854775808 would turn
        // negative in the cast below, so it is refused, and so is a number of the Float kind,
        // which is not rounded to some other collection's id.
        if (!number || number->kind == json::JsonNumber::Kind::Float ||
            (number->kind == json::JsonNumber::Kind::Unsigned &&
             number->u > static_cast<std::uint64_t>(INT64_MAX))) {
            return std::unexpected(std::string(kImagesCollectionText));
        }
        filter.collection_id = number->kind == json::JsonNumber::Kind::Unsigned
                                   ? static_cast<std::int64_t>(number->u)
                                   : number->i;
    }
    return filter;
}

ApiResult catalog_images(BatchState& state, const json::JsonValue& params) {
    // The filter is checked before the catalog is locked, so a bad one is refused without waiting
    // for the lock.
    auto filter = image_filter_of(params);
    if (!filter) return std::unexpected(std::move(filter.error()));
    auto catalog = lock_run_catalog(state.catalog);
    if (!catalog) return std::unexpected(catalog.error());
    auto rows = (*catalog)->list_images(*filter);
    if (!rows) return std::unexpected(rows.error().message());
    json::JsonValue::Array items;
    items.reserve(rows->size());
    for (const auto& row : *rows) {
        // Read under the same lock as the list, so rows and keywords belong together. If the
        // keywords of one photograph fail, the whole answer is an error, not a shortened list.
        auto keywords = (*catalog)->keywords_of(row.id);
        if (!keywords) return std::unexpected(keywords.error().message());
        items.push_back(catalog_image_item(row, std::move(*keywords)));
    }
    return json::JsonValue{std::move(items)};
}

ApiResult catalog_collections(BatchState& state) {
    auto catalog = lock_run_catalog(state.catalog);
    if (!catalog) return std::unexpected(catalog.error());
    auto rows = (*catalog)->list_collections();
    if (!rows) return std::unexpected(rows.error().message());
    json::JsonValue::Array items;
    for (const auto& row : *rows) items.push_back(collection_item(row));
    return json::JsonValue{std::move(items)};
}

ApiResult graph_get(BatchState& state) {
    auto session = lock_open_image(state);
    if (!session) return std::unexpected(session.error());
    if (!**session) return std::unexpected(std::string(kNoImageText));
    const json::JsonValue& document = (**session)->document;
    const json::JsonValue* render = document.find("render");
    // A document without a "render" member is taken as the graph itself. The graph's "connections"
    // are answered under the name "wires", a missing list is answered as null, and the selection
    // is an empty array because batch mode keeps none.
    const json::JsonValue& graph = render ? *render : document;
    const json::JsonValue* nodes = graph.find("nodes");
    const json::JsonValue* wires = graph.find("connections");
    return json_object({{"nodes", nodes ? *nodes : json::JsonValue{}},
                        {"wires", wires ? *wires : json::JsonValue{}},
                        {"selection", json::JsonValue{json::JsonValue::Array{}}}});
}

ApiResult takes_list(BatchState& state) {
    auto session = lock_open_image(state);
    if (!session) return std::unexpected(session.error());
    if (!**session) return std::unexpected(std::string(kNoImageText));
    const OpenImage& open = ***session;
    json::JsonValue::Array takes;
    const json::JsonValue* versions = open.document.find("versions");
    // A "versions" member that is missing, not an array or empty is answered as one take,
    // "take_1", the same id that "active" falls back to below. A script therefore gets at least
    // one take.
    if (versions && versions->if_array() && !versions->if_array()->empty()) {
        for (const json::JsonValue& element : *versions->if_array())
            takes.push_back(take_item(element));
    } else {
        takes.push_back(json_object({{"id", json_text("take_1")},
                                     {"name", json_text("Take 1")},
                                     {"note", json::JsonValue{}}}));
    }
    const std::string* active = text_member(open.document, "activeVersion");
    return json_object({{"imageId", json_text(open.id)},
                        {"active", json_text(active ? *active : "take_1")},
                        {"takes", json::JsonValue{std::move(takes)}}});
}

json::JsonValue dispatched(std::string_view type) {
    return json_object({{"dispatched", json_text(std::string(type))}});
}

// The caller holds the session lock that guards `open`. It is assigned only once the catalog row
// and the document are both there, so a failed select leaves the earlier photograph open. A
// successful one replaces the earlier document, unsaved edits included.
ApiResult select_image(BatchState& state, std::optional<OpenImage>& open,
                       const json::JsonValue& command) {
    const std::string* id = text_member(command, "id");
    if (!id) return std::unexpected(std::string("select_image needs an id"));
    catalog::CatalogImage row;
    {
        // The catalog is locked for the look-up alone and is free again before the graph file is
        // read.
        auto catalog = lock_run_catalog(state.catalog);
        if (!catalog) return std::unexpected(catalog.error());
        auto found = (*catalog)->image_by_id(*id);
        if (!found) return std::unexpected(found.error().message());
        row = std::move(*found);
    }
    auto document = load_batch_graph(state.graphs_folder, *id, row.file_name);
    if (!document) return std::unexpected(document.error());
    open = OpenImage{*id, row.file_name, row.path, std::move(*document)};
    return json_object({{"open", json_text(*id)}});
}

// True when the node already carries the parameter: a value the window keeps beside the type's
// declarations.
bool node_carries(const json::JsonValue& document, std::string_view node_id,
                  std::string_view param) {
    const json::JsonValue* node = document_node(document, node_id);
    const json::JsonValue* params = node ? node->find("params") : nullptr;
    // Only presence counts: a parameter stored as null is carried too.
    return params && params->find(param);
}

// What set_param stores: a number below 0 is raised to 0 when the parameter's declaration holds
// it there, and a number given under an older name of a parameter is stored under its name of now
// (left under the older one, it would lose to the current one when the graph is built, so the set
// would answer and change nothing). A parameter that the node's type does not declare (under its
// name of now) and that the node does not carry already is refused with its name.
struct StoredParam {
    std::string name;
    json::JsonValue value;
};
std::expected<StoredParam, std::string> checked_param(const json::JsonValue& document,
                                                      std::string_view node_id,
                                                      std::string_view param,
                                                      const json::JsonValue& value) {
    auto type = batch_node_type(document, node_id);
    if (!type) return std::unexpected(type.error());
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    const graph::NodeType* node_type = registry.get(*type);
    // The full name is tried first, then the name without its prefix of seven characters:
    // "tervix.blur" is looked up as "blur".
    if (!node_type && type->starts_with("tervix.")) {
        node_type = registry.get(std::string_view(*type).substr(7));
    }
    // A type that the registry does not know has no declarations to check against, so name and
    // value pass unchanged.
    if (!node_type) return StoredParam{std::string(param), value};
    // A parameter saved under an older name is held by the declaration it has now.
    const std::string_view declared = current_param_name(*type, param);
    // An empty current name means that no declaration was found. The parameter is then accepted
    // only if the node already has it, and it keeps the name the script gave.
    const graph::ParamSpec* spec = declared.empty() ? nullptr : node_type->param(declared);
    if (!spec) {
        if (node_carries(document, node_id, param)) return StoredParam{std::string(param), value};
        return std::unexpected(no_param_text(node_id, param));
    }
    const json::JsonNumber* number = value.if_number();
    if (number == nullptr) return StoredParam{std::string(param), value};
    // With hard_min() set, -0.5 is stored as 0; without it, -0.5 is kept. No upper limit is
    // applied here.
    if (spec->hard_min() && number->as_f64() < 0.0) {
        return StoredParam{std::string(declared), json_unsigned(0)};
    }
    return StoredParam{std::string(declared), value};
}

// The stars of a rating command: a whole number from 0 to 5, nothing else.
std::optional<std::uint8_t> whole_stars(const json::JsonValue& command) {
    const json::JsonValue* stars = command.find("stars");
    const json::JsonNumber* number = stars ? stars->if_number() : nullptr;
    if (!number) return std::nullopt;
    const double value = number->as_f64();
    // The range test is written as a negation so that NaN, for which both comparisons are false,
    // is refused as well. 4.0 passes, 3.5 and 6 do not, and what passes fits the cast below.
    if (!(value >= 0.0 && value <= 5.0) || value != std::floor(value)) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

ApiResult graph_command(BatchState& state, const json::JsonValue& params) {
    const json::JsonValue* command = params.find("command");
    if (!command) return std::unexpected(std::string("no command"));
    // Held for the whole command, the catalog commands included, so no other call can change the
    // open photograph in between.
    auto session = lock_open_image(state);
    if (!session) return std::unexpected(session.error());
    std::optional<OpenImage>& open = **session;
    const std::string* type_text = text_member(*command, "type");
    // A missing type becomes an empty text, which matches no branch and ends in the refusal at the
    // bottom.
    const std::string type = type_text ? *type_text : "";
    if (type == "select_image") return select_image(state, open, *command);
    if (type == "set_param") {
        if (!open) return std::unexpected(std::string(kNoImageText));
        const std::string* id = text_member(*command, "id");
        if (!id) return std::unexpected(std::string("set_param needs a node id"));
        const std::string* param = text_member(*command, "param");
        if (!param) return std::unexpected(std::string("set_param needs a param name"));
        const json::JsonValue* value = command->find("value");
        if (!value) return std::unexpected(std::string("set_param needs a value"));
        // The check comes before the write, so a refused parameter leaves the document unchanged.
        // It may also give back another name and value than the script sent, and those are what is
        // stored.
        auto stored = checked_param(open->document, *id, *param, *value);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (auto set = set_node_param(open->document, *id, stored->name, stored->value); !set) {
            return std::unexpected(set.error());
        }
        return dispatched(type);
    }
    if (type == "set_enabled") {
        if (!open) return std::unexpected(std::string(kNoImageText));
        const std::string* id = text_member(*command, "id");
        if (!id) return std::unexpected(std::string("set_enabled needs a node id"));
        const json::JsonValue* enabled = command->find("enabled");
        // Without a boolean "enabled" the node is turned on.
        const bool on = enabled && enabled->if_bool() ? *enabled->if_bool() : true;
        if (auto set = set_node_enabled(open->document, *id, on); !set) {
            return std::unexpected(set.error());
        }
        return dispatched(type);
    }
    if (type == "set_rating" || type == "set_flag") {
        std::uint8_t stars = 0;
        catalog::ImageFlag flag = catalog::ImageFlag::None;
        const json::JsonValue* ids = command->find("ids");
        std::vector<std::string> targets;
        // Missing ids, or ids that are not an array, leave the targets empty, which both branches
        // below refuse before the catalog is touched.
        if (ids && ids->if_array()) targets = collect_string_values(*ids->if_array());
        if (type == "set_rating") {
            const auto whole = whole_stars(*command);
            if (!whole || targets.empty()) return std::unexpected(std::string(kSetRatingText));
            stars = *whole;
        } else {
            if (targets.empty()) return std::unexpected(std::string(kSetFlagIdsText));
            // Words other than these two, or no word, leave ImageFlag::None, so such a command
            // removes a flag set earlier.
            if (const std::string* word = text_member(*command, "flag")) {
                if (*word == "pick") flag = catalog::ImageFlag::Pick;
                if (*word == "reject") flag = catalog::ImageFlag::Reject;
            }
        }
        // The catalog is locked anew for each photograph. The first failure ends the command, and
        // the photographs before it keep their new rating or flag.
        for (const std::string& id : targets) {
            auto catalog = lock_run_catalog(state.catalog);
            if (!catalog) return std::unexpected(catalog.error());
            auto done = type == "set_rating" ? (*catalog)->set_rating(id, stars)
                                             : (*catalog)->set_flag(id, flag);
            if (!done) return std::unexpected(done.error().message());
        }
        return dispatched(type);
    }
    return std::unexpected(
        fmt::format("command \"{}\" is not available in batch mode; it needs the app open", type));
}

ApiResult graph_save(BatchState& state) {
    std::string id;
    {
        auto session = lock_open_image(state);
        if (!session) return std::unexpected(session.error());
        if (!**session) return std::unexpected(std::string("no image open; nothing to save"));
        const OpenImage& open = ***session;
        const json::JsonValue* wires = open.document.find("wires");
        // Only a document that has its own "wires" array is written. Edits to another one still
        // show in render.preview, which reads the document in memory, but are not saved.
        if (!wires || !wires->if_array()) {
            return std::unexpected(fmt::format(
                "{} has no saved edits for graph.save to update. Open it in Tervix and change "
                "something once; a script can edit and save it from then on",
                open.name));
        }
        // The revision has to pass the stored one and also keep up with the clock. A stored 41
        // gives 42, then the microseconds since the epoch, a far larger number, win; a stored
        // number ahead of the clock wins with its plus one.
        std::uint64_t revision = unsigned_member(open.document, "revision").value_or(0) + 1;
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        // A clock set before the epoch gives a negative count, which would become a huge number as
        // unsigned; in that case only the plus one applies.
        if (since_epoch.count() > 0) {
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
            revision = std::max<std::uint64_t>(revision, static_cast<std::uint64_t>(micros));
        }
        auto saved = graphstore::graph_store_save(
            state.graphs_folder, open.id, json::to_json_text(open.document), revision, false);
        if (!saved) return std::unexpected(saved.error());
        // Copied out so that the answer can be built after both locks are released.
        id = open.id;
        // Session first, then catalog: the one nesting allowed.
        auto catalog = lock_run_catalog(state.catalog);
        // The graph is already saved by now, so an error from here on does not mean that the edits
        // were lost.
        if (!catalog) return std::unexpected(catalog.error());
        (void)(*catalog)->mark_edited(id);
    }
    return json_object({{"saved", json_text(id)}});
}

ApiResult render_preview(BatchState& state, const json::JsonValue& params) {
    // The session stays locked until the picture is encoded, so an edit sent by another call waits
    // for the preview to finish.
    auto session = lock_open_image(state);
    if (!session) return std::unexpected(session.error());
    if (!**session) return std::unexpected(std::string(kNoImageText));
    const OpenImage& open = ***session;
    auto graph = document_render_graph(open.document);
    if (!graph) return std::unexpected(std::string(kPredatesRenderText));
    // The source's develop options decide how the file is decoded, so they are read from the graph
    // before the decode, and before the graph is moved into the request.
    const auto options = decode_options_of(source_develop_options(*graph));
    auto decoded = io::decode_image(open.path, options);
    if (!decoded) return std::unexpected(decoded.error().fmt());
    ExportRequest request;
    request.graph = std::make_shared<const UiGraphWire>(std::move(*graph));
    request.source = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    engine::current_memory_budget()->retain_image(request.source);
    request.source_file = std::filesystem::path(open.path);
    // Has to come before the render: it takes the request by reference and may change it, and the
    // call below moves the source and the planted part out of it.
    if (auto prepared = prepare_batch_request(state, open.id, ExtensionCaps{}, request); !prepared)
        return std::unexpected(std::move(prepared.error()));
    // The stop question is answered with false each time, so a preview that has begun is not
    // cancelled.
    auto picture = render_export_image(
        *request.graph, std::move(request.source), [] { return false; },
        std::move(request.planted));
    if (!picture) return std::unexpected(picture.error());
    // Kept within 1 to 100, so 0 becomes 1 and 250 becomes 100; without a usable "quality" the
    // default applies. The result fits the 8-bit cast below.
    const std::uint64_t quality = std::clamp<std::uint64_t>(
        unsigned_member(params, "quality").value_or(kApiPreviewQuality), 1, 100);
    return jpeg_preview_answer(**picture, static_cast<std::uint8_t>(quality));
}

// The noise of the photograph as it comes from its file: the develop options of the graph's
// source apply, no operation of the graph does, so the levels describe what denoise starts from.
ApiResult noise_estimate(BatchState& state) {
    auto session = lock_open_image(state);
    if (!session) return std::unexpected(session.error());
    if (!**session) return std::unexpected(std::string(kNoImageText));
    const OpenImage& open = ***session;
    // Only the develop options of its source are needed from the graph, yet a document without a
    // readable graph is refused instead of being decoded with default options.
    auto graph = document_render_graph(open.document);
    if (!graph) return std::unexpected(std::string(kNoRenderGraphText));
    const auto options = decode_options_of(source_develop_options(*graph));
    auto decoded = io::decode_image(open.path, options);
    if (!decoded) return std::unexpected(decoded.error().fmt());
    const engine::NoiseLevels levels = engine::estimate_noise_levels(*decoded);
    return json_object(
        {{"luma_sigma", json_float(levels.luma)}, {"chroma_sigma", json_float(levels.chroma)}});
}

// The batch catalog as the Catalog nodes' look-up, locked for each photograph it finds.
class BatchCatalogLookup final : public CatalogImageLookup {
public:
    // Keeps a reference, not a copy, so the catalog has to outlive the look-up.
    // prepare_batch_request makes one for a single request.
    explicit BatchCatalogLookup(PoisonMutex<catalog::Catalog>& catalog) : catalog_(catalog) {}
    std::optional<std::filesystem::path> image_path(std::string_view image_id) const override {
        // The lock is taken here for each call, so whoever asks must not be holding the catalog. A
        // poisoned lock and a photograph that is not found both give none.
        auto catalog = lock_run_catalog(catalog_);
        if (!catalog) return std::nullopt;
        auto image = (*catalog)->image_by_id(image_id);
        if (!image) return std::nullopt;
        return std::filesystem::path(image->path);
    }

private:
    PoisonMutex<catalog::Catalog>& catalog_;
};

}  // namespace

std::filesystem::path batch_model_store_folder(catalog::Catalog* catalog,
                                               const std::filesystem::path& app_data) {
    // Without a catalog to ask, the fixed "vision" folder under the application data is used.
    if (catalog == nullptr) return app_data / "vision";
    return catalog_model_store_dir(*catalog, app_data);
}

std::expected<void, std::string> prepare_batch_request(BatchState& state, std::string_view image_id,
                                                       const ExtensionCaps& caps,
                                                       ExportRequest& request) {
    std::optional<std::filesystem::path> vision;
    // The catalog lock ends with this block. That is needed, because the look-up passed on below
    // locks the same catalog again. Without an application-data folder no vision folder is named
    // at all.
    if (state.app_data_folder) {
        // A poisoned catalog lock is passed over: the default folder.
        auto catalog = lock_run_catalog(state.catalog);
        vision = batch_model_store_folder(catalog ? &**catalog : nullptr, *state.app_data_folder);
    }
    const BatchCatalogLookup lookup(state.catalog);
    return prepare_windowless_request(UnattendedSources{state.graphs_folder, lookup, vision},
                                      state.app_data_folder, image_id, caps, request);
}

std::string needs_app_text(std::string_view method) {
    return fmt::format("\"{}\" is not available in batch mode; it needs the app open", method);
}

bool is_rendered_picture_name(std::string_view file_name) {
    // Only the text after the last dot counts: "IMG_1.JPG" is a rendered picture, "scan.tif.dng"
    // is not, and neither is a name without a dot.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(file_name.substr(dot + 1));
    // std::tolower is undefined for negative values, and a plain char of a non-ASCII name can be
    // negative, hence the cast to unsigned char first.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    constexpr std::string_view kRendered[] = {"jpg",  "jpeg", "png", "heic", "heif",
                                              "webp", "tif",  "tiff", "exr"};
    return std::ranges::find(kRendered, extension) != std::end(kRendered);
}

json::JsonValue batch_fresh_graph(std::string_view image_id, std::string_view file_name) {
    // Parsed once, on the first call, and kept until the program ends. If the text does not parse,
    // an empty object stands in, and the fresh documents are then empty objects too.
    static const json::JsonValue* graphs = [] {
        auto parsed = json::parse_json_value(fresh_graph_text());
        return new json::JsonValue(parsed ? std::move(*parsed) : json_object({}));
    }();
    const json::JsonValue* kind = graphs->find(is_rendered_picture_name(file_name) ? "rendered"
                                                                                   : "raw");
    // A copy, so edits to one photograph's document do not reach the shared starting graphs.
    json::JsonValue document = kind ? *kind : json_object({});
    if (json::JsonValue* render = member_of(document, "render")) {
        // The starting graph is the same for all photographs of its kind, so the render graph gets
        // its own id here: a photograph "abc" gives "abc_ui".
        set_member(*render, "graph_id", json_text(fmt::format("{}_ui", image_id)));
    }
    return document;
}

std::expected<json::JsonValue, std::string> load_batch_graph(const std::filesystem::path& graphs,
                                                             std::string_view image_id,
                                                             std::string_view file_name) {
    auto stored = read_stored_graph(graphs, image_id);
    if (!stored) return std::unexpected(stored.error());
    // Nothing stored, a graph with only defaults, and a text that is not a JSON object all lead to
    // the fresh graph below. Only a failed read, handled above, is an error.
    if (*stored && !graph_has_only_defaults(**stored)) {
        auto parsed = json::parse_json_value(**stored);
        if (parsed && parsed->if_object()) return std::move(*parsed);
    }
    return batch_fresh_graph(image_id, file_name);
}

std::optional<UiGraphWire> document_render_graph(const json::JsonValue& document) {
    // The render graph comes first. When it is missing or cannot be read, the whole document is
    // tried as a graph, and none is given only when that fails too.
    if (const json::JsonValue* render = document.find("render")) {
        if (auto graph = graph_of(*render)) return graph;
    }
    return graph_of(document);
}

std::expected<std::string, std::string> batch_node_type(const json::JsonValue& document,
                                                        std::string_view node_id) {
    const json::JsonValue* node = document_node(document, node_id);
    if (!node) return std::unexpected(no_node_text(node_id));
    const std::string* type = text_member(*node, "type");
    // A node without a text "type" is not an error: it gives an empty type, and only a missing
    // node is refused.
    return type ? *type : std::string();
}

std::expected<void, std::string> set_node_param(json::JsonValue& document, std::string_view node_id,
                                                std::string_view param,
                                                const json::JsonValue& value) {
    // Holds at most one node from each list. Both are written, so the document's own node and its
    // twin in the render graph keep the same value; an id present in just one list is enough.
    std::vector<json::JsonValue*> found;
    for (json::JsonValue::Array* nodes : node_lists(document)) {
        if (json::JsonValue* node = first_node(*nodes, node_id)) found.push_back(node);
    }
    if (found.empty()) return std::unexpected(no_node_text(node_id));
    // Checked before anything changes, so a refusal leaves both lists as they were.
    for (json::JsonValue* node : found) {
        const json::JsonValue* params = node->find("params");
        // A missing or null "params" passes, because the second loop puts an empty object in its
        // place.
        if (params && !params->is_null() && !params->if_object()) {
            return std::unexpected(
                fmt::format("node \"{}\" has parameters that are not an object", node_id));
        }
    }
    // The collected pointers stay good during this loop, since it adds members inside the nodes
    // and never adds or removes a node.
    for (json::JsonValue* node : found) {
        json::JsonValue* params = member_of(*node, "params");
        if (!params || params->is_null()) {
            set_member(*node, "params", json_object({}));
            // Looked up again because set_member may have put in a new member, and the earlier
            // pointer was null if there was none.
            params = member_of(*node, "params");
        }
        set_member(*params, param, value);
    }
    return {};
}

std::expected<void, std::string> set_node_enabled(json::JsonValue& document,
                                                  std::string_view node_id, bool enabled) {
    // The node may be in either list or in both. It is switched wherever it is found, and the call
    // fails only when neither list has it.
    bool any = false;
    for (json::JsonValue::Array* nodes : node_lists(document)) {
        if (json::JsonValue* node = first_node(*nodes, node_id)) {
            set_member(*node, "enabled", json_bool(enabled));
            any = true;
        }
    }
    if (!any) return std::unexpected(no_node_text(node_id));
    return {};
}

ApiResult batch_dispatch(BatchState& state, const std::string& method,
                         const json::JsonValue& params) {
    // Names are compared exactly, letter case included. A method that is not listed here gets the
    // answer that it needs the app open, so a new batch method must be added to this chain.
    if (method == "app.ping") return ping_data();
    if (method == "app.state") return app_state(state);
    if (method == "registry.nodes") return registry_nodes();
    if (method == "catalog.images") return catalog_images(state, params);
    if (method == "catalog.collections") return catalog_collections(state);
    if (method == "graph.get") return graph_get(state);
    if (method == "takes.list") return takes_list(state);
    if (method == "graph.command") return graph_command(state, params);
    if (method == "graph.save") return graph_save(state);
    if (method == "render.preview") return render_preview(state, params);
    if (method == "export.run") return batch_export_run(state, params);
    if (method == "noise.estimate") return noise_estimate(state);
    return std::unexpected(needs_app_text(method));
}

ApiHandler batch_api_handler(std::shared_ptr<BatchState> state) {
    // The handler shares ownership of the state, so the session and the catalog live at least as
    // long as the handler does. The stop flag is not looked at: a call that has begun runs to its
    // end.
    return [state = std::move(state)](const std::string& method, const json::JsonValue& params,
                                      const ApiStopFlag&) {
        return batch_dispatch(*state, method, params);
    };
}

}  // namespace tervix::app::batch
