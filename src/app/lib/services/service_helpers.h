// Small routines that other commands call: the address of the assistant's model server and the
// base64 text of a render's bytes for batch mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

// The model server the user chose.
struct ModelServerAddress {
    std::string host;
    std::uint16_t port = 0;
};

// "http://" + host (an IPv6 host in square brackets) + ":" + port + path.
std::string model_server_url(const ModelServerAddress& server, std::string_view path);
// Standard base64 (RFC 4648, "=" padded) of the bytes, which are released afterwards.
std::string encode_base64_buffer(std::vector<std::uint8_t>&& bytes);

}  // namespace tervix::app
