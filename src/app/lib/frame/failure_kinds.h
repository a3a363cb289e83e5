// The kinds a failed command answer carries beside its text, so that pages act on a failure
// without reading its words: a file the decoders refuse is shown with its own message and not
// asked for again, a missing file is offered for relinking, a memory refusal is not retried.
//
// Failure texts pass through layers that carry only text; the layer that knows the kind notes it
// on its thread, and the command body that turns the failure into its answer takes the note when
// its answer's text holds the noted one.
#pragma once

#include <string>
#include <string_view>

namespace tervix::app {

// The file's content is in a format the decoders do not read.
inline constexpr std::string_view kFailureUnsupported = "unsupported";
// The file is in a known format but its content is broken or cut short.
inline constexpr std::string_view kFailureDamaged = "damaged";
// The file is not where it was expected.
inline constexpr std::string_view kFailureMissing = "missing";
// The file could not be read for another reason (permissions, a device error).
inline constexpr std::string_view kFailureUnreadable = "unreadable";
// The work did not fit in memory.
inline constexpr std::string_view kFailureMemory = "memory";
// The work was cancelled by its caller.
inline constexpr std::string_view kFailureCanceled = "canceled";

// Notes `kind` for the failure `text` on this thread (replacing an earlier note).
void note_failure_kind(std::string_view text, std::string_view kind);
// The kind noted on this thread when `text` holds the noted failure's text, else empty; the note
// is cleared either way.
std::string take_failure_kind(std::string_view text);

}  // namespace tervix::app
