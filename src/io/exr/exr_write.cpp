// The layered OpenEXR writer through the OpenEXR C++ library: the file is built in memory and
// moved into place atomically.
#include "io/exr/exr_write.h"

#include <ImfChannelList.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/version.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/exr/exr_header.h"
#include "io/exr/exr_library.h"
#include "io/image_work.h"

TERVIX_EXR_WEAK_TYPE_RECORD(7, OStream);

namespace tervix::io {

namespace {

// Bytes reserved per sample (the converted samples and the library's compression buffers) and the
// fixed headroom on top.
constexpr std::uint64_t kBytesPerSample = 48;
constexpr std::uint64_t kWriteHeadroom = 1ull << 20;
// Single-letter channel names stored with the perceptually-linear flag off.
constexpr std::string_view kLinearLetters = "RGBLYXZrgblyxz";

// An Imf::OStream into memory; the library seeks back to write the offset table.
class MemoryOutput final : public Imf::OStream {
public:
    MemoryOutput() : Imf::OStream("OpenEXR") {}
    void write(const char c[], int n) override {
        const auto count = static_cast<std::size_t>(std::max(n, 0));
        if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
        std::memcpy(bytes_.data() + position_, c, count);
        position_ += count;
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t pos) override { position_ = static_cast<std::size_t>(pos); }
    std::string take_bytes() { return std::move(bytes_); }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

std::string full_name(const ExrWriteLayer& layer, const ExrWriteChannel& channel) {
    return layer.name.empty() ? channel.name : layer.name + "." + channel.name;
}

bool is_depth_like(const ExrWriteLayer& layer) {
    return layer.name == "mist" || layer.name == "depth";
}

// One channel ready for the library: its stored name and its samples in their stored type.
struct StoredChannel {
    std::string name;
    bool linear_flag = true;  // pLinear
    bool is_float = false;
    IoBuffer<std::uint16_t> halves;
    IoBuffer<float> floats;
};

std::expected<void, ImageIoError> check_layers(std::uint64_t width, std::uint64_t height,
                                               std::span<const ExrWriteLayer> layers) {
    std::set<std::string> seen;
    for (const ExrWriteLayer& layer : layers) {
        if (layer.channels.empty())
            return std::unexpected(ImageIoError::unsupported_detail(
                fmt::format("layer '{}' has no channels", layer.name)));
        for (const ExrWriteChannel& channel : layer.channels) {
            if (channel.samples.size() != width * height)
                return std::unexpected(ImageIoError::unsupported_detail(
                    fmt::format("channel '{}.{}' holds {} values for a {} by {} frame", layer.name,
                                channel.name, channel.samples.size(), width, height)));
            const std::string name = full_name(layer, channel);
            if (!seen.insert(name).second)
                return std::unexpected(
                    ImageIoError::unsupported_detail(fmt::format("two channels named '{}'", name)));
        }
    }
    return {};
}

// The samples of one channel in their stored type, premultiplied by alpha when given.
std::expected<StoredChannel, ImageIoError> convert_channel(std::string stored, bool depth_like,
                                                           const ExrWriteChannel& channel,
                                                           const std::vector<float>* alpha,
                                                           std::uint64_t width) {
    StoredChannel out;
    out.name = std::move(stored);
    out.linear_flag =
        !(out.name.size() == 1 && kLinearLetters.find(out.name[0]) != std::string::npos);
    out.is_float = depth_like;
    const std::uint64_t n = channel.samples.size();
    if (depth_like) {
        auto floats = io_alloc_filled_f32(n, 0.0f, kExrWriteLabel);
        if (!floats) return std::unexpected(std::move(floats.error()));
        out.floats = std::move(*floats);
    } else {
        auto halves = io_alloc_filled_u16(n, 0, kExrWriteLabel);
        if (!halves) return std::unexpected(std::move(halves.error()));
        out.halves = std::move(*halves);
    }
    const float* src = channel.samples.data();
    const float* a = alpha ? alpha->data() : nullptr;
    const std::uint64_t rows = width == 0 ? 0 : n / width;
    engine::parallel_rows(rows, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            float v = src[i];
            if (a && std::isfinite(a[i]) && a[i] != 1.0f) v *= std::max(a[i], 0.0f);
            if (out.is_float) {
                out.floats.data()[i] = v;
            } else {
                out.halves.data()[i] = half(v).bits();
            }
        }
    });
    return out;
}

bool is_color_letter(std::string_view name) {
    return name.size() == 1 && std::string_view("rgbRGB").find(name[0]) != std::string_view::npos;
}

}  // namespace

std::expected<std::string, ImageIoError> exr_text(std::string_view text) {
    auto bytes = latin1_bytes(text);
    if (!bytes)
        return std::unexpected(ImageIoError::unsupported_detail(fmt::format(
            "'{}' cannot be an OpenEXR name: only Latin-1 characters are allowed", text)));
    return std::move(*bytes);
}

const ExrWriteChannel* find_letter_channel(std::span<const ExrWriteChannel> channels, char letter) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    for (const ExrWriteChannel& c : channels) {
        if (c.name.size() == 1 && std::tolower(static_cast<unsigned char>(c.name[0])) == lower)
            return &c;
    }
    return nullptr;
}

