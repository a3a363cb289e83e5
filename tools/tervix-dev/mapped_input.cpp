/*
 * The constructor does everything that can fail and leaves ok_ false on failure; it closes the
 * descriptor at once, since a mapping outlives it, and the destructor releases the mapping.
 */
#include "mapped_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix::dev {

namespace {

constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 30;

}  // namespace

MappedInput::MappedInput(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxFileBytes) {
        size_ = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of zero, so an empty file counts as ok with data_ still null,
        // which the destructor skips.
        if (size_ == 0) {
            ok_ = true;
        } else {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const std::uint8_t*>(p);
                ok_ = true;
            }
        }
    }
    ::close(fd);
}

MappedInput::~MappedInput() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace tervix::dev
