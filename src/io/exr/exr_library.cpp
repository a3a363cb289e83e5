/*
 * Puts an ExrSource behind the OpenEXR C++ library and walks a file's structure ahead of it.
 * check_exr_structure moves one Cursor through the headers, passing attribute values to
 * check_value, and leaves it where the offset tables begin, so that their summed size can be
 * compared with the bytes left. ExrInputStream serves the library's own reads, by pointer or by
 * copy, and keeps its own position. Its failed reads leave through throw_exr_input_error, which
 * takes the exception's type record from the finished object.
 */
#include "io/exr/exr_library.h"

#include <Iex.h>
#include <ImfThreading.h>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TERVIX_EXR_THROW_BY_RECORD 1
#endif

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <string_view>
#include <typeinfo>

#include <fmt/format.h>

#include "engine/numeric.h"
#include "engine/parallel.h"

TERVIX_EXR_WEAK_TYPE_RECORD(7, IStream);

namespace tervix::io {

namespace {

// The name the library knows the stream by (it appears in its messages, which we strip of it).
constexpr const char* kStreamName = "OpenEXR";
// Version field flags.
constexpr std::uint32_t kMultipartFlag = 0x1000;
// Names (attribute names, type names, channel names) hold at most 255 bytes and a zero.
constexpr std::size_t kMaxNameBytes = 256;

// Attribute types the library reads with a fixed size, whatever size the file declares.
struct FixedAttribute {
    std::string_view type;
    std::uint32_t bytes;
};
constexpr FixedAttribute kFixedAttributes[] = {
    {"box2i", 16},
    {"box2f", 16},
    {"chromaticities", 32},
    {"compression", 1},
    {"deepImageState", 1},
    {"double", 8},
    {"envmap", 1},
    {"float", 4},
    {"int", 4},
    {"keycode", 28},
    {"lineOrder", 1},
    {"m33f", 36},
    {"m33d", 72},
    {"m44f", 64},
    {"m44d", 128},
    {"rational", 8},
    {"tiledesc", 9},
    {"timecode", 8},
    {"v2i", 8},
    {"v2f", 8},
    {"v2d", 16},
    {"v3i", 12},
    {"v3f", 12},
    {"v3d", 24},
};

// A checked cursor over the source.
class Cursor {
public:
    explicit Cursor(ExrSource& source) : source_(&source) {}
    std::uint64_t position() const { return position_; }
    // Relies on position_ never passing the end, since the unsigned subtraction would wrap to a
    // huge count; skip, u32 and name advance only over bytes known to exist.
    std::uint64_t remaining() const { return source_->size() - position_; }
    bool skip(std::uint64_t n) {
        if (n > remaining()) return false;
        position_ += n;
        return true;
    }
    std::optional<std::uint32_t> u32() {
        std::array<std::uint8_t, 4> b{};
        const auto got = source_->read_at(position_, b);
        if (!got || *got != b.size()) return std::nullopt;
        position_ += b.size();
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
    }
    // A zero-terminated name of at most kMaxNameBytes bytes (the zero included).
    std::optional<std::string> name() {
        std::array<std::uint8_t, kMaxNameBytes> b{};
        const auto got = source_->read_at(position_, b);
        if (!got) return std::nullopt;
        // Searches only the bytes actually read. Near the end of the file fewer than 256 arrive,
        // and the zeroed rest of the buffer must not pass for a terminator.
        const auto end = std::find(b.begin(), b.begin() + *got, std::uint8_t{0});
        if (end == b.begin() + *got) return std::nullopt;
        std::string out(b.begin(), end);
        position_ += out.size() + 1;
        return out;
    }

private:
    // A pointer, not a reference, keeps the cursor assignable: check_exr_structure copies it to
    // look ahead and assigns the copy back.
    ExrSource* source_;
    std::uint64_t position_ = 0;
};

using Check = std::expected<void, std::string>;

// Follows the entries to the empty name that closes the list and only then compares the distance
// with the declared size. The single channel R takes 2 bytes of name, 16 of fields and 1 closing
// zero, so its list must declare 19.
Check check_channel_list(Cursor& cursor, std::uint64_t size) {
    const std::uint64_t start = cursor.position();
    while (true) {
        const auto name = cursor.name();
        if (!name) return std::unexpected("channel list runs past the end of the file");
        if (name->empty()) break;
        if (!cursor.skip(16)) return std::unexpected("channel list runs past the end of the file");
    }
    if (cursor.position() - start != size)
        return std::unexpected(
            fmt::format("channel list of {} bytes declares {}", cursor.position() - start, size));
    return {};
}

Check check_string_vector(Cursor& cursor, std::uint64_t size) {
    std::uint64_t used = 0;
    while (used < size) {
        const auto length = cursor.u32();
        // The test for 4 remaining bytes comes before the subtraction that would otherwise wrap.
        // With size 10 and nothing used, a length of 6 fits exactly and 7 is refused.
        if (!length || size - used < 4 || *length > size - used - 4 || !cursor.skip(*length))
            return std::unexpected("string vector runs past its attribute");
        // This sum is formed in 32 bits; it cannot wrap because the length was just bounded by
        // size, which check_header keeps at or below 0x7FFFFFFF.
        used += 4 + *length;
    }
    return {};
}

Check check_preview(Cursor& cursor, std::uint64_t size) {
    const auto width = cursor.u32();
    const auto height = cursor.u32();
    if (!width || !height) return std::unexpected("preview runs past the end of the file");
    const auto pixels = engine::checked_mul(std::uint64_t{*width} * 4, *height);
    // The two dimensions take 8 bytes and each pixel 4, so 100 by 50 pixels need size 20008.
    // Testing size < 8 first keeps size - 8 from wrapping, and an overflowing product is refused
    // as well.
    if (!pixels || size < 8 || *pixels != size - 8)
        return std::unexpected(
            fmt::format("preview of {} by {} pixels in {} bytes", *width, *height, size));
    if (!cursor.skip(*pixels)) return std::unexpected("preview runs past the end of the file");
    return {};
}

// One attribute value of the declared size, read as the library will read it.
Check check_value(Cursor& cursor, const std::string& name, const std::string& type,
                  std::uint64_t size) {
    // Done before any branch: the plain skips below ignore their result because size is known to
    // fit from here on.
    if (size > cursor.remaining())
        return std::unexpected(fmt::format(
            "attribute '{}' of {} bytes runs past the end of the file", latin1_text(name), size));
    for (const FixedAttribute& fixed : kFixedAttributes) {
        if (type != fixed.type) continue;
        if (size != fixed.bytes)
            return std::unexpected(fmt::format("attribute '{}' of type {} holds {} bytes, not {}",
                                               latin1_text(name), type, size, fixed.bytes));
        cursor.skip(size);
        return {};
    }
    if (type == "chlist") return check_channel_list(cursor, size);
    if (type == "stringvector") return check_string_vector(cursor, size);
    if (type == "preview") return check_preview(cursor, size);
    if (type == "floatvector" && size % 4 != 0)
        return std::unexpected(
            fmt::format("float vector '{}' of {} bytes", latin1_text(name), size));
    cursor.skip(size);  // strings, float vectors, manifests and unknown types: size bytes
    return {};
}

// One header's attributes up to its terminating zero; the stored chunk count when it has one.
std::expected<std::optional<std::int64_t>, std::string> check_header(Cursor& cursor) {
    std::optional<std::int64_t> chunk_count;
    while (true) {
        const auto name = cursor.name();
        if (!name) return std::unexpected("header runs past the end of the file");
        if (name->empty()) return chunk_count;
        const auto type = cursor.name();
        const auto size = cursor.u32();
        if (!type || !size) return std::unexpected("header runs past the end of the file");
        if (*size > 0x7FFFFFFFu)
            return std::unexpected(
                fmt::format("attribute '{}' has a negative size", latin1_text(*name)));
        // Taken out of the general path because the value itself is wanted. A chunkCount of
        // another type or size goes through check_value like other attributes, and if the name
        // repeats, the last value stands.
        if (*name == "chunkCount" && *type == "int" && *size == 4) {
            const auto value = cursor.u32();
            if (!value) return std::unexpected("header runs past the end of the file");
            chunk_count = static_cast<std::int32_t>(*value);
            continue;
        }
        if (auto checked = check_value(cursor, *name, *type, *size); !checked)
            return std::unexpected(std::move(checked.error()));
    }
}

}  // namespace

std::expected<void, std::string> check_exr_structure(ExrSource& source,
                                                     std::span<const ExrPartHeader> headers) {
    Cursor cursor(source);
    const auto magic = cursor.u32();
    const auto version = cursor.u32();
    if (!magic || !version) return std::unexpected("file too short");
    const bool multipart = (*version & kMultipartFlag) != 0;
    std::vector<std::optional<std::int64_t>> stored;
    while (true) {
        if (multipart) {
            // An empty header (a lone zero) ends the list of parts.
            Cursor peek = cursor;
            // Read on a copy, because check_header has to read this same name again when it is not
            // empty. When it is empty, adopting the copy puts the cursor past the closing zero, at
            // the first offset table.
            const auto first = peek.name();
            if (!first) return std::unexpected("header runs past the end of the file");
            if (first->empty()) {
                cursor = peek;
                break;
            }
        }
        auto chunk_count = check_header(cursor);
        if (!chunk_count) return std::unexpected(std::move(chunk_count.error()));
        stored.push_back(*chunk_count);
        if (!multipart) break;
    }
    std::uint64_t table = 0;
    for (std::size_t p = 0; p < stored.size(); ++p) {
        std::uint64_t chunks = p < headers.size() ? headers[p].chunk_count : 0;
        if (stored[p]) {
            if (*stored[p] < 0) return std::unexpected("negative chunk count");
            // The larger of the computed and the stored count is used: a file computed at 10
            // chunks that stores 1000000 must still have room for 8000000 bytes of offsets.
            chunks = std::max(chunks, static_cast<std::uint64_t>(*stored[p]));
        }
        // Each offset takes 8 bytes. Saturating keeps an enormous count at the top of the range,
        // where the comparison below refuses it; a wrapped sum could come out small and pass.
        table = engine::sat_add(table, engine::sat_mul(chunks, 8));
    }
    if (table > cursor.remaining())
        return std::unexpected(
            fmt::format("offset tables of {} bytes run past the end of the file", table));
    return {};
}

void ensure_exr_library_threads() {
    static std::once_flag once;
    std::call_once(once, [] {
        Imf::setGlobalThreadCount(static_cast<int>(std::max(1u, engine::pool_concurrency())));
    });
}

int exr_library_threads() {
    ensure_exr_library_threads();
    return std::max(1, Imf::globalThreadCount());
}

// Keeps a reference, so the source has to outlive the stream.
ExrInputStream::ExrInputStream(ExrSource& source) : Imf::IStream(kStreamName), source_(source) {}

bool ExrInputStream::isMemoryMapped() const {
    return source_.in_memory();
}

char* ExrInputStream::readMemoryMapped(int n) {
    // seekg accepts any position, so the position is capped at the size before subtracting: at 150
    // in a 100-byte source nothing is left, and asking for 1 byte throws instead of wrapping to a
    // huge remainder.
    if (n < 0 ||
        static_cast<std::uint64_t>(n) > source_.size() - std::min(position_, source_.size())) {
        failed_ = true;
        throw_exr_input_error("Unexpected end of file.");
    }
    // The library only reads through the pointer.
    char* p = reinterpret_cast<char*>(const_cast<std::uint8_t*>(source_.memory_bytes().data())) +
              position_;
    position_ += static_cast<std::uint64_t>(n);
    return p;
}

bool ExrInputStream::read(char c[], int n) {
    if (n < 0) {
        failed_ = true;
        throw_exr_input_error("Unexpected end of file.");
    }
    const auto got = source_.read_at(
        position_,
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(c), static_cast<std::size_t>(n)));
    // The position stays put on failure. No result at all becomes the i/o exception, a short count
    // the input exception; the flag is set first, since neither throw returns.
    if (!got || *got != static_cast<std::size_t>(n)) {
        failed_ = true;
        if (!got) throw_exr_input_error("Cannot read the file.", true);
        throw_exr_input_error(
            fmt::format("Early end of file: read {} out of {} requested bytes.", *got, n));
    }
    position_ += static_cast<std::uint64_t>(n);
    // False tells the library that the end has been reached, not that the read failed: 20 bytes at
    // 80 of 100 are delivered and return false, at 60 they return true.
    return position_ < source_.size();
}

