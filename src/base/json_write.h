// Writing JSON text: string literals with the standard escapes, the float layout of command
// answers, and compact text of a parsed value. The one JSON writer of parameter maps, command
// answers and stored records.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace tervix::json {

// Appends `text` as a JSON string literal: quote, backslash and control characters escaped (short
// forms where JSON has them, else \u00XX); every other byte, UTF-8 included, unchanged.
void append_json_string(std::string& out, std::string_view text);
// `text` as a JSON string literal (append_json_string into a new string).
std::string json_string_literal(std::string_view text);

// The shortest round-trip form of a finite double as command answers write it ("5.0", "0.1",
// "1e21", "1e-7", "1.5e300": float_text with the exponent layout); null for NaN and the
// infinities.
std::string format_json_float(double value);

// Compact JSON text of a value (no spaces; object members in their stored order, which is
// ascending byte order). Floats as format_json_float; a non-finite float is null.
std::string to_json_text(const JsonValue& value);

}  // namespace tervix::json
