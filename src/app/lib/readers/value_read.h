// Records read from a JSON value that was already parsed (node parameters, a line-form document's
// tree, a member of a larger document), by the same record descriptions as their text readers
// (base/json_record.h), so that both forms accept the same shapes. The value is read through its
// compact text with a buffered reader: messages carry no position, since the value has no text a
// person wrote, and an array form that is too long reports its length as "invalid length {n},
// expected fewer elements in array". Include only from reader sources: it brings in the record
// machinery. Pure functions; any thread.
#pragma once

#include <string>
#include <utility>

#include "base/json.h"
#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::app {

// A buffered reader's too-long text ("invalid length 9, expected 8 elements in sequence") in the
// words of a record read from a value ("invalid length 9, expected fewer elements in array");
// every other error as it is.
json::JsonError fewer_elements_error(json::JsonError error);
// The same, without a position: for records read from a parsed value.
json::JsonError value_read_error(json::JsonError error);

template <class T>
json::JsonResult<T> read_record_from_value(const json::JsonValue& value) {
    const std::string text = json::to_json_text(value);
    json::JsonReader outer(text);
    auto span = outer.capture_value();
    if (!span) return std::unexpected(value_read_error(std::move(span.error())));
    json::JsonReader reader = outer.buffered(*span);
    auto record = json::read_as<T>(reader);
    if (!record) return std::unexpected(value_read_error(std::move(record.error())));
    return record;
}

}  // namespace tervix::app
