/*
 * Small steps that read or change the session's model slots and its caches of embeddings, rasters,
 * answers and depth file stamps. They take no lock themselves, so the caller must keep other
 * threads off the session while one runs. A segmentation run takes the model out of its slot and
 * puts it back afterwards, while embeddings stay cached and are shared. Rasters and depth files
 * count as current by comparing a stored number with the caller's, and caption answers are held
 * oldest first so that trimming starts at the front.
 */
#include "app/lib/library/vision_steps.h"

#include <algorithm>
#include <utility>

#include "app/lib/library/session_caches.h"
#include "app/lib/readers/per_item.h"
#include "vision/segment.h"

namespace tervix::app {

TakenSegmentation take_segmentation_model_step(Session& session, const std::string& key) {
    // The slot is left null, so a second take before put_segmentation_model_step gets no model.
    // The embedding is only shared and stays in the cache; it is null when the key is not held.
    TakenSegmentation taken{std::exchange(session.sam_model, nullptr), nullptr};
    if (const auto it = session.sam_embeddings.find(key); it != session.sam_embeddings.end())
        taken.embedding = it->second;
    return taken;
}

void put_segmentation_model_step(Session& session, std::shared_ptr<vision::SamModel> model) {
    session.sam_model = std::move(model);
}

void put_subject_model_step(Session& session, std::shared_ptr<vision::MattingModel> model) {
    session.matting_model = std::move(model);
}

void put_refine_model_step(Session& session, std::shared_ptr<vision::RefineModel> model) {
    session.refine_model = std::move(model);
}

void put_inpaint_model_step(Session& session, std::shared_ptr<vision::InpaintModel> model) {
    session.inpainting_model = std::move(model);
}

void store_embedding_step(Session& session, const std::string& key,
                          std::shared_ptr<const vision::SamEmbedding> embedding,
                          std::uint64_t bytes) {
    const std::uint64_t total = session.sam_embedding_bytes + bytes;
    // The second test catches a sum that wrapped past 64 bits. Either way the whole cache is
    // emptied, not just its oldest part, and the new embedding is stored even if it alone exceeds
    // the limit.
    if (total > kEmbeddingCacheBytes || total < bytes) {
        session.sam_embeddings.clear();
        session.sam_embedding_bytes = 0;
    }
    // The pointer is passed as a copy, so it is still intact for the assignment below when the key
    // is already held.
    auto [it, fresh] = session.sam_embeddings.try_emplace(key, embedding);
    if (!fresh) {
        // The replaced embedding's bytes leave the count with it.
        if (it->second) session.sam_embedding_bytes -= vision::embedding_bytes(*it->second);
        it->second = std::move(embedding);
    }
    // Runs for new and replaced keys alike: with 100 bytes counted, replacing 30 by 50 gives 100 -
    // 30 + 50 = 120.
    session.sam_embedding_bytes += bytes;
}

std::string depth_raster_key(std::string_view image_id) {
    std::string key(image_id);
    key.append("|__depth__");
    return key;
}

std::optional<SharedRasterEntry> depth_raster_lookup_step(const Session& session,
                                                          const std::string& key) {
    const auto it = session.vision_rasters.find(key);
    if (it == session.vision_rasters.end()) return std::nullopt;
    // Returns a copy of the entry without comparing its hash; that check is left to the caller.
    return it->second;
}

void store_raster_step(Session& session, std::string_view a, std::string_view b,
                       std::shared_ptr<const void> raster, std::uint64_t hash) {
    // raster_current_step builds the same name, so both need a and b in the same order.
    raster_cache_insert(session, raster_pair_name(a, b), std::move(raster), hash);
}

void store_matte_raster_step(Session& session, std::string key, std::shared_ptr<const void> raster,
                             std::uint64_t hash) {
    raster_cache_insert(session, std::move(key), std::move(raster), hash);
}

bool raster_current_step(const Session& session, std::string_view a, std::string_view b,
                         std::uint64_t hash) {
    return raster_cache_get_stamped(session, raster_pair_name(a, b), hash) != nullptr;
}

void invalidate_rasters_step(Session& session, std::span<const std::uint64_t> hashes) {
    if (hashes.empty()) return;
    for (auto& [name, entry] : session.vision_rasters) {
        // The raster stays in the map, but its number moves off the listed one: 7 becomes 8.
        if (std::ranges::find(hashes, entry.value) != hashes.end()) entry.value += 1;
    }
}

CaptionLookup caption_batch_lookup_step(const Session& session,
                                        const std::vector<std::string>& keys) {
    CaptionLookup found{std::vector<CachedFlorenceAnswer>(keys.size()), session.florence_answered};
    auto cached = cached_answers_for_keys(session.florence_answers, keys);
    // Answers line up with keys by index; a key without a cached answer yields null.
    for (std::size_t i = 0; i < keys.size(); ++i) found.answers[i] = cached[i].value_or(nullptr);
    return found;
}

namespace {

void keep_newest_answers(Session& session) {
    auto& cache = session.florence_answers;
    if (cache.size() > kFlorenceAnswerCacheSize) {
        // With two entries over the limit, the first two go; this relies on the stores appending
        // at the back.
        cache.erase(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(
                                                       cache.size() - kFlorenceAnswerCacheSize));
    }
}

}  // namespace

void caption_batch_store_step(Session& session,
                              std::vector<std::pair<std::string, CachedFlorenceAnswer>> fresh) {
    session.florence_answered = true;
    auto& cache = session.florence_answers;
    // A key keeps one entry, its newest answer: the entries stored under it before go.
    for (auto& entry : fresh) {
        // This also covers a key repeated within the batch: its later answer replaces the earlier
        // one.
        std::erase_if(cache, [&](const auto& held) { return held.first == entry.first; });
        cache.push_back(std::move(entry));
    }
    keep_newest_answers(session);
}

void find_answer_store_step(Session& session, std::string key, CachedFlorenceAnswer answer) {
    session.florence_answered = true;
    session.florence_answers.emplace_back(std::move(key), std::move(answer));
    keep_newest_answers(session);
}

bool depth_file_current_step(const Session& session, std::string_view name, std::uint64_t stamp) {
    const auto it = session.depth_results.find(std::string(name));
    // A name never recorded counts as not current, the same as a differing stamp.
    return it != session.depth_results.end() && it->second == stamp;
}

void record_depth_file_step(Session& session, std::string name, std::uint64_t stamp) {
    session.depth_results.insert_or_assign(std::move(name), stamp);
}

}  // namespace tervix::app
