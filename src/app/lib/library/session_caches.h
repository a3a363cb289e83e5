// The session's render caches as the preview road uses them: the two decoded-source caches (the
// first render cache holds preview-size sources and gesture-tier pictures, the second full-size
// sources), the recency list of held node values, the registration of cached buffers with the
// memory budget, and the hand-off of the session's executor. The cache operations run inside a
// session section of their caller and take no lock; the hand-off takes the session lock itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/library/session.h"
#include "engine/executor.h"

namespace tervix::app {

// ---- decoded-source caches ----

// Pictures kept in the preview-source cache (its full-source keys are held to half of it).
inline constexpr std::size_t kPreviewSourceCapacity = 8;
// Pictures kept in the full-size source cache.
inline constexpr std::size_t kFullSourceCapacity = 2;

// One of the session's keyed picture caches with its use order (least recently used first).
struct SourceCache {
    std::unordered_map<std::string, SharedImage>& images;
    std::vector<std::string>& order;
};
SourceCache preview_source_cache(Session& session);
SourceCache full_source_cache(Session& session);

// Keys beginning "file|" or "catalog|" are full-source keys; every other key is a preview key.
bool is_full_source_key(std::string_view key);

// Registers the picture with the thread's budget, stores it under the key (replacing), moves the
// key to the newest end, then drops the oldest pictures of the key's class while the class holds
// more than its limit (the capacity, halved for full-source keys); empties the whole cache when
// the order names none of that class.
void retain_source_image(SourceCache cache, const std::string& key, SharedImage image,
                         std::size_t capacity);
// The cached picture (shared, not copied), its key moved to the newest end (one copy of it left
// in the order); none, changing nothing, when absent.
std::optional<SharedImage> cache_get_and_mark_used(SourceCache cache, std::string_view key);

// ---- held node values ----

// The first entry under the key moved to the newest end and a new share of its value; none when
// absent.
std::optional<NodeValue> touch_cached_value(std::vector<KeyedNodeValue>& values,
                                            std::string_view key);

// ---- denoised variants ----

// Denoise keys the variants index holds at most (a new key beyond them empties it first), and
// variants kept per key (the oldest goes).
inline constexpr std::size_t kDenoiseVariantKeys = 16;
inline constexpr std::size_t kDenoiseVariantsPerKey = 4;

// The variants, moved, whose identity differs from `identity`, in list order.
std::vector<DenoiseVariant> collect_entries_with_other_key(std::vector<DenoiseVariant> variants,
                                                           std::uint64_t identity);
// Records that the variant exists for the key: an earlier record of the same identity moves to the
// newest end.
void cache_insert_with_order(Session& session, const std::string& key, DenoiseVariant variant);

// ---- rasters kept by name ----
// The vision results the session keeps (depth, selection and denoise rasters), each under its
// name with the stamp of the source it was made from.

// The raster under the name when it was kept with `stamp`; null otherwise (also under a stale
// stamp).
std::shared_ptr<const void> raster_cache_get_stamped(const Session& session, std::string_view name,
                                                     std::uint64_t stamp);
// "{a}|{b}": the name of a photograph's raster ("<image id>|<node id>").
std::string raster_pair_name(std::string_view a, std::string_view b);
// The raster under "{a}|{b}" whatever its stamp; null when absent.
std::shared_ptr<const void> raster_cache_get_pair(const Session& session, std::string_view a,
                                                  std::string_view b);
// Keeps the raster under the name with its stamp, releasing one kept there before.
void raster_cache_insert(Session& session, std::string name, std::shared_ptr<const void> raster,
                         std::uint64_t stamp);

// ---- named numbers ----

// The generation counted under the name (a document's, a source's); 0 when none was counted.
std::uint64_t session_find_named_value(const Session& session, std::string_view name);

// ---- memory accounting ----

// Registers every buffer the session's caches and its executor hold with the thread's current
// budget (a registered buffer is skipped by the budget), so their bytes count once the scopes
// that made them have ended.
void retain_cached_buffers(const Session& session);
// Frees what the session holds for one photograph: the entries of both decoded-source caches
// whose keys begin with the id, the executor's results and the held node values.
void forget_photo_caches(Session& session, std::string_view image_id);
// A stack or panorama document changed: what the session holds for it is freed
// (`forget_photo_caches`) and its revision, the last part of its source key, goes up by one
// (the first change gives 1).
void bump_document_revision_step(Session& session, std::string_view image_id);

// ---- the executor hand-off ----

// Takes the session's executor out under the session lock, leaving a fresh one; "session lock
// poisoned" or a memory refusal's text.
std::expected<engine::Executor, std::string> take_session_executor(const AppHooks& app);
// Puts the executor back under the session lock (its results registered with the budget); the
// one standing in the session meanwhile is dropped. A poisoned lock drops the given one.
void put_back_session_executor(const AppHooks& app, engine::Executor executor);

// The session's executor for one render: taken on construction, put back when the lease ends, on
// every path.
class SessionExecutorLease {
public:
    static std::expected<SessionExecutorLease, std::string> take(const AppHooks& app);
    SessionExecutorLease(SessionExecutorLease&& other) noexcept;
    SessionExecutorLease& operator=(SessionExecutorLease&&) = delete;
    SessionExecutorLease(const SessionExecutorLease&) = delete;
    ~SessionExecutorLease();

    engine::Executor& executor() { return *executor_; }

private:
    SessionExecutorLease(const AppHooks& app, engine::Executor executor)
        : app_(&app), executor_(std::move(executor)) {}
    const AppHooks* app_ = nullptr;
    std::optional<engine::Executor> executor_;
};

// The per-node execution counts of an executor summed (over its whole life).
std::uint64_t node_executions_total(const engine::Executor& executor);

}  // namespace tervix::app
