// "export.run" of batch mode: a list of catalog photographs exported through their current edit
// graphs into one folder, named from a template. One bad photograph never stops the run: each
// ends in the written list or in the failures.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/transport.h"
#include "base/json.h"

namespace tervix::app::batch {

struct BatchState;

// {"written": [paths], "failed": [{"name": id, "error": text}]}, or a refusal of the whole call.
ApiResult batch_export_run(BatchState& state, const json::JsonValue& params);

// The file extension of a format word ("jpeg" gives "jpg"); none for another word.
// Copies of the string values among `values`, in order; values of other kinds are passed over.
std::vector<std::string> collect_string_values(std::span<const json::JsonValue> values);

std::optional<std::string_view> batch_export_extension(std::string_view format);

// What the template's tokens stand for in one file name.
struct NameFields {
    std::string name;  // the photograph's file name
    std::size_t position = 1;
    std::size_t count = 1;
    unsigned stars = 0;
    std::string flag;  // "pick", "reject" or "none"
};
// {name} (without its last extension), {n} (zero-padded to the count's digits), {stars} and
// {flag}; any other text stays as it is.
std::string expand_name_template(std::string_view tmpl, const NameFields& fields);
// The expanded name made safe for a file name: unsafe characters "_", trailing dots and blanks
// gone, reserved device names prefixed with "_", at most 120 characters, "untitled" when empty,
// then "-2", "-3", ... until it is not in `used` (compared without regard to ASCII case); the
// chosen name is added to `used`.
std::string unique_file_name(std::string name, std::set<std::string>& used_lower);

}  // namespace tervix::app::batch
