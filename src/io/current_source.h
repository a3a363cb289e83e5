#pragma once
// The calling thread's current source: the text of the file being decoded, read by the input-colour
// step (RAW test and the fallback notice), the notice itself, and the decode detail behind a
// plainly worded failure.

#include <functional>
#include <string>
#include <string_view>

namespace tervix::io {

// Stores the text in the calling thread's slot and returns the text it replaces.
std::string set_current_source(std::string text);
// Puts a text back into the slot, dropping the one it replaces.
void restore_current_source(std::string text);
// The calling thread's slot (empty until first set).
const std::string& current_source();

// Sets the slot for the guard's lifetime and puts the previous text back on every path.
class [[nodiscard]] CurrentSourceGuard {
public:
    explicit CurrentSourceGuard(std::string text) : saved_(set_current_source(std::move(text))) {}
    CurrentSourceGuard(const CurrentSourceGuard&) = delete;
    CurrentSourceGuard& operator=(const CurrentSourceGuard&) = delete;
    ~CurrentSourceGuard() { restore_current_source(std::move(saved_)); }

private:
    std::string saved_;
};

// The notice line (without line break): "ICC fallback (" + current source + "); assuming sRGB: " +
// reason.
std::string icc_fallback_notice(std::string_view reason);
// Writes the notice with a line break to standard error and hands it to the installed sink. Never
// fails.
void report_icc_fallback(std::string_view reason);
// Installs the process-wide console-log sink (once the application has one); an empty function
// removes it.
void set_icc_fallback_sink(std::function<void(const std::string&)> sink);

// The detail line (without line break): "decode detail (" + current source + "): " + detail, its
// line breaks turned into blanks and trailing blanks dropped.
std::string decode_detail_notice(std::string_view detail);
// Writes the detail line (a library's own failure text behind the words a photographer reads)
// with a line break to standard error and hands it to the installed sink. Never fails.
void report_decode_detail(std::string_view detail);
// Installs the process-wide sink of the detail lines (the console log); an empty function
// removes it.
void set_decode_detail_sink(std::function<void(const std::string&)> sink);

}  // namespace tervix::io
