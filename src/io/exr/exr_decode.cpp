// Channel decoding: requested names resolved to (part, channel), the working set reserved, then the
// needed parts read through the OpenEXR C++ library band by band (a run of blocks, or one row of
// tiles) and placed or summed into the planes; a part whose data window lies inside the display
// window is read at full size straight into the planes.
#include "io/exr/exr_decode.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfTiledInputPart.h>

#include <algorithm>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "engine/numeric.h"
#include "engine/parallel.h"
#include "io/exr/exr_library.h"
#include "io/exr/exr_source.h"

namespace tervix::io {

namespace {

// Names the band buffer in memory errors, both when decode_source cannot allocate it and when
// read_part finds it too small.
inline constexpr std::string_view kExrBandLabel = "OpenEXR blocks";

using PlanesResult = std::expected<std::vector<ExrPlane>, ImageIoError>;

ImageIoError exr_decode_detail(std::string text) {
    return ImageIoError::unsupported_detail(std::move(text));
}

// One channel of a part feeding one requested plane.
struct Feed {
    std::uint32_t channel = 0;  // index in the part's channel list
    std::uint32_t plane = 0;    // index of the requested name
};

// Feeds are grouped by part so that decode_source sets up one reader for each part. Two feeds may
// share a channel when two requested names resolve to the same one; their planes still differ.
struct PartFeeds {
    std::uint32_t part = 0;
    std::vector<Feed> feeds;
};

// Where the planes lie and how they are reduced.
struct Geometry {
    // Origins are signed because a display window may start at negative coordinates. The sizes are
    // unsigned, so they are cast before being added to an origin; mixing them uncast would turn
    // negative coordinates into huge ones.
    std::int64_t x = 0;  // the display window's origin
    std::int64_t y = 0;
    std::uint64_t width = 0;  // the display window's size
    std::uint64_t height = 0;
    std::uint64_t out_width = 1;
    std::uint64_t out_height = 1;
    std::uint64_t reduction = 1;
};

// Where the values of one requested name go: output pixel (x, y) is base[y * row + x * step].
struct Destination {
    // Step and row count floats, not bytes. A plane of its own has step 1 and row out_width; a
    // channel inside an RGBA image has step 4 and row 4 * out_width.
    float* base = nullptr;
    std::uint64_t step = 1;
    std::uint64_t row = 0;
};

// The destinations being filled and the counts of the reduction (empty at full size).
struct Target {
    std::vector<Destination> dest;
    // A reference to the buffer owned by decode_source, which must outlive the target.
    IoBuffer<std::uint32_t>& counts;
    std::uint32_t count_plane = 0;  // the first requested name's plane drives the counts
};

// Looks for each name among the selected part's own channels first, then among the qualified names
// of all parts, so a plain name in the selected part wins. One name that cannot be found fails the
// whole request.
std::expected<std::vector<PartFeeds>, ImageIoError> resolve_names(
    std::span<const ExrPartHeader> headers, std::uint32_t part,
    std::span<const std::string> names) {
    std::vector<PartFeeds> parts;
    std::vector<ExrChannelEntry> entries;
    bool entries_read = false;
    const auto find_channel = [&](std::uint32_t p,
                                  std::string_view name) -> std::optional<std::uint32_t> {
        const auto& channels = headers[p].channels;
        for (std::uint32_t c = 0; c < channels.size(); ++c) {
            if (channels[c].name == name) return c;
        }
        return std::nullopt;
    };
    for (std::uint32_t k = 0; k < names.size(); ++k) {
        std::optional<std::pair<std::uint32_t, std::uint32_t>> found;
        if (const auto c = find_channel(part, names[k])) found = std::pair{part, *c};
        if (!found) {
            // The qualified names are collected on the first miss and reused for later ones; a
            // request met by the selected part alone never needs them.
            if (!entries_read) {
                entries = collect_channel_entries(headers);
                entries_read = true;
            }
            for (const ExrChannelEntry& e : entries) {
                if (e.qualified != names[k]) continue;
                if (const auto c = find_channel(e.part, e.name)) found = std::pair{e.part, *c};
                break;
            }
        }
        if (!found)
            return std::unexpected(
                exr_decode_detail(fmt::format("OpenEXR channel {} missing", names[k])));
        auto at = std::find_if(parts.begin(), parts.end(),
                               [&](const PartFeeds& p) { return p.part == found->first; });
        // The iterator returned by insert is the one to go on with, since growing the vector
        // invalidates the old one.
        if (at == parts.end()) at = parts.insert(parts.end(), PartFeeds{found->first, {}});
        // The feed remembers k, the position in the request, so sorting the parts below changes
        // the reading order but not which plane a name fills.
        at->feeds.push_back({found->second, k});
    }
    std::sort(parts.begin(), parts.end(),
              [](const PartFeeds& a, const PartFeeds& b) { return a.part < b.part; });
    return parts;
}

// The distinct channels of a part's feeds, in feed order.
std::vector<std::uint32_t> distinct_channels(const PartFeeds& part) {
    // The position in this list is also the channel's column in the band buffer. Feeds of channels
    // 3, 1, 3 give 3, 1: channel 3 is read once, into column 0, and copied to two planes.
    std::vector<std::uint32_t> out;
    for (const Feed& f : part.feeds) {
        if (std::find(out.begin(), out.end(), f.channel) == out.end()) out.push_back(f.channel);
    }
    return out;
}

// Rows of one band: a run of scan-line blocks (one per library thread, so they decompress in
// parallel) or one row of tiles.
std::uint64_t band_rows(const ExrPartHeader& header) {
    // A tile height of 0 is raised to 1 so that the band still has a row. For scan lines, 16 lines
    // per block and 8 threads make bands of 128 rows.
    if (header.block.tiled) return std::max<std::uint32_t>(header.block.tile_height, 1);
    return std::uint64_t{header.block.lines_per_block} *
           static_cast<std::uint64_t>(exr_library_threads());
}

// The bytes of a part's band buffer (floats of every fed channel over the data window's width).
std::expected<std::uint64_t, engine::MemoryError> band_bytes(const ExrPartHeader& header,
                                                             const PartFeeds& part) {
    // For a window 1920 wide, 128 rows and 3 distinct channels this is 1920 * 128 * 3 * 4 =
    // 2949120 bytes. The width comes from the parsed header, which is why read_part compares the
    // buffer with the window the library reports.
    return engine::buffer_byte_size(header.data_window.width, band_rows(header),
                                    distinct_channels(part).size(), sizeof(float));
}

// The block buffers the library keeps for a part it reads: a compressed and an uncompressed block
// for each of its two buffers per thread.
std::uint64_t library_block_bytes(const ExrPartHeader& header) {
    // With 8 threads there are 16 buffers, each counted as two blocks, so the estimate is 32 times
    // the part's largest block.
    const auto buffers = static_cast<std::uint64_t>(std::max(1, 2 * exr_library_threads()));
    return engine::sat_mul(engine::sat_mul(exr_largest_block_bytes(header), 2), buffers);
}

// Both ends belong to the window, so a width is x1 - x0 + 1 and an empty window has x1 < x0. The
// 64-bit fields leave room for sums that would overflow the library's int coordinates.
struct Window {
    std::int64_t x0, y0, x1, y1;  // inclusive
};

Window window_of(const Imath::Box2i& box) {
    return {box.min.x, box.min.y, box.max.x, box.max.y};
}

// The window's ends are inclusive while origin plus size is one past the display window, hence "<"
// on the far sides: at origin 0 and width 100, x1 = 99 is inside and 100 is not.
bool inside_display(const Window& w, const Geometry& g) {
    return w.x0 >= g.x && w.y0 >= g.y && w.x1 < g.x + static_cast<std::int64_t>(g.width) &&
           w.y1 < g.y + static_cast<std::int64_t>(g.height);
}

// A library frame buffer holds one slice per channel name, so a channel that feeds two planes
// cannot be read straight into both and has to go through the band.
bool has_duplicate_channel(const PartFeeds& part) {
    return distinct_channels(part).size() != part.feeds.size();
}

// Sums (or stores, at full size) rows [y0, y1] of a band into the planes.
void place_band(const float* band, std::uint64_t band_width, std::size_t channel_count,
                const std::vector<std::uint32_t>& columns, const PartFeeds& part,
                const Window& data, std::int64_t y0, std::int64_t y1, const Geometry& g,
                Target& target) {
    // Clips the band to the display window: data columns 10 to 109 against a display of 0 to 99
    // leave 10 to 99.
    const std::int64_t first_x = std::max<std::int64_t>(data.x0, g.x);
    const std::int64_t last_x =
        std::min<std::int64_t>(data.x1, g.x + static_cast<std::int64_t>(g.width) - 1);
    const std::int64_t first_y = std::max<std::int64_t>(y0, g.y);
    const std::int64_t last_y =
        std::min<std::int64_t>(y1, g.y + static_cast<std::int64_t>(g.height) - 1);
    // Must come before the unsigned arithmetic below, where an empty range would wrap to a huge
    // row count.
    if (first_x > last_x || first_y > last_y) return;
    const std::uint64_t r = g.reduction;
    const std::uint64_t row_floats = band_width * channel_count;
    // Source rows that share an output row are summed by one task, in row order.
    const std::uint64_t out_first = static_cast<std::uint64_t>(first_y - g.y) / r;
    // With a reduction of 4 and the display origin at 0, source rows 6 to 13 fall into output rows
    // 1 to 3. No two tasks share an output row, so they can add to the planes and counts without
    // locks.
    const std::uint64_t out_last = static_cast<std::uint64_t>(last_y - g.y) / r;
    engine::parallel_for_each_row(out_last - out_first + 1, [&](std::uint64_t i) {
        const std::uint64_t oy = out_first + i;
        // The source rows of this output row, clipped to the band. In the same example output row
        // 1 covers rows 4 to 7, of which 6 and 7 are present; the other two come with the
        // neighbouring band, which adds to the same sums.
        const std::int64_t ya =
            std::max<std::int64_t>(first_y, g.y + static_cast<std::int64_t>(oy * r));
        const std::int64_t yb =
            std::min<std::int64_t>(last_y, g.y + static_cast<std::int64_t>((oy + 1) * r) - 1);
        for (std::int64_t y = ya; y <= yb; ++y) {
            const float* row = band + static_cast<std::uint64_t>(y - y0) * row_floats;
            for (const Feed& feed : part.feeds) {
                // A band row holds the channels one after another, each band_width floats wide.
                // With a width of 100, column 2 and 10 clipped pixels on the left, reading starts
                // 210 floats into the row.
                const float* src = row + columns[feed.channel] * band_width +
                                   static_cast<std::uint64_t>(first_x - data.x0);
                const Destination& d = target.dest[feed.plane];
                float* dst = d.base + oy * d.row;
                const std::uint64_t dx0 = static_cast<std::uint64_t>(first_x - g.x);
                const std::uint64_t n = static_cast<std::uint64_t>(last_x - first_x) + 1;
                // At full size values are stored, not added. Source and destination are both
                // contiguous here, so the run is copied in one go; the loop below handles
                // interleaved images.
                if (r == 1 && d.step == 1) {
                    std::copy_n(src, n, dst + dx0);
                    continue;
                }
                if (r == 1) {
                    for (std::uint64_t j = 0; j < n; ++j) dst[(dx0 + j) * d.step] = src[j];
                    continue;
                }
                // One plane drives the counts, so a source pixel is counted once and not once per
                // requested name. The other planes pass null and just add.
                std::uint32_t* counts = feed.plane == target.count_plane
                                            ? target.counts.data() + oy * g.out_width
                                            : nullptr;
                for (std::uint64_t j = 0; j < n; ++j) {
                    // With a reduction of 4, display columns 4 to 7 add into output column 1. At
                    // the right or bottom edge fewer source pixels may fall into an output pixel,
                    // so average divides by the real count and not by the square of the reduction.
                    const std::uint64_t ox = (dx0 + j) / r;
                    dst[ox * d.step] += src[j];
                    if (counts) ++counts[ox];
                }
            }
        }
    });
}

// The library's view of one part: scan lines or tiles, read by rows [y0, y1] (bands) or whole.
class PartReader {
public:
    // Sets exactly one of the two library objects, and the other methods choose their branch by
    // whether tiled_ is set. The data window is the one the library reports, not the one of the
    // parsed header.
    PartReader(Imf::MultiPartInputFile& file, std::uint32_t part) {
        if (file.header(static_cast<int>(part)).hasTileDescription()) {
            tiled_ = std::make_unique<Imf::TiledInputPart>(file, static_cast<int>(part));
            data_ = window_of(tiled_->header().dataWindow());
        } else {
            lines_ = std::make_unique<Imf::InputPart>(file, static_cast<int>(part));
            data_ = window_of(lines_->header().dataWindow());
        }
    }
    const Window& data_window() const { return data_; }
    bool tiled() const { return tiled_ != nullptr; }
    // Has to be called before read_all or read_band, since the library writes pixels into the
    // buffer set last.
    void set_frame_buffer(const Imf::FrameBuffer& buffer) {
        if (tiled_) {
            tiled_->setFrameBuffer(buffer);
        } else {
            lines_->setFrameBuffer(buffer);
        }
    }
    void read_all() {
        if (tiled_) {
            // Tile ranges are inclusive, hence the "- 1". The two zeros at the end select level 0,
            // the full resolution, so smaller levels are not read.
            tiled_->readTiles(0, tiled_->numXTiles(0) - 1, 0, tiled_->numYTiles(0) - 1, 0, 0);
        } else {
            lines_->readPixels(static_cast<int>(data_.y0), static_cast<int>(data_.y1));
        }
    }
    // Bands of rows: tile rows of level 0, or runs of rows lines long.
    int band_count(std::uint64_t lines) const {
        if (tiled_) return tiled_->numYTiles(0);
        // Rounds up through the "+ 1": rows 0 to 99 in bands of 32 give 99 / 32 + 1 = 4. This
        // needs a window that is not empty and a line count above 0.
        return static_cast<int>((data_.y1 - data_.y0) / static_cast<std::int64_t>(lines) + 1);
    }
    // The same line count must go to band_count, band and read_band, or their bands would not
    // agree; tiled parts ignore it. Tile column 0 stands for its whole row, as all tiles of a row
    // span the same lines.
    std::pair<std::int64_t, std::int64_t> band(int index, std::uint64_t lines) const {
        if (tiled_) {
            const Imath::Box2i box = tiled_->dataWindowForTile(0, index, 0, 0);
            return {box.min.y, box.max.y};
        }
        const std::int64_t y0 = data_.y0 + static_cast<std::int64_t>(lines) * index;
        // The last band is cut at the data window: for rows 0 to 99 in bands of 32, band 3 is 96
        // to 99.
        return {y0, std::min<std::int64_t>(data_.y1, y0 + static_cast<std::int64_t>(lines) - 1)};
    }
    void read_band(int index, std::uint64_t lines) {
        if (tiled_) {
            tiled_->readTiles(0, tiled_->numXTiles(0) - 1, index, index, 0, 0);
        } else {
            const auto [y0, y1] = band(index, lines);
            lines_->readPixels(static_cast<int>(y0), static_cast<int>(y1));
        }
    }

private:
    std::unique_ptr<Imf::InputPart> lines_;
    std::unique_ptr<Imf::TiledInputPart> tiled_;
    Window data_{};
};

// Turns a failure of the library while pixels are read into the reader's texts.
ImageIoError read_failure(const std::exception& error, const ExrInputStream& stream) {
    const std::string message = exr_library_message(error);
    // The stream remembers whether one of its reads failed, which tells trouble in fetching the
    // data ("chunk") from trouble in decoding it ("block").
    if (stream.read_failed()) return exr_decode_detail(fmt::format("OpenEXR chunk: {}", message));
    return exr_decode_detail(fmt::format("OpenEXR block: {}", message));
}

// Reads one part's fed channels into the planes.
std::expected<void, ImageIoError> read_part(PartReader& reader, const ExrPartHeader& header,
                                            const PartFeeds& part, const Geometry& g,
                                            IoBuffer<float>& band, Target& target) {
    const Window data = reader.data_window();
    // An empty data window is no error: nothing is read and the destinations keep the values they
    // had.
    if (data.x1 < data.x0 || data.y1 < data.y0) return {};
    if (data.x1 < g.x || data.x0 >= g.x + static_cast<std::int64_t>(g.width) || data.y1 < g.y ||
        data.y0 >= g.y + static_cast<std::int64_t>(g.height))
        return {};  // nothing of this part lands in the display window
    const std::vector<std::uint32_t> channels = distinct_channels(part);
    Imf::FrameBuffer frame;
    // The direct path needs all three conditions. The library stores values and does not sum them,
    // so there can be no reduction; it writes the whole data window, so a pixel outside the
    // display window would land outside the plane; and a channel can have one destination.
    if (g.reduction == 1 && inside_display(data, g) && !has_duplicate_channel(part)) {
        for (const Feed& f : part.feeds) {
            const Destination& d = target.dest[f.plane];
            // The slice's origin is the display window's corner, so the library places the data
            // window at its offset within the plane. Its strides are in bytes, hence
            // sizeof(float): an RGBA image has a pixel stride of 16. The FLOAT type makes the
            // library convert other pixel types.
            frame.insert(header.channels[f.channel].stored,
                         Imf::Slice::Make(Imf::FLOAT, d.base,
                                          Imath::V2i(static_cast<int>(g.x), static_cast<int>(g.y)),
                                          static_cast<std::int64_t>(g.out_width),
                                          static_cast<std::int64_t>(g.out_height),
                                          d.step * sizeof(float), d.row * sizeof(float)));
        }
        reader.set_frame_buffer(frame);
        reader.read_all();
        return {};
    }
    const std::uint64_t width = static_cast<std::uint64_t>(data.x1 - data.x0) + 1;
    const std::uint64_t lines = band_rows(header);
    // The buffer was sized from the parsed header, the width here from the library. If they
    // disagree, this stops the part before the library could write past the buffer's end.
    if (band.size() < width * lines * channels.size())
        return std::unexpected(engine::MemoryError::alloc_failed(kExrBandLabel));
    // Maps a channel index of the part to its column in the band. Channels that are not fed keep
    // 0, which place_band does not look at because it goes by the feeds.
    std::vector<std::uint32_t> columns(header.channels.size(), 0);
    for (std::uint32_t i = 0; i < channels.size(); ++i) columns[channels[i]] = i;
    const int bands = reader.band_count(lines);
    for (int b = 0; b < bands; ++b) {
        const auto [y0, y1] = reader.band(b, lines);
        // A band wholly above or below the display window is passed over before it is read, which
        // saves its decompression.
        if (y1 < g.y || y0 >= g.y + static_cast<std::int64_t>(g.height)) continue;
        Imf::FrameBuffer rows;
        for (std::uint32_t i = 0; i < channels.size(); ++i) {
            // Each band starts at the front of the buffer because the slice's origin moves along
            // with y0. For 3 channels of width 100 the columns begin at floats 0, 100 and 200, and
            // the row stride is 300 floats or 1200 bytes.
            rows.insert(
                header.channels[channels[i]].stored,
                Imf::Slice::Make(Imf::FLOAT, band.data() + i * width,
                                 Imath::V2i(static_cast<int>(data.x0), static_cast<int>(y0)),
                                 static_cast<std::int64_t>(width), static_cast<std::int64_t>(lines),
                                 sizeof(float), width * channels.size() * sizeof(float)));
        }
        // Set anew for each band, since the slices are tied to this band's y0.
        reader.set_frame_buffer(rows);
        reader.read_band(b, lines);
        place_band(band.data(), width, channels.size(), columns, part, data, y0, y1, g, target);
    }
    return {};
}

// Divides every plane by the counts where they are not 0.
void average(std::vector<ExrPlane>& planes, const IoBuffer<std::uint32_t>& counts,
             const Geometry& g) {
    engine::parallel_rows(g.out_height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * g.out_width; i < y1 * g.out_width; ++i) {
            // No source pixel fell into this output pixel: it keeps the 0 it was filled with, and
            // a division by zero is avoided.
            if (counts.data()[i] == 0) continue;
            const auto n = static_cast<float>(counts.data()[i]);
            for (ExrPlane& plane : planes) plane.data()[i] /= n;
        }
    });
}

