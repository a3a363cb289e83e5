// What the program-level preview benches read from a render_preview answer.
#pragma once

#include "base/json.h"
#include "tervix-ipc/client.h"

namespace tervix::bench {

// The header's "ms" of a preview envelope answer; -1 when it is not one.
inline double preview_header_ms(const ipc::Answer& answer) {
    if (!answer.ok || !answer.bytes) return -1;
    auto split = ipc::split_preview_envelope(*answer.bytes);
    if (!split) return -1;
    auto header = json::parse_json_value(split->header);
    if (!header) return -1;
    const auto* ms = header->find("ms");
    return ms != nullptr && ms->if_number() != nullptr ? ms->if_number()->as_f64() : -1;
}

}  // namespace tervix::bench
