#include "engine/memory.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "base/pages.h"
#include "engine/buffers.h"
#include "engine/frame_pool.h"
#include "engine/kept_blocks.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Each thread's view of the memory account. Created on the thread's first use and released when
// the thread ends, which releases its scope references and override.
struct MemoryContext {
    std::optional<std::uint64_t> fixed_limit;       // set only while working on a lent share
    std::shared_ptr<MemoryBudget> budget_override;  // set only while working on a lent share (or
                                                    // by a MemoryBudgetOverride)
    std::vector<std::shared_ptr<MemoryScope>> scope_stack;  // innermost last
    std::int64_t reserved_offset = 0;                       // never negative
    std::optional<std::string> preview_note;
};

MemoryContext& context() {
    thread_local MemoryContext ctx;
    return ctx;
}

std::uint64_t offset_bytes(const MemoryContext& ctx) {
    return ctx.reserved_offset < 0 ? 0 : static_cast<std::uint64_t>(ctx.reserved_offset);
}

// Arrays from this size on ask the kernel for transparent huge pages: a 384 MB image then takes
// a few hundred page faults on first use instead of about a hundred thousand.
constexpr std::size_t kHugePageThreshold = std::size_t{8} << 20;

std::uint64_t mib_up(std::uint64_t bytes) {
    return (bytes >> 20) + ((bytes & (kMiB - 1)) != 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors and sizes

MemoryError MemoryError::too_large(std::string_view label) {
    return MemoryError{Kind::TooLarge, std::string(label), 0, 0, 0};
}

MemoryError MemoryError::not_enough(std::string_view label, std::uint64_t needed_bytes,
                                    std::uint64_t available_bytes) {
    const std::uint64_t more =
        needed_bytes > available_bytes ? mib_up(needed_bytes - available_bytes) : 0;
    return MemoryError{Kind::NotEnough, std::string(label), mib_up(needed_bytes),
                       available_bytes >> 20, more};
}

MemoryError MemoryError::alloc_failed(std::string_view label) {
    return MemoryError{Kind::AllocFailed, std::string(label), 0, 0, 0};
}

std::string MemoryError::message() const {
    switch (kind) {
        case Kind::TooLarge:
            return fmt::format("Cannot allocate {}: the image dimensions exceed addressable memory",
                               label);
        case Kind::NotEnough:
            return fmt::format(
                "Not enough memory for {}: needs about {} MiB, with {} MiB available (about {} MiB "
                "more needed). Close other images or use a smaller preview",
                label, needs_mib, available_mib, more_mib);
        case Kind::AllocFailed:
            return fmt::format("Not enough memory to allocate {}. Close other images and try again",
                               label);
    }
    return {};
}

bool is_out_of_memory_text(std::string_view text) {
    return text.find("Not enough memory") != std::string_view::npos ||
           text.find("exceed addressable memory") != std::string_view::npos;
}

std::string size_label(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
    return fmt::format("{} by {}, {} channels", width, height, channels);
}

std::expected<std::uint64_t, MemoryError> buffer_byte_size(std::uint64_t width,
                                                           std::uint64_t height,
                                                           std::uint64_t channels,
                                                           std::uint64_t element_bytes) {
    auto p = checked_mul(width, height);
    if (p) p = checked_mul(*p, channels);
    if (p) p = checked_mul(*p, element_bytes);
    if (!p || *p >= kMaxRequestBytes) {
        return std::unexpected(MemoryError::too_large(size_label(width, height, channels)));
    }
    return *p;
}

// ---------------------------------------------------------------------------------------------
// Allocation account

void AllocationAccount::charge(std::uint64_t bytes) {
    const std::uint64_t live = live_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t peak = peak_.load(std::memory_order_relaxed);
    while (live > peak && !peak_.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}

void AllocationAccount::release(std::uint64_t bytes) {
    live_.fetch_sub(bytes, std::memory_order_relaxed);
}

void AllocationAccount::reset_high_water() {
    peak_.store(live_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Budget

MemoryBudget::MemoryBudget(Token, std::uint64_t total)
    : total_(total), allocations_(std::make_shared<AllocationAccount>()) {}

std::shared_ptr<MemoryBudget> MemoryBudget::create(std::uint64_t total) {
    return std::make_shared<MemoryBudget>(Token{}, total);
}

std::uint64_t MemoryBudget::charged_bytes_locked() {
    std::uint64_t charged = 0;
    for (auto it = retained_.begin(); it != retained_.end();) {
        if (!it->second.scope.expired()) {
            ++it;  // covered by its scope's reservation
        } else if (!it->second.buffer.expired()) {
            charged = sat_add(charged, it->second.bytes);
            ++it;
        } else {
            it = retained_.erase(it);
        }
    }
    for (const auto& [name, charge] : external_) {
        if (charge.scope.expired()) charged = sat_add(charged, charge.bytes);
    }
    return charged;
}

std::uint64_t MemoryBudget::free_bytes_locked() {
    return sub_floor0(sub_floor0(total_, charged_bytes_locked()), reserved_);
}

std::uint64_t MemoryBudget::free_bytes() {
    std::lock_guard g(lock_);
    return free_bytes_locked();
}

std::uint64_t MemoryBudget::reserved_bytes() {
    std::lock_guard g(lock_);
    return reserved_;
}

std::expected<std::shared_ptr<MemoryScope>, MemoryError> MemoryBudget::open_scope(
    std::uint64_t n, std::string_view label) {
    std::lock_guard g(lock_);
    const std::uint64_t free = free_bytes_locked();
    if (n > free) return std::unexpected(MemoryError::not_enough(label, n, free));
    auto scope = std::make_shared<MemoryScope>(MemoryScope::Token{}, shared_from_this(), n);
    reserved_ += n;
    return scope;
}

void MemoryBudget::retain(RetainedKind kind, std::shared_ptr<const void> buffer,
                          std::uint64_t bytes) {
    if (!buffer) return;
    std::weak_ptr<MemoryScope> scope = downgrade_current_scope();
    std::lock_guard g(lock_);
    if (retained_.find(buffer) != retained_.end()) return;
    std::weak_ptr<const void> weak = buffer;
    retained_.emplace(weak, RetainedBuffer{kind, weak, std::move(scope), bytes});
}

void MemoryBudget::retain_image(const std::shared_ptr<const RgbaImage>& image) {
    if (!image) return;
    retain(RetainedKind::Image, image, sat_mul(4, image->data.capacity()));
}

void MemoryBudget::retain_mask(const std::shared_ptr<const MaskPlane>& mask) {
    if (!mask) return;
    retain(RetainedKind::Mask, mask, sat_mul(4, mask->data.capacity()));
}

void MemoryBudget::set_external_bytes(std::string_view name, std::uint64_t bytes) {
    std::weak_ptr<MemoryScope> scope = downgrade_current_scope();
    std::lock_guard g(lock_);
    auto it = external_.find(name);
    if (it != external_.end()) {
        if (it->second.bytes == bytes) return;
        it->second = ExternalCharge{bytes, std::move(scope)};
        return;
    }
    external_.emplace(std::string(name), ExternalCharge{bytes, std::move(scope)});
}

bool MemoryBudget::counts_retained(const std::shared_ptr<const void>& buffer) {
    if (!buffer) return false;
    std::lock_guard g(lock_);
    auto it = retained_.find(buffer);
    return it != retained_.end() && it->second.scope.expired() && !it->second.buffer.expired();
}

std::size_t MemoryBudget::retained_entries() {
    std::lock_guard g(lock_);
    return retained_.size();
}

// ---------------------------------------------------------------------------------------------
// Scope

MemoryScope::MemoryScope(Token, std::shared_ptr<MemoryBudget> budget, std::uint64_t bytes)
    : budget_(std::move(budget)), reserved_(bytes) {}

MemoryScope::~MemoryScope() {
    std::uint64_t bytes = 0;
    {
        std::lock_guard g(lock_);
        bytes = reserved_;
    }
    std::lock_guard g(budget_->lock_);
    budget_->reserved_ = sub_floor0(budget_->reserved_, bytes);
}

std::uint64_t MemoryScope::reserved_bytes() const {
    std::lock_guard g(lock_);
    return reserved_;
}

// ---------------------------------------------------------------------------------------------
// Default budget

std::optional<std::uint64_t> query_physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return sat_mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
}

std::uint64_t default_budget_total(std::optional<std::uint64_t> physical) {
    return physical ? *physical : kUnknownPhysicalMemory;
}

const std::shared_ptr<MemoryBudget>& default_memory_budget() {
    static const std::shared_ptr<MemoryBudget> budget =
        MemoryBudget::create(default_budget_total(query_physical_memory()));
    return budget;
}

void init_default_memory_budget() {
    (void)default_memory_budget();
}

std::shared_ptr<MemoryBudget> current_memory_budget() {
    const auto& ctx = context();
    return ctx.budget_override ? ctx.budget_override : default_memory_budget();
}

// ---------------------------------------------------------------------------------------------
// Thread context

std::expected<void, MemoryError> reserve_memory(std::uint64_t bytes, std::string_view label) {
    auto& ctx = context();
    const std::uint64_t offset = offset_bytes(ctx);
    // Both terms are below 2^63 when checked, so their sum cannot wrap.
    if (bytes >= kMaxRequestBytes || offset >= kMaxRequestBytes ||
        bytes + offset >= kMaxRequestBytes) {
        return std::unexpected(MemoryError::too_large(kWorkingBuffersLabel));
    }
    const std::uint64_t r = bytes + offset;
    if (ctx.fixed_limit && r > *ctx.fixed_limit) {
        return std::unexpected(MemoryError::not_enough(label, r, *ctx.fixed_limit));
    }
    if (!ctx.scope_stack.empty()) {
        std::shared_ptr<MemoryScope> scope = ctx.scope_stack.back();
        {
            std::unique_lock scope_lock(scope->lock_);
            if (scope->reserved_ < r) {
                MemoryBudget& budget = *scope->budget_;
                std::lock_guard budget_lock(budget.lock_);
                const std::uint64_t diff = r - scope->reserved_;
                const std::uint64_t free = budget.free_bytes_locked();
                if (diff > free) {
                    return std::unexpected(
                        MemoryError::not_enough(label, r, sat_add(free, scope->reserved_)));
                }
                budget.reserved_ += diff;
                scope->reserved_ = r;
            }
        }
        ctx.scope_stack.push_back(std::move(scope));
        return {};
    }
    auto opened = current_memory_budget()->open_scope(r, label);
    if (!opened) return std::unexpected(std::move(opened.error()));
    ctx.scope_stack.push_back(std::move(*opened));
    return {};
}

void leave_memory_scope() {
    auto& ctx = context();
    if (ctx.scope_stack.empty()) return;
    // Release the reference outside the vector so the scope's destructor runs after the pop.
    std::shared_ptr<MemoryScope> last = std::move(ctx.scope_stack.back());
    ctx.scope_stack.pop_back();
}

std::expected<MemoryScopeExit, MemoryError> reserve_memory_scoped(std::uint64_t bytes,
                                                                  std::string_view label) {
    auto r = reserve_memory(bytes, label);
    if (!r) return std::unexpected(std::move(r.error()));
    return MemoryScopeExit(true);
}

std::expected<void, MemoryError> reserve_memory_more(std::uint64_t bytes, std::string_view label) {
    const auto& ctx = context();
    const std::uint64_t held =
        ctx.scope_stack.empty() ? 0 : ctx.scope_stack.back()->reserved_bytes();
    const std::uint64_t base = sub_floor0(held, offset_bytes(ctx));
    if (base >= kMaxRequestBytes || bytes >= kMaxRequestBytes || base + bytes >= kMaxRequestBytes) {
        return std::unexpected(MemoryError::too_large(kWorkingBuffersLabel));
    }
    return reserve_memory(base + bytes, label);
}

std::uint64_t memory_headroom() {
    const auto& ctx = context();
    if (ctx.fixed_limit) return *ctx.fixed_limit;
    const std::uint64_t free = current_memory_budget()->free_bytes();
    if (ctx.scope_stack.empty()) return free;
    return sat_add(free, ctx.scope_stack.back()->reserved_bytes());
}

std::optional<std::uint64_t> innermost_scope_reserved() {
    const auto& ctx = context();
    if (ctx.scope_stack.empty()) return std::nullopt;
    return ctx.scope_stack.back()->reserved_bytes();
}

void push_memory_scope(std::shared_ptr<MemoryScope> scope) {
    if (scope) context().scope_stack.push_back(std::move(scope));
}

std::weak_ptr<MemoryScope> downgrade_current_scope() {
    const auto& ctx = context();
    if (ctx.scope_stack.empty()) return {};
    return ctx.scope_stack.back();
}

void replace_budget_override(std::shared_ptr<MemoryBudget> budget) {
    std::shared_ptr<MemoryBudget> previous =
        std::exchange(context().budget_override, std::move(budget));
}

std::size_t memory_scope_depth() {
    return context().scope_stack.size();
}
std::optional<std::uint64_t> memory_fixed_limit() {
    return context().fixed_limit;
}
std::int64_t memory_reserved_offset() {
    return context().reserved_offset;
}
std::shared_ptr<MemoryBudget> memory_budget_override() {
    return context().budget_override;
}

MemoryShare current_memory_scope_share(std::uint64_t bytes) {
    const auto& ctx = context();
    if (ctx.scope_stack.empty()) return {};
    const auto& scope = ctx.scope_stack.back();
    return MemoryShare{scope, std::min(scope->reserved_bytes(), bytes)};
}

MemoryContextGuard enter_memory_share(const MemoryShare& share) {
    auto& ctx = context();
    MemoryContextGuard guard(ctx.fixed_limit, ctx.budget_override, ctx.reserved_offset);
    if (share.scope) {
        replace_budget_override(share.scope->budget());
        ctx.fixed_limit = share.bytes;
        ctx.reserved_offset = 0;
        ctx.scope_stack.push_back(share.scope);
    } else {
        // No scope to lend: the worker keeps its own context.
        guard.armed_ = false;
    }
    return guard;
}

MemoryContextGuard::~MemoryContextGuard() {
    if (!armed_) return;
    leave_memory_scope();
    replace_budget_override(std::move(budget_override_));
    auto& ctx = context();
    ctx.fixed_limit = fixed_limit_;
    ctx.reserved_offset = offset_;
}

void restore_memory_context(MemoryContextGuard guard) {
    // The guard ends here, which restores the context.
    (void)guard;
}

MemoryBudgetOverride::MemoryBudgetOverride(std::shared_ptr<MemoryBudget> budget)
    : saved_(memory_budget_override()) {
    replace_budget_override(std::move(budget));
}

MemoryBudgetOverride::~MemoryBudgetOverride() {
    replace_budget_override(std::move(saved_));
}

std::expected<MemoryOffsetGuard, MemoryError> enter_memory_offset(std::uint64_t bytes) {
    auto& ctx = context();
    const std::int64_t old = ctx.reserved_offset;
    if (old < 0 || bytes >= kMaxRequestBytes ||
        static_cast<std::uint64_t>(old) + bytes >= kMaxRequestBytes) {
        return std::unexpected(MemoryError::too_large(kWorkingBuffersLabel));
    }
    ctx.reserved_offset = old + static_cast<std::int64_t>(bytes);
    return MemoryOffsetGuard(old);
}

void restore_memory_offset(std::int64_t saved) {
    context().reserved_offset = saved;
}

MemoryOffsetGuard::~MemoryOffsetGuard() {
    if (armed_) restore_memory_offset(saved_);
}

// ---------------------------------------------------------------------------------------------
// Allocation

std::expected<detail::BudgetedStorage, MemoryError> detail::budgeted_raw_alloc(
    std::uint64_t count, std::uint64_t element_bytes, bool zero, std::string_view label) {
    auto bytes = buffer_byte_size(count, 1, 1, element_bytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto& ctx = context();
    std::uint64_t cap = 0;
    const MemoryBudget* budget = nullptr;
    if (!ctx.scope_stack.empty()) {
        cap = ctx.scope_stack.back()->reserved_bytes();
        budget = ctx.scope_stack.back()->budget().get();
    } else {
        budget = ctx.budget_override ? ctx.budget_override.get() : default_memory_budget().get();
        cap = budget->total_bytes();
    }
    if (ctx.fixed_limit) cap = std::min(cap, *ctx.fixed_limit);
    if (*bytes > cap) return std::unexpected(MemoryError::not_enough(label, *bytes, cap));
    if (count == 0) return BudgetedStorage{};
    void* p = raw_alloc(count, element_bytes, zero);
    if (p == nullptr) return std::unexpected(MemoryError::alloc_failed(label));
    budget->allocation_account()->charge(*bytes);
    return BudgetedStorage{p, budget->allocation_account()};
}

void* detail::fresh_raw_alloc(std::uint64_t count, std::uint64_t element_bytes, bool zero) {
    const auto bytes = checked_mul(count, element_bytes);
    if (!bytes || *bytes == 0 || *bytes > std::numeric_limits<std::size_t>::max()) return nullptr;
    const auto size = static_cast<std::size_t>(*bytes);
    void* p =
        zero ? std::calloc(static_cast<std::size_t>(count), static_cast<std::size_t>(element_bytes))
             : std::malloc(size);
    if (p != nullptr && size >= kHugePageThreshold) base::advise_huge_pages(p, size);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Blocks kept from band to band

namespace {

struct KeptBlock {
    void* block = nullptr;
    std::size_t bytes = 0;
};

struct KeptBlocks {
    std::shared_ptr<MemoryBudget> budget;  // null: no guard on this thread
    std::uint64_t limit = 0;
    std::vector<KeptBlock> blocks;  // oldest first
    std::uint64_t bytes = 0;
    std::uint64_t reused = 0;
    std::uint64_t peak = 0;  // the most live bytes seen here since the guard began
};

// The most the live allocations and the kept blocks may hold together: the limit, and a 16th
// below what the live allocations alone have reached, so that keeping blocks adds nothing to the
// render's resident peak (zeroed memory fresh from the kernel is resident only where touched; a
// kept block is resident whole).
std::uint64_t kept_cap(const KeptBlocks& k) {
    return std::min(k.limit, k.peak - k.peak / 16);
}

KeptBlocks& kept_blocks() {
    thread_local KeptBlocks k;
    return k;
}

// Clears a block on the pool, a huge page per task.
void clear_block(void* block, std::size_t bytes) {
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    auto* first = static_cast<unsigned char*>(block);
    const std::size_t pieces = bytes / kPiece + (bytes % kPiece != 0);
    parallel_rows(pieces, 1, [&](std::uint64_t p0, std::uint64_t p1) {
        const std::size_t from = static_cast<std::size_t>(p0) * kPiece;
        const std::size_t to = std::min(bytes, static_cast<std::size_t>(p1) * kPiece);
        std::memset(first + from, 0, to - from);
    });
}

// A kept block for `bytes`, or nullptr: the newest of exactly that size, else the smallest larger
// one cut down to `bytes` in place. A band's buffers differ in height from node to node by their
// context rows, so a block rarely comes back for exactly its own size; a larger one keeps the
// pages it serves mapped, and the allocator gives its tail's back to the kernel, so a block handed
// out is resident no further than its buffer and is freed again with its size.
void* take_kept_block(std::size_t bytes, bool zero) {
    KeptBlocks& k = kept_blocks();
    if (!k.budget || bytes < kKeptBlockMinBytes) return nullptr;
    auto best = k.blocks.end();
    for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it)
        if (it->bytes >= bytes && (best == k.blocks.end() || it->bytes <= best->bytes)) best = it;
    if (best == k.blocks.end()) return nullptr;
    void* block = best->block;
    const std::size_t held = best->bytes;
    k.blocks.erase(best);
    k.bytes -= held;
    if (held != bytes) {
        void* cut = std::realloc(block, bytes);
        if (cut == nullptr) {
            std::free(block);
            return nullptr;
        }
        block = cut;
    }
    k.reused += 1;
    if (zero) clear_block(block, bytes);
    return block;
}

// Before an allocation of `bytes` that no kept block serves: frees the oldest kept blocks until
// the live allocations, the kept blocks and the new one are within the cap.
void make_room_for(std::size_t bytes) {
    KeptBlocks& k = kept_blocks();
    if (!k.budget) return;
    const std::uint64_t live = sat_add(k.budget->allocated_bytes(), bytes);
    k.peak = std::max(k.peak, live);
    std::size_t drop = 0;
    std::uint64_t kept = k.bytes;
    while (drop < k.blocks.size() && sat_add(live, kept) > kept_cap(k)) {
        free_block(k.blocks[drop].block, k.blocks[drop].bytes);
        kept -= k.blocks[drop].bytes;
        ++drop;
    }
    k.blocks.erase(k.blocks.begin(), k.blocks.begin() + static_cast<std::ptrdiff_t>(drop));
    k.bytes = kept;
}

// Keeps a freed block when the cap has room for it beside the blocks kept already and the live
// allocations, which still count the block.
bool keep_block(void* block, std::size_t bytes) {
    KeptBlocks& k = kept_blocks();
    if (!k.budget || bytes < kKeptBlockMinBytes) return false;
    const std::uint64_t live = k.budget->allocated_bytes();
    k.peak = std::max(k.peak, live);
    if (sat_add(live, k.bytes) > kept_cap(k)) return false;
    k.blocks.push_back(KeptBlock{block, bytes});
    k.bytes += bytes;
    return true;
}

}  // namespace

KeptBlocksGuard::KeptBlocksGuard(std::shared_ptr<MemoryBudget> budget, std::uint64_t limit) {
    KeptBlocks& k = kept_blocks();
    if (k.budget || !budget) return;
    k.budget = std::move(budget);
    k.limit = limit;
    k.reused = 0;
    k.peak = 0;
    armed_ = true;
}

KeptBlocksGuard::~KeptBlocksGuard() {
    if (!armed_) return;
    release_kept_blocks();
    kept_blocks().budget.reset();
}

KeptBlocksStats kept_blocks_stats() {
    const KeptBlocks& k = kept_blocks();
    return {k.blocks.size(), k.bytes, k.reused};
}

void release_kept_blocks() {
    KeptBlocks& k = kept_blocks();
    for (const KeptBlock& b : k.blocks) free_block(b.block, b.bytes);
    k.blocks.clear();
    k.bytes = 0;
}

void* detail::raw_alloc(std::uint64_t count, std::uint64_t element_bytes, bool zero) {
    const auto bytes = checked_mul(count, element_bytes);
    if (!bytes || *bytes == 0 || *bytes > std::numeric_limits<std::size_t>::max()) return nullptr;
    const auto size = static_cast<std::size_t>(*bytes);
    if (void* kept = take_kept_block(size, zero)) return kept;
    make_room_for(size);
    if (void* kept = take_pooled_frame(size, zero)) return kept;
    if (void* p = fresh_raw_alloc(count, element_bytes, zero)) return p;
    if (size < kPooledFrameMinBytes) return nullptr;
    // The kept frames and blocks may be what the allocator lacks.
    release_frame_pool();
    release_kept_blocks();
    return fresh_raw_alloc(count, element_bytes, zero);
}

namespace {
// Kept frames are memory outside every budget: a block is kept only while the freeing thread's
// budget has room for it beside the frames kept already, so that a render sized to its budget
// (a banded render under a small one) does not grow the process beyond it through the pool.
bool room_to_keep(std::size_t bytes) {
    if (bytes < kPooledFrameMinBytes || bytes > kFramePoolMaxBytes) return false;
    const std::uint64_t kept = frame_pool_stats().bytes;
    return current_memory_budget()->free_bytes() >= sat_add(kept, bytes);
}
}  // namespace

void* detail::raw_shrink(void* ptr, std::size_t bytes, std::size_t kept) {
    if (ptr == nullptr || kept >= bytes) return ptr;
    if (kept == 0) {
        raw_free(ptr, bytes);
        return nullptr;
    }
    // A mapping of its own gives the pages of a large cut back on the pool first, as free_block
    // does a large block's: the allocator's unmapping of them fell, all of it, on this thread
    // while the pool waited (the blend mask's working half of a 24 MP frame, 23 MB: 4 ms). A
    // heap block's cut stays in the heap for its next use.
    if (bytes >= kOwnMappingMinBytes && bytes - kept >= kPooledFrameMinBytes)
        return_block_pages(static_cast<unsigned char*>(ptr) + kept, bytes - kept);
    // The allocator cuts a smaller size off where the block lies (a mapping of its own is mapped
    // smaller); a refusal leaves the block whole, still good for its first bytes.
    void* cut = std::realloc(ptr, kept);
    return cut != nullptr ? cut : ptr;
}

void detail::raw_free(void* ptr, std::size_t bytes) {
    if (ptr == nullptr || keep_block(ptr, bytes) ||
        (room_to_keep(bytes) && keep_pooled_frame(ptr, bytes)))
        return;
    free_block(ptr, bytes);
}

// ---------------------------------------------------------------------------------------------
// Preview fallback notice

void set_preview_fallback_note(std::string text) {
    auto& slot = context().preview_note;
    if (!slot) slot = std::move(text);
}

std::optional<std::string> take_preview_fallback_note() {
    return std::exchange(context().preview_note, std::nullopt);
}

}  // namespace tervix::engine
