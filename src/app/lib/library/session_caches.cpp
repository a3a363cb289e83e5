/*
 * Manages the session's caches of source images, node values, denoise variants and rasters, and
 * reports their buffers to the memory budget. The source caches pair a map with a list of keys,
 * least recently used first, and both must change together. The render executor is moved out of
 * the session for a render and moved back by a lease, so the session lock is held only for the two
 * moves. Apart from the functions that take the AppHooks, the steps on a Session expect the caller
 * to hold its lock.
 */
#include "app/lib/library/session_caches.h"

#include <algorithm>
#include <utility>

#include "app/lib/library/render_cache.h"
#include "app/lib/library/session_access.h"
#include "engine/memory.h"

namespace tervix::app {

SourceCache preview_source_cache(Session& session) {
    return {session.render_cache_a, session.render_cache_a_order};
}

SourceCache full_source_cache(Session& session) {
    return {session.render_cache_b, session.render_cache_b_order};
}

// The prefix alone sorts keys into two classes, which retain_source_image limits separately.
bool is_full_source_key(std::string_view key) {
    return key.starts_with("file|") || key.starts_with("catalog|");
}

// Each class is evicted only by its own kind. With a capacity of 8, up to 4 full sources and 8
// other images stay, 12 in all. The division rounds down, so a capacity of 1 gives full sources a
// limit of 0 and a new one is dropped again at once.
void retain_source_image(SourceCache cache, const std::string& key, SharedImage image,
                         std::size_t capacity) {
    const bool full = is_full_source_key(key);
    const std::size_t limit = full ? capacity / 2 : capacity;
    // Registration comes first because the next step moves the image away; a null image is stored
    // but not registered.
    if (image) engine::current_memory_budget()->retain_image(image);
    cache.images.insert_or_assign(key, std::move(image));
    // Removing the key before appending it keeps it in the list once, as the newest.
    std::erase(cache.order, key);
    cache.order.push_back(key);
    const auto same_class = [full](const std::string& k) { return is_full_source_key(k) == full; };
    auto in_class = [&] {
        return static_cast<std::size_t>(std::ranges::count_if(
            cache.images, [&](const auto& entry) { return same_class(entry.first); }));
    };
    while (in_class() > limit) {
        const auto oldest = std::ranges::find_if(cache.order, same_class);
        // The map is over its limit but the order list names no key of this class, so the two
        // disagree. Clearing both, the new image included, restores agreement and ends a loop that
        // could otherwise make no progress.
        if (oldest == cache.order.end()) {
            cache.images.clear();
            cache.order.clear();
            return;
        }
        // The key is copied because erasing from the list invalidates the iterator it is read
        // through.
        const std::string dropped = *oldest;
        cache.order.erase(oldest);
        cache.images.erase(dropped);
    }
}

std::optional<SharedImage> cache_get_and_mark_used(SourceCache cache, std::string_view key) {
    const auto found = cache.images.find(std::string(key));
    // An unknown key answers none, whereas a key stored with a null image answers a present but
    // null pointer.
    if (found == cache.images.end()) return std::nullopt;
    std::erase(cache.order, found->first);
    cache.order.push_back(found->first);
    return found->second;
}

std::optional<NodeValue> touch_cached_value(std::vector<KeyedNodeValue>& values,
                                            std::string_view key) {
    const auto found = std::ranges::find_if(
        values, [key](const KeyedNodeValue& entry) { return entry.key == key; });
    if (found == values.end()) return std::nullopt;
    // The entry is moved out before the erase, which shifts the later ones down, and then goes to
    // the back as the most recently used.
    KeyedNodeValue entry = std::move(*found);
    values.erase(found);
    values.push_back(std::move(entry));
    return values.back().value;
}

void retain_cached_buffers(const Session& session) {
    const auto budget = engine::current_memory_budget();
    for (const auto* cache :
         {&session.render_cache_a, &session.render_cache_b, &session.image_cache_c}) {
        for (const auto& [key, image] : *cache)
            if (image) budget->retain_image(image);
    }
    // The raster memo: every raster kept there (vision results, depth, baked previews) is an
    // RGBA image.
    for (const auto& [name, held] : session.vision_rasters) {
        // A pointer to void carries no type to check, so this cast holds only as long as
        // raster_cache_insert is given nothing but RGBA images.
        if (held.raster)
            budget->retain_image(std::static_pointer_cast<const engine::RgbaImage>(held.raster));
    }
    for (const auto& held : session.keyed_node_values) {
        // get_if tells only which kind is held; the pointer inside may still be null and is tested
        // separately.
        if (const auto* image = std::get_if<SharedImage>(&held.value); image && *image) {
            budget->retain_image(*image);
        } else if (const auto* mask = std::get_if<SharedMask>(&held.value); mask && *mask) {
            budget->retain_mask(*mask);
        }
    }
    for (const auto& image : session.image_records)
        if (image) budget->retain_image(image);
    for (const auto& [key, image] : session.full_matte_planes)
        if (image) budget->retain_image(image);
    engine::retain_executor_buffers(session.executor);
}

void forget_photo_caches(Session& session, std::string_view image_id) {
    session_cache_visit(session, image_id);
    // The executor's results and the keyed values go for all photographs, not just for image_id.
    session.executor.clear_cache();
    session.keyed_node_values.clear();
}

void bump_document_revision_step(Session& session, std::string_view image_id) {
    forget_photo_caches(session, image_id);
    // A missing counter starts at 0, so the first bump gives 1, which differs from the 0 that
    // session_find_named_value reports for an unknown id.
    ++session.source_generation_table[std::string(image_id)];
}

std::expected<engine::Executor, std::string> take_session_executor(const AppHooks& app) {
    return with_session(app, [](Session& session) {
        engine::Executor taken = std::move(session.executor);
        // A fresh executor fills the slot, so a second taker meanwhile gets an empty one instead
        // of waiting.
        session.executor = engine::Executor();
        return taken;
    });
}

// Whatever executor sits in the slot is overwritten, so of two overlapping renders the last one
// returned stays. If the session is missing or poisoned, the error is ignored and the executor
// ends with this call.
void put_back_session_executor(const AppHooks& app, engine::Executor executor) {
    // The render's cancel check goes with the render: a returned executor carries none.
    executor.set_cancel_check({});
    // Registered before the lock: the render's scope has ended, so the results count from now.
    engine::retain_executor_buffers(executor);
    (void)with_session(app, [&](Session& session) { session.executor = std::move(executor); });
}

std::expected<SessionExecutorLease, std::string> SessionExecutorLease::take(const AppHooks& app) {
    auto taken = take_session_executor(app);
    if (!taken) return std::unexpected(std::move(taken.error()));
    return SessionExecutorLease(app, std::move(*taken));
}

SessionExecutorLease::SessionExecutorLease(SessionExecutorLease&& other) noexcept
    : app_(other.app_), executor_(std::move(other.executor_)) {
    // Moving from an optional leaves it engaged. Without the reset the emptied lease would also
    // put an executor back, one with its contents moved away.
    other.executor_.reset();
}

SessionExecutorLease::~SessionExecutorLease() {
    // The return happens on every way out of the scope, including an exception, so the AppHooks
    // must outlive the lease.
    if (executor_) put_back_session_executor(*app_, std::move(*executor_));
}

std::uint64_t node_executions_total(const engine::Executor& executor) {
    std::uint64_t total = 0;
    for (const auto& [id, count] : executor.node_eval_counts) total += count;
    return total;
}

// The order of the remaining variants is kept, which cache_insert_with_order relies on to find the
// oldest in front.
std::vector<DenoiseVariant> collect_entries_with_other_key(std::vector<DenoiseVariant> variants,
                                                           std::uint64_t identity) {
    std::vector<DenoiseVariant> kept;
    kept.reserve(variants.size());
    for (DenoiseVariant& variant : variants) {
        if (variant.identity != identity) kept.push_back(std::move(variant));
    }
    return kept;
}

void cache_insert_with_order(Session& session, const std::string& key, DenoiseVariant variant) {
    auto& index = session.denoise_variants;
    // A new key arriving at a full index empties it completely; a known key never does, as it adds
    // no entry.
    if (!index.empty() && !index.contains(key) && index.size() >= kDenoiseVariantKeys)
        index.clear();
    std::vector<DenoiseVariant>& variants = index[key];
    variants = collect_entries_with_other_key(std::move(variants), variant.identity);
    variants.push_back(variant);
    // One variant is added per call, so the list is at most one too long and dropping the front
    // once is enough.
    if (variants.size() > kDenoiseVariantsPerKey) variants.erase(variants.begin());
}

std::shared_ptr<const void> raster_cache_get_stamped(const Session& session, std::string_view name,
                                                     std::uint64_t stamp) {
    const auto it = session.vision_rasters.find(std::string(name));
    // A raster with another stamp counts as a miss but stays stored until it is replaced or
    // cleared.
    if (it == session.vision_rasters.end() || it->second.value != stamp) return nullptr;
    return it->second.raster;
}

std::string raster_pair_name(std::string_view a, std::string_view b) {
    std::string name;
    name.reserve(a.size() + 1 + b.size());
    name.append(a).append("|").append(b);
    return name;
}

std::shared_ptr<const void> raster_cache_get_pair(const Session& session, std::string_view a,
                                                  std::string_view b) {
    const std::string name = raster_pair_name(a, b);
    const auto it = session.vision_rasters.find(name);
    // The stamp is not compared here, unlike in raster_cache_get_stamped.
    return it == session.vision_rasters.end() ? nullptr : it->second.raster;
}

void raster_cache_insert(Session& session, std::string name, std::shared_ptr<const void> raster,
                         std::uint64_t stamp) {
    // Raster and stamp are replaced together, so a lookup with the earlier stamp misses from now
    // on.
    session.vision_rasters.insert_or_assign(std::move(name),
                                            SharedRasterEntry{std::move(raster), stamp});
}

std::uint64_t session_find_named_value(const Session& session, std::string_view name) {
    const auto found = session.source_generation_table.find(std::string(name));
    return found == session.source_generation_table.end() ? 0 : found->second;
}

}  // namespace tervix::app
