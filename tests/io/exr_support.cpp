/*
 * Writes small OpenEXR files from plain descriptions of parts, and reads files back through the
 * OpenEXR library as a reference for tests. For writing, a part description becomes a library
 * header and a frame buffer over converted samples, and the part is then written as tiles or scan
 * lines. Frame buffers hold bare pointers, so the sample storage has to outlive the write or read
 * call that uses them. The reading helpers return planes or pixels laid out over the display
 * window. Header records for tests of the pass rules are built in memory without touching the
 * library.
 */
#include "exr_support.h"

#include <ImfChannelList.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>
#include <ImfMatrixAttribute.h>
#include <ImfMultiPartInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStringAttribute.h>
#include <ImfTiledOutputPart.h>
#include <half.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tervix::io::test {

namespace {

// The samples of one channel in its stored type, with their slice.
struct Stored {
    std::vector<std::uint8_t> bytes;
    std::size_t element = 4;
};

// Integer samples take precedence: if uints is filled, values is ignored and the bits are copied
// unchanged. Otherwise the float values are converted one by one to the channel's type.
Stored store(const ExrTestChannel& c) {
    Stored out;
    out.element = c.type == Imf::HALF ? 2 : 4;
    if (!c.uints.empty()) {
        out.bytes.resize(c.uints.size() * 4);
        std::memcpy(out.bytes.data(), c.uints.data(), out.bytes.size());
        return out;
    }
    out.bytes.resize(c.values.size() * out.element);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        std::uint8_t* p = out.bytes.data() + i * out.element;
        if (c.type == Imf::HALF) {
            // The conversion to half rounds to 16 bits, so a value such as 0.1 does not read back
            // exactly. Tests that compare for equality need values a half can hold, such as 0.25.
            const std::uint16_t bits = half(c.values[i]).bits();
            std::memcpy(p, &bits, 2);
        } else if (c.type == Imf::FLOAT) {
            std::memcpy(p, &c.values[i], 4);
        } else {
            // The cast drops the fraction, 2.9 becoming 2. Values must be non-negative and below
            // 2^32, because other floats have no defined conversion.
            const auto u = static_cast<std::uint32_t>(c.values[i]);
            std::memcpy(p, &u, 4);
        }
    }
    return out;
}

Imf::Header header_of(const ExrTestPart& part, bool multipart) {
    // Without a data window of its own, the part's pixels cover the display window exactly.
    // frame_of and write_test_exr apply the same default, and the three must agree or slices and
    // row counts would not fit the header.
    const Imath::Box2i data = part.data.value_or(part.display);
    Imf::Header header(part.display, data);
    header.compression() = part.compression;
    for (const ExrTestChannel& c : part.channels)
        header.channels().insert(c.name, Imf::Channel(c.type));
    if (part.chromaticities)
        header.insert("chromaticities", Imf::ChromaticitiesAttribute(*part.chromaticities));
    for (const auto& [name, value] : part.texts) header.insert(name, Imf::StringAttribute(value));
    for (const auto& [name, value] : part.matrices) header.insert(name, Imf::M44fAttribute(value));
    // One number serves as tile width and height.
    if (part.tile) header.setTileDescription(Imf::TileDescription(*part.tile, *part.tile));
    // The library's multi-part writer (used for single parts too) needs every part's type.
    header.setType(part.tile ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    if (multipart) {
        // The library demands a distinct name for each part of a multi-part file, so at most one
        // part may rely on the default "part".
        header.setName(part.name.value_or("part"));
    } else if (part.name) {
        header.setName(*part.name);
    }
    return header;
}

// The returned frame points into the byte buffers appended to stored, so the caller must keep
// stored alive until the pixels are written.
Imf::FrameBuffer frame_of(const ExrTestPart& part, std::vector<Stored>& stored) {
    const Imath::Box2i data = part.data.value_or(part.display);
    Imf::FrameBuffer frame;
    for (const ExrTestChannel& c : part.channels) {
        stored.push_back(store(c));
        const Stored& s = stored.back();
        // Make offsets the base pointer so that the data window's minimum corner maps to the first
        // byte, which lets windows start at negative or positive coordinates. The samples must
        // therefore fill the data window row by row.
        frame.insert(c.name, Imf::Slice::Make(c.type, s.bytes.data(), data, s.element));
    }
    return frame;
}

}  // namespace

void write_test_exr(const std::filesystem::path& path, const std::vector<ExrTestPart>& parts) {
    std::vector<Imf::Header> headers;
    for (const ExrTestPart& part : parts) headers.push_back(header_of(part, parts.size() > 1));
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
    for (std::size_t p = 0; p < parts.size(); ++p) {
        // Lives for one pass of the loop, long enough for the write below, and frees the samples
        // before the next part is converted.
        std::vector<Stored> stored;
        stored.reserve(parts[p].channels.size());
        const Imf::FrameBuffer frame = frame_of(parts[p], stored);
        const Imath::Box2i data = parts[p].data.value_or(parts[p].display);
        if (parts[p].tile) {
            Imf::TiledOutputPart out(file, static_cast<int>(p));
            out.setFrameBuffer(frame);
            // Tile ranges are inclusive: a width of 100 with tiles of 64 has two columns, numbered
            // 0 to 1.
            out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
        } else {
            Imf::OutputPart out(file, static_cast<int>(p));
            out.setFrameBuffer(frame);
            // Windows include both ends, so rows 0 to 3 are 3 - 0 + 1 = 4 lines.
            out.writePixels(data.max.y - data.min.y + 1);
        }
    }
}

