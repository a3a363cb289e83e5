// The memory budget: one byte account that pays for every large buffer, per-thread memory
// contexts with their scope stacks, budgeted array allocation and the memory error texts.
//
// Usage around heavy work:
//
//     auto scope = reserve_memory_scoped(bytes, "image work");   // or reserve_memory + guard
//     if (!scope) return std::unexpected(scope.error());
//     ... allocate RgbaImage / MaskPlane / alloc_filled arrays, each capped by the reservation ...
//
// Nested reservations on one thread grow the same scope. Worker threads of the engine's parallel
// loops (engine/parallel.h) enter a share of the caller's innermost scope automatically.
//
// Thread safety: budgets and scopes are shared between threads and guarded by their own locks;
// the memory context is per thread. The only place that holds two locks at once takes the scope's
// lock first and the budget's second.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tervix::engine {

struct RgbaImage;
struct MaskPlane;

inline constexpr std::uint64_t kMiB = 1ull << 20;
// Requests, offsets and array sizes at or above this many bytes are refused as too large.
inline constexpr std::uint64_t kMaxRequestBytes = 1ull << 63;
// Budget total used when the physical-memory query fails: 2^62 - 1.
inline constexpr std::uint64_t kUnknownPhysicalMemory = (1ull << 62) - 1;

// Labels used across the engine.
inline constexpr std::string_view kWorkingBuffersLabel = "working buffers";
inline constexpr std::string_view kRgbaImageLabel = "RGBA image";
inline constexpr std::string_view kMaskLabel = "mask";
inline constexpr std::string_view kGraphRenderLabel = "graph render and intermediates";

// ---------------------------------------------------------------------------------------------
// Memory errors
// ---------------------------------------------------------------------------------------------

// The one error of memory refusals. The throwing buffer constructors throw this type itself, so a
// boundary recognises a memory refusal by `catch (const MemoryError&)` alone.
struct MemoryError {
    enum class Kind : std::uint8_t { TooLarge, NotEnough, AllocFailed };

    Kind kind = Kind::TooLarge;
    std::string label;
    std::uint64_t needs_mib = 0;      // NotEnough only
    std::uint64_t available_mib = 0;  // NotEnough only
    std::uint64_t more_mib = 0;       // NotEnough only

    // "Cannot allocate {label}: the image dimensions exceed addressable memory"
    static MemoryError too_large(std::string_view label);
    // NotEnough with needs rounded up, available rounded down and the shortfall rounded up to MiB.
    static MemoryError not_enough(std::string_view label, std::uint64_t needed_bytes,
                                  std::uint64_t available_bytes);
    // "Not enough memory to allocate {label}. Close other images and try again"
    static MemoryError alloc_failed(std::string_view label);

    // The display text.
    std::string message() const;

    bool operator==(const MemoryError&) const = default;
};

// True when the text contains "Not enough memory" or "exceed addressable memory" (case-sensitive).
bool is_out_of_memory_text(std::string_view text);

// width * height * channels * element_bytes, or TooLarge labelled "{w} by {h}, {c} channels" when
// a product overflows or reaches 2^63.
std::expected<std::uint64_t, MemoryError> buffer_byte_size(std::uint64_t width,
                                                           std::uint64_t height,
                                                           std::uint64_t channels,
                                                           std::uint64_t element_bytes);

// The size text "{w} by {h}, {c} channels".
std::string size_label(std::uint64_t width, std::uint64_t height, std::uint64_t channels);

// ---------------------------------------------------------------------------------------------
// Budget and scopes
// ---------------------------------------------------------------------------------------------

class MemoryScope;

// The live bytes of the budgeted arrays allocated under one budget and the largest live total seen
// (the high-water mark). Every array charged to it holds a reference, so the account outlives the
// budget as long as one of its arrays lives. Lock-free; any thread.
class AllocationAccount {
public:
    void charge(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    std::uint64_t live_bytes() const { return live_.load(std::memory_order_relaxed); }
    std::uint64_t high_water_bytes() const { return peak_.load(std::memory_order_relaxed); }
    // Starts a new high-water mark at the live bytes of now.
    void reset_high_water();

private:
    std::atomic<std::uint64_t> live_{0};
    std::atomic<std::uint64_t> peak_{0};
};

enum class RetainedKind : std::uint8_t { Image = 0, Mask = 1 };

// A shared byte account with a fixed total. Create with MemoryBudget::create.
class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
    struct Token {};

public:
    explicit MemoryBudget(Token, std::uint64_t total);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    static std::shared_ptr<MemoryBudget> create(std::uint64_t total);

