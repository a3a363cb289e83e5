// The exr writer's layout file read, apart from the command.
#include <fmt/format.h>

#include "base/fs.h"
#include "exr_layout_json.h"

namespace tervix::dev {

using Json = nlohmann::ordered_json;

// Everything that interprets the JSON runs inside the try, so bad syntax, an absent required key
// and a value of the wrong type all come back as one error text. A file that cannot be read
// returns earlier with its own text.
std::expected<
    std::tuple<std::uint64_t, std::uint64_t, std::vector<io::ExrWriteLayer>, io::ExrTextAttributes>,
    std::string>
read_exr_write_layout(const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) return std::unexpected(text.error().text());
    try {
        const Json layout = Json::parse(*text);
        std::vector<io::ExrWriteLayer> layers;
        for (const Json& l : layout.at("layers")) {
            // A layer without a name gets an empty one, while at() below makes its channels
            // required.
            io::ExrWriteLayer layer{l.value("name", std::string()), {}};
            // The ordered type keeps the channels in the order the file lists them.
            for (const auto& [name, values] : l.at("channels").items())
                layer.channels.push_back({name, values.get<std::vector<float>>()});
            layers.push_back(std::move(layer));
        }
        io::ExrTextAttributes attributes;
        // Attributes may be left out, which gives an empty list; when present, each value must be
        // a JSON string, since get does not convert numbers.
        if (layout.contains("attributes")) {
            for (const auto& [name, value] : layout.at("attributes").items())
                attributes.emplace_back(name, value.get<std::string>());
        }
        return std::tuple{layout.at("width").get<std::uint64_t>(),
                          layout.at("height").get<std::uint64_t>(), std::move(layers),
                          std::move(attributes)};
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(fmt::format("{}: {}", path.string(), error.what()));
    }
}

}  // namespace tervix::dev
