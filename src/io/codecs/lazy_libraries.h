#pragma once
// The codec libraries called directly but opened on their first call through stubs made by the
// build (cmake/TervixLazyLibraries.cmake), so that a process which reads no TIFF, PNG, WebP or GIF
// never maps them (libheif and libjxl are opened by hand instead: codecs/loaded_libraries.h).
// Every source that calls one asks codec_library_loaded() before its first call: a call into a
// library that cannot be opened ends the process.

#include <cstdint>
#include <string>

namespace tervix::io {

enum class CodecLibrary : std::uint8_t { Tiff, Png, Webp, WebpDemux, Gif };

// Opens the library on the first ask; true when its calls can be made (always where the build
// links it instead). Safe to call from any thread.
bool codec_library_loaded(CodecLibrary library);
// Why it cannot be opened ("cannot load <soname>: <loader message>"), or empty.
const std::string& codec_library_error(CodecLibrary library);

}  // namespace tervix::io
