#include "io/current_source.h"

#include <cstdio>
#include <mutex>

namespace tervix::io {

namespace {

thread_local std::string t_current_source;

std::mutex g_sink_lock;
std::function<void(const std::string&)>& sink_slot() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

std::string set_current_source(std::string text) {
    std::swap(t_current_source, text);
    return text;
}

void restore_current_source(std::string text) {
    t_current_source = std::move(text);
}

const std::string& current_source() {
    return t_current_source;
}

std::string icc_fallback_notice(std::string_view reason) {
    std::string line = "ICC fallback (";
    line += t_current_source;
    line += "); assuming sRGB: ";
    line += reason;
    return line;
}

void report_icc_fallback(std::string_view reason) {
    const std::string line = icc_fallback_notice(reason);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(g_sink_lock);
        sink = sink_slot();
    }
    if (sink) {
        try {
            sink(line);
        } catch (...) {
            // The notice never fails a decode.
        }
    }
}

void set_icc_fallback_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_sink_lock);
    sink_slot() = std::move(sink);
}

}  // namespace tervix::io
