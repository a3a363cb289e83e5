/*
 * Supplies the item readers for list arguments and runs them through read_list_capped, which owns
 * the array loop, the cap and the stop at the first error. Spots and messages are read from record
 * descriptions, takes by a hand-written tuple reader, and indices as plain unsigned integers.
 * Record and tuple errors pass through fewer_elements_error on their way out, so a new item reader
 * of that kind should do the same to keep the wording uniform.
 */
#include "app/lib/readers/list_args.h"

#include <limits>
#include <string>
#include <utility>

#include "app/lib/readers/value_read.h"
#include "base/json_record.h"

namespace tervix::app {

// The pointer is never read; its type alone selects the overload. The field order matters, because
// it is also the order of the numbers when a spot is given as an array, and the count in kDesc
// must match kFields.
const json::JsonRecordDesc& json_description(ZoneSpot*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&ZoneSpot::x>("x", json::FieldNeed::Required),
        json::json_field<&ZoneSpot::y>("y", json::FieldNeed::Required),
        json::json_field<&ZoneSpot::target>("target", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct ZoneSpot", kFields, 3};
    return kDesc;
}

const json::JsonRecordDesc& json_description(ChatMessage*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&ChatMessage::role>("role", json::FieldNeed::Required),
        json::json_field<&ChatMessage::content>("content", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct ChatMessage", kFields, 2};
    return kDesc;
}

namespace {

constexpr std::string_view kTakeTuple = "a tuple of size 4";

// Reads a take by position, so the order of `texts` fixes which string becomes the id, the name
// and the note.
json::JsonResult<TakeEntry> read_take_entry(json::JsonReader& reader) {
    if (auto ok = reader.begin_array(kTakeTuple); !ok) return std::unexpected(ok.error());
    TakeEntry take;
    std::string* texts[] = {&take.id, &take.name, &take.note};
    for (std::size_t i = 0; i < 4; ++i) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        // `i` equals the number of elements already read, so it doubles as the reported length: an
        // array of two strings stops here with i = 2.
        if (!*more)
            return std::unexpected(reader.error(json::invalid_length_message(i, kTakeTuple)));
        if (i < 3) {
            // The first three positions are strings; the fourth goes into the 8-bit rating, whose
            // type picks the read_value overload.
            if (auto ok = json::read_value(reader, *texts[i]); !ok)
                return std::unexpected(std::move(ok.error()));
        } else if (auto ok = json::read_value(reader, take.rating); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    }
    // The loop consumed four elements without looking past them, so the array still has to be
    // closed here before the reader can move to the next take.
    if (auto ok = reader.end_fixed_array(4); !ok) return std::unexpected(std::move(ok.error()));
    return take;
}

}  // namespace

// With length 65, cap 64 and "tasks" the text is "invalid length 65, expected at most 64 tasks".
// The length is the cap plus one when read_list_capped calls this, not the full length of the
// list, since reading stops there.
std::string list_too_long_message(std::size_t length, std::size_t cap, std::string_view what) {
    return json::invalid_length_message(length,
                                        "at most " + std::to_string(cap) + " " + std::string(what));
}

json::JsonResult<ZoneSpot> zone_spot_from_json(json::JsonReader& reader) {
    auto spot = json::read_as<ZoneSpot>(reader);
    if (!spot) return std::unexpected(fewer_elements_error(std::move(spot.error())));
    return spot;
}

json::JsonResult<std::vector<ZoneSpot>> read_zone_spots(json::JsonReader& reader) {
    return read_list_capped<ZoneSpot>(reader, kMaxListItems, "items", zone_spot_from_json);
}

json::JsonResult<std::vector<ChatMessage>> read_chat_messages(json::JsonReader& reader) {
    return read_list_capped<ChatMessage>(
        reader, kMaxListItems, "items", [](json::JsonReader& r) -> json::JsonResult<ChatMessage> {
            auto message = json::read_as<ChatMessage>(r);
            if (!message) return std::unexpected(fewer_elements_error(std::move(message.error())));
            return message;
        });
}

json::JsonResult<std::vector<TakeEntry>> read_take_entries(json::JsonReader& reader) {
    return read_list_capped<TakeEntry>(
        reader, kMaxListItems, "items", [](json::JsonReader& r) -> json::JsonResult<TakeEntry> {
            auto take = read_take_entry(r);
            if (!take) return std::unexpected(fewer_elements_error(std::move(take.error())));
            return take;
        });
}

json::JsonResult<std::vector<std::uint64_t>> read_index_list(json::JsonReader& reader) {
    return read_list_capped<std::uint64_t>(reader, kMaxListItems, "items", [](json::JsonReader& r) {
        // The limit is the whole 64-bit range, so an index is not checked against any real list
        // here; that is left to whoever uses it.
        return json::read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "usize");
    });
}

}  // namespace tervix::app