    std::uint64_t total_bytes() const { return total_; }
    // Sum of the reservations of the live scopes of this budget.
    std::uint64_t reserved_bytes();
    // max(0, max(0, total - charged) - reserved); prunes dead retained entries.
    std::uint64_t free_bytes();
    // Opens a scope of n bytes, or NotEnough(label, n, free).
    std::expected<std::shared_ptr<MemoryScope>, MemoryError> open_scope(std::uint64_t n,
                                                                        std::string_view label);

    // Registers a long-lived buffer: it counts against the budget (by its float capacity) once the
    // scope that was innermost on this thread has ended. Registering twice keeps the first entry.
    // A registered buffer must keep its storage size while it lives (shared buffers are immutable).
    void retain_image(const std::shared_ptr<const RgbaImage>& image);
    void retain_mask(const std::shared_ptr<const MaskPlane>& mask);
    // Sets the byte count held outside engine buffers under a name (e.g. "preview GPU").
    void set_external_bytes(std::string_view name, std::uint64_t bytes);
    // True when the buffer is registered, its scope has ended, and it is alive (so it is counted).
    bool counts_retained(const std::shared_ptr<const void>& buffer);
    // Number of entries in the retained table (for tests and diagnostics).
    std::size_t retained_entries();

    // ---- allocation high-water mark (tests, benchmarks) ----
    // Bytes of the budgeted arrays (alloc_filled, image and mask buffers) alive now that were
    // allocated while this budget was the allocating thread's budget (its innermost scope's
    // budget, else its override, else the default budget).
    std::uint64_t allocated_bytes() const { return allocations_->live_bytes(); }
    // The largest allocated_bytes() since the budget was created or the mark was last reset.
    std::uint64_t allocation_high_water() const { return allocations_->high_water_bytes(); }
    void reset_allocation_high_water() { allocations_->reset_high_water(); }
    const std::shared_ptr<AllocationAccount>& allocation_account() const { return allocations_; }

private:
    friend class MemoryScope;
    friend std::expected<void, MemoryError> reserve_memory(std::uint64_t, std::string_view);

    struct RetainedBuffer {
        RetainedKind kind;
        std::weak_ptr<const void> buffer;
        std::weak_ptr<MemoryScope> scope;
        std::uint64_t bytes;  // 4 x float capacity, taken at registration
    };
    struct ExternalCharge {
        std::uint64_t bytes;
        std::weak_ptr<MemoryScope> scope;
    };

    void retain(RetainedKind kind, std::shared_ptr<const void> buffer, std::uint64_t bytes);
    // Both run with lock_ held.
    std::uint64_t charged_bytes_locked();
    std::uint64_t free_bytes_locked();

    const std::uint64_t total_;
    std::mutex lock_;
    // Keyed by owner identity (the shared object's control block), which a live weak reference
    // keeps from being reused; liveness is checked with expired() only, never by locking a weak
    // reference under lock_ (releasing the last reference of a scope takes lock_).
    std::map<std::weak_ptr<const void>, RetainedBuffer, std::owner_less<>> retained_;
    std::map<std::string, ExternalCharge, std::less<>> external_;
    std::uint64_t reserved_ = 0;
    const std::shared_ptr<AllocationAccount> allocations_;
};

// A reservation taken from a budget; gives its bytes back when the last reference goes.
class MemoryScope {
    struct Token {};

public:
    MemoryScope(Token, std::shared_ptr<MemoryBudget> budget, std::uint64_t bytes);
    MemoryScope(const MemoryScope&) = delete;
    MemoryScope& operator=(const MemoryScope&) = delete;
    ~MemoryScope();

    std::uint64_t reserved_bytes() const;
    const std::shared_ptr<MemoryBudget>& budget() const { return budget_; }

private:
    friend class MemoryBudget;
    friend std::expected<void, MemoryError> reserve_memory(std::uint64_t, std::string_view);

    std::shared_ptr<MemoryBudget> budget_;
    mutable std::mutex lock_;
    std::uint64_t reserved_ = 0;
};

// The process-wide budget (total = physical memory), created once on first use.
const std::shared_ptr<MemoryBudget>& default_memory_budget();
void init_default_memory_budget();
// The machine's physical memory in bytes, or nothing when the query fails.
std::optional<std::uint64_t> query_physical_memory();
// The default budget's total for a query result: the bytes, or kUnknownPhysicalMemory.
std::uint64_t default_budget_total(std::optional<std::uint64_t> physical);

// The thread's budget override when present, else the default budget.
std::shared_ptr<MemoryBudget> current_memory_budget();

