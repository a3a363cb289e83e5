// Part headers through the OpenEXR core library (non-strict), copied into the program's records.
#include "io/exr/exr_header.h"

#include <openexr.h>

#include <fmt/format.h>

#include "base/text.h"
#include "engine/numeric.h"
#include "io/exr/exr_source.h"

namespace tervix::io {

namespace {

// What the core's callbacks reach: the source and the last message the core reported.
struct CoreReadState {
    ExrSource* source = nullptr;
    std::string message;
};

// The context hands back the pointer set as init.user_data in read_exr_meta, so the cast holds
// only while that stays a CoreReadState. On failure the result is null and keep_message drops the
// text.
CoreReadState* state_of(exr_const_context_t context) {
    void* user = nullptr;
    if (exr_get_user_data(context, &user) != EXR_ERR_SUCCESS) return nullptr;
    return static_cast<CoreReadState*>(user);
}

// Keeps the message instead of printing it (lenient parsing reports skipped attributes too; the
// caller only uses the message when the read fails).
void keep_message(exr_const_context_t context, exr_result_t, const char* message) {
    // Each report replaces the one before, so after a failure the last message stands. A null
    // message clears the text, which makes read_exr_meta fall back to the default text of the
    // error code.
    if (CoreReadState* state = state_of(context)) state->message = message ? message : "";
}

// The core's read callback: user is the same CoreReadState that state_of finds. The count from
// read_at is passed on as it is, while a failed read is first reported through error, which
// reaches keep_message, and then answered with -1.
int64_t read_source(exr_const_context_t context, void* user, void* buffer, uint64_t size,
                    uint64_t offset, exr_stream_error_func_ptr_t error) {
    auto* state = static_cast<CoreReadState*>(user);
    const auto got = state->source->read_at(
        offset, std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), size));
    if (!got) {
        error(context, EXR_ERR_READ_IO, "cannot read %llu bytes at %llu",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset));
        return -1;
    }
    return static_cast<int64_t>(*got);
}

int64_t source_size(exr_const_context_t, void* user) {
    return static_cast<int64_t>(static_cast<CoreReadState*>(user)->source->size());
}

// Box corners are inclusive, hence the + 1: min.x = -10 and max.x = 9 give a width of 20. The
// subtraction runs in 64 bits because corners at both ends of the 32-bit range would overflow an
// int. An inverted box (min 5, max 3 gives -1) becomes size 0 instead of a huge unsigned number.
ExrBounds bounds_of(const exr_attr_box2i_t& box) {
    const std::int64_t w = std::int64_t{box.max.x} - box.min.x + 1;
    const std::int64_t h = std::int64_t{box.max.y} - box.min.y + 1;
    return {box.min.x, box.min.y, static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)),
            static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0))};
}

// The length is taken from the attribute, not from a terminator, so zero bytes inside a value
// survive.
std::string string_of(const exr_attr_string_t* s) {
    if (!s || !s->str || s->length <= 0) return {};
    return std::string(s->str, static_cast<std::size_t>(s->length));
}

// The type is tested before the value pointer because the pointers share a union. Any other type
// keeps just its name with kind Other, so find_attribute can still see that the name is taken.
ExrAttribute attribute_of(const exr_attribute_t& a) {
    ExrAttribute out;
    out.name = a.name ? std::string(a.name, a.name_length) : std::string();
    if (a.type == EXR_ATTR_STRING && a.string) {
        out.kind = ExrAttributeKind::Text;
        out.text = string_of(a.string);
    } else if (a.type == EXR_ATTR_M44F && a.m44f) {
        out.kind = ExrAttributeKind::Matrix44;
        std::copy(std::begin(a.m44f->m), std::end(a.m44f->m), out.matrix.begin());
    }
    return out;
}

