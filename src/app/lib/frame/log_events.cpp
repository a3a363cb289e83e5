#include "app/lib/frame/log_events.h"

#include "base/json_write.h"

namespace tervix::app {

std::string log_event_json(std::string_view level, std::string_view message) {
    std::string out = "{\"level\":";
    json::append_json_string(out, level);
    out += ",\"message\":";
    json::append_json_string(out, message);
    out += '}';
    return out;
}

void emit_log(const AppHooks& app, std::string_view level, std::string message) {
    if (!app.emit) return;
    try {
        app.emit(std::string(kLogEvent), log_event_json(level, message), std::nullopt);
    } catch (...) {
        // A refused or failed emit is dropped: the caller goes on as if the line had been sent.
    }
}

}  // namespace tervix::app
