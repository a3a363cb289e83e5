// Process-wide switches read and set from any thread (relaxed atomics).
#pragma once

#include <atomic>

namespace tervix::app {

// ---- debug logging ----

// On when TERVIX_DEBUG turned it on at start or set_log_level since.
bool debug_flag();
void set_debug_flag(bool on);
// The start-up rule for TERVIX_DEBUG: set, non-empty and not "0".
bool debug_requested(const char* tervix_debug_value);

// ---- image description ----

// Raised by florence_cancel; each description run clears it when it starts.
bool florence_cancel_requested();
void set_florence_cancel(bool raised);
// The flag itself, as the description runs poll it.
std::atomic<bool>& florence_cancel_flag();

}  // namespace tervix::app
