/*
 * Keeps one cancel stamp per image id under a mutex; the free functions all forward to a single
 * static CancelMarks, so their callers share the same marks.
 */
#include "app/lib/preview/merge_marks.h"

namespace tervix::app {

void CancelMarks::mark(std::string_view image_id, std::uint64_t stamp) {
    std::lock_guard lock(mutex_);
    stamps_[std::string(image_id)] = stamp;
}

bool CancelMarks::marked(std::string_view image_id, std::uint64_t stamp) {
    std::lock_guard lock(mutex_);
    auto it = stamps_.find(std::string(image_id));
    if (it == stamps_.end()) return false;
    if (it->second == stamp) return true;
    // Asking also changes the map: with a mark at stamp 7, a query for 8 drops it, and a later
    // query for 7 then answers false.
    stamps_.erase(it);
    return false;
}

void CancelMarks::forget(std::string_view image_id) {
    std::lock_guard lock(mutex_);
    stamps_.erase(std::string(image_id));
}

namespace {

CancelMarks& merge_marks() {
    static CancelMarks marks;
    return marks;
}

}  // namespace

void mark_canceled_merge(std::string_view image_id, std::uint64_t stamp) {
    merge_marks().mark(image_id, stamp);
}

bool merge_marked_canceled(std::string_view image_id, std::uint64_t stamp) {
    return merge_marks().marked(image_id, stamp);
}

void forget_canceled_merge(std::string_view image_id) {
    merge_marks().forget(image_id);
}

}  // namespace tervix::app
