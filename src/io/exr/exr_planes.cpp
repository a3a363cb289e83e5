#include "io/exr/exr_planes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "io/exr/exr_decode.h"
#include "io/exr/exr_header.h"

namespace tervix::io {

namespace {

// Depths at or beyond this are background, not distances.
constexpr float kFarthestDepth = 1e9f;

const CryptomatteLayer* find_cryptomatte(const ExrPassLayout& layout, std::string_view name) {
    for (const CryptomatteLayer& c : layout.cryptomattes) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

ImageIoError no_layer(std::string_view name) {
    return ImageIoError::unsupported_detail(
        fmt::format("no Cryptomatte layer {} in the file", name));
}

float clamp_unit(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

std::vector<float> to_vector(const ExrPlane& plane) {
    return std::vector<float>(plane.data(), plane.data() + plane.size());
}

}  // namespace

std::expected<std::optional<std::string>, ImageIoError> pick_cryptomatte_name(
    const std::filesystem::path& path, const ExrPassLayout& layout, std::string_view layer,
    std::uint64_t column, std::uint64_t row) {
    const CryptomatteLayer* c = find_cryptomatte(layout, layer);
    if (!c) return std::unexpected(no_layer(layer));
    if (column >= layout.display_width || row >= layout.display_height) return std::nullopt;
    const std::vector<std::string> names = {c->ranks.front().id_channel,
                                            c->ranks.front().coverage_channel};
    auto planes = decode_exr_part(path, layout.beauty_part, names);
    if (!planes) return std::unexpected(std::move(planes.error()));
    const std::uint64_t i = row * layout.display_width + column;
    if (i >= (*planes)[0].size() || i >= (*planes)[1].size()) return std::nullopt;
    if ((*planes)[1].data()[i] <= 0.0f) return std::nullopt;
    const auto id = std::bit_cast<std::uint32_t>((*planes)[0].data()[i]);
    for (const CryptomatteEntry& entry : c->manifest) {
        if (entry.id == id) return entry.name;
    }
    return std::nullopt;
}

std::pair<std::uint64_t, std::uint64_t> exr_pick_pixel(const ExrPassLayout& layout, double u,
                                                       double v) {
    const auto pixel = [](double f, std::uint64_t size) -> std::uint64_t {
        const double t = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
        const auto at = static_cast<std::uint64_t>(std::floor(t * static_cast<double>(size)));
        return size == 0 ? 0 : std::min(at, size - 1);
    };
    return {pixel(u, layout.display_width), pixel(v, layout.display_height)};
}

std::expected<std::vector<float>, ImageIoError> read_exr_plane(const std::filesystem::path& path,
                                                               const ExrPassLayout& layout,
                                                               const ExrPlaneSelector& selector) {
    if (const auto* channel = std::get_if<ExrChannelSelector>(&selector)) {
        const std::vector<std::string> names = {channel->channel};
        auto planes = decode_exr_part(path, layout.beauty_part, names);
        if (!planes) return std::unexpected(std::move(planes.error()));
        if (planes->empty()) return std::vector<float>{};
        std::vector<float> out = to_vector(planes->front());
        for (float& v : out) v = clamp_unit(v);
        return out;
    }
    const auto& matte = std::get<ExrMatteSelector>(selector);
    const CryptomatteLayer* c = find_cryptomatte(layout, matte.layer);
    if (!c) return std::unexpected(no_layer(matte.layer));
    std::vector<std::uint32_t> wanted;
    for (const std::string& object : matte.objects) {
        const auto entry =
            std::find_if(c->manifest.begin(), c->manifest.end(),
                         [&](const CryptomatteEntry& e) { return e.name == object; });
        if (entry != c->manifest.end()) wanted.push_back(entry->id);
    }
    std::vector<std::string> names;
    for (const CryptomatteRank& rank : c->ranks) {
        names.push_back(rank.id_channel);
        names.push_back(rank.coverage_channel);
    }
    auto planes = decode_exr_part(path, layout.beauty_part, names);
    if (!planes) return std::unexpected(std::move(planes.error()));
    if (planes->empty()) return std::vector<float>{};
    std::vector<float> out(planes->front().size(), 0.0f);
    if (wanted.empty()) return out;
    for (std::size_t r = 0; r + 1 < planes->size(); r += 2) {
        const ExrPlane& ids = (*planes)[r];
        const ExrPlane& coverage = (*planes)[r + 1];
        const std::size_t n = std::min({out.size(), ids.size(), coverage.size()});
        for (std::size_t i = 0; i < n; ++i) {
            const auto id = std::bit_cast<std::uint32_t>(ids.data()[i]);
            if (std::find(wanted.begin(), wanted.end(), id) != wanted.end())
                out[i] += coverage.data()[i];
        }
    }
    for (float& v : out) v = std::clamp(v, 0.0f, 1.0f);
    return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> exr_display_size(
    std::span<const std::uint8_t> bytes) {
    const auto headers = read_exr_meta(bytes);
    if (!headers || headers->empty()) return std::nullopt;
    const ExrBounds& display = headers->front().display_window;
    return std::pair{static_cast<std::uint32_t>(display.width),
                     static_cast<std::uint32_t>(display.height)};
}

std::vector<float> normalize_pass_plane(std::span<const float> values, bool distance) {
    std::vector<float> out(values.size());
    if (!distance) {
        std::transform(values.begin(), values.end(), out.begin(), [](float v) {
            if (!std::isfinite(v)) return 1.0f;
            return std::clamp(v, 0.0f, 1.0f);
        });
        return out;
    }
    const auto valid = [](float v) { return v > 0.0f && std::isfinite(v) && v < kFarthestDepth; };
    float near = std::numeric_limits<float>::infinity();
    float far = 0.0f;
    for (const float v : values) {
        if (!valid(v)) continue;
        near = std::min(near, v);
        far = std::max(far, v);
    }
    if (!(far > near)) {
        std::fill(out.begin(), out.end(), 1.0f);
        return out;
    }
    const double inv_near = 1.0 / near;
    const double inv_far = 1.0 / far;
    std::transform(values.begin(), values.end(), out.begin(), [&](float v) {
        if (!valid(v)) return 1.0f;
        const double t = 1.0 - (1.0 / v - inv_far) / (inv_near - inv_far);
        return static_cast<float>(std::clamp(t, 0.0, 1.0));
    });
    return out;
}

}  // namespace tervix::io
