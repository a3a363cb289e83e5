/*
 * Keeps at most one token per selection key in the session's fullres_matte_jobs table, and lets
 * another operation poll until that entry is gone. A job registers its token and must remove it
 * when it ends, or waiters keep polling until they are canceled themselves. Canceling only marks
 * the token and leaves the entry in place.
 */
#include "app/lib/library/full_matte_wait.h"

#include <thread>

#include "app/lib/frame/progress.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"

namespace tervix::app {

std::string full_matte_job_key(std::string_view image_id, std::string_view node_id) {
    return raster_pair_name(image_id, node_id);
}

void register_matte_job_step(Session& session, std::string_view key, std::string_view token) {
    auto& jobs = session.fullres_matte_jobs;
    auto found = jobs.find(std::string(key));
    if (found == jobs.end()) {
        jobs.emplace(std::string(key), std::string(token));
        return;
    }
    // Registering the same token twice must not cancel the job that owns it.
    if (found->second != token) mark_operation_canceled(found->second);
    found->second = std::string(token);
}

void finish_matte_job_step(Session& session, std::string_view key, std::string_view token) {
    auto& jobs = session.fullres_matte_jobs;
    auto found = jobs.find(std::string(key));
    // Without the token test, a replaced job that ends late would erase its successor's entry.
    if (found != jobs.end() && found->second == token) jobs.erase(found);
}

bool matte_job_running_step(const Session& session, std::string_view key) {
    return session.fullres_matte_jobs.contains(std::string(key));
}

bool cancel_matte_job_step(const Session& session, std::string_view key) {
    auto found = session.fullres_matte_jobs.find(std::string(key));
    if (found == session.fullres_matte_jobs.end()) return false;
    mark_operation_canceled(found->second);
    return true;
}

namespace {

bool matte_running(const AppHooks& app, std::string_view key) {
    auto running =
        with_session(app, [&](Session& session) { return matte_job_running_step(session, key); });
    return running && *running;
}

}  // namespace

bool wait_for_full_matte(std::string_view own_token, const AppHooks& app, std::string_view key,
                         std::chrono::nanoseconds poll) {
    if (is_operation_canceled(own_token)) return false;
    if (!matte_running(app, key)) return false;
    while (true) {
        std::this_thread::sleep_for(poll);
        // True here covers cancellation too, so a caller has to check its own token again after
        // the wait.
        if (is_operation_canceled(own_token)) return true;
        if (!matte_running(app, key)) return true;
    }
}

}  // namespace tervix::app
