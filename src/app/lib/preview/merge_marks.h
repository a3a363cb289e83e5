// The cancel marks of stack merges: when a merge job sees that it was cancelled, it marks its
// photograph with the job's cancel stamp, so that renders of that photograph keep reporting the
// cancel instead of starting the merge over; "Merge again" forgets the mark. One process-wide
// memo behind one mutex, held for one map operation at a time; a poisoned mutex (a holder that
// unwound) does not stop any of these.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tervix::app {

// A memo of cancelled jobs by photograph: the stamp each was cancelled at (the merges' here, the
// panorama stitches' beside the stitch jobs).
class CancelMarks {
public:
    // Records the photograph under the stamp (replacing an older mark).
    void mark(std::string_view image_id, std::uint64_t stamp);
    // True when the photograph is marked with this stamp; a mark of another stamp is removed.
    bool marked(std::string_view image_id, std::uint64_t stamp);
    void forget(std::string_view image_id);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t> stamps_;
};

// Records the photograph's cancelled merge under the job's stamp (replacing an older mark).
void mark_canceled_merge(std::string_view image_id, std::uint64_t stamp);
// True when the photograph is marked with this stamp; a mark of another stamp is removed.
bool merge_marked_canceled(std::string_view image_id, std::uint64_t stamp);
// Removes the photograph's mark, so the merge can run again.
void forget_canceled_merge(std::string_view image_id);

}  // namespace tervix::app
