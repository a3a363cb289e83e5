// The session's table of running full-resolution mattes, selection key -> operation token, and
// the wait of a bake for the matte of its selection. A selection key is the photograph id and
// the selection node's id joined by "|". The steps run inside with_session.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/library/session.h"

namespace tervix::app {

// "<image id>|<node id>".
std::string full_matte_job_key(std::string_view image_id, std::string_view node_id);

// ---- session steps ----

// Enters key -> token; a different token it replaces is marked canceled, so that an older job
// for the same selection stops at its next cancel check.
void register_matte_job_step(Session& session, std::string_view key, std::string_view token);
// Removes the key only while it still maps to this token (a newer job's entry stays).
void finish_matte_job_step(Session& session, std::string_view key, std::string_view token);
// True while a job is registered under the key.
bool matte_job_running_step(const Session& session, std::string_view key);
// Marks the registered job's token canceled; true when an entry was found (it stays until its
// job removes it).
bool cancel_matte_job_step(const Session& session, std::string_view key);

// ---- waiting for a running matte ----

// The poll interval of the bakes.
inline constexpr std::chrono::milliseconds kFullMattePoll{50};

// Waits while a full-resolution matte runs under the key, asking the session every `poll`
// (never holding the lock across a sleep). False when nothing was running or the own token was
// already canceled; true once it waited at least one interval (the matte ended, or the own
// token was canceled meanwhile). A poisoned session lock reads as nothing running.
bool wait_for_full_matte(std::string_view own_token, const AppHooks& app, std::string_view key,
                         std::chrono::nanoseconds poll = kFullMattePoll);

}  // namespace tervix::app