// Name k of an image decode goes to channel image_channels[k] of the caller's image instead of a
// plane of its own (full size only; no planes are made).
struct ImageTarget {
    // Null means that decode_source makes planes of its own; the default argument relies on this.
    engine::RgbaImage* image = nullptr;
    std::span<const std::uint8_t> channels;
};

// Works in a fixed order: resolve the names, refuse subsampled channels, reserve memory, allocate,
// check the file's structure, then let the library read part by part. The display window of the
// selected part sets the geometry for all parts, including those reached through qualified names.
// With an image as target the returned list is empty.
PlanesResult decode_source(ExrSource& source, std::span<const ExrPartHeader> headers,
                           std::uint32_t part, std::span<const std::string> names,
                           std::uint64_t reduction, std::uint64_t source_term,
                           const ImageTarget& into = {}) {
    if (part >= headers.size()) return std::unexpected(exr_decode_detail("OpenEXR part missing"));
    const ExrPartHeader& selected = headers[part];
    Geometry g;
    g.x = selected.display_window.x;
    g.y = selected.display_window.y;
    g.width = selected.display_window.width;
    g.height = selected.display_window.height;
    g.reduction = std::max<std::uint64_t>(reduction, 1);
    g.out_width = exr_reduced_side(g.width, g.reduction);
    g.out_height = exr_reduced_side(g.height, g.reduction);

    auto parts = resolve_names(headers, part, names);
    if (!parts) return std::unexpected(std::move(parts.error()));
    for (const PartFeeds& p : *parts) {
        for (const Feed& f : p.feeds) {
            const ExrHeaderChannel& c = headers[p.part].channels[f.channel];
            // The bands and the direct slices assume one value per pixel in both directions, which
            // a subsampled channel does not have.
            if (c.x_sampling != 1 || c.y_sampling != 1)
                return std::unexpected(exr_decode_detail(fmt::format(
                    "OpenEXR subsampled channel {} (luminance/chroma) is not supported", c.name)));
        }
    }

    // The working set, reserved before anything is allocated.
    std::uint64_t counts_bytes = 0;
    if (g.reduction >= 2) {
        auto counts = engine::buffer_byte_size(g.out_width, g.out_height, 1, 4);
        if (!counts) return std::unexpected(std::move(counts.error()));
        counts_bytes = *counts;
    }
    // Image decodes count no planes, since the caller's image already holds the memory.
    auto plane_bytes =
        engine::buffer_byte_size(g.out_width, g.out_height, into.image ? 0 : names.size(), 4);
    if (!plane_bytes) return std::unexpected(std::move(plane_bytes.error()));
    std::uint64_t block_bytes = 0;
    std::uint64_t largest_band = 0;
    for (const PartFeeds& p : *parts) {
        auto bytes = band_bytes(headers[p.part], p);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        // One band buffer serves all parts in turn, so the largest size is enough, while the
        // library's block buffers are added up over the parts.
        largest_band = std::max(largest_band, *bytes);
        block_bytes = engine::sat_add(block_bytes, library_block_bytes(headers[p.part]));
    }
    block_bytes = engine::sat_add(block_bytes, largest_band);
    auto total = sum_working_bytes_4(*plane_bytes, counts_bytes, block_bytes, source_term);
    if (!total) return std::unexpected(std::move(total.error()));
    // The scope is a local that lives until the function returns, so the reservation spans the
    // whole decode.
    auto scope = engine::reserve_memory_scoped(*total, kExrChannelDecodeLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));

    std::vector<ExrPlane> planes;
    planes.reserve(names.size());
    for (std::size_t k = 0; k < (into.image ? 0 : names.size()); ++k) {
        // The zero fill matters twice: reduction adds onto it, and pixels that no data window
        // covers keep it.
        auto plane = io_alloc_filled_f32(g.out_width * g.out_height, 0.0f, kExrPlaneLabel);
        if (!plane) return std::unexpected(std::move(plane.error()));
        planes.push_back(std::move(*plane));
    }
    IoBuffer<std::uint32_t> counts;
    if (g.reduction >= 2) {
        auto allocated = io_alloc_filled_u32(g.out_width * g.out_height, 0, kExrCountsLabel);
        if (!allocated) return std::unexpected(std::move(allocated.error()));
        counts = std::move(*allocated);
    }
    // No parts means no names were requested, so the empty result is returned without opening the
    // file in the library.
    if (parts->empty()) return planes;

    // Runs before the library opens the source, so a bad structure is reported without any pixel
    // being decoded.
    if (auto checked = check_exr_structure(source, headers); !checked)
        return std::unexpected(exr_decode_detail(fmt::format("OpenEXR: {}", checked.error())));
    IoBuffer<float> band;
    if (largest_band > 0) {
        auto allocated = io_alloc_filled_f32(largest_band / sizeof(float), 0.0f, kExrBandLabel);
        if (!allocated) return std::unexpected(std::move(allocated.error()));
        band = std::move(*allocated);
    }
    Target target{{}, counts, 0};
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (into.image) {
            // Shifting the base by the channel number and stepping by 4 picks one channel of the
            // interleaved image: channel 2 fills floats 2, 6, 10 and so on. The row length holds
            // only if the image has the output's size, which decode_exr_part_into_image checks
            // first.
            target.dest.push_back({into.image->data.data() + into.channels[k], 4, 4 * g.out_width});
        } else {
            target.dest.push_back({planes[k].data(), 1, g.out_width});
        }
    }
    // The library's file object takes the global thread count as its default when it is
    // constructed, so this call has to come first.
    ensure_exr_library_threads();
    // Declared outside the try block because the file object reads through it until it is
    // destroyed, and read_failure asks it about failed reads.
    ExrInputStream stream(source);
    try {
        std::unique_ptr<Imf::MultiPartInputFile> file;
        try {
            file = std::make_unique<Imf::MultiPartInputFile>(stream);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            return std::unexpected(
                exr_decode_detail(fmt::format("OpenEXR: {}", exr_library_message(error))));
        }
        for (const PartFeeds& p : *parts) {
            // The part index comes from the parsed headers, and the library may have found fewer
            // parts in the file.
            if (p.part >= static_cast<std::uint32_t>(file->parts()))
                return std::unexpected(
                    exr_decode_detail("OpenEXR: the part is missing from the file"));
            // The optional lets the reader be built in one try block and used in the next, so that
            // failures while opening a part and failures while reading pixels get different texts.
            std::optional<PartReader> reader;
            try {
                reader.emplace(*file, p.part);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& error) {
                return std::unexpected(
                    exr_decode_detail(fmt::format("OpenEXR: {}", exr_library_message(error))));
            }
            try {
                auto read = read_part(*reader, headers[p.part], p, g, band, target);
                if (!read) return std::unexpected(std::move(read.error()));
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const engine::MemoryError&) {
                throw;
            } catch (const std::exception& error) {
                return std::unexpected(read_failure(error, stream));
            }
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(engine::MemoryError::alloc_failed(kExrChannelDecodeLabel));
    }
    // Must wait until all parts are read, since bands and parts add to the same sums and counts.
    if (g.reduction >= 2) average(planes, counts, g);
    return planes;
}

}  // namespace

