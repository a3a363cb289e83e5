// Fixtures of the File and Catalog node tests: small baseline TIFF files of solid pages written
// byte by byte, the hooks of a program with its own session, catalog state and application-data
// folder that records the log lines it sends, and UI graphs built in code.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"

namespace tervix::app::testing {

// One uncompressed 8-bit page: every pixel `rgba` (alpha written when `alpha`), and optionally one
// pixel (the first) of alpha `first_alpha`.
struct SolidPage {
    std::uint32_t width = 6;
    std::uint32_t height = 4;
    std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
    bool alpha = false;
    // Takes effect only when `alpha` is set, since the fourth sample is not written otherwise.
    std::optional<std::uint8_t> first_alpha;
};

// Low byte first, matching the "II" mark in the file header; put32 and set32 keep the same order.
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that must already exist. It fills in a link whose target was unknown when
// its place was reserved.
inline void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A little-endian baseline TIFF whose directories follow one another in page order.
inline void write_tiff_pages(const std::filesystem::path& path,
                             const std::vector<SolidPage>& pages) {
    // The header is the byte-order mark, the number 42 and the offset of the first directory.
    std::vector<std::uint8_t> out{'I', 'I', 42, 0};
    // Position of the link still to be filled in: first the one in the header, later the one at
    // the end of the latest directory. Each page patches it once its own directory's offset is
    // known.
    std::size_t next_link = out.size();
    put32(out, 0);
    for (const SolidPage& page : pages) {
        const std::uint16_t samples = page.alpha ? 4 : 3;
        // Bits per sample, then the pixels.
        const auto bits_at = static_cast<std::uint32_t>(out.size());
        for (int i = 0; i < samples; ++i) put16(out, 8);
        const auto pixels_at = static_cast<std::uint32_t>(out.size());
        for (std::uint32_t i = 0; i < page.width * page.height; ++i) {
            for (int c = 0; c < samples; ++c) {
                std::uint8_t v = page.rgba[c];
                if (c == 3 && i == 0 && page.first_alpha) v = *page.first_alpha;
                out.push_back(v);
            }
        }
        // The default 6 x 4 page without alpha takes 6 * 4 * 3 = 72 bytes.
        const std::uint32_t pixel_bytes = page.width * page.height * samples;
        // A TIFF directory must begin at an even offset. A 5 x 5 page of three samples has 75
        // bytes and needs the padding byte, which is not counted in pixel_bytes.
        if (out.size() % 2) out.push_back(0);
        set32(out, next_link, static_cast<std::uint32_t>(out.size()));
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t count, value;
        };
        // TIFF requires entries in ascending tag order. Each page is a single strip, so the rows
        // per strip equal the height and one offset and one byte count suffice.
        std::vector<Entry> entries = {
            {256, 4, 1, page.width}, {257, 4, 1, page.height}, {258, 3, samples, bits_at},
            {259, 3, 1, 1},          {262, 3, 1, 2},           {273, 4, 1, pixels_at},
            {277, 3, 1, samples},    {278, 4, 1, page.height}, {279, 4, 1, pixel_bytes},
            {284, 3, 1, 1},
        };
        // Marks the fourth sample as alpha that is not multiplied into the colors. Its tag is the
        // highest, so appending it keeps the order.
        if (page.alpha) entries.push_back({338, 3, 1, 2});
        put16(out, static_cast<std::uint16_t>(entries.size()));
        for (const Entry& e : entries) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            // A single 16-bit value sits in the first two bytes of the field, and the rest is
            // zero. Bits per sample has the same type but a count of 3 or 4, so it takes the other
            // branch and writes an offset.
            if (e.type == 3 && e.count == 1) {
                put16(out, static_cast<std::uint16_t>(e.value));
                put16(out, 0);
            } else {
                put32(out, e.value);
            }
        }
        // A zero link ends the chain. It stays zero for the last page and is patched by the next
        // page otherwise.
        next_link = out.size();
        put32(out, 0);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

inline void write_text_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Red, green and blue pages.
inline void write_three_page_tiff(const std::filesystem::path& path, std::uint32_t width = 6,
                                  std::uint32_t height = 4) {
    write_tiff_pages(path, {{width, height, {255, 0, 0, 255}, false, std::nullopt},
                            {width, height, {0, 255, 0, 255}, false, std::nullopt},
                            {width, height, {0, 0, 255, 255}, false, std::nullopt}});
}

// The hooks of a program whose application-data folder is `data`.
struct NodeTestApp {
    // The body runs after all members are initialized, so `lines` and `mutex` exist here although
    // they are declared after `hooks`. The callbacks capture the folder by value and the shared
    // pointers, not `this`, so copies of the hooks stay valid after this object is gone.
    explicit NodeTestApp(std::filesystem::path data_folder) : data(std::move(data_folder)) {
        hooks.app_data_dir = [folder = data] { return std::optional(folder); };
        hooks.catalog = std::make_shared<CatalogState>();
        hooks.session = std::make_shared<SessionState>();
        // Records the payload of each event, whatever its name or target.
        hooks.emit = [lines = lines, mutex = mutex](const std::string&, const std::string& payload,
                                                    const std::optional<std::string>&) {
            std::lock_guard lock(*mutex);
            lines->push_back(payload);
        };
    }
    // Returns a copy made under the lock, so a test can read it while other threads still emit.
    std::vector<std::string> logged() const {
        std::lock_guard lock(*mutex);
        return *lines;
    }
    std::filesystem::path data;
    AppHooks hooks;
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
};

inline UiNode ui_node(std::string id, std::string type, json::JsonValue::Object params = {},
                      bool enabled = true) {
    return UiNode{std::move(id), std::move(type), enabled, json::JsonValue{std::move(params)}};
}

// Argument order is source node, source port, target node, target port.
inline UiConnection ui_wire(std::string from, std::string from_port, std::string to,
                            std::string to_port) {
    return UiConnection{{std::move(from), std::move(from_port)},
                        {std::move(to), std::move(to_port)}};
}

}  // namespace tervix::app::testing
