/*
 * Every failure text comes from dlerror, whose message the next dl call may replace, so it is read
 * before anything else is called.
 */
#include "base/loaded_library.h"

#include <dlfcn.h>

namespace tervix::base {

std::string library_load_failure(const char* soname) {
    const char* message = ::dlerror();
    std::string text = "cannot load ";
    text.append(soname).append(": ").append(message ? message : "unknown error");
    return text;
}

LibraryLoader::LibraryLoader(const char* soname) : soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) failure_ = library_load_failure(soname_);
}

void* LibraryLoader::symbol(const char* name) {
    if (!handle_) return nullptr;
    ::dlerror();
    // The dlerror call above drops any older message, so one read below belongs to this lookup.
    void* found = ::dlsym(handle_, name);
    if (!found) {
        failure_ = library_load_failure(soname_);
        ::dlclose(handle_);
        handle_ = nullptr;
    }
    return found;
}

}  // namespace tervix::base
