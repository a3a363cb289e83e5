#include "app/lib/preview/merge_marks.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace tervix::app {

namespace {

struct MergeMarks {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t> stamps;
};

MergeMarks& merge_marks() {
    static MergeMarks marks;
    return marks;
}

}  // namespace

void mark_canceled_merge(std::string_view image_id, std::uint64_t stamp) {
    MergeMarks& marks = merge_marks();
    std::lock_guard lock(marks.mutex);
    marks.stamps[std::string(image_id)] = stamp;
}

bool merge_marked_canceled(std::string_view image_id, std::uint64_t stamp) {
    MergeMarks& marks = merge_marks();
    std::lock_guard lock(marks.mutex);
    auto it = marks.stamps.find(std::string(image_id));
    if (it == marks.stamps.end()) return false;
    if (it->second == stamp) return true;
    marks.stamps.erase(it);
    return false;
}

void forget_canceled_merge(std::string_view image_id) {
    MergeMarks& marks = merge_marks();
    std::lock_guard lock(marks.mutex);
    marks.stamps.erase(std::string(image_id));
}

}  // namespace tervix::app
