// tervix-dev yaml write FILE.json [--keys k1,k2,...]: a JSON value as the block text of the
// hand-edited files (keys of the list first, in its order, then the rest byte-wise).
// tervix-dev yaml read FILE: a text of the dialect loaded under the preset limits and printed as
// compact JSON, or its refusal ("line N: ...") with exit 1. Together they check the round trip
// from the shell.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "base/json.h"
#include "base/json_write.h"

namespace tervix::dev {

namespace {

// The largest JSON file `yaml write` reads (the dialect's largest file kind is 4 MiB).
constexpr std::uint64_t kJsonFileMaxBytes = 64ull << 20;

int yaml_usage() {
    std::fputs("usage: tervix-dev yaml write FILE.json [--keys k1,k2,...] | yaml read FILE\n",
               stderr);
    return 2;
}

std::vector<std::string_view> split_keys(std::string_view list) {
    std::vector<std::string_view> keys;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        keys.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return keys;
}

int write_yaml(std::string_view path, std::string_view keys) {
    auto text = app::read_text_file_bounded(std::string(path), kJsonFileMaxBytes, "JSON");
    if (!text) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(path.size()), path.data(),
                     text.error().c_str());
        return 1;
    }
    auto value = json::parse_json_value(*text);
    if (!value) {
        std::fprintf(stderr, "%s\n", value.error().text().c_str());
        return 1;
    }
    const std::vector<std::string_view> order = split_keys(keys);
    std::string out;
    app::write_yaml_text(out, *value, 0, order);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int read_yaml(std::string_view path) {
    auto text = app::read_text_file_bounded(std::string(path), app::kPresetLimits.max_bytes,
                                            app::kPresetLimits.kind);
    if (!text) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(path.size()), path.data(),
                     text.error().c_str());
        return 1;
    }
    auto tree = app::load_yaml_document(*text, app::kPresetLimits);
    if (!tree) {
        std::fprintf(stderr, "%s\n", tree.error().text().c_str());
        return 1;
    }
    auto value = app::yaml_node_to_json(*tree);
    if (!value) {
        std::fprintf(stderr, "%s\n", value.error().text().c_str());
        return 1;
    }
    std::puts(json::to_json_text(*value).c_str());
    return 0;
}

}  // namespace

int run_yaml(std::span<char*> args) {
    const std::string_view verb = args.empty() ? "" : args[0];
    if (verb == "read" && args.size() == 2) return read_yaml(args[1]);
    if (verb == "write" && args.size() == 2) return write_yaml(args[1], "");
    if (verb == "write" && args.size() == 4 && std::string_view(args[2]) == "--keys")
        return write_yaml(args[1], args[3]);
    return yaml_usage();
}

}  // namespace tervix::dev
