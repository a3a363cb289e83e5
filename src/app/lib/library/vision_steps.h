// The short steps through which the vision commands read and change the session's models,
// image embeddings and rasters, and the depth commands their tables. Each runs inside
// with_session and only touches tables; models run, files are read and written, outside it.
//
// Models follow one discipline: a command takes its model out of the slot (the slot is left
// empty), loads one itself when the slot was empty, runs it with the lock released and puts it
// back. Two commands that overlap on one model each load their own; the later put wins the slot
// and the other model is dropped by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/library/session.h"

namespace tervix::app {

// Description answers are kept for at most this many requests, the newest.
inline constexpr std::size_t kFlorenceAnswerCacheSize = 32;
using CachedFlorenceAnswer = std::shared_ptr<const vision::FlorenceAnswer>;

// ---- model slots ----

struct TakenSegmentation {
    std::shared_ptr<vision::SamModel> model;                // none when the slot was empty
    std::shared_ptr<const vision::SamEmbedding> embedding;  // the cached one of the key, or none
};
// Moves the segmentation model out of its slot and looks `key` up in the embedding cache.
TakenSegmentation take_segmentation_model_step(Session& session, const std::string& key);
// Each put drops the model now in its slot, then moves the given one in.
void put_segmentation_model_step(Session& session, std::shared_ptr<vision::SamModel> model);
void put_subject_model_step(Session& session, std::shared_ptr<vision::MattingModel> model);
void put_refine_model_step(Session& session, std::shared_ptr<vision::RefineModel> model);
void put_inpaint_model_step(Session& session, std::shared_ptr<vision::InpaintModel> model);

// ---- image embeddings ----

// The cache never holds more than this many bytes of embeddings when one is added.
inline constexpr std::uint64_t kEmbeddingCacheBytes = 75'497'472;
// Adds the embedding of `bytes` under `key`: when the cache's embeddings and the new one would
// come to more than kEmbeddingCacheBytes, the whole cache is emptied first (so after a large one
// it may hold that one alone); an entry under the same key is replaced.
void store_embedding_step(Session& session, const std::string& key,
                          std::shared_ptr<const vision::SamEmbedding> embedding,
                          std::uint64_t bytes);

// ---- rasters by photograph ----

// The key of a photograph's depth raster: "{image id}|__depth__".
std::string depth_raster_key(std::string_view image_id);
// The raster under the key with the input hash it was made for (a new handle); none when absent.
std::optional<SharedRasterEntry> depth_raster_lookup_step(const Session& session,
                                                          const std::string& key);

// Keeps the raster with its input hash under "{a}|{b}", replacing an entry there.
void store_raster_step(Session& session, std::string_view a, std::string_view b,
                       std::shared_ptr<const void> raster, std::uint64_t hash);
// The same under the key text unchanged.
void store_matte_raster_step(Session& session, std::string key, std::shared_ptr<const void> raster,
                             std::uint64_t hash);
// True when "{a}|{b}" holds a raster whose input hash is `hash`.
bool raster_current_step(const Session& session, std::string_view a, std::string_view b,
                         std::uint64_t hash);
// Every raster whose input hash is in `hashes` gets its hash raised by 1 (wrapping): the next
// look-up by any command finds it stale and computes it again. Nothing is freed.
void invalidate_rasters_step(Session& session, std::span<const std::uint64_t> hashes);

// ---- description answers ----

struct CaptionLookup {
    std::vector<CachedFlorenceAnswer> answers;  // one per key, in key order; none where absent
    bool model_ready = false;  // an answer was stored since the model store last changed
};
// For each key in order, the answer of the first (oldest) entry with that key, compared byte
// for byte. A single request is a list of one key.
CaptionLookup caption_batch_lookup_step(const Session& session,
                                        const std::vector<std::string>& keys);
// Marks the model ready, appends the new answers (key, answer) in order, each after removing the
// entries its key had, and keeps the kFlorenceAnswerCacheSize most recent entries.
void caption_batch_store_step(Session& session,
                              std::vector<std::pair<std::string, CachedFlorenceAnswer>> fresh);
// The phrase search's answer: marks the model ready, appends (key, answer) and keeps the
// kFlorenceAnswerCacheSize most recent entries; entries the key already has stay (the lookup
// finds the oldest).
void find_answer_store_step(Session& session, std::string key, CachedFlorenceAnswer answer);

// ---- depth rasters made from a photograph's own depth pass ----

// True when `name` ("<image id>|<key as 16 hex digits>") was recorded with exactly this stamp.
bool depth_file_current_step(const Session& session, std::string_view name, std::uint64_t stamp);
// Records the stamp under the name, replacing one recorded before.
void record_depth_file_step(Session& session, std::string name, std::uint64_t stamp);

}  // namespace tervix::app
