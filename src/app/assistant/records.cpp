/*
 * Keeps two small text files, the accepted notice and the acknowledged models, and decides from
 * them whether a command may use the assistant. The gate reads both files afresh on each call, so
 * a new acceptance or acknowledgement counts at once, without a restart. Model names are compared
 * by canonical id, so one acknowledgement covers the same model in other formats and
 * quantisations. The writers and the parsers share one line layout and have to change together.
 */
#include "app/assistant/records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <tuple>

#include <fmt/core.h>

#include "app/assistant/service_helpers.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace tervix::app {

// The names of the JSON form; the text file spells the time unix_time instead.
constexpr auto json_fields(std::type_identity<NoticeRecord>) {
    return std::tuple{json::field("document", &NoticeRecord::document),
                      json::field("version", &NoticeRecord::version),
                      json::field("unixTime", &NoticeRecord::unix_time),
                      json::field("fingerprint", &NoticeRecord::fingerprint)};
}


namespace {

constexpr std::size_t kMaxRecordFileBytes = 1u << 20;
// The writer and parse_acknowledged share this prefix, its closing space included. The header line
// starts with other text, so the parser passes over it.
constexpr std::string_view kAcknowledgedPrefix = "acknowledged: ";

std::string acknowledged_header() {
    return "Untested assistant models acknowledged: \"This model has not been tested with "
           "Tervix. Its license and its answers are the responsibility of whoever runs it.\"";
}

// One mutex for the whole process, created on first use.
std::mutex& acknowledgement_lock() {
    static std::mutex lock;
    return lock;
}

// The lines of a text split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // "a\r\nb\n" gives "a" and "b": a closing line feed adds no empty line, while empty lines in
    // the middle are kept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads a whole signed 64-bit decimal number. from_chars takes no plus sign, so one is removed
// first: "+5" gives 5, while "+-5" and "++5" give nothing.
std::optional<std::int64_t> signed_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty() || text.starts_with('+')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over, as in "12a", or a value out of range makes the whole number invalid.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_record_file(const std::filesystem::path& path) {
    auto text = base::read_regular_file_limited(path, kMaxRecordFileBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Reads lines such as "acknowledged: 1700000000 my model". The first space ends the time, so the
// model name may contain spaces itself. Malformed lines are skipped, and the next rewrite keeps
// just the entries read here.
std::vector<ModelAcknowledgement> parse_acknowledged(std::string_view text) {
    std::vector<ModelAcknowledgement> list;
    for (std::string_view line : lines_of(text)) {
        if (!line.starts_with(kAcknowledgedPrefix)) continue;
        line.remove_prefix(kAcknowledgedPrefix.size());
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const auto time = signed_number(line.substr(0, space));
        const std::string_view model = base::trim_white_space(line.substr(space + 1));
        if (!time || model.empty()) continue;
        list.push_back({std::string(model), *time});
    }
    return list;
}

// Writes the whole file in place with one write (created or replaced).
std::expected<void, std::string> write_in_place(const std::filesystem::path& path,
                                                std::string_view bytes) {
    // O_NOFOLLOW makes the open fail if the path itself is a symbolic link. An existing file is
    // emptied at this point, before the new bytes are written.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.ok()) return std::unexpected(std::string(std::strerror(errno)));
    // A write may take only some of the bytes or be interrupted by a signal, so the loop goes on
    // until none are left. A result of 0 is an error, since retrying might never end.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::string(n < 0 ? std::strerror(errno) : "short write"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A folder that exists already is no error.
std::expected<void, std::string> make_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

// False for empty text, so a bare "bit" is not taken for a suffix such as "4bit".
bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Expects lower-case text, which canonical_model_id provides. Answering true too freely would make
// different models share one id, and so one acknowledgement.
bool is_strippable_suffix(std::string_view s) {
    static constexpr std::string_view kPlain[] = {"f16",  "f32",  "mlx",  "fp16", "bf16",
                                                  "fp32", "gguf", "int4", "int8"};
    for (std::string_view plain : kPlain) {
        if (s == plain) return true;
    }
    if (s.ends_with("bit") && is_digits(s.substr(0, s.size() - 3))) return true;
    // Quantisation names: "q" or "iq", digits, then "_" parts of one or two letters or digits.
    std::string_view rest = s;
    if (rest.starts_with("iq")) {
        rest.remove_prefix(2);
    } else if (rest.starts_with('q')) {
        rest.remove_prefix(1);
    } else {
        return false;
    }
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // Digits must follow the letter, which keeps names like "qwen3" from passing as a
    // quantisation.
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    while (!rest.empty()) {
        if (rest.front() != '_') return false;
        rest.remove_prefix(1);
        // Counting stops at three characters, enough to see that a part is too long: "q4_k_m"
        // passes with the parts "k" and "m", while "q4_large" does not.
        std::size_t n = 0;
        while (n < rest.size() && n < 3 && std::isalnum(static_cast<unsigned char>(rest[n]))) ++n;
        if (n == 0 || n > 2) return false;
        rest.remove_prefix(n);
    }
    return true;
}

}  // namespace

std::string write_result(const NoticeRecord& record) {
    return json::write_json_text(record);
}
// Put together by hand so that a missing notice is written as null. The current notice version
// goes along, so a reader can tell an acceptance of an older one.
std::string write_result(const AssistantRecords& records) {
    std::string out = "{\"disclaimer\":";
    out += records.disclaimer ? write_result(*records.disclaimer) : std::string("null");
    out += ",\"acknowledged\":" + write_result(records.acknowledged);
    out += ",\"disclaimerVersion\":" + json::json_string_literal(records.disclaimer_version);
    return out + "}";
}

// For "Qwen3-30B-A3B-Instruct-2507-GGUF:Q4_K_M", the lower-cased name loses ":q4_k_m", then
// "-gguf"; "2507" is no known suffix, so the loop stops there. Suffixes are taken only from the
// end, one at a time.
std::string canonical_model_id(std::string_view name) {
    std::string id = base::unicode_lower_full(base::trim_white_space(name));
    if (const std::size_t at = id.find('@'); at != std::string::npos) id.resize(at);
    while (true) {
        const std::size_t sep = id.find_last_of("-./:");
        // A separator at the very start is left alone, so that a name like "-gguf" does not shrink
        // to nothing.
        if (sep == std::string::npos || sep == 0) break;
        const std::string_view suffix = base::trim_white_space(std::string_view(id).substr(sep + 1));
        if (suffix.empty() || !is_strippable_suffix(suffix)) break;
        id.resize(sep);
    }
    return id;
}

// Both sides are made canonical, so the table may hold names in any case and with format suffixes.
bool is_tested_model(std::string_view name, std::span<const std::string_view> table) {
    const std::string id = canonical_model_id(name);
    for (std::string_view tested : table) {
        if (canonical_model_id(tested) == id) return true;
    }
    return false;
}

// The first line that record_notice_acceptance writes has no ": " and is skipped, as are unknown
// keys.
std::optional<NoticeRecord> parse_notice_file(std::string_view text) {
    std::optional<std::string> document, version, fingerprint;
    std::optional<std::int64_t> unix_time;
    for (std::string_view line : lines_of(text)) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        const std::string_view key = base::trim_white_space(line.substr(0, colon));
        const std::string_view value = base::trim_white_space(line.substr(colon + 2));
        // An empty value leaves an earlier one standing, whereas a later unix_time that is not a
        // number clears the earlier one.
        if (value.empty()) continue;
        if (key == "document") document = std::string(value);
        if (key == "version") version = std::string(value);
        if (key == "fingerprint") fingerprint = std::string(value);
        if (key == "unix_time") unix_time = signed_number(value);
    }
    if (!document || !version || !fingerprint || !unix_time) return std::nullopt;
    return NoticeRecord{*document, *version, *unix_time, *fingerprint};
}

AssistantRecords read_assistant_records(const std::filesystem::path& folder) {
    AssistantRecords records;
    if (auto text = read_record_file(folder / kNoticeFile)) {
        auto notice = parse_notice_file(*text);
        // A record for another document counts as none. The version is not checked here: an older
        // acceptance is still returned, and assistant_gate is what turns it down.
        if (notice && notice->document == kNoticeDocument) records.disclaimer = std::move(notice);
    }
    if (auto text = read_record_file(folder / kAcknowledgedFile)) {
        records.acknowledged = parse_acknowledged(*text);
    }
    return records;
}

// Checks the notice first, so its message comes before the one about the model. Without a model,
// the notice alone decides.
std::expected<void, std::string> assistant_gate(const std::filesystem::path& folder,
                                                const std::optional<std::string>& model) {
    const AssistantRecords records = read_assistant_records(folder);
    // The version must match exactly, so a change to kNoticeVersion closes the gate until the
    // notice is accepted again.
    if (!records.disclaimer || records.disclaimer->version != kNoticeVersion) {
        return std::unexpected(std::string(kAssistantOffText));
    }
    if (!model || is_tested_model(*model, kTestedAssistantModels)) return {};
    const std::string id = canonical_model_id(*model);
    for (const ModelAcknowledgement& known : records.acknowledged) {
        // Canonical ids are compared, so an acknowledged "Foo-GGUF" also admits "foo:q8_0"; both
        // become "foo".
        if (canonical_model_id(known.model) == id) return {};
    }
    return std::unexpected(fmt::format(
        "{} has not been tested with Tervix. Pick it in Preferences > Assistant and acknowledge "
        "it first.",
        *model));
}

// Replaces any earlier acceptance: the file holds a single record.
std::expected<NoticeRecord, std::string> record_notice_acceptance(
    const std::filesystem::path& folder, std::int64_t unix_time, const std::string& fingerprint) {
    if (auto made = make_folder(folder); !made) return std::unexpected(std::move(made.error()));
    NoticeRecord record{std::string(kNoticeDocument), std::string(kNoticeVersion), unix_time,
                        fingerprint};
    // parse_notice_file looks for these same keys and needs a value for all four; with an empty
    // fingerprint the record would not read back.
    const std::string text =
        fmt::format("{} accepted\ndocument: {}\nversion: {}\nunix_time: {}\nfingerprint: {}\n",
                    kNoticeDocument, kNoticeDocument, kNoticeVersion, unix_time, fingerprint);
    const std::filesystem::path path = folder / kNoticeFile;
    if (auto written = write_in_place(path, text); !written) {
        return std::unexpected(
            fmt::format("could not record the notice at {}: {}", path.string(), written.error()));
    }
    return record;
}

std::expected<std::vector<ModelAcknowledgement>, std::string> record_model_acknowledgement(
    const std::filesystem::path& folder, std::string_view model, std::int64_t unix_time) {
    const std::string_view name = base::trim_white_space(model);
    // Each entry is one line, so a line feed inside the name would split it when read back.
    // Trimming comes first, so one at the end does no harm.
    if (name.empty() || name.find('\n') != std::string_view::npos) {
        return std::unexpected(std::string("That is not a model name."));
    }
    if (auto made = make_folder(folder); !made) return std::unexpected(std::move(made.error()));
    // Held over the read, the change and the write. Otherwise two calls could start from the same
    // list, and the later write would drop the other's model.
    std::lock_guard lock(acknowledgement_lock());
    const std::filesystem::path path = folder / kAcknowledgedFile;
    std::vector<ModelAcknowledgement> list;
    if (auto text = read_record_file(path)) list = parse_acknowledged(*text);
    const std::string id = canonical_model_id(name);
    bool known = false;
    // A model already known under another spelling keeps its first name and time, but the file is
    // still rewritten.
    for (const ModelAcknowledgement& entry : list) known = known || canonical_model_id(entry.model) == id;
    if (!known) list.push_back({std::string(name), unix_time});
    std::string text = acknowledged_header() + "\n";
    for (const ModelAcknowledgement& entry : list) {
        // The time goes before the name because parse_acknowledged splits at the first space.
        text += fmt::format("{}{} {}\n", kAcknowledgedPrefix, entry.unix_time, entry.model);
    }
    if (auto written = write_in_place(path, text); !written) {
        return std::unexpected(fmt::format("could not record the acknowledgment at {}: {}",
                                           path.string(), written.error()));
    }
    return list;
}

}  // namespace tervix::app
