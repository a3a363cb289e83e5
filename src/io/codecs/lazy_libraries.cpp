// The resolver behind the first-call stubs of libraries (cmake/TervixLazyLibraries.cmake makes the
// stubs and the library records; the trampoline below saves the caller's registers around
// tervix_lazy_resolve).
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>

#include "base/loaded_library.h"
#include "io/codecs/lazy_libraries.h"

#if TERVIX_LAZY_LIBRARIES

// The common half of the stubs: a stub's resolver arrives here with the library record in r10 and
// the function's index in r11. The argument registers (rdi, rsi, rdx, rcx, r8, r9, rax for
// variadic calls, xmm0-7) are saved around tervix_lazy_resolve, which returns the function's
// address and fills its slot; the call then goes on there as if it had been made directly.
__asm__(R"lazy(
  .pushsection .text
  .globl tervix_lazy_trampoline
  .hidden tervix_lazy_trampoline
  .type tervix_lazy_trampoline, @function
  .p2align 4
tervix_lazy_trampoline:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %rax
  subq $136, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movq %r10, %rdi
  movq %r11, %rsi
  call tervix_lazy_resolve@PLT
  movq %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $136, %rsp
  popq %rax
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  popq %rbp
  .cfi_def_cfa %rsp, 8
  jmp *%r11
  .cfi_endproc
  .size tervix_lazy_trampoline, .-tervix_lazy_trampoline
  .popsection
)lazy");

// A library record as the build lays it out: the stubs' slots start empty (a stub goes to the
// resolver while its slot is zero), as do the handle (set once the library is open) and the failure
// text (set when it cannot be). Entry i of `names` is where function i's name starts, in bytes from
// the table's start, so that the table holds no address to relocate.
struct LazyLibraryRecord {
    const char* soname;
    const std::int32_t* names;
    void** slots;
    std::uint64_t count;
    void* handle;
    const char* failure;
};

extern "C" {
extern LazyLibraryRecord tervix_lazy_tiff_library;
extern LazyLibraryRecord tervix_lazy_png_library;
extern LazyLibraryRecord tervix_lazy_webp_library;
extern LazyLibraryRecord tervix_lazy_webpdemux_library;
extern LazyLibraryRecord tervix_lazy_gif_library;
}

#endif

namespace tervix::io {

namespace {

#if TERVIX_LAZY_LIBRARIES

// Opens the record's library once (any record, also those a program adds for itself); its handle,
// or nullptr with the record's failure text set.
void* opened_handle(LazyLibraryRecord& record) {
    if (void* handle = std::atomic_ref<void*>(record.handle).load(std::memory_order_acquire))
        return handle;
    static std::mutex opening;
    const std::lock_guard held(opening);
    if (record.handle || record.failure) return record.handle;
    dlerror();
    void* handle = dlopen(record.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Kept for the life of the process, like the handle.
        static std::mutex texts_lock;
        static std::list<std::string> texts;
        const std::lock_guard texts_held(texts_lock);
        texts.push_back(base::library_load_failure(record.soname));
        record.failure = texts.back().c_str();
        return nullptr;
    }
    std::atomic_ref<void*>(record.handle).store(handle, std::memory_order_release);
    return handle;
}

// One record per CodecLibrary, in its order.
LazyLibraryRecord& record_of(CodecLibrary library) {
    static LazyLibraryRecord* const records[] = {
        &tervix_lazy_tiff_library, &tervix_lazy_png_library, &tervix_lazy_webp_library,
        &tervix_lazy_webpdemux_library, &tervix_lazy_gif_library};
    return *records[static_cast<std::size_t>(library)];
}

#endif

}  // namespace

#if TERVIX_LAZY_LIBRARIES

// Called by the stubs' trampoline: the address of function `index` of the library, also stored in
// its slot so that later calls go straight there. A library or function that cannot be found ends
// the process with the reason: codecs check codec_library_loaded first; for libraries a program
// stubs for itself, a missing library ends it at the first call instead of at its start.
extern "C" void* tervix_lazy_resolve(LazyLibraryRecord* record, std::uint64_t index) {
    void* handle = opened_handle(*record);
    const char* name = reinterpret_cast<const char*>(record->names) + record->names[index];
    void* function = handle ? dlsym(handle, name) : nullptr;
    if (!function) {
        if (handle) {
            std::fprintf(stderr, "cannot find %s in %s\n", name, record->soname);
        } else {
            std::fprintf(stderr, "%s\n", record->failure);
        }
        std::abort();
    }
    std::atomic_ref<void*>(record->slots[index]).store(function, std::memory_order_release);
    return function;
}

bool codec_library_loaded(CodecLibrary library) {
    return opened_handle(record_of(library)) != nullptr;
}

const std::string& codec_library_error(CodecLibrary library) {
    static std::string texts[5];
    static std::once_flag filled[5];
    const auto row = static_cast<std::size_t>(library);
    LazyLibraryRecord& record = record_of(library);
    if (opened_handle(record)) {
        static const std::string none;
        return none;
    }
    std::call_once(filled[row], [&] { texts[row] = record.failure; });
    return texts[row];
}

#else

bool codec_library_loaded(CodecLibrary) {
    return true;
}

const std::string& codec_library_error(CodecLibrary) {
    static const std::string none;
    return none;
}

#endif

}  // namespace tervix::io