std::uint64_t exr_reduced_side(std::uint64_t side, std::uint64_t reduction) {
    const std::uint64_t r = std::max<std::uint64_t>(reduction, 1);
    // Rounds up: a side of 1001 reduced by 4 gives 250 + 1 = 251. Adding the remainder test
    // instead of r - 1 to the side avoids an overflow for very large sides. A side of 0 gives 1,
    // so outputs are never empty.
    return std::max<std::uint64_t>(1, side / r + (side % r != 0));
}

PlanesResult decode_exr_part(const std::filesystem::path& path, std::uint32_t part,
                             std::span<const std::string> names) {
    auto headers = read_exr_headers(path);
    if (!headers) return std::unexpected(std::move(headers.error()));
    auto source = ExrSource::open_file(path);
    if (!source) return std::unexpected(std::move(source.error()));
    // The file's size counts towards the working set up to a cap, whereas the functions that take
    // bytes count all of them.
    return decode_source(*source, *headers, part, names, 1,
                         std::min(source->size(), kExrSourceTermCap));
}

PlanesResult decode_exr_part_bytes(std::span<const std::uint8_t> bytes,
                                   std::span<const ExrPartHeader> headers, std::uint32_t part,
                                   std::span<const std::string> names, std::uint64_t reduction) {
    ExrSource source = ExrSource::memory(bytes);
    return decode_source(source, headers, part, names, reduction, bytes.size());
}

