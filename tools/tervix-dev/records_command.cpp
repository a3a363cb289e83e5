// tervix-dev records write KIND FILE.json: the exact answer bytes of the record KIND, built from
// a JSON object describing its values (every key optional, unknown keys refused).
// tervix-dev records read KIND FILE: the strict reader of a stored record (trash and recovery
// manifests and their entries): the record as compact JSON, or its refusal with line and column.
// `records kinds` lists both sets. A refusal prints its text and exits 1.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/records/json_read.h"
#include "app/lib/frame/records/record_kinds.h"
#include "app/lib/frame/text_files.h"

namespace tervix::dev {

namespace {

// Descriptions and stored records larger than this are refused before they are read.
constexpr std::uint64_t kRecordFileMaxBytes = 64ull << 20;

int records_usage() {
    std::fputs(
        "usage: tervix-dev records write KIND FILE.json | records read KIND FILE | records kinds\n",
        stderr);
    return 2;
}

int answer(const std::expected<std::string, std::string>& result) {
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    std::fwrite(result->data(), 1, result->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace

int run_records(std::span<char*> args) {
    const std::string_view verb = args.empty() ? "" : args[0];
    if (verb == "kinds" && args.size() == 1) {
        std::puts("write:");
        for (const app::RecordKind& kind : app::answer_record_kinds())
            std::printf("  %.*s\n", static_cast<int>(kind.name.size()), kind.name.data());
        std::puts("read:");
        for (const std::string_view name : app::strict_record_kinds())
            std::printf("  %.*s\n", static_cast<int>(name.size()), name.data());
        return 0;
    }
    if ((verb != "write" && verb != "read") || args.size() != 3) return records_usage();
    auto text = app::read_text_file_bounded(args[2], kRecordFileMaxBytes, "record");
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", args[2], text.error().c_str());
        return 1;
    }
    if (verb == "write") return answer(app::write_record_from_description(args[1], *text));
    return answer(app::read_record_text(args[1], *text));
}

}  // namespace tervix::dev