// One part's facts; the core has validated the required attributes of every part it returns.
std::expected<ExrPartHeader, std::string> part_of(exr_const_context_t context, int part) {
    // Only an unknown storage type fails the part. Every later query that fails leaves the
    // record's default: an empty window, no name, no channels.
    ExrPartHeader out;
    exr_storage_t storage{};
    if (exr_get_storage(context, part, &storage) != EXR_ERR_SUCCESS)
        return std::unexpected("part storage unknown");
    out.deep = storage == EXR_STORAGE_DEEP_SCANLINE || storage == EXR_STORAGE_DEEP_TILED;
    out.block.tiled = storage == EXR_STORAGE_TILED || storage == EXR_STORAGE_DEEP_TILED;

    const exr_attr_chlist_t* channels = nullptr;
    if (exr_get_channels(context, part, &channels) == EXR_ERR_SUCCESS && channels) {
        for (int i = 0; i < channels->num_channels; ++i) {
            const exr_attr_chlist_entry_t& c = channels->entries[i];
            ExrHeaderChannel channel;
            channel.stored = string_of(&c.name);
            channel.name = latin1_text(channel.stored);
            // The cast relies on ExrSampleType having the same numbers as the core's pixel types
            // (0, 1, 2).
            channel.type = static_cast<ExrSampleType>(c.pixel_type);
            channel.x_sampling = c.x_sampling;
            channel.y_sampling = c.y_sampling;
            out.channels.push_back(std::move(channel));
        }
    }
    exr_attr_box2i_t box{};
    if (exr_get_data_window(context, part, &box) == EXR_ERR_SUCCESS)
        out.data_window = bounds_of(box);
    if (exr_get_display_window(context, part, &box) == EXR_ERR_SUCCESS)
        out.display_window = bounds_of(box);
    const char* name = nullptr;
    if (exr_get_name(context, part, &name) == EXR_ERR_SUCCESS && name) out.name = name;

    int count = 0;
    if (exr_get_attribute_count(context, part, &count) != EXR_ERR_SUCCESS) count = 0;
    for (int i = 0; i < count; ++i) {
        const exr_attribute_t* a = nullptr;
        // File order matters to find_attribute, which settles on the first attribute of a name.
        if (exr_get_attribute_by_index(context, part, EXR_ATTR_LIST_FILE_ORDER, i, &a) !=
                EXR_ERR_SUCCESS ||
            !a)
            continue;
        // Both type and name must match, so a chromaticities value under another name does not set
        // the part's colours. The matching attribute is also listed below, with kind Other.
        if (a->type == EXR_ATTR_CHROMATICITIES && a->chromaticities &&
            std::string_view(a->name ? a->name : "") == "chromaticities") {
            const exr_attr_chromaticities_t& c = *a->chromaticities;
            out.chromaticities = std::array<float, 8>{c.red_x,  c.red_y,  c.green_x, c.green_y,
                                                      c.blue_x, c.blue_y, c.white_x, c.white_y};
        }
        out.attributes.push_back(attribute_of(*a));
    }

    if (out.block.tiled) {
        uint32_t x = 0, y = 0;
        exr_tile_level_mode_t levels{};
        exr_tile_round_mode_t round{};
        // The call also delivers the level and rounding modes, which are not kept. If it fails the
        // tile size stays 0 x 0 and exr_largest_block_bytes yields 0.
        if (exr_get_tile_descriptor(context, part, &x, &y, &levels, &round) == EXR_ERR_SUCCESS) {
            out.block.tile_width = x;
            out.block.tile_height = y;
        }
    } else {
        int32_t lines = 1;
        if (exr_get_scanlines_per_chunk(context, part, &lines) == EXR_ERR_SUCCESS && lines > 0)
            out.block.lines_per_block = static_cast<std::uint32_t>(lines);
    }
    int32_t chunks = 0;
    if (exr_get_chunk_count(context, part, &chunks) == EXR_ERR_SUCCESS && chunks > 0)
        out.chunk_count = static_cast<std::uint64_t>(chunks);
    return out;
}

}  // namespace

