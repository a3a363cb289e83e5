/*
 * Packs a preview render and its encoded image into one buffer and takes such a buffer apart
 * again. Writing builds the header text first, because its length goes into the prefix and settles
 * the buffer's size; then it reserves memory, allocates once and copies the parts in. Reading runs
 * the other way: checks on the prefix settle where header and image lie, then a JSON reader walks
 * the header and one dispatcher fills the record key by key. Both directions stop at the first
 * error and return it as text. The views in a result point into the caller's bytes, which must
 * outlive it.
 */
#include "app/lib/preview/preview_envelope.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/byte_view.h"
#include "base/json.h"
#include "base/json_write.h"
#include "engine/memory.h"
#include "engine/numeric.h"

namespace tervix::app {
namespace {

// The key goes in without escaping, so it may hold only characters that JSON leaves as they are;
// the callers here pass plain literals.
void append_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

// Writes its own trailing comma. That stays valid JSON only because "mime" is written after the
// optional members in every header.
void append_optional_text(std::string& out, std::string_view key,
                          const std::optional<std::string>& text) {
    if (!text) return;
    append_key(out, key);
    json::append_json_string(out, *text);
    out += ',';
}

// ---- reading ----

template <class T>
using EnvelopeRead = std::expected<T, std::string>;

EnvelopeRead<std::string> read_text_member(json::JsonReader& reader) {
    auto text = json::read_text(reader);
    if (!text) return std::unexpected(text.error().text());
    return std::move(*text);
}

// A JSON number, or null read as NaN (the writer's form of a non-finite number).
EnvelopeRead<double> read_roi_number(json::JsonReader& reader) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error().text());
    if (*kind == json::JsonKind::Null) {
        auto null = reader.read_null("a number");
        if (!null) return std::unexpected(null.error().text());
        // A null inside the array therefore does not make the region absent: [0.1,null,0.5,0.5]
        // reads as four values with NaN in second place.
        return std::numeric_limits<double>::quiet_NaN();
    }
    auto number = json::read_f64(reader);
    if (!number) return std::unexpected(number.error().text());
    return *number;
}

// Null, or an array of exactly N elements each read by `element`.
template <class T, std::size_t N, class Element>
EnvelopeRead<std::optional<std::array<T, N>>> read_fixed_or_null(json::JsonReader& reader,
                                                                 Element element) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error().text());
    if (*kind == json::JsonKind::Null) {
        auto null = reader.read_null("an array or null");
        if (!null) return std::unexpected(null.error().text());
        // Success with an empty optional: the outer expected reports a read error, the inner
        // optional a null.
        return std::optional<std::array<T, N>>{};
    }
    auto begun = reader.begin_array("an array or null");
    if (!begun) return std::unexpected(begun.error().text());
    std::array<T, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error().text());
        // Catches an array that ends early: with N = 2, [640] runs out at i = 1.
        if (!*more) return std::unexpected(fmt::format("an array of {} elements expected", N));
        auto value = element(reader);
        if (!value) return std::unexpected(std::move(value.error()));
        values[i] = *value;
    }
    auto closed = reader.end_fixed_array(N);
    if (!closed) return std::unexpected(closed.error().text());
    return std::optional<std::array<T, N>>{values};
}

EnvelopeRead<std::uint32_t> read_u32_member(json::JsonReader& reader) {
    // The limit is handed to the reader, so the cast below cannot drop bits.
    auto value = json::read_unsigned(reader, UINT32_MAX, "u32");
    if (!value) return std::unexpected(value.error().text());
    return static_cast<std::uint32_t>(*value);
}

// Reads the member named `key` into the record; false for a key the envelope does not have.
EnvelopeRead<bool> read_member(json::JsonReader& reader, std::string_view key,
                               PreviewRender& render) {
    auto take_text = [&](std::string& into) -> EnvelopeRead<bool> {
        auto text = read_text_member(reader);
        if (!text) return std::unexpected(std::move(text.error()));
        into = std::move(*text);
        return true;
    };
    // The optional is set before its text is read. After a failed read it would hold an empty
    // string, but read_preview_envelope then returns the error and drops the record.
    if (key == "source_identity") return take_text(render.source_identity.emplace());
    if (key == "memory_notice") return take_text(render.memory_notice.emplace());
    if (key == "mime") return take_text(render.mime);
    if (key == "image_id") return take_text(render.image_id);
    if (key == "backend") return take_text(render.backend);
    if (key == "ms") {
        auto ms = json::read_unsigned(reader, UINT64_MAX, "u64");
        if (!ms) return std::unexpected(ms.error().text());
        render.ms = *ms;
        return true;
    }
    if (key == "roi") {
        auto roi = read_fixed_or_null<double, 4>(reader, read_roi_number);
        if (!roi) return std::unexpected(std::move(roi.error()));
        render.roi = *roi;
        return true;
    }
    if (key == "frame") {
        auto frame = read_fixed_or_null<std::uint32_t, 2>(reader, read_u32_member);
        if (!frame) return std::unexpected(std::move(frame.error()));
        render.frame = *frame;
        return true;
    }
    // The value of an unknown key is still unread here, so the caller has to stop instead of
    // asking for the next key.
    return false;
}

// The two optional texts are missing here because the writer leaves them out when absent, whereas
// "roi" and "frame" are written as null and so must appear.
constexpr std::string_view kRequiredKeys[] = {"mime", "ms", "image_id", "backend", "roi", "frame"};

}  // namespace