void write_flat_exr(const std::filesystem::path& path, int width, int height, float value) {
    Imf::Header header(width, height);
    header.channels().insert("Y", Imf::Channel(Imf::HALF));
    Imf::OutputFile file(path.c_str(), header);
    // One row of equal samples stands for the whole picture, so memory use depends on the width
    // and not on the height.
    const std::vector<half> row(static_cast<std::size_t>(width), half(value));
    Imf::FrameBuffer frame;
    // A y stride of 0 repeats the one row for every line.
    frame.insert("Y",
                 Imf::Slice(Imf::HALF, const_cast<char*>(reinterpret_cast<const char*>(row.data())),
                            sizeof(half), 0));
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

std::vector<std::uint8_t> test_exr_bytes(const std::vector<ExrTestPart>& parts) {
    // The argument's address separates calls that are active at the same time in one process, and
    // the process id separates test programs running in parallel.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("tervix-exr-" + std::to_string(reinterpret_cast<std::uintptr_t>(&parts)) + "-" +
         std::to_string(::getpid()) + ".exr");
    write_test_exr(path, parts);
    // The file is complete at this point, because the output object inside write_test_exr is
    // destroyed on return.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return bytes;
}

ExrPartHeader header_record(const std::vector<std::string>& channels,
                            std::optional<std::string> name) {
    ExrPartHeader header;
    // The readable and the stored name start out equal, and a sampling of 1 by 1 means a
    // full-resolution channel. Tests change single fields afterwards.
    for (const std::string& c : channels)
        header.channels.push_back({c, c, ExrSampleType::Half, 1, 1});
    header.data_window = {0, 0, 4, 4};
    header.display_window = {0, 0, 4, 4};
    header.name = std::move(name);
    return header;
}

// Returns the channels of one part as float planes of display window size, in the order of the
// library's channel list. The library converts other sample types to float, and pixels that the
// data window does not cover keep the initial zero.
std::vector<std::pair<std::string, std::vector<float>>> library_read(
    const std::filesystem::path& path, int part) {
    Imf::MultiPartInputFile file(path.c_str());
    Imf::InputPart in(file, part);
    const Imath::Box2i display = in.header().displayWindow();
    const auto w = static_cast<std::size_t>(display.max.x - display.min.x + 1);
    const auto h = static_cast<std::size_t>(display.max.y - display.min.y + 1);
    std::vector<std::pair<std::string, std::vector<float>>> out;
    for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it)
        out.emplace_back(it.name(), std::vector<float>(w * h, 0.0f));
    Imf::FrameBuffer frame;
    // The slices point into the planes, so this is a second loop that starts after the list has
    // its final length.
    for (auto& [name, values] : out)
        frame.insert(name, Imf::Slice::Make(Imf::FLOAT, values.data(), display));
    in.setFrameBuffer(frame);
    const Imath::Box2i data = in.header().dataWindow();
    // Only the rows inside the display window have room in the planes.
    const int y0 = std::max(data.min.y, display.min.y);
    const int y1 = std::min(data.max.y, display.max.y);
    // If the windows share no rows there is nothing to read: data rows 12 to 20 against display
    // rows 0 to 9 give y0 = 12 and y1 = 9, and the planes stay zero.
    if (y0 <= y1) in.readPixels(y0, y1);
    return out;
}

std::optional<Imath::M44f> library_matrix(const std::filesystem::path& path,
                                          const std::string& name) {
    Imf::MultiPartInputFile file(path.c_str());
    // Looks at the first part alone. The typed search yields null both for a missing attribute and
    // for one of another type, so the two cases look the same to the caller.
    const auto* attribute = file.header(0).findTypedAttribute<Imf::M44fAttribute>(name);
    if (!attribute) return std::nullopt;
    return attribute->value();
}

std::vector<float> library_rgba(const std::filesystem::path& path) {
    Imf::RgbaInputFile in(path.c_str());
    const Imath::Box2i display = in.displayWindow();
    const auto w = static_cast<std::size_t>(display.max.x - display.min.x + 1);
    const auto h = static_cast<std::size_t>(display.max.y - display.min.y + 1);
    std::vector<Imf::Rgba> pixels(w * h);
    // The library addresses a pixel as base + x + y * w, so the base is moved back by the display
    // origin. With origin (2, 3) and w = 10 the shift is 2 + 30 = 32, and pixel (2, 3) lands on
    // element 0.
    in.setFrameBuffer(pixels.data() - display.min.x - display.min.y * static_cast<long>(w), 1, w);
    in.readPixels(in.dataWindow().min.y, in.dataWindow().max.y);
    std::vector<float> out;
    out.reserve(w * h * 4);
    // Flattens the pixels to four floats each in the order r, g, b, a, so pixel i starts at
    // element 4 * i.
    for (const Imf::Rgba& p : pixels) {
        out.push_back(p.r);
        out.push_back(p.g);
        out.push_back(p.b);
        out.push_back(p.a);
    }
    return out;
}

}  // namespace tervix::io::test
