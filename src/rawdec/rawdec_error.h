#pragma once
// RawdecError: the one error of the RAW decoders and of the develop that runs on their output.
// Four situations: the memory budget refused an allocation, the file uses something not developed
// here, the file's data is damaged, the user canceled. A refusal and a damage carry one short
// reason phrase that is a constant text living for the whole program, so creating either
// allocates nothing.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/memory.h"

namespace tervix::rawdec {

// A reason phrase: lower case except for tag names, proper names and abbreviations, no final full
// stop, nothing taken from the file. Built only from constant text (checked at compile time), so
// every reason outlives every error that holds it.
class RawdecReason {
public:
    consteval RawdecReason(const char* text) : text_(text) {}
    consteval RawdecReason(std::string_view text) : text_(text) {}
    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

struct RawdecError {
    // In variant order.
    enum class Kind : std::uint8_t {
        Memory,    // memory: the budget's error, carried unchanged
        NotHere,   // reason: valid maybe, but not developed here
        Damaged,   // reason: missing, contradictory or outside the file
        Canceled,  // the caller's cancel flag was set
    };

    Kind kind = Kind::Canceled;
    engine::MemoryError memory;  // Kind::Memory
    std::string_view reason;     // Kind::NotHere, Kind::Damaged; constant text

    static RawdecError from_memory(engine::MemoryError error);
    static RawdecError not_here(RawdecReason reason);
    static RawdecError damaged(RawdecReason reason);
    static RawdecError canceled();

    // "not developed here: {}", "damaged raw data: {}", "RAW develop canceled", or the memory
    // error's own text.
    std::string message() const;

    bool operator==(const RawdecError&) const = default;
};

// The damage or refusal as the failure of a std::expected result.
inline std::unexpected<RawdecError> fail_damaged(RawdecReason reason) {
    return std::unexpected(RawdecError::damaged(reason));
}
inline std::unexpected<RawdecError> fail_not_here(RawdecReason reason) {
    return std::unexpected(RawdecError::not_here(reason));
}

}  // namespace tervix::rawdec