// Joined by hand so that key order and spacing stay fixed. Without optional texts a header looks
// like {"mime":"image/jpeg","ms":12,"image_id":"a","backend":"cpu","roi":null,"frame":[640,480]}.
std::string preview_header_json(const PreviewRender& render) {
    std::string out;
    out.reserve(kPreviewHeaderStartCapacity);
    out += '{';
    append_optional_text(out, "source_identity", render.source_identity);
    append_optional_text(out, "memory_notice", render.memory_notice);
    append_key(out, "mime");
    json::append_json_string(out, render.mime);
    out += ',';
    append_key(out, "ms");
    out += fmt::format("{}", render.ms);
    out += ',';
    append_key(out, "image_id");
    json::append_json_string(out, render.image_id);
    out += ',';
    append_key(out, "backend");
    json::append_json_string(out, render.backend);
    out += ',';
    append_key(out, "roi");
    if (render.roi) {
        out += '[';
        for (std::size_t i = 0; i < render.roi->size(); ++i) {
            if (i > 0) out += ',';
            json::append_json_float(out, (*render.roi)[i]);
        }
        out += ']';
    } else {
        out += "null";
    }
    out += ',';
    append_key(out, "frame");
    if (render.frame) {
        out += fmt::format("[{},{}]", (*render.frame)[0], (*render.frame)[1]);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> write_preview_envelope(
    const PreviewRender& render, std::span<const std::uint8_t> image) {
    const std::string header = preview_header_json(render);
    // The sums are checked because a wrapped total would give a buffer too small for the copies
    // below.
    const auto with_header = engine::checked_add(kPreviewEnvelopePrefixBytes, header.size());
    const auto total = with_header ? engine::checked_add(*with_header, image.size()) : std::nullopt;
    // Three limits share one refusal: the sum must not overflow, the header's length must fit its
    // four-byte field, and the total must stay below the request limit; a total equal to that
    // limit is refused too.
    if (!total || header.size() > UINT32_MAX || *total >= engine::kMaxRequestBytes) {
        return std::unexpected(
            engine::MemoryError::too_large(engine::kWorkingBuffersLabel).message());
    }
    // The reservation holds the envelope's bytes against the budget while it is assembled.
    auto reserved = engine::reserve_memory_scoped(*total, kPreviewResponseLabel);
    if (!reserved) return std::unexpected(reserved.error().message());
    std::vector<std::uint8_t> out;
    try {
        // The budget can grant what the allocator then cannot supply, so a failed allocation
        // becomes an error text as well.
        out.resize(static_cast<std::size_t>(*total));
    } catch (const std::bad_alloc&) {
        return std::unexpected(engine::MemoryError::alloc_failed(kPreviewResponseLabel).message());
    }
    std::uint8_t* at = out.data();
    std::memcpy(at, kPreviewEnvelopeMagic.data(), kPreviewEnvelopeMagic.size());
    const auto length = static_cast<std::uint32_t>(header.size());
    // Shifting the bytes out gives little-endian order on every machine: a header of 300 bytes
    // (0x012C) is stored as 2C 01 00 00.
    for (std::size_t i = 0; i < 4; ++i) at[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::memcpy(at + kPreviewEnvelopePrefixBytes, header.data(), header.size());
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!image.empty()) {
        std::memcpy(at + kPreviewEnvelopePrefixBytes + header.size(), image.data(), image.size());
    }
    return out;
}

std::expected<PreviewEnvelopeView, std::string> read_preview_envelope(
    std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, true};
    if (!view.matches(0, kPreviewEnvelopeMagic)) return std::unexpected("not a preview envelope");
    const auto length = view.u32(4);
    if (!length) return std::unexpected("preview envelope shorter than its prefix");
    // Tested before the bounds, so an oversized length is reported as such however long the
    // envelope is.
    if (*length > kMaxPreviewHeaderBytes) {
        return std::unexpected(fmt::format("preview header of {} bytes exceeds the limit of {}",
                                           *length, kMaxPreviewHeaderBytes));
    }
    // Keeps the slices below inside the envelope. In one of 20 bytes a header length of 12 passes
    // and leaves an empty image; 13 is refused.
    if (!view.has(kPreviewEnvelopePrefixBytes, *length)) {
        return std::unexpected("preview header runs past the end of the envelope");
    }
    const auto header_bytes = view.slice(kPreviewEnvelopePrefixBytes, *length);
    PreviewEnvelopeView out;
    out.header =
        std::string_view(reinterpret_cast<const char*>(header_bytes.data()), header_bytes.size());
    // The image has no length field of its own: everything after the header counts as image bytes.
    out.image = bytes.subspan(kPreviewEnvelopePrefixBytes + *length);

    json::JsonReader reader(out.header);
    auto begun = reader.begin_object("the preview header object");
    if (!begun) return std::unexpected(begun.error().text());
    while (true) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error().text());
        if (!*key) break;
        std::string name(**key);
        // Must come before read_member, which would overwrite the first value. The linear search
        // stays short because unknown keys are refused, so the list cannot grow past eight names.
        if (std::ranges::find(out.keys, name) != out.keys.end()) {
            return std::unexpected(json::duplicate_field_message(name));
        }
        auto known = read_member(reader, name, out.render);
        if (!known) return std::unexpected(std::move(known.error()));
        if (!*known) return std::unexpected(fmt::format("unknown preview header key `{}`", name));
        out.keys.push_back(std::move(name));
    }
    auto finished = reader.finish();
    if (!finished) return std::unexpected(finished.error().text());
    // Presence can be judged only after the object has ended, since the reader accepts the keys in
    // any order. A null "roi" or "frame" counts as present.
    for (const std::string_view required : kRequiredKeys) {
        if (std::ranges::find(out.keys, required) == out.keys.end()) {
            return std::unexpected(json::missing_field_message(required));
        }
    }
    return out;
}

}  // namespace tervix::app