std::expected<void, ImageIoError> decode_exr_part_into_image(
    std::span<const std::uint8_t> bytes, std::span<const ExrPartHeader> headers, std::uint32_t part,
    std::span<const std::string> names, std::span<const std::uint8_t> image_channels,
    engine::RgbaImage& image) {
    // An index out of range is left to decode_source, which reports the missing part itself.
    if (part < headers.size()) {
        const ExrBounds& display = headers[part].display_window;
        // decode_source writes through pointers computed from these values without testing them
        // again. A wrong width would shift the rows, a channel above 3 would reach into the next
        // pixel, and a short channel list would be read past its end.
        if (image.width != exr_reduced_side(display.width, 1) ||
            image.height != exr_reduced_side(display.height, 1) ||
            image_channels.size() != names.size() ||
            std::any_of(image_channels.begin(), image_channels.end(),
                        [](std::uint8_t c) { return c > 3; }))
            return std::unexpected(exr_decode_detail("OpenEXR picture does not match the part"));
    }
    ExrSource source = ExrSource::memory(bytes);
    // The planes are empty here and only the error matters. Pixels outside the parts' data windows
    // keep what the image held before, and after a failure the image may already contain the
    // values of the parts read so far.
    auto planes =
        decode_source(source, headers, part, names, 1, bytes.size(), {&image, image_channels});
    if (!planes) return std::unexpected(std::move(planes.error()));
    return {};
}

PlanesResult decode_exr_channels_bytes(std::span<const std::uint8_t> bytes, std::uint32_t part,
                                       std::span<const std::string> names) {
    return decode_exr_channels_bytes_reduced(bytes, part, names, 1);
}

PlanesResult decode_exr_channels_bytes_reduced(std::span<const std::uint8_t> bytes,
                                               std::uint32_t part,
                                               std::span<const std::string> names,
                                               std::uint64_t reduction) {
    // The headers are parsed from the same bytes and stay in this local while
    // decode_exr_part_bytes uses a view of them.
    auto headers = read_exr_meta(bytes);
    if (!headers)
        return std::unexpected(
            exr_decode_detail(fmt::format("OpenEXR header: {}", headers.error())));
    return decode_exr_part_bytes(bytes, *headers, part, names,
                                 std::max<std::uint64_t>(reduction, 1));
}

}  // namespace tervix::io
