// Small routines that other commands call: the address of the assistant's model server and the
// base64 text of a render's bytes for batch mode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::app {

// The model server the user chose.
struct ModelServerAddress {
    std::string host;
    std::uint16_t port = 0;
};

// "http://" + host (an IPv6 host in square brackets) + ":" + port + path.
std::string model_server_url(const ModelServerAddress& server, std::string_view path);
// The assistant models known to work with the program.
inline constexpr std::array<std::string_view, 3> kTestedAssistantModels = {
    "qwen/qwen3-30b-a3b-2507", "qwen3-30b-a3b-instruct-2507", "qwen3:30b-a3b-instruct-2507"};

// One model a model server offers: its id exactly as the server sent it (the server expects that
// very text back) and whether it is one of the tested models.
struct ModelListEntry {
    std::string id;
    bool tested = false;
};
// The entries of a model list's "data" array, in order: an element whose "id" is not a string,
// or is only white space, is skipped; `is_tested` is asked of each id kept (the assistant's name
// comparison against the tested models). A value that is not an array gives none.
std::vector<ModelListEntry> model_list_entries(
    const json::JsonValue& data, const std::function<bool(std::string_view)>& is_tested);

// Standard base64 (RFC 4648, "=" padded) of the bytes, which are released afterwards.
std::string encode_base64_buffer(std::vector<std::uint8_t>&& bytes);

}  // namespace tervix::app
