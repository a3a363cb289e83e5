#include "rawdec/rawdec_error.h"

#include <fmt/format.h>

namespace tervix::rawdec {

RawdecError RawdecError::from_memory(engine::MemoryError error) {
    RawdecError e;
    e.kind = Kind::Memory;
    e.memory = std::move(error);
    return e;
}

RawdecError RawdecError::not_here(RawdecReason reason) {
    RawdecError e;
    e.kind = Kind::NotHere;
    e.reason = reason.text();
    return e;
}

RawdecError RawdecError::damaged(RawdecReason reason) {
    RawdecError e;
    e.kind = Kind::Damaged;
    e.reason = reason.text();
    return e;
}

RawdecError RawdecError::canceled() {
    return RawdecError{};
}

std::string RawdecError::message() const {
    switch (kind) {
        case Kind::Memory:
            return memory.message();
        case Kind::NotHere:
            return fmt::format("not developed here: {}", reason);
        case Kind::Damaged:
            return fmt::format("damaged raw data: {}", reason);
        case Kind::Canceled:
            break;
    }
    return "RAW develop canceled";
}

}  // namespace tervix::rawdec
