/*
 * Reports what an image file holds besides its main picture, choosing the reader by file
 * extension. OpenEXR files are described from their inspected layout, TIFF files by walking the
 * page list over a read-only memory mapping. Both routes fill the same FilePasses record, and an
 * empty optional stands for nothing to report, which becomes "null" in the JSON.
 */
#include "app/lib/vision/file_passes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>

#include "base/unique_fd.h"
#include "base/text.h"
#include "io/exr/exr_passes.h"
#include "io/raw_probe.h"
#include "io/tiff_pages.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Unlike the TIFF route, a readable file gives a record even when it has no extra passes.
std::optional<FilePasses> describe_exr(const fs::path& path) {
    auto layout = io::inspect_exr_passes(path);
    if (!layout) return std::nullopt;
    FilePasses passes;
    if (layout->depth) passes.depth = layout->depth->channel;
    // Only the manifest's entry names are kept. A layer with an empty manifest is still listed,
    // with no names.
    for (const io::CryptomatteLayer& layer : layout->cryptomattes) {
        MatteLayer matte{layer.name, {}};
        for (const io::CryptomatteEntry& entry : layer.manifest) matte.names.push_back(entry.name);
        passes.mattes.push_back(std::move(matte));
    }
    passes.channels = layout->scalar_passes;
    // The normals are named by the layer of their x channel: "N.X" gives "N". A channel without a
    // layer prefix is reported under its full name.
    if (layout->normal) {
        const std::string_view layer = io::channel_layer(layout->normal->x);
        passes.normals = std::string(layer.empty() ? std::string_view(layout->normal->x) : layer);
    }
    passes.camera = layout->camera_rotation.has_value();
    // The beauty picture is listed first, under an empty name. Empty names from the channel list
    // are skipped below, so an empty entry appears only when there is a beauty picture, and only
    // once.
    if (layout->beauty) passes.layers.emplace_back();
    for (std::string& name : io::layer_names(layout->channels)) {
        if (!name.empty()) passes.layers.push_back(std::move(name));
    }
    return passes;
}

// The file's bytes mapped read-only for the page walk (pages are read only where it looks).
class MappedFile {
public:
    // Any failure leaves the object empty, so bytes() yields an empty span instead of an error.
    // Empty files are turned away up front because mmap rejects a length of zero.
    explicit MappedFile(const fs::path& path) {
        base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
            return;
        }
        void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                            fd.get(), 0);
        // MAP_FAILED is not a null pointer. It must be caught before data_ is set, or the
        // destructor would try to unmap it.
        if (data == MAP_FAILED) return;
        // The mapping outlives the descriptor, which closes when the constructor returns.
        data_ = static_cast<const std::uint8_t*>(data);
        size_ = static_cast<std::size_t>(st.st_size);
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    // A copy would unmap the same range a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // The span is valid only as long as this object lives.
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

std::optional<FilePasses> describe_tiff(const fs::path& path) {
    // Many raw formats are TIFF containers, so a raw file can carry this extension; it is ruled
    // out before its pages are listed.
    if (io::is_raw_file(path)) return std::nullopt;
    const MappedFile file(path);
    const std::vector<io::TiffPageInfo> pages = io::list_tiff_pages(file.bytes());
    if (pages.empty()) return std::nullopt;
    FilePasses passes;
    // Alpha counts only on the first page, the picture itself. That page is also the one skipped
    // in the labels, while layer data on any page sets layered.
    if (pages.front().has_alpha) passes.channels.emplace_back("A");
    passes.pages = page_pass_labels(pages, 1);
    for (const io::TiffPageInfo& page : pages) passes.layered |= page.has_layer_data;
    if (passes.channels.empty() && passes.pages.empty() && !passes.layered) return std::nullopt;
    return passes;
}

}  // namespace

std::optional<FilePasses> describe_file_passes(const fs::path& path) {
    // extension() keeps the dot, hence ".exr" in the comparisons.
    const std::string extension = base::ascii_lower(path.extension().string());
    if (extension == ".exr") return describe_exr(path);
    if (extension == ".tif" || extension == ".tiff") return describe_tiff(path);
    return std::nullopt;
}

std::vector<std::string> page_pass_labels(std::span<const io::TiffPageInfo> pages,
                                          std::size_t skip) {
    std::vector<std::string> labels;
    // The number comes from the page's own index, not from its place in this span. A skip at or
    // past the end gives an empty list.
    for (std::size_t i = skip; i < pages.size(); ++i) {
        labels.push_back("page " + std::to_string(pages[i].index + 1));
    }
    return labels;
}

std::string file_passes_json(const std::optional<FilePasses>& passes) {
    return passes ? write_result(*passes) : std::string("null");
}

}  // namespace tervix::app
