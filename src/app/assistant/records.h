// The assistant's two record files in the application-data folder: the acceptance of its notice
// and the untested models the user acknowledged; the canonical model id by which model names
// compare; and the gate every sending command passes first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/results_services.h"

namespace tervix::app {

inline constexpr std::string_view kNoticeVersion = "2026-09-28";
inline constexpr std::string_view kNoticeDocument = "Tervix assistant notice";
inline constexpr std::string_view kNoticeFile = "assistant-notice-accepted.txt";
inline constexpr std::string_view kAcknowledgedFile = "assistant-models-acknowledged.txt";
inline constexpr std::string_view kAssistantOffText =
    "The assistant is off: turn it on in Preferences > Assistant and accept its notice first.";

struct NoticeRecord {
    std::string document;
    std::string version;
    std::int64_t unix_time = 0;  // "unixTime"
    std::string fingerprint;
};

struct AssistantRecords {
    std::optional<NoticeRecord> disclaimer;
    std::vector<ModelAcknowledgement> acknowledged;
    std::string disclaimer_version{kNoticeVersion};  // "disclaimerVersion"
};

std::string write_result(const NoticeRecord& record);
std::string write_result(const AssistantRecords& records);

// The model name without case, surrounding white space, an "@..." tail, or trailing format and
// quantisation suffixes ("Qwen3-30B-A3B-Instruct-2507-GGUF:Q4_K_M" -> "qwen3-30b-a3b-instruct-2507").
std::string canonical_model_id(std::string_view name);
// Whether the name's canonical id is that of one of the table's names.
bool is_tested_model(std::string_view name, std::span<const std::string_view> table);

// The notice file's record: the last value of each of its four keys, when all four read.
std::optional<NoticeRecord> parse_notice_file(std::string_view text);
// Both records as the files hold them now; a missing or unreadable file reads as none.
AssistantRecords read_assistant_records(const std::filesystem::path& folder);
// The notice accepted in its current version and, with a model, the model tested or
// acknowledged; otherwise the text that says what the user must do first.
std::expected<void, std::string> assistant_gate(const std::filesystem::path& folder,
                                                const std::optional<std::string>& model);
// Writes the notice file (in place, one write) and gives what it wrote.
std::expected<NoticeRecord, std::string> record_notice_acceptance(
    const std::filesystem::path& folder, std::int64_t unix_time, const std::string& fingerprint);
// Adds the model (unless its canonical id is acknowledged already), rewrites the file and gives
// the whole list. Acknowledgements are serialised within the process.
std::expected<std::vector<ModelAcknowledgement>, std::string> record_model_acknowledgement(
    const std::filesystem::path& folder, std::string_view model, std::int64_t unix_time);

}  // namespace tervix::app