// ---------------------------------------------------------------------------------------------
// Thread context
// ---------------------------------------------------------------------------------------------

// Reserves bytes (+ the thread's offset) under a label used only in refusal texts. On success one
// scope reference is pushed; pair it with leave_memory_scope, also on failure paths.
std::expected<void, MemoryError> reserve_memory(std::uint64_t bytes, std::string_view label);
// Pops one scope reference (nothing when the stack is empty).
void leave_memory_scope();
// Reserves bytes beyond what the innermost scope already holds (net of the offset).
std::expected<void, MemoryError> reserve_memory_more(std::uint64_t bytes, std::string_view label);
// Bytes this thread may still use.
std::uint64_t memory_headroom();
// The innermost scope's reservation, or nothing without an open scope.
std::optional<std::uint64_t> innermost_scope_reserved();
void push_memory_scope(std::shared_ptr<MemoryScope> scope);
// Weak reference to the innermost scope, or an empty one.
std::weak_ptr<MemoryScope> downgrade_current_scope();
// Puts a budget (or none) into the thread's override, releasing the previous one.
void replace_budget_override(std::shared_ptr<MemoryBudget> budget);

// Observers of the calling thread's context (tests, diagnostics, the parallel wrapper).
std::size_t memory_scope_depth();
std::optional<std::uint64_t> memory_fixed_limit();
std::int64_t memory_reserved_offset();
std::shared_ptr<MemoryBudget> memory_budget_override();

// Leaves one scope when destroyed, unless moved from.
class MemoryScopeExit {
public:
    MemoryScopeExit() = default;
    MemoryScopeExit(MemoryScopeExit&& o) noexcept : armed_(std::exchange(o.armed_, false)) {}
    MemoryScopeExit& operator=(MemoryScopeExit&&) = delete;
    ~MemoryScopeExit() {
        if (armed_) leave_memory_scope();
    }

private:
    friend std::expected<MemoryScopeExit, MemoryError> reserve_memory_scoped(std::uint64_t,
                                                                             std::string_view);
    explicit MemoryScopeExit(bool armed) : armed_(armed) {}
    bool armed_ = false;
};

// reserve_memory with the leaving guard armed on success.
[[nodiscard]] std::expected<MemoryScopeExit, MemoryError> reserve_memory_scoped(
    std::uint64_t bytes, std::string_view label);

// A lent share of a scope for worker threads.
struct MemoryShare {
    std::shared_ptr<MemoryScope> scope;
    std::uint64_t bytes = 0;
};

// The innermost scope and min(its reservation, bytes). Precondition: a scope is open.
MemoryShare current_memory_scope_share(std::uint64_t bytes);

// Saved context of a worker that entered a share; restores it (restore_memory_context) when
// destroyed, also during unwinding.
class [[nodiscard]] MemoryContextGuard {
public:
    MemoryContextGuard(MemoryContextGuard&& o) noexcept
        : fixed_limit_(o.fixed_limit_),
          budget_override_(std::move(o.budget_override_)),
          offset_(o.offset_),
          armed_(std::exchange(o.armed_, false)) {}
    MemoryContextGuard& operator=(MemoryContextGuard&&) = delete;
    ~MemoryContextGuard();

private:
    friend MemoryContextGuard enter_memory_share(const MemoryShare& share);
    MemoryContextGuard(std::optional<std::uint64_t> fixed_limit,
                       std::shared_ptr<MemoryBudget> budget_override, std::int64_t offset)
        : fixed_limit_(fixed_limit),
          budget_override_(std::move(budget_override)),
          offset_(offset) {}
    std::optional<std::uint64_t> fixed_limit_;
    std::shared_ptr<MemoryBudget> budget_override_;
    std::int64_t offset_;
    bool armed_ = true;
};

// Worker entry: caps the thread at the share, uses the share's budget, offset 0, pushes the scope.
MemoryContextGuard enter_memory_share(const MemoryShare& share);
// Worker exit before the guard's own end: pops the share's scope, puts the saved override, limit
// and offset back.
void restore_memory_context(MemoryContextGuard guard);

// Sets the thread's budget override for the guard's lifetime (tests install a private budget of a
// known size this way; the engine's parallel loops carry the override to their workers).
class [[nodiscard]] MemoryBudgetOverride {
public:
    explicit MemoryBudgetOverride(std::shared_ptr<MemoryBudget> budget);
    MemoryBudgetOverride(const MemoryBudgetOverride&) = delete;
    MemoryBudgetOverride& operator=(const MemoryBudgetOverride&) = delete;
    ~MemoryBudgetOverride();

private:
    std::shared_ptr<MemoryBudget> saved_;
};

