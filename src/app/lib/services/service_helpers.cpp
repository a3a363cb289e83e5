#include "app/lib/services/service_helpers.h"

#include <fmt/core.h>

#include "base/base64.h"

namespace tervix::app {

std::string model_server_url(const ModelServerAddress& server, std::string_view path) {
    const bool ipv6 = server.host.find(':') != std::string::npos;
    return ipv6 ? fmt::format("http://[{}]:{}{}", server.host, server.port, path)
                : fmt::format("http://{}:{}{}", server.host, server.port, path);
}

std::string encode_base64_buffer(std::vector<std::uint8_t>&& bytes) {
    std::string out;
    base::append_base64(out, bytes);
    std::vector<std::uint8_t>().swap(bytes);
    return out;
}

}  // namespace tervix::app
