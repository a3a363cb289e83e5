#pragma once
// Shared libraries opened by soname on their first use instead of linked into every process: their
// mapping, relocation and set-up then cost only the processes that call them. A library stays open
// for the life of the process, so the calls looked up in it stay valid.

#include <string>
#include <utility>

namespace tervix::base {

// "cannot load <soname>: <loader message>" from the loader's last failure; read it right after the
// dlopen or dlsym that failed.
std::string library_load_failure(const char* soname);

// One library opened by soname whose calls are then looked up by name. The first call that cannot
// be found closes it again, and every later bind leaves its slot alone; failure() says why.
class LibraryLoader {
public:
    explicit LibraryLoader(const char* soname);
    LibraryLoader(const LibraryLoader&) = delete;
    LibraryLoader& operator=(const LibraryLoader&) = delete;
    template <class Fn>
    void bind(Fn& slot, const char* name) {
        if (void* found = symbol(name)) slot = reinterpret_cast<Fn>(found);
    }
    bool ok() const { return handle_ != nullptr; }
    const std::string& failure() const { return failure_; }

private:
    void* symbol(const char* name);
    const char* soname_;
    void* handle_ = nullptr;
    std::string failure_;
};

// A library's calls, whether every one was found, and why not.
template <class Calls>
struct OpenedLibrary {
    Calls calls{};
    bool ok = false;
    std::string failure;
};

// Opens `soname` and has bind_all(loader, calls) look its calls up.
template <class Calls, class Bind>
OpenedLibrary<Calls> open_library(const char* soname, Bind&& bind_all) {
    OpenedLibrary<Calls> opened;
    LibraryLoader loader(soname);
    std::forward<Bind>(bind_all)(loader, opened.calls);
    opened.ok = loader.ok();
    if (!opened.ok) opened.failure = loader.failure();
    return opened;
}

}  // namespace tervix::base
