#pragma once
// A RAW command's input file mapped read-only: its pages come from the page cache as they are
// read, with no copy and no fresh zeroed memory, so identifying a large file reads only the
// directories it looks at. The file must not shrink while it is mapped (the tool's own contract; a
// truncation ends the process). Files above 4 GiB, and what is not a regular file, are not mapped.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tervix::dev {

class MappedInput {
public:
    explicit MappedInput(const char* path);
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;
    ~MappedInput();
    // False when the file could not be opened, is not a regular file, is too large or did not map.
    bool ok() const { return ok_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace tervix::dev