ImageIoError exr_write_error(const std::filesystem::path& path, std::string_view message) {
    return ImageIoError::unsupported_detail(
        fmt::format("could not write {}: {}", path_display(path), message));
}

std::string exr_software_text() {
    return fmt::format("Tervix {}", base::kProgramVersion);
}

std::expected<void, ImageIoError> write_exr_layers(const std::filesystem::path& path,
                                                   std::uint64_t width, std::uint64_t height,
                                                   std::span<const ExrWriteLayer> layers,
                                                   const ExrTextAttributes& attributes) {
    return write_exr_layers(path, width, height, layers, attributes, 0);
}

std::expected<void, ImageIoError> write_exr_layers(const std::filesystem::path& path,
                                                   std::uint64_t width, std::uint64_t height,
                                                   std::span<const ExrWriteLayer> layers,
                                                   const ExrTextAttributes& attributes,
                                                   int threads) {
    auto encoded = encode_exr_layers(path, width, height, layers, attributes, threads);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (auto written = base::write_file_atomic(path, *encoded); !written)
        return std::unexpected(exr_write_error(path, written.error().message));
    return {};
}

std::expected<std::string, ImageIoError> encode_exr_layers(
    const std::filesystem::path& path, std::uint64_t width, std::uint64_t height,
    std::span<const ExrWriteLayer> layers, const ExrTextAttributes& attributes, int threads) {
    if (width == 0 || height == 0 || layers.empty())
        return std::unexpected(ImageIoError::unsupported());
    if (auto checked = check_layers(width, height, layers); !checked)
        return std::unexpected(std::move(checked.error()));
    std::uint64_t channel_count = 0;
    for (const ExrWriteLayer& layer : layers) channel_count += layer.channels.size();
    auto bytes = engine::buffer_byte_size(width, height, channel_count, kBytesPerSample);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto total = sum_working_bytes_2(*bytes, kWriteHeadroom);
    if (!total) return std::unexpected(std::move(total.error()));
    auto scope = engine::reserve_memory_scoped(*total, kExrWriteLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (width > static_cast<std::uint64_t>(INT32_MAX) ||
        height > static_cast<std::uint64_t>(INT32_MAX))
        return std::unexpected(exr_write_error(path, "the frame is too large for OpenEXR"));

    std::vector<StoredChannel> stored;
    for (const ExrWriteLayer& layer : layers) {
        const bool depth_like = is_depth_like(layer);
        const ExrWriteChannel* alpha = find_letter_channel(layer.channels, 'A');
        const bool rgba = find_letter_channel(layer.channels, 'R') &&
                          find_letter_channel(layer.channels, 'G') &&
                          find_letter_channel(layer.channels, 'B') && alpha;
        for (const ExrWriteChannel& channel : layer.channels) {
            auto name = exr_text(full_name(layer, channel));
            if (!name) return std::unexpected(std::move(name.error()));
            const bool premultiply = rgba && is_color_letter(channel.name);
            auto converted = convert_channel(std::move(*name), depth_like, channel,
                                             premultiply ? &alpha->samples : nullptr, width);
            if (!converted) return std::unexpected(std::move(converted.error()));
            stored.push_back(std::move(*converted));
        }
    }
    std::sort(stored.begin(), stored.end(),
              [](const StoredChannel& a, const StoredChannel& b) { return a.name < b.name; });

    // Caller attributes in order: a later one of the same name replaces the earlier one.
    std::vector<std::pair<std::string, std::string>> texts = {{"tervix", exr_software_text()}};
    for (const auto& [name, value] : attributes) {
        auto n = exr_text(name);
        if (!n) return std::unexpected(std::move(n.error()));
        auto v = exr_text(value);
        if (!v) return std::unexpected(std::move(v.error()));
        texts.emplace_back(std::move(*n), std::move(*v));
    }

    ensure_exr_library_threads();
    MemoryOutput output;
    try {
        Imf::Header header(static_cast<int>(width), static_cast<int>(height));
        header.compression() = Imf::ZIP_COMPRESSION;
        header.lineOrder() = Imf::INCREASING_Y;
        header.insert("chromaticities", Imf::ChromaticitiesAttribute(Imf::Chromaticities()));
        for (const auto& [name, value] : texts) header.insert(name, Imf::StringAttribute(value));
        Imf::FrameBuffer frame;
        for (StoredChannel& c : stored) {
            const Imf::PixelType type = c.is_float ? Imf::FLOAT : Imf::HALF;
            header.channels().insert(c.name, Imf::Channel(type, 1, 1, c.linear_flag));
            const std::size_t element = c.is_float ? sizeof(float) : sizeof(std::uint16_t);
            char* base = c.is_float ? reinterpret_cast<char*>(c.floats.data())
                                    : reinterpret_cast<char*>(c.halves.data());
            frame.insert(c.name, Imf::Slice(type, base, element, element * width));
        }
        Imf::OutputFile file(output, header, threads > 0 ? threads : Imf::globalThreadCount());
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(height));
    } catch (const std::bad_alloc&) {
        return std::unexpected(engine::MemoryError::alloc_failed(kExrWriteLabel));
    } catch (const std::exception& error) {
        return std::unexpected(exr_write_error(path, error.what()));
    }
    return output.take_bytes();
}

}  // namespace tervix::io