uint64_t ExrInputStream::tellg() {
    return position_;
}

void ExrInputStream::seekg(uint64_t pos) {
    position_ = pos;
}

std::string exr_library_message(const std::exception& error) {
    const std::string_view text = error.what();
    const std::string marker = fmt::format("image file \"{}\". ", kStreamName);
    // From a text such as: Cannot read image file "OpenEXR". Early end of file. only the last
    // sentence is kept.
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(at + marker.size()));
}

namespace {

// Throws a newly made exception of the library's class E. The type record the throw needs is read
// from the object (its dynamic type), not named, so this program does not refer to the library's
// data; the compiler is kept from knowing the object's type beyond its static one.
template <class E>
[[noreturn]] void throw_library_exception(const std::string& text) {
#if !TERVIX_EXR_THROW_BY_RECORD
    // Where the C++ runtime's interface is not at hand the library is linked, not opened later.
    throw E(text);
#else
    // The runtime takes over this storage once __cxa_throw is called; until then it has to be
    // given back here if E's constructor throws.
    void* memory = __cxxabiv1::__cxa_allocate_exception(sizeof(E));
    E* error = nullptr;
    try {
        error = ::new (memory) E(text);
    } catch (...) {
        __cxxabiv1::__cxa_free_exception(memory);
        throw;
    }
    // An empty instruction that claims to change the pointer, so typeid below has to look the type
    // up in the object itself instead of being resolved from the class just constructed.
    __asm__("" : "+r"(error));
    const std::type_info& type = typeid(*error);
    __cxxabiv1::__cxa_throw(memory, const_cast<std::type_info*>(&type),
                            [](void* object) { static_cast<E*>(object)->~E(); });
#endif
}

}  // namespace

void throw_exr_input_error(const std::string& text, bool io) {
    if (io) throw_library_exception<Iex::IoExc>(text);
    throw_library_exception<Iex::InputExc>(text);
}

}  // namespace tervix::io

#undef TERVIX_EXR_THROW_BY_RECORD
