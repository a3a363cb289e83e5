// The answer records by name, for the record tools: each kind writes its exact answer bytes from
// a JSON description of its values (every key optional, unknown keys refused).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

struct RecordKind {
    std::string_view name;  // "trash-move-result", "usb-scan-result", ...
    std::expected<std::string, std::string> (*write)(std::string_view description);
};

// One table per road (results_*.cpp).
std::span<const RecordKind> library_record_kinds();
std::span<const RecordKind> jobs_record_kinds();
std::span<const RecordKind> services_record_kinds();
std::span<const RecordKind> devices_record_kinds();

// Every kind, in road order.
std::vector<RecordKind> answer_record_kinds();
// The answer bytes of `kind` from its description; an unknown kind is refused with the list of
// known ones.
std::expected<std::string, std::string> write_record_from_description(std::string_view kind,
                                                                      std::string_view description);

}  // namespace tervix::app
