#include "app/commands.h"

#include <unordered_map>
#include <algorithm>
#include <vector>

#include "app/lib/frame/command_groups.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

// The groups in table order (the order of CommandGroup), each with its enumerator's name.
struct GroupRows {
    CommandGroup group;
    std::string_view name;
    std::span<const CommandEntry> (*rows)();
};
constexpr GroupRows kGroups[] = {
    {CommandGroup::App, "App", &app_group_commands},
    {CommandGroup::Render, "Render", &render_group_commands},
    {CommandGroup::Library, "Library", &library_group_commands},
    {CommandGroup::CatalogFile, "CatalogFile", &catalog_file_group_commands},
    {CommandGroup::Vision, "Vision", &vision_group_commands},
    {CommandGroup::Presets, "Presets", &presets_group_commands},
    {CommandGroup::Tether, "Tether", &tether_group_commands},
    {CommandGroup::Services, "Services", &services_group_commands},
};

const std::vector<CommandEntry>& joined_table() {
    static const auto* table = [] {
        auto* rows = new std::vector<CommandEntry>();
        for (const auto& group : kGroups) {
            const auto part = group.rows();
            rows->insert(rows->end(), part.begin(), part.end());
        }
        return rows;
    }();
    return *table;
}

}  // namespace

std::span<const CommandEntry> command_table() {
    return joined_table();
}

const CommandEntry* find_command(std::string_view name) {
    static const auto* index = [] {
        auto* map = new std::unordered_map<std::string_view, const CommandEntry*>();
        map->reserve(joined_table().size());
        for (const auto& entry : joined_table()) map->emplace(entry.name, &entry);
        return map;
    }();
    const auto it = index->find(name);
    return it == index->end() ? nullptr : it->second;
}

std::string_view command_kind_name(CommandKind kind) {
    return kind == CommandKind::Sync ? "Sync" : "Async";
}

std::string_view command_group_name(CommandGroup group) {
    for (const auto& entry : kGroups) {
        if (entry.group == group) return entry.name;
    }
    return "";
}

std::string command_table_json(bool with_args) {
    std::string out = "[\n";
    const auto table = command_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const CommandEntry& entry = table[i];
        out += "  {\"name\":" + json::json_string_literal(entry.name) +
               ",\"kind\":" + json::json_string_literal(command_kind_name(entry.kind)) +
               ",\"group\":" + json::json_string_literal(command_group_name(entry.group)) +
               ",\"built\":" + (command_built(entry) ? "true" : "false");
        if (with_args) {
            out += ",\"args\":[";
            const ArgSpecs args = command_args(entry);
            for (std::size_t a = 0; a < args.size(); ++a) {
                const ArgSpec& arg = args[a];
                out += std::string(a > 0 ? "," : "") +
                       "{\"key\":" + json::json_string_literal(arg.key) +
                       ",\"type\":" + json::json_string_literal(arg.type) +
                       ",\"optional\":" + (arg.optional ? "true" : "false") + "}";
            }
            out += "]";
        }
        out += i + 1 < table.size() ? "},\n" : "}\n";
    }
    return out + "]\n";
}

ArgSpecs command_args(const CommandEntry& entry) {
    return entry.args ? entry.args() : ArgSpecs{};
}

std::vector<ArgTypeShape> command_arg_shapes() {
    std::vector<ArgTypeShape> shapes;
    for (const CommandEntry& entry : command_table()) {
        for (const ArgSpec& arg : command_args(entry)) {
            if (arg.shape.empty()) continue;
            const ArgTypeShape shape{arg.type, arg.shape};
            const bool known = std::ranges::any_of(shapes, [&](const ArgTypeShape& s) {
                return s.type == shape.type && s.shape == shape.shape;
            });
            if (!known) shapes.push_back(shape);
        }
    }
    std::ranges::sort(shapes, [](const ArgTypeShape& a, const ArgTypeShape& b) {
        return a.type != b.type ? a.type < b.type : a.shape < b.shape;
    });
    return shapes;
}

std::string command_args_text(std::span<const ArgSpec> args) {
    std::string out;
    for (const ArgSpec& arg : args) {
        if (!out.empty()) out += ", ";
        out += std::string(arg.key) + (arg.optional ? "?: " : ": ") + std::string(arg.type);
    }
    return out;
}

}  // namespace tervix::app
