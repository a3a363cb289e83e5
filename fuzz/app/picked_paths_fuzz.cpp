// A file dialog's answer from the page's prompt: any text gives a path or a refusal that names
// the answer; an absolute path comes back unchanged and no converted path holds a NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/lib/frame/picked_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view picked(reinterpret_cast<const char*>(data), size);
    const auto path = tervix::app::picked_path_to_file_path(picked);
    if (!path) {
        if (!path.error().ends_with(picked)) std::abort();
        return 0;
    }
    if (picked.starts_with('/') && path->native() != picked) std::abort();
    if (picked.find('\0') == std::string_view::npos &&
        path->native().find('\0') != std::string::npos) {
        std::abort();
    }
    return 0;
}