// Raises the thread's reserved offset by bytes for the guard's lifetime.
class [[nodiscard]] MemoryOffsetGuard {
public:
    MemoryOffsetGuard(MemoryOffsetGuard&& o) noexcept
        : saved_(o.saved_), armed_(std::exchange(o.armed_, false)) {}
    MemoryOffsetGuard& operator=(MemoryOffsetGuard&&) = delete;
    ~MemoryOffsetGuard();

private:
    friend std::expected<MemoryOffsetGuard, MemoryError> enter_memory_offset(std::uint64_t);
    explicit MemoryOffsetGuard(std::int64_t saved) : saved_(saved) {}
    std::int64_t saved_;
    bool armed_ = true;
};

// Raises the offset, or TooLarge "working buffers" when old + bytes wraps or reaches 2^63.
std::expected<MemoryOffsetGuard, MemoryError> enter_memory_offset(std::uint64_t bytes);
void restore_memory_offset(std::int64_t saved);

// Runs work with the thread's reserved offset raised by bytes; the offset is restored afterwards,
// also when the work throws. Refuses with TooLarge "working buffers" without running the work.
template <class Work>
auto with_memory_offset(std::uint64_t bytes, Work&& work)
    -> std::expected<std::invoke_result_t<Work>, MemoryError> {
    auto guard = enter_memory_offset(bytes);
    if (!guard) return std::unexpected(std::move(guard.error()));
    if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
        std::forward<Work>(work)();
        return {};
    } else {
        return std::forward<Work>(work)();
    }
}

// ---------------------------------------------------------------------------------------------
// Budgeted allocation
// ---------------------------------------------------------------------------------------------

namespace detail {
void raw_free(void* ptr, std::size_t bytes);
// Cuts storage of raw_alloc, std::malloc or std::calloc holding `bytes` to its first `kept` bytes,
// giving the rest back: the storage's new address (null when nothing is kept).
void* raw_shrink(void* ptr, std::size_t bytes, std::size_t kept);
}  // namespace detail

// An owned array of trivially copyable elements whose capacity equals its length. Move-only.
template <class T>
class OwnedArray {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));

