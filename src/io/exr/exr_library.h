#pragma once
// The OpenEXR C++ library as the pixel reader and the writer use it: its thread count, set once to
// the pool's size; an input stream over an ExrSource that notes when a read runs past the bytes;
// the structure check that runs before the library parses headers itself; its messages without
// the stream-name preamble.
//
// The library is opened on its first call (src/io/CMakeLists.txt), which holds only while this
// program refers to its functions and none of its data: its exceptions are thrown through
// throw_exr_input_error, never by name, and the type records of its stream classes, which the
// records of our streams point at, are referred to weakly (TERVIX_EXR_WEAK_TYPE_RECORD). Nothing
// looks at those records: the library never converts its streams by their dynamic type.

#include <ImfIO.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "io/exr/exr_header.h"
#include "io/exr/exr_source.h"

// A weak reference to the type record of the library's class `name` (IStream, OStream), to be
// placed once in the source that defines a class deriving from it: with the library opened on
// first call, the record is not there when the program starts, and the derived record's pointer
// to it stays null (no code reads it).
#if defined(__ELF__)
#define TERVIX_EXR_STRING2(x) #x
#define TERVIX_EXR_STRING(x) TERVIX_EXR_STRING2(x)
#define TERVIX_EXR_WEAK_TYPE_RECORD(length, name)                                  \
    static_assert(sizeof(TERVIX_EXR_STRING(OPENEXR_IMF_INTERNAL_NAMESPACE)) == 8); \
    static_assert(sizeof(#name) == (length) + 1);                                  \
    __asm__(".weak _ZTIN7" TERVIX_EXR_STRING(OPENEXR_IMF_INTERNAL_NAMESPACE) #length #name "E")
#else
#define TERVIX_EXR_WEAK_TYPE_RECORD(length, name) static_assert(true)
#endif

namespace tervix::io {

// Sets the library's global thread count to the engine pool's size, once per process; every use
// of the C++ library calls it first.
void ensure_exr_library_threads();
// The library's global thread count (at least 1 for buffer estimates).
int exr_library_threads();

// An Imf::IStream over a source (memory-mapped when the bytes are in memory). A read that runs
// past the end or fails throws the library's input exception and is remembered.
class ExrInputStream final : public Imf::IStream {
public:
    explicit ExrInputStream(ExrSource& source);
    bool isMemoryMapped() const override;
    char* readMemoryMapped(int n) override;
    bool read(char c[], int n) override;
    uint64_t tellg() override;
    void seekg(uint64_t pos) override;
    // True once a read ran past the end of the source or failed.
    bool read_failed() const { return failed_; }

private:
    ExrSource& source_;
    std::uint64_t position_ = 0;
    std::atomic<bool> failed_ = false;
};

// Walks the file's headers and offset tables the way the C++ library will read them and refuses
// what would make it allocate more than the file can hold: an attribute value running past the
// end, a fixed-size attribute of another size, a channel list, string vector or preview whose
// contents disagree with their size, offset tables longer than the rest of the file. The headers
// are the core's reading of the same source. The refusal text names the fault.
std::expected<void, std::string> check_exr_structure(ExrSource& source,
                                                     std::span<const ExrPartHeader> headers);

// The library's message of an exception, without the preamble that names the stream.
std::string exr_library_message(const std::exception& error);

// Throws the library's input exception (or its i/o exception when `io` is set) with `text`, as
// the library's own readers do, so that its handlers add their context on the way out.
[[noreturn]] void throw_exr_input_error(const std::string& text, bool io = false);

}  // namespace tervix::io
