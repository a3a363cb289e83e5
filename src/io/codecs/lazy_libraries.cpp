// The resolver behind the first-call stubs of the codec libraries (cmake/TervixLazyLibraries.cmake
// makes the stubs and the library records; codecs/lazy_trampoline.S saves the caller's registers
// around tervix_lazy_resolve).
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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

// A library record as the build lays it out: the stubs' slots start at their resolvers.
struct LazyLibraryRecord {
    const char* soname;
    const char* const* names;
    void** slots;
    std::uint64_t count;
    void* handle;
    std::uint64_t reserved;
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

struct Library {
    LazyLibraryRecord* record;
    std::once_flag once{};
    std::string failure{};
};

// One row per CodecLibrary, in its order.
std::array<Library, 5>& libraries() {
    static std::array<Library, 5> table{{{&tervix_lazy_tiff_library},
                                         {&tervix_lazy_png_library},
                                         {&tervix_lazy_webp_library},
                                         {&tervix_lazy_webpdemux_library},
                                         {&tervix_lazy_gif_library}}};
    return table;
}

void* opened_handle(Library& library) {
    std::call_once(library.once, [&library] {
        LazyLibraryRecord& record = *library.record;
        dlerror();
        void* handle = dlopen(record.soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* message = dlerror();
            library.failure = std::string("cannot load ") + record.soname + ": " +
                              (message ? message : "unknown error");
            return;
        }
        std::atomic_ref<void*>(record.handle).store(handle, std::memory_order_release);
    });
    return std::atomic_ref<void*>(library.record->handle).load(std::memory_order_acquire);
}

Library& library_of(LazyLibraryRecord* record) {
    for (Library& library : libraries()) {
        if (library.record == record) return library;
    }
    std::fputs("a first-call stub names an unknown library\n", stderr);
    std::abort();
}

#endif

}  // namespace

#if TERVIX_LAZY_LIBRARIES

// Called by the stubs' trampoline: the address of function `index` of the library, also stored in
// its slot so that later calls go straight there. A library or function that cannot be found ends
// the process with the reason (callers check codec_library_loaded first, so this is a build or
// installation fault).
extern "C" void* tervix_lazy_resolve(LazyLibraryRecord* record, std::uint64_t index) {
    Library& library = library_of(record);
    void* handle = opened_handle(library);
    void* function = handle ? dlsym(handle, record->names[index]) : nullptr;
    if (!function) {
        std::fprintf(
            stderr, "%s\n",
            handle ? (std::string("cannot find ") + record->names[index] + " in " + record->soname)
                         .c_str()
                   : library.failure.c_str());
        std::abort();
    }
    std::atomic_ref<void*>(record->slots[index]).store(function, std::memory_order_release);
    return function;
}

bool codec_library_loaded(CodecLibrary library) {
    return opened_handle(libraries()[static_cast<std::size_t>(library)]) != nullptr;
}

const std::string& codec_library_error(CodecLibrary library) {
    Library& row = libraries()[static_cast<std::size_t>(library)];
    opened_handle(row);
    return row.failure;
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