public:
    OwnedArray() = default;
    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;
    OwnedArray(OwnedArray&& o) noexcept
        : ptr_(std::exchange(o.ptr_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          account_(std::move(o.account_)) {}
    OwnedArray& operator=(OwnedArray&& o) noexcept {
        if (this != &o) {
            release();
            ptr_ = std::exchange(o.ptr_, nullptr);
            size_ = std::exchange(o.size_, 0);
            account_ = std::move(o.account_);
        }
        return *this;
    }
    ~OwnedArray() { release(); }

    // Takes over storage from std::malloc/std::calloc holding count elements.
    static OwnedArray adopt(T* ptr, std::size_t count) {
        OwnedArray a;
        a.ptr_ = ptr;
        a.size_ = count;
        return a;
    }
    // The same for storage already charged to an allocation account (count x sizeof(T) bytes),
    // which the array releases when it frees the storage.
    static OwnedArray adopt_charged(T* ptr, std::size_t count,
                                    std::shared_ptr<AllocationAccount> account) {
        OwnedArray a = adopt(ptr, count);
        a.account_ = std::move(account);
        return a;
    }

    T* data() { return ptr_; }
    const T* data() const { return ptr_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return ptr_[i]; }
    const T& operator[](std::size_t i) const { return ptr_[i]; }
    // Keeps the first `count` elements (all of them when count is not below the size) and gives
    // the rest of the storage back, to the allocator and to the account it is charged to. The
    // system allocator cuts the storage where it lies, copying nothing.
    void shrink_to(std::size_t count) {
        if (count >= size_) return;
        ptr_ = static_cast<T*>(detail::raw_shrink(ptr_, size_ * sizeof(T), count * sizeof(T)));
        if (account_) account_->release(static_cast<std::uint64_t>(size_ - count) * sizeof(T));
        size_ = count;
        if (size_ == 0) account_.reset();
    }
    T* begin() { return ptr_; }
    T* end() { return ptr_ + size_; }
    const T* begin() const { return ptr_; }
    const T* end() const { return ptr_ + size_; }

private:
    void release() {
        detail::raw_free(ptr_, size_ * sizeof(T));
        if (account_) account_->release(static_cast<std::uint64_t>(size_) * sizeof(T));
        account_.reset();
    }

    T* ptr_ = nullptr;
    std::size_t size_ = 0;
    std::shared_ptr<AllocationAccount> account_;
};

namespace detail {
// Storage of a budgeted allocation and the account it is charged to (none for count 0).
struct BudgetedStorage {
    void* ptr = nullptr;
    std::shared_ptr<AllocationAccount> account;
};
// Size check, cap check and allocation of count elements of element_bytes each (zeroed when
// zero is true), charged to the allocating thread's budget. Null storage for count 0.
std::expected<BudgetedStorage, MemoryError> budgeted_raw_alloc(std::uint64_t count,
                                                               std::uint64_t element_bytes,
                                                               bool zero, std::string_view label);
// Plain allocation outside the budget, a kept frame of the size when the frame pool has one (see
// engine/frame_pool.h); nullptr when the allocator refuses (also after the pool gave its frames
// back) or count is 0.
void* raw_alloc(std::uint64_t count, std::uint64_t element_bytes, bool zero);
// The same from the allocator alone.
void* fresh_raw_alloc(std::uint64_t count, std::uint64_t element_bytes, bool zero);
// Frees storage of raw_alloc, std::malloc or std::calloc holding `bytes`; a large block goes to the
// frame pool instead.
void raw_free(void* ptr, std::size_t bytes);

template <class T>
bool all_zero_bytes(const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (unsigned char b : bytes)
        if (b != 0) return false;
    return true;
}

template <class T>
OwnedArray<T> fill_adopted(void* raw, std::uint64_t count, const T& value, bool zeroed,
                           std::shared_ptr<AllocationAccount> account = nullptr) {
    T* p = static_cast<T*>(raw);
    if (!zeroed) {
        if constexpr (sizeof(T) == 1) {
            std::memset(p, static_cast<int>(std::bit_cast<unsigned char>(value)), count);
        } else {
            std::fill_n(p, static_cast<std::size_t>(count), value);
        }
    }
    return OwnedArray<T>::adopt_charged(p, static_cast<std::size_t>(count), std::move(account));
}
}  // namespace detail

// An array of exactly count elements filled with value, refused with NotEnough when its bytes
// exceed the thread's cap (the innermost scope's reservation, else the budget's total; at most the
// thread's fixed limit), TooLarge on size overflow, AllocFailed when the allocator refuses.
// Reserves nothing. A zero value is served by zeroed pages from the allocator.
template <class T>
std::expected<OwnedArray<T>, MemoryError> alloc_filled(std::uint64_t count, T value,
                                                       std::string_view label) {
    const bool zero = detail::all_zero_bytes(value);
    auto raw = detail::budgeted_raw_alloc(count, sizeof(T), zero, label);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return detail::fill_adopted<T>(raw->ptr, count, value, zero, std::move(raw->account));
}

// The same array with its values left unset, for an array written in full before it is read (a
// kept frame serves it without being cleared first).
template <class T>
std::expected<OwnedArray<T>, MemoryError> alloc_uninit(std::uint64_t count,
                                                       std::string_view label) {
    static_assert(std::is_trivially_default_constructible_v<T>);
    auto raw = detail::budgeted_raw_alloc(count, sizeof(T), false, label);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return OwnedArray<T>::adopt_charged(static_cast<T*>(raw->ptr), static_cast<std::size_t>(count),
                                        std::move(raw->account));
}

// The same array as an ordinary allocation outside the budget (short-lived engine planes);
// nothing when the allocator refuses or the size overflows.
template <class T>
std::optional<OwnedArray<T>> alloc_unbudgeted(std::uint64_t count, T value) {
    if (count == 0) return OwnedArray<T>{};
    const bool zero = detail::all_zero_bytes(value);
    void* raw = detail::raw_alloc(count, sizeof(T), zero);
    if (raw == nullptr) return std::nullopt;
    return detail::fill_adopted<T>(raw, count, value, zero);
}

// The same with the values left unset, for a plane written in full before it is read.
template <class T>
std::optional<OwnedArray<T>> alloc_unbudgeted_uninit(std::uint64_t count) {
    static_assert(std::is_trivially_default_constructible_v<T>);
    if (count == 0) return OwnedArray<T>{};
    void* raw = detail::raw_alloc(count, sizeof(T), false);
    if (raw == nullptr) return std::nullopt;
    return OwnedArray<T>::adopt(static_cast<T*>(raw), static_cast<std::size_t>(count));
}

// ---------------------------------------------------------------------------------------------
// Preview fallback notice (per thread; the first notice stored wins until taken)
// ---------------------------------------------------------------------------------------------

void set_preview_fallback_note(std::string text);
std::optional<std::string> take_preview_fallback_note();

}  // namespace tervix::engine
