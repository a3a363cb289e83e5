// Readers of command arguments that are lists of numbers or small records: the patch indices a
// chart calibration leaves out and the spots a zone placement fits to. Each reads a JSON array at
// the reader, item by item, and stops at the first failing item (the items read before it are
// dropped). Lists are capped at kMaxListItems items. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::app {

// The most items a list argument holds: a bound far above any real list that keeps a hostile
// payload from costing more than a few megabytes.
inline constexpr std::size_t kMaxListItems = std::size_t{1} << 16;

// A spot the user put on the picture, with the tone zone it is to land on. No range is set here.
struct ZoneSpot {
    float x = 0.0f;
    float y = 0.0f;
    float target = 0.0f;
    bool operator==(const ZoneSpot&) const = default;
};

// Record descriptions (base/json_record.h): every field required, other keys skipped.
const json::JsonRecordDesc& json_description(ZoneSpot*);

// One spot: an object with "x", "y" and "target" (any number form, other keys skipped, the
// first missing one in that order refused), or an array of exactly those three numbers
// ("invalid length n, expected struct ZoneSpot with 3 elements" when shorter, "... expected
// fewer elements in array" when longer). Other kinds: "... expected struct ZoneSpot".
json::JsonResult<ZoneSpot> zone_spot_from_json(json::JsonReader& reader);
// An array of spots.
json::JsonResult<std::vector<ZoneSpot>> read_zone_spots(json::JsonReader& reader);

// One message of an assistant conversation.
struct ChatMessage {
    std::string role;  // the chat protocol's role word
    std::string content;
    bool operator==(const ChatMessage&) const = default;
};

// One take of a photograph's edit as its metadata stores it.
struct TakeEntry {
    std::string id;
    std::string name;
    std::string note;
    std::uint8_t rating = 0;
    bool operator==(const TakeEntry&) const = default;
};

const json::JsonRecordDesc& json_description(ChatMessage*);

// Messages: objects {"role", "content"} (both required, other keys skipped) or arrays of exactly
// those two strings ("... expected struct ChatMessage with 2 elements").
json::JsonResult<std::vector<ChatMessage>> read_chat_messages(json::JsonReader& reader);
// Takes: each an array [id, name, note, rating] of three strings and a u8, never an object
// ("... expected a tuple of size 4").
json::JsonResult<std::vector<TakeEntry>> read_take_entries(json::JsonReader& reader);

// An array of non-negative integers ("usize"): a negative one is an invalid value, one with a
// fraction or an exponent an invalid type.
json::JsonResult<std::vector<std::uint64_t>> read_index_list(json::JsonReader& reader);

// "invalid length {n}, expected at most {cap} {what}": the refusal of a list past its cap.
std::string list_too_long_message(std::size_t length, std::size_t cap, std::string_view what);

// Reads a JSON array at the reader ("a sequence"), each item with `item` (a function of the
// reader answering a json::JsonResult<T>), refusing item cap + 1 before reading it.
template <class T, class F>
json::JsonResult<std::vector<T>> read_list_capped(json::JsonReader& reader, std::size_t cap,
                                                  std::string_view what, F&& item) {
    if (auto ok = reader.begin_array("a sequence"); !ok) return std::unexpected(ok.error());
    std::vector<T> out;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return out;
        if (out.size() == cap)
            return std::unexpected(reader.error(list_too_long_message(out.size() + 1, cap, what)));
        auto value = item(reader);
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(std::move(*value));
    }
}

}  // namespace tervix::app
