// The automation views that scripts read: the items of "catalog.images", "catalog.collections"
// and "takes.list", and small builders of JSON values for answers put together field by field.
// Batch mode answers with them and the windowed program's "render.preview" shares their builders;
// they keep batch mode's namespace, their main user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "catalog/records.h"

namespace tervix::app::batch {

json::JsonValue json_text(std::string text);
json::JsonValue json_unsigned(std::uint64_t value);
json::JsonValue json_signed(std::int64_t value);
json::JsonValue json_float(double value);  // null when not finite
json::JsonValue json_bool(bool value);
// An object with its members put in ascending byte order of the names.
json::JsonValue json_object(std::vector<std::pair<std::string, json::JsonValue>> members);

// Members of a params object by kind: null when missing or of another kind (numbers: unsigned
// integers only).
const std::string* text_member(const json::JsonValue& value, std::string_view key);
const bool* bool_member(const json::JsonValue& value, std::string_view key);
std::optional<std::uint64_t> unsigned_member(const json::JsonValue& value, std::string_view key);

// {"flag","id","keywords","name","path","stars"}: flag "pick", "reject" or "" for none; the
// photograph's keywords as given.
json::JsonValue catalog_image_item(const catalog::CatalogImage& image,
                                   std::vector<std::string> keywords);
// {"count","hasLook","id","name"}.
json::JsonValue collection_item(const catalog::CollectionSummary& collection);
// {"id","name","note"}: copies of the element's members, null when absent or not an object.
json::JsonValue take_item(const json::JsonValue& element);

}  // namespace tervix::app::batch
