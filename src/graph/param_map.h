// Reading a whole parameter map back from its JSON object text.
#pragma once

#include <string_view>

#include "base/json.h"
#include "graph/param.h"

namespace tervix::graph {

// One JSON object whose members are true/false, numbers (any, as the nearest 64-bit float) or
// strings; white space only around it. A repeated name keeps its later value. null, arrays and
// objects as member values fail with "data did not match any variant of untagged enum
// ParamValue"; malformed text, a top level that is not an object and trailing characters fail
// with the reader's error. No partial map is returned.
json::JsonResult<ParamMap> parse_param_map(std::string_view text);

}  // namespace tervix::graph
