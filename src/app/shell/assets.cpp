#include "app/shell/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace tervix::shell {

namespace {

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<ContentType, 14> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::string_view asset_path_of_target(std::string_view target) {
    const std::size_t cut = target.find_first_of("?#");
    std::string_view path = target.substr(0, cut);
    if (path.empty() || path == "/") return "/index.html";
    return path;
}

const Asset* find_asset(const AssetTable& table, std::string_view path) {
    for (const Asset& asset : table.entries) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::unexpected(std::string("brotli decoder could not start"));
    std::string out;
    const std::uint8_t* next_in = asset.brotli.data();
    std::size_t avail_in = asset.brotli.size();
    std::array<std::uint8_t, 65536> chunk{};
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = chunk.data();
        std::size_t avail_out = chunk.size();
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
        if (out.size() > kMaxAssetBytes) {
            BrotliDecoderDestroyInstance(state);
            return std::unexpected(std::string(asset.path) + " is larger than the asset limit");
        }
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
        return std::unexpected(std::string(asset.path) + " is not valid brotli data");
    }
    return out;
}

std::string_view content_type_for(std::string_view path) {
    for (const ContentType& entry : kContentTypes) {
        if (path.size() >= entry.extension.size() &&
            path.substr(path.size() - entry.extension.size()) == entry.extension) {
            return entry.type;
        }
    }
    return "application/octet-stream";
}

std::expected<std::string, std::string> compress_brotli(std::string_view bytes, int quality) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected(std::string("brotli compression failed"));
    }
    out.resize(size);
    return out;
}

}  // namespace tervix::shell