std::expected<std::vector<ExrPartHeader>, std::string> read_exr_meta(ExrSource& source) {
    // The core holds a pointer to this local, so every path must finish the context before
    // returning.
    CoreReadState state{&source, {}};
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = keep_message;
    init.user_data = &state;
    init.read_fn = read_source;
    init.size_fn = source_size;
    init.flags = 0;  // lenient headers: no EXR_CONTEXT_FLAG_STRICT_HEADER
    exr_context_t context = nullptr;
    // With read_fn set the core opens no file itself; "OpenEXR" merely stands in for the file
    // name.
    const exr_result_t started = exr_start_read(&context, "OpenEXR", &init);
    if (started != EXR_ERR_SUCCESS) {
        if (context) exr_finish(&context);
        if (state.message.empty()) state.message = exr_get_default_error_message(started);
        return std::unexpected(std::move(state.message));
    }
    std::vector<ExrPartHeader> headers;
    int parts = 0;
    // A failed count is treated as zero parts, so the caller gets an empty list rather than an
    // error.
    if (exr_get_count(context, &parts) != EXR_ERR_SUCCESS) parts = 0;
    for (int p = 0; p < parts; ++p) {
        auto header = part_of(context, p);
        // One bad part fails the whole read. Skipping it would shift the later headers, whose
        // index in the list is their part number.
        if (!header) {
            exr_finish(&context);
            return std::unexpected(std::move(header.error()));
        }
        headers.push_back(std::move(*header));
    }
    exr_finish(&context);
    return headers;
}

std::expected<std::vector<ExrPartHeader>, std::string> read_exr_meta(
    std::span<const std::uint8_t> bytes) {
    // The local source may go out of scope on return because the headers own copies of all their
    // texts and values.
    ExrSource source = ExrSource::memory(bytes);
    return read_exr_meta(source);
}

std::string latin1_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Without the unsigned cast, bytes from 0x80 up would turn negative where char is signed. Byte
    // 0xE9 becomes U+00E9, two bytes in UTF-8, so the result can outgrow the reserved size.
    for (const char c : bytes) base::append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

std::optional<std::string> latin1_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto point = base::decode_utf8_at(text, at);
        // One character that does not fit a byte rejects the whole text, so a lookup never runs
        // with a shortened name: U+00E9 gives byte 0xE9, U+20AC gives none.
        if (!point || point->value > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(point->value));
        at += point->length;
    }
    return out;
}

namespace {

// The first attribute with the name decides: if its kind differs the search ends, even when a
// later duplicate would fit. The pointer refers into header.attributes and is valid only while
// that vector is unchanged.
const ExrAttribute* find_attribute(const ExrPartHeader& header, std::string_view name,
                                   ExrAttributeKind kind) {
    const auto stored = latin1_bytes(name);
    if (!stored) return nullptr;
    for (const ExrAttribute& a : header.attributes) {
        if (a.name == *stored) return a.kind == kind ? &a : nullptr;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> header_text_attribute(const ExrPartHeader& header,
                                                 std::string_view name) {
    const ExrAttribute* a = find_attribute(header, name, ExrAttributeKind::Text);
    if (!a) return std::nullopt;
    return latin1_text(a->text);
}

std::optional<std::array<float, 16>> header_matrix_attribute(const ExrPartHeader& header,
                                                             std::string_view name) {
    const ExrAttribute* a = find_attribute(header, name, ExrAttributeKind::Matrix44);
    if (!a) return std::nullopt;
    return a->matrix;
}

// Sampling factors are ignored, so a subsampled channel counts at full resolution. Four half
// channels make 8 bytes per pixel; with a data window 1920 wide and 16 lines per block that is 8 *
// 30720 = 245760 bytes.
std::uint64_t exr_largest_block_bytes(const ExrPartHeader& header) {
    std::uint64_t pixel = 0;
    for (const ExrHeaderChannel& c : header.channels) pixel += exr_sample_bytes(c.type);
    const std::uint64_t area =
        header.block.tiled
            ? engine::sat_mul(header.block.tile_width, header.block.tile_height)
            : engine::sat_mul(header.data_window.width, header.block.lines_per_block);
    return engine::sat_mul(pixel, area);
}

}  // namespace tervix::io
