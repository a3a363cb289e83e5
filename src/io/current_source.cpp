/*
 * Keeps the name of the source being decoded in a per-thread slot and puts it into the lines that
 * report colour fallbacks and decoder details. Each kind of line has its own process-wide sink,
 * and a line goes to standard error before its sink. The slot needs no lock, but a report must be
 * made on the thread that set the source, or the line names another one.
 */
#include "io/current_source.h"

#include <cstdio>
#include <mutex>

namespace tervix::io {

namespace {

thread_local std::string t_current_source;

// A process-wide line sink behind its own lock.
struct LineSink {
    std::mutex lock;
    std::function<void(const std::string&)> sink;

    void set(std::function<void(const std::string&)> to) {
        std::lock_guard held(lock);
        sink = std::move(to);
    }
    // The line to standard error and to the sink; a failing sink never fails the caller.
    void report(const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::function<void(const std::string&)> copy;
        {
            std::lock_guard held(lock);
            // The sink is copied and called after the lock is released, so it may itself report a
            // line or install another sink without deadlock.
            copy = sink;
        }
        if (!copy) return;
        try {
            copy(line);
        } catch (...) {}
    }
};

LineSink& icc_sink() {
    // Allocated and not deleted, so reports made while static objects are being destroyed still
    // find a live mutex.
    static LineSink* sink = new LineSink();
    return *sink;
}

LineSink& detail_sink() {
    static LineSink* sink = new LineSink();
    return *sink;
}

}  // namespace

std::string set_current_source(std::string text) {
    // After the swap the parameter holds the previous text, which the caller keeps for
    // restore_current_source().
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
    icc_sink().report(icc_fallback_notice(reason));
}

void set_icc_fallback_sink(std::function<void(const std::string&)> sink) {
    icc_sink().set(std::move(sink));
}

std::string decode_detail_notice(std::string_view detail) {
    std::string line = "decode detail (";
    line += t_current_source;
    line += "): ";
    // One line however the library broke its text.
    for (const char c : detail) line += c == '\n' || c == '\r' ? ' ' : c;
    while (line.ends_with(' ')) line.pop_back();
    return line;
}

void report_decode_detail(std::string_view detail) {
    detail_sink().report(decode_detail_notice(detail));
}

void set_decode_detail_sink(std::function<void(const std::string&)> sink) {
    detail_sink().set(std::move(sink));
}

}  // namespace tervix::io
