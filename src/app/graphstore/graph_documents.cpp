// The graph store's file names, document shapes and status text.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/graphstore/graph_store.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/text_files.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::graphstore {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBrokenEnding = ".broken";

bool is_string_member(const json::JsonValue& value, std::string_view name) {
    const json::JsonValue* member = value.find(name);
    return member != nullptr && member->if_string() != nullptr;
}

// Every element of the member `list` is an object passing `element`.
template <class Element>
bool is_list_of(const json::JsonValue& value, std::string_view list, Element element) {
    const json::JsonValue* member = value.find(list);
    const json::JsonValue::Array* items = member ? member->if_array() : nullptr;
    // A missing member and one that is not an array both fail, but an empty list passes. The reset
    // marker relies on that, as its "nodes" and "wires" are empty.
    if (items == nullptr) return false;
    for (const json::JsonValue& item : *items) {
        if (!element(item)) return false;
    }
    return true;
}

}  // namespace

// Only tests that the id is not empty; success carries no key. The store's operations call it
// before building a path from the id.
std::expected<void, std::string> graph_file_key(std::string_view id) {
    if (id.empty()) return std::unexpected(std::string(kNoPhotographText));
    return {};
}

fs::path graph_file_path(const fs::path& folder, std::string_view id) {
    return folder / (app::sanitize_identifier(id) + ".json");
}

// Checks the presence and type of members only; it does not compare a wire's ends with the node
// ids.
bool is_engine_graph_shape(const json::JsonValue& value) {
    const bool nodes = is_list_of(value, "nodes", [](const json::JsonValue& node) {
        const json::JsonValue* params = node.find("params");
        return is_string_member(node, "id") && is_string_member(node, "type") &&
               params != nullptr && params->if_object() != nullptr;
    });
    return nodes && is_list_of(value, "wires", [](const json::JsonValue& wire) {
               return is_string_member(wire, "from") && is_string_member(wire, "to");
           });
}

bool graph_has_versions(const json::JsonValue& document) {
    if (!is_engine_graph_shape(document)) return false;
    const json::JsonValue* versions = document.find("versions");
    // Absent "versions" is accepted, but a present one must be a list, so an explicit null is
    // refused. Each version must itself have the graph shape and a string "id"; a "versions" list
    // nested inside a version is not looked at.
    if (versions == nullptr) return true;
    return is_list_of(document, "versions", [](const json::JsonValue& version) {
        return is_engine_graph_shape(version) && is_string_member(version, "id");
    });
}

bool graph_has_versions(std::string_view text) {
    auto parsed = json::parse_json_value(text);
    return parsed && graph_has_versions(*parsed);
}

std::uint64_t graph_revision(const json::JsonValue& document) {
    const json::JsonValue* revision = document.find("revision");
    const json::JsonNumber* number = revision ? revision->if_number() : nullptr;
    // A missing, negative, fractional or string revision reads as 0. That cannot lower the store's
    // table, since check_revision keeps the larger of this value and its entry.
    if (number == nullptr || number->kind != json::JsonNumber::Kind::Unsigned) return 0;
    return number->u;
}

std::uint64_t graph_revision(std::string_view text) {
    auto parsed = json::parse_json_value(text);
    return parsed ? graph_revision(*parsed) : 0;
}

// Copies the member and leaves the document unchanged. The value may be of any JSON type, whereas
// the status of a reset marker accepts only a number.
std::optional<json::JsonValue> take_line_width(const json::JsonValue& document) {
    const json::JsonValue* width = document.find("lineWidth");
    if (width == nullptr) return std::nullopt;
    return *width;
}

bool is_broken_copy_name(std::string_view prefix, const fs::path& entry) {
    const std::string name = base::utf8_lossy(entry.filename().string());
    if (name.size() < prefix.size() || name.size() < kBrokenEnding.size()) return false;
    // The prefix and the ending may share a dot: with prefix "photo.json.", both
    // "photo.json.broken" and "photo.json.1.broken" match, while "photo2.json.broken" does not.
    return name.starts_with(prefix) && name.ends_with(kBrokenEnding);
}

std::vector<fs::path> list_broken_copies(const fs::path& document) {
    // The added dot keeps out files whose names merely continue this one, such as
    // "photo.jsonx.broken".
    const std::string prefix = base::utf8_lossy(document.filename().string()) + ".";
    fs::path folder = document.parent_path();
    // A bare file name has an empty parent path, which cannot be iterated; "." stands for the
    // current directory.
    if (folder.empty()) folder = ".";
    std::vector<fs::path> copies;
    std::error_code ec;
    // Errors do not throw or reach the caller: a folder that cannot be opened gives an empty list,
    // and a failure midway ends the walk with the copies found so far. Directory order is
    // unspecified, so a caller taking the first copy gets an arbitrary one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_broken_copy_name(prefix, it->path())) copies.push_back(it->path());
    }
    return copies;
}

std::string write_graph_store_status(const GraphStoreStatus& status) {
    std::string out;
    out.reserve(128);
    if (const auto* absent = std::get_if<GraphAbsent>(&status)) {
        out += R"({"status":"absent","revision":)";
        json::append_json(out, absent->revision);
        // Without a line width the member is left out rather than written as null.
        if (absent->line_width) {
            out += R"(,"lineWidth":)";
            json::append_json(out, *absent->line_width);
        }
    } else if (const auto* ready = std::get_if<GraphReady>(&status)) {
        out += R"({"status":"ready","data":)";
        json::append_json(out, ready->data);
    } else {
        // Relies on the variant having no further alternative; std::get would throw for one.
        const auto& blocked = std::get<GraphBlocked>(status);
        out += R"({"status":"blocked","path":)";
        json::append_json(out, blocked.path);
        out += R"(,"error":)";
        json::append_json(out, blocked.error);
        out += R"(,"broken":)";
        json::append_json(out, blocked.broken);
        out += R"(,"last_good":)";
        json::append_json(out, blocked.last_good);
    }
    // Closes the object for all three branches, whose literals leave it open.
    out += '}';
    return out;
}

std::expected<std::optional<std::string>, std::string> read_stored_graph(
    const fs::path& folder, std::string_view image_id) {
    const fs::path path = graph_file_path(folder, image_id);
    std::error_code error;
    const auto status = fs::status(path, error);
    // Only a path that does not exist counts as having no saved edits. Other status failures go on
    // to the read, so that its error is reported with the path instead of passing for an empty
    // graph.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    auto text = app::read_text_file_bounded(path, kStoredGraphMaxBytes, "saved edits");
    if (!text) return std::unexpected(fmt::format("{}: {}", path.string(), text.error()));
    auto parsed = json::parse_json_value(*text);
    if (!parsed) {
        return std::unexpected(
            fmt::format("{}: invalid saved JSON: {}", path.string(), parsed.error().text()));
    }
    // Only a literal true marks a reset, which reads like a missing file; false or another type
    // leaves the document in use.
    if (const json::JsonValue* reset = parsed->find("tervixReset")) {
        if (const bool* flag = reset->if_bool(); flag != nullptr && *flag) return std::nullopt;
    }
    // Returns the text as read, not written anew from the parsed value. Parsing here proves valid
    // JSON only; the graph shape is not checked.
    return std::move(*text);
}

}  // namespace tervix::graphstore
