// Layer texts of File nodes: the first line is the file's name, the rest the "layer" text. Every
// text is classified without failing; a chosen page is only ever named by "page " and a decimal
// number of 2 or more, and only for a TIFF file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/lib/preview/file_layers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::string name(text.substr(0, split == std::string_view::npos ? 0 : split));
    const std::string_view layer = split == std::string_view::npos ? text : text.substr(split + 1);
    const auto chosen = tervix::app::select_exr_page_channel(name, layer);
    if (!chosen) {
        if (chosen.error().find(layer) == std::string::npos) std::abort();
        return 0;
    }
    if (!*chosen) return 0;
    if (!layer.starts_with("page ") || **chosen == 0) std::abort();
    if (tervix::app::is_main_picture_selector(layer)) std::abort();
    return 0;
}
