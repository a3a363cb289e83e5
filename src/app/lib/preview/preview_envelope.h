// The preview envelope: the one binary answer of the editor's preview renders. Four magic bytes
// "TPRV", the header's byte length as unsigned 32-bit little-endian, the header (one compact JSON
// object in UTF-8, keys in a fixed order) and the encoded image bytes exactly as produced. No
// padding, checksum or trailer. The reader serves tests, tools and benchmarks that check answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

// ---- the record ----

// One preview render as the envelope carries it (the encoded bytes travel separately).
struct PreviewRender {
    std::optional<std::array<double, 4>> roi;  // x, y, w, h as fractions of the visible frame
    std::string mime;                          // "image/jpeg" or "image/png"
    std::string image_id;
    std::string backend;  // "cpu", or the GPU road's text
    std::optional<std::string> source_identity;
    std::optional<std::string> memory_notice;
    std::uint64_t ms = 0;
    std::optional<std::array<std::uint32_t, 2>> frame;  // width, height of the visible frame
};

// ---- layout ----

inline constexpr std::string_view kPreviewEnvelopeMagic = "TPRV";
// Magic plus the header length.
inline constexpr std::size_t kPreviewEnvelopePrefixBytes = 8;
// Room the header text starts with.
inline constexpr std::size_t kPreviewHeaderStartCapacity = 128;
// The reader refuses a header longer than this (a written header is a few hundred bytes).
inline constexpr std::uint32_t kMaxPreviewHeaderBytes = 65'536;
// The memory-budget label the envelope's buffer is charged under.
inline constexpr std::string_view kPreviewResponseLabel = "preview response";

// ---- writing ----

// The header text: "source_identity" and "memory_notice" only when present (never null), then
// "mime", "ms", "image_id", "backend", "roi" and "frame" always ("roi" and "frame" null when
// absent; a non-finite roi number is null).
std::string preview_header_json(const PreviewRender& render);
// The whole envelope in one buffer of its final size, reserved against the thread's memory
// budget as "preview response" before it is filled; the memory error's text otherwise (nothing
// partial is returned).
std::expected<std::vector<std::uint8_t>, std::string> write_preview_envelope(
    const PreviewRender& render, std::span<const std::uint8_t> image);

// ---- reading ----

// An envelope taken apart: the record read back, the header's keys in the order written, the
// header text and the image bytes (views into the envelope).
struct PreviewEnvelopeView {
    PreviewRender render;
    std::vector<std::string> keys;
    std::string_view header;
    std::span<const std::uint8_t> image;
};
// Reads an envelope: the magic, a header length within the bytes and within
// kMaxPreviewHeaderBytes, a header object holding only the envelope's keys, each at most once, of
// their types, the required ones present. An error text describes the first fault.
std::expected<PreviewEnvelopeView, std::string> read_preview_envelope(
    std::span<const std::uint8_t> bytes);

}  // namespace tervix::app
