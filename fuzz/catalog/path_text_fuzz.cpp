// Path texts of either form: splitting, comparing and rebasing never crash, and keep their
// promises (a path is at or under itself; a path rebased from itself is the new base).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalog/path_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::catalog;
    std::string text(reinterpret_cast<const char*>(data), size);
    // The text before the first newline is the path, the rest the base.
    size_t cut = text.find('\n');
    std::string path = text.substr(0, cut);
    std::string base = cut == std::string::npos ? std::string() : text.substr(cut + 1);

    (void)path_components(path);
    (void)file_name_of(path);
    (void)extension_of(file_name_of(path));
    (void)path_text(std::filesystem::path(text));
    (void)path_less(path, base);
    if (!path_at_or_under(path, path)) std::abort();
    if (rebase_path(path, path, "/new") != std::optional<std::string>("/new")) std::abort();
    bool under = path_at_or_under(path, base);
    auto moved = rebase_path(path, base, "C:\\New");
    if (under != moved.has_value()) std::abort();
    return 0;
}
