#include "sim_camera.h"
#include "sim_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/ptp/socket_wire.h"

namespace tervix::ptpsim {
namespace {

using app::ptp::WireHeader;
using app::ptp::WireIo;
using app::ptp::WireKind;
using app::ptp::WireStatus;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kEventIn = 0x83;
constexpr std::uint32_t kStorage = 0x00010001;

// Response codes (PIMA 15740, clause 11).
constexpr std::uint16_t kOk = 0x2001;
constexpr std::uint16_t kGeneralError = 0x2002;
constexpr std::uint16_t kSessionNotOpen = 0x2003;
constexpr std::uint16_t kOperationNotSupported = 0x2005;
constexpr std::uint16_t kInvalidHandle = 0x2009;
constexpr std::uint16_t kDeviceBusy = 0x2019;
constexpr std::uint16_t kInvalidParameter = 0x201D;
constexpr std::uint16_t kSessionAlreadyOpen = 0x201E;

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t get32(const std::vector<std::uint8_t>& in, std::size_t at) {
    if (at + 4 > in.size()) return 0;
    return std::uint32_t{in[at]} | std::uint32_t{in[at + 1]} << 8 |
           std::uint32_t{in[at + 2]} << 16 | std::uint32_t{in[at + 3]} << 24;
}
std::uint16_t get16(const std::vector<std::uint8_t>& in, std::size_t at) {
    if (at + 2 > in.size()) return 0;
    return static_cast<std::uint16_t>(in[at] | in[at + 1] << 8);
}
// A PTP string: a count of UTF-16 units with the terminating NUL, then the units (ASCII here).
void put_string(std::vector<std::uint8_t>& out, std::string_view text) {
    if (text.empty()) {
        out.push_back(0);
        return;
    }
    const std::size_t n = std::min<std::size_t>(text.size(), 254);
    out.push_back(static_cast<std::uint8_t>(n + 1));
    for (std::size_t i = 0; i < n; ++i) put16(out, static_cast<unsigned char>(text[i]));
    put16(out, 0);
}
void put_array(std::vector<std::uint8_t>& out, const std::vector<std::uint16_t>& codes) {
    put32(out, static_cast<std::uint32_t>(codes.size()));
    for (std::uint16_t code : codes) put16(out, code);
}

}  // namespace

SimCamera::SimCamera(SimScenario scenario, std::vector<std::uint8_t> capture_bytes,
                     std::vector<std::uint8_t> liveview_jpeg)
    : scenario_(scenario),
      capture_bytes_(std::move(capture_bytes)),
      liveview_jpeg_(std::move(liveview_jpeg)) {
    session_open_ = scenario_.session_open_at_start;
    // ISO, shutter, aperture and white balance of the vendor property set.
    properties_[0x2000020] = {0x2000020, 4, 400, {100, 200, 400, 800, 1600, 3200}};
    properties_[0x2000030] = {0x2000030, 4, 0x3E8, {0x7D, 0xFA, 0x1F4, 0x3E8, 0x7D0}};
    properties_[0x2000040] = {0x2000040, 2, 56, {28, 40, 56, 80, 110}};
    properties_[0x2000050] = {0x2000050, 2, 2, {1, 2, 3, 4}};
}

SimCamera::~SimCamera() {
    stop();
}

void SimCamera::add_object(SimObject object) {
    std::lock_guard lock(mutex_);
    if (object.handle == 0) object.handle = next_handle_++;
    object_bytes_.erase(object.handle);
    objects_[object.handle] = std::move(object);
}

void SimCamera::set_capture_name(std::string name) {
    std::lock_guard lock(mutex_);
    capture_name_ = std::move(name);
}

std::vector<std::uint8_t> SimCamera::last_focus_data() const {
    std::lock_guard lock(mutex_);
    return focus_data_;
}

std::uint32_t SimCamera::property_value(std::uint32_t code) const {
    std::lock_guard lock(mutex_);
    auto it = properties_.find(code);
    return it == properties_.end() ? 0 : it->second.current;
}

std::vector<std::uint16_t> SimCamera::operations_seen() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::vector<std::uint32_t> SimCamera::transaction_ids_seen() const {
    std::lock_guard lock(mutex_);
    return transactions_;
}

int SimCamera::clear_halts() const {
    std::lock_guard lock(mutex_);
    return clear_halts_;
}

bool SimCamera::start(const std::string& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    ::unlink(socket_path.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    socket_path_ = socket_path;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void SimCamera::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    if (ptpip_thread_.joinable()) {
        ::shutdown(ptpip_listen_fd_, SHUT_RDWR);
        ptpip_thread_.join();
        ::close(ptpip_listen_fd_);
    }
    const char byte = 1;
    (void)::write(wake_[1], &byte, 1);
    thread_.join();
    for (Connection* c : connections_) {
        if (c->fd >= 0) ::close(c->fd);
        delete c;
    }
    connections_.clear();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(socket_path_.c_str());
}

void SimCamera::serve() {
    while (!stopping_) {
        std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (Connection* c : connections_) fds.push_back({c->fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 20);
        if (stopping_) break;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto* c = new Connection;
                c->fd = fd;
                connections_.push_back(c);
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Connection& c = *connections_[i - 2];
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            WireHeader header;
            std::vector<std::uint8_t> payload;
            if (app::ptp::wire_receive(c.fd, header, payload, app::ptp::kWireMaxFrame, 10000) !=
                WireIo::Ok) {
                c.closed = true;
                continue;
            }
            std::lock_guard lock(mutex_);
            handle_frame(c, static_cast<int>(header.kind), header.endpoint, std::move(payload));
        }
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (Connection* c : connections_) {
                auto& delayed = c->delayed;
                for (auto it = delayed.begin(); it != delayed.end();) {
                    if (it->first <= now) {
                        c->bulk.push_back(std::move(it->second));
                        it = delayed.erase(it);
                        --late_held_;
                    } else {
                        ++it;
                    }
                }
                if (!c->closed) answer_pending(*c);
            }
        }
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->closed) {
                ::close((*it)->fd);
                delete *it;
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void SimCamera::handle_frame(Connection& c, int kind, std::uint8_t endpoint,
                             std::vector<std::uint8_t> payload) {
    const auto status = [&](WireStatus s) {
        if (app::ptp::wire_send(c.fd, {WireKind::Status, endpoint, s}, {}) != WireIo::Ok) {
            c.closed = true;
        }
    };
    switch (static_cast<WireKind>(kind)) {
        case WireKind::Enumerate: {
            const auto list = device_list();
            if (app::ptp::wire_send(c.fd, {WireKind::DeviceList}, list) != WireIo::Ok)
                c.closed = true;
            return;
        }
        case WireKind::Claim:
            status(scenario_.claim_busy ? WireStatus::Busy : WireStatus::Ok);
            return;
        case WireKind::Write:
            if (endpoint != kBulkOut) {
                status(WireStatus::Other);
                return;
            }
            status(WireStatus::Ok);
            bulk_out(c, std::move(payload));
            return;
        case WireKind::Read:
            c.pending_read = std::pair{endpoint, get32(payload, 0)};
            answer_pending(c);
            return;
        case WireKind::Cancel:
            if (c.pending_read && c.pending_read->first == endpoint) {
                c.pending_read.reset();
                if (app::ptp::wire_send(c.fd, {WireKind::ReadData, endpoint, WireStatus::Cancelled},
                                        {}) != WireIo::Ok) {
                    c.closed = true;
                }
            }
            return;
        case WireKind::ClearHalt:
            c.stalled = false;
            ++clear_halts_;
            status(WireStatus::Ok);
            return;
        default:
            break;
    }
    c.closed = true;
}

void SimCamera::answer_pending(Connection& c) {
    if (!c.pending_read || c.closed) return;
    const auto [endpoint, wanted] = *c.pending_read;
    const auto reply = [&](WireStatus s, std::span<const std::uint8_t> bytes) {
        c.pending_read.reset();
        if (app::ptp::wire_send(c.fd, {WireKind::ReadData, endpoint, s}, bytes) != WireIo::Ok) {
            c.closed = true;
        }
    };
    if (endpoint == kEventIn) {
        if (c.events.empty()) return;
        auto event = std::move(c.events.front());
        c.events.pop_front();
        reply(WireStatus::Ok, event);
        return;
    }
    if (endpoint != kBulkIn) {
        reply(WireStatus::Stall, {});
        return;
    }
    if (c.stalled) {
        reply(WireStatus::Stall, {});
        return;
    }
    if (c.bulk.empty()) return;
    Chunk& chunk = c.bulk.front();
    if (chunk.zero_length) {
        c.bulk.pop_front();
        reply(WireStatus::Ok, {});
        return;
    }
    const std::size_t head = chunk.bytes.size();
    const std::size_t total = head + (chunk.body ? chunk.body->size() : 0);
    const std::size_t n = std::min<std::size_t>(total - chunk.sent, wanted);
    // The piece [sent, sent + n) of the header and the body behind it.
    const std::span<const std::uint8_t> head_bytes(chunk.bytes);
    const std::span<const std::uint8_t> body_bytes =
        chunk.body ? std::span<const std::uint8_t>(*chunk.body) : std::span<const std::uint8_t>();
    const std::size_t from_head = chunk.sent < head ? std::min(n, head - chunk.sent) : 0;
    const auto first = head_bytes.subspan(std::min(chunk.sent, head), from_head);
    const std::size_t body_at = std::max(chunk.sent + from_head, head) - head;
    const auto second = body_bytes.subspan(body_at, n - from_head);
    c.pending_read.reset();
    if (app::ptp::wire_send_parts(c.fd, {WireKind::ReadData, endpoint, WireStatus::Ok}, first,
                                  second) != WireIo::Ok) {
        c.closed = true;
    }
    chunk.sent += n;
    const bool unplug = chunk.unplug_after_first;
    if (chunk.sent == total) {
        // A container that ends on a packet boundary is closed by a zero-length packet; when the
        // host asked for exactly its bytes, that packet comes as a transfer of its own.
        const bool boundary = total % scenario_.packet_size == 0;
        c.bulk.pop_front();
        if (boundary && n == wanted) {
            Chunk zero;
            zero.zero_length = true;
            c.bulk.push_front(std::move(zero));
        }
    }
    if (unplug) c.closed = true;
}

void SimCamera::queue_container(Connection& c, std::uint16_t type, std::uint16_t code,
                                std::uint32_t transaction, std::vector<std::uint32_t> parameters,
                                std::vector<std::uint8_t> payload, bool late) {
    std::vector<std::uint8_t> bytes;
    put32(bytes, static_cast<std::uint32_t>(12 + 4 * parameters.size() + payload.size()));
    put16(bytes, type);
    put16(bytes, code);
    put32(bytes, transaction);
    for (std::uint32_t p : parameters) put32(bytes, p);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (late) {
        c.delayed.emplace_back(Clock::now() + scenario_.late_by, make_chunk(std::move(bytes)));
        ++late_held_;
    } else {
        c.bulk.push_back(make_chunk(std::move(bytes)));
    }
}

void SimCamera::queue_event(Connection& c, std::uint16_t code, std::uint32_t parameter) {
    if (!scenario_.interrupt_pipe) return;
    std::vector<std::uint8_t> bytes;
    put32(bytes, 16);
    put16(bytes, 4);
    put16(bytes, code);
    put32(bytes, 0);
    put32(bytes, parameter);
    c.events.push_back(std::move(bytes));
}

void SimCamera::bulk_out(Connection& c, std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return;  // a zero-length packet closing a container
    c.gathering.insert(c.gathering.end(), bytes.begin(), bytes.end());
    while (c.gathering.size() >= 12) {
        const std::uint32_t length = get32(c.gathering, 0);
        if (length < 12) {
            c.gathering.clear();
            return;
        }
        if (c.gathering.size() < length) return;
        std::vector<std::uint8_t> container(c.gathering.begin(), c.gathering.begin() + length);
        c.gathering.erase(c.gathering.begin(), c.gathering.begin() + length);
        const std::uint16_t type = get16(container, 4);
        const std::uint16_t code = get16(container, 6);
        if (type == 1 && (code == 0x9403 || code == 0x9416)) {
            c.command = std::move(container);  // its data phase follows
            continue;
        }
        if (type == 2 && c.command) {
            // The data phase rides behind the command's one parameter for run_operation.
            c.command->resize(16);
            c.command->insert(c.command->end(), container.begin() + 12, container.end());
            run_operation(c);
            c.command.reset();
            continue;
        }
        if (type != 1) continue;
        c.command = std::move(container);
        run_operation(c);
        c.command.reset();
    }
}

void SimCamera::run_operation(Connection& c) {
    const std::vector<std::uint8_t>& command = *c.command;
    const std::uint16_t code = get16(command, 6);
    const std::uint32_t transaction = get32(command, 8);
    // Commands carry at most five parameters; data-out operations carry one, then their data.
    const bool with_data = code == 0x9403 || code == 0x9416;
    const std::size_t parameter_count =
        with_data ? 1 : std::min<std::size_t>((command.size() - 12) / 4, 5);
    std::vector<std::uint32_t> p;
    for (std::size_t i = 0; i < parameter_count; ++i) p.push_back(get32(command, 12 + 4 * i));
    std::vector<std::uint8_t> data;
    if (with_data) data.assign(command.begin() + 16, command.end());
    const auto arg = [&](std::size_t i) { return i < p.size() ? p[i] : 0u; };
    operations_.push_back(code);
    transactions_.push_back(transaction);

    const auto respond = [&](std::uint16_t response) {
        std::vector<std::uint32_t> parameters;
        if (scenario_.seven_parameter_response) parameters = {1, 2, 3, 4, 5, 6, 7};
        const bool late = scenario_.late_response_to == code;
        if (late) scenario_.late_response_to.reset();
        queue_container(c, 3, response, transaction, std::move(parameters), {}, late);
    };
    const auto send_data = [&](std::vector<std::uint8_t> payload) {
        queue_container(c, 2, code, transaction, {}, std::move(payload));
    };

    if (!session_open_ && code != 0x1001 && code != 0x1002) {
        respond(kSessionNotOpen);
        return;
    }
    switch (code) {
        case 0x1001:
            send_data(device_info());
            respond(kOk);
            return;
        case 0x1002:
            if (scenario_.data_for_open_session) {
                send_data({0, 0, 0, 0});
                return;
            }
            if (session_open_) {
                respond(kSessionAlreadyOpen);
                return;
            }
            session_open_ = true;
            respond(kOk);
            return;
        case 0x1003:
            session_open_ = false;
            respond(kOk);
            return;
        case 0x1004: {
            std::vector<std::uint8_t> ids;
            put32(ids, 1);
            put32(ids, kStorage);
            send_data(std::move(ids));
            respond(kOk);
            return;
        }
        case 0x1005: {
            std::vector<std::uint8_t> info;
            put16(info, 0x0004);  // removable RAM
            put16(info, 0x0002);  // generic hierarchical
            put16(info, 0x0000);  // read-write
            put32(info, 0);
            put32(info, 8);  // 32 GiB, as a u64
            put32(info, 0);
            put32(info, 4);  // 16 GiB free
            put32(info, 0xFFFFFFFF);
            put_string(info, "SD card");
            put_string(info, "");
            send_data(std::move(info));
            respond(kOk);
            return;
        }
        case 0x1007: {
            if (scenario_.busy_object_handles > 0) {
                --scenario_.busy_object_handles;
                respond(kDeviceBusy);
                return;
            }
            std::vector<std::uint8_t> list;
            put32(list, static_cast<std::uint32_t>(objects_.size()));
            for (const auto& [handle, object] : objects_) put32(list, handle);
            send_data(std::move(list));
            respond(kOk);
            return;
        }
        case 0x1008: {
            auto it = objects_.find(arg(0));
            if (it == objects_.end()) {
                respond(kInvalidHandle);
                return;
            }
            send_data(object_info(it->second));
            respond(kOk);
            return;
        }
        case 0x1009: {
            auto it = objects_.find(arg(0));
            if (it == objects_.end()) {
                respond(kInvalidHandle);
                return;
            }
            std::vector<std::uint8_t> bytes;
            auto& body = object_bytes_[it->first];
            if (!body) body = std::make_shared<const std::vector<std::uint8_t>>(it->second.bytes);
            put32(bytes, scenario_.huge_object_length
                             ? 0xFFFFFFF0u
                             : static_cast<std::uint32_t>(12 + body->size()));
            put16(bytes, 2);
            put16(bytes, code);
            put32(bytes, transaction);
            Chunk chunk = make_chunk(std::move(bytes));
            chunk.body = body;
            if (scenario_.unplug_in_get_object) {
                scenario_.unplug_in_get_object = false;
                chunk.unplug_after_first = true;
            }
            if (scenario_.stall_next_get_object) {
                scenario_.stall_next_get_object = false;
                c.stalled = true;
                return;  // the pipe halts; its answer never comes
            }
            c.bulk.push_back(std::move(chunk));
            respond(kOk);
            return;
        }
        case 0x100B: {
            if (objects_.erase(arg(0)) == 0) {
                respond(kInvalidHandle);
                return;
            }
            object_bytes_.erase(arg(0));
            respond(kOk);
            return;
        }
        case 0x1014: {
            // BatteryLevel: UINT8, read-only, a range 0..100 in steps of 1.
            if (arg(0) != 0x5001) {
                respond(kInvalidParameter);
                return;
            }
            std::vector<std::uint8_t> desc;
            put16(desc, 0x5001);
            put16(desc, 0x0002);
            desc.insert(desc.end(), {0, 100, 80, 1, 0, 100, 1});
            send_data(std::move(desc));
            respond(kOk);
            return;
        }
        case 0x100E: {
            if (!scenario_.lists_initiate_capture) {
                respond(kOperationNotSupported);
                return;
            }
            respond(kOk);
            const std::uint32_t handle = new_capture(c);
            if (handle) queue_event(c, 0x4002, handle);
            queue_event(c, 0x400D, 0);
            return;
        }
        case 0x1015: {
            if (arg(0) != 0x5001) {
                respond(kInvalidParameter);
                return;
            }
            send_data({80});
            respond(kOk);
            return;
        }
        case 0x9402: {
            auto it = properties_.find(arg(0));
            if (it == properties_.end()) {
                respond(kInvalidParameter);
                return;
            }
            std::vector<std::uint8_t> value;
            put32(value, it->first);
            put32(value, it->second.size);
            if (it->second.size == 2)
                put16(value, it->second.current);
            else
                put32(value, it->second.current);
            send_data(std::move(value));
            respond(kOk);
            return;
        }
        case 0x9108: {
            auto it = properties_.find(arg(0));
            if (it == properties_.end()) {
                respond(kInvalidParameter);
                return;
            }
            const SimProperty& property = it->second;
            const auto put_value = [&](std::vector<std::uint8_t>& out, std::uint32_t v) {
                if (property.size == 2)
                    put16(out, v);
                else
                    put32(out, v);
            };
            // The vendor descriptor: code, a header of h words, then current, count and values.
            constexpr std::uint32_t kHeaderWords = 4;
            std::vector<std::uint8_t> descriptor;
            put32(descriptor, property.code);
            put32(descriptor, kHeaderWords);
            for (std::uint32_t i = 0; i < kHeaderWords; ++i) put32(descriptor, 0);
            put_value(descriptor, property.current);
            put32(descriptor, static_cast<std::uint32_t>(property.allowed.size()));
            for (std::uint32_t v : property.allowed) put_value(descriptor, v);
            while (descriptor.size() < 32) descriptor.push_back(0);
            send_data(std::move(descriptor));
            respond(kOk);
            return;
        }
        case 0x9403: {
            const std::uint32_t write_code = get32(data, 0);
            const std::uint32_t size = get32(data, 4);
            auto it = properties_.find(write_code - 1);
            if (arg(0) != write_code || it == properties_.end() || size != it->second.size ||
                data.size() != 8 + size) {
                respond(kInvalidParameter);
                return;
            }
            const std::uint32_t value = size == 2 ? get16(data, 8) : get32(data, 8);
            const auto& allowed = it->second.allowed;
            if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
                respond(kInvalidParameter);
                return;
            }
            it->second.current = value;
            respond(kOk);
            return;
        }
        case 0x9404: {
            if (arg(0) != 0x03000011) {
                respond(kInvalidParameter);
                return;
            }
            respond(kOk);
            const std::uint32_t handle = new_capture(c);
            if (handle) queue_event(c, 0xC108, handle);
            return;
        }
        case 0x9401:
            send_data({});
            respond(kOk);
            return;
        case 0x9405:
            respond(scenario_.mf_body ? kGeneralError
                                      : (arg(0) == 0x03000024 ? kOk : kInvalidParameter));
            return;
        case 0x9412:
            respond(arg(0) == 0x0D000010 || arg(0) == 0x0D000011 ? kOk : kInvalidParameter);
            return;
        case 0x9416:
            focus_data_ = data;
            if (scenario_.refuse_focus_drives > 0) {
                --scenario_.refuse_focus_drives;
                respond(kInvalidParameter);
                return;
            }
            respond(arg(0) == 0x03010011 && data.size() == 10 ? kOk : kInvalidParameter);
            return;
        case 0x9706: {
            if (scenario_.busy_liveview > 0) {
                --scenario_.busy_liveview;
                respond(kDeviceBusy);
                return;
            }
            // A short vendor header before the JPEG, as bodies send.
            std::vector<std::uint8_t> frame(16, 0);
            frame.insert(frame.end(), liveview_jpeg_.begin(), liveview_jpeg_.end());
            frame.insert(frame.end(), 4, 0);
            send_data(std::move(frame));
            respond(kOk);
            return;
        }
        default:
            break;
    }
    respond(kOperationNotSupported);
}

std::uint32_t SimCamera::new_capture(Connection& c) {
    ++captures_;
    if (scenario_.capture_without_frame) return 0;
    if (scenario_.folder_event_first) {
        SimObject folder{next_handle_++, 0x3001, "100_PANA", {}, 0};
        objects_[folder.handle] = folder;
        queue_event(c, scenario_.lists_initiate_capture ? 0x4002 : 0xC108, folder.handle);
    }
    SimObject frame{next_handle_++, 0xB103, capture_name_, capture_bytes_, 0};
    objects_[frame.handle] = frame;
    return frame.handle;
}

std::vector<std::uint8_t> SimCamera::device_info() const {
    std::vector<std::uint8_t> out;
    put16(out, 100);   // StandardVersion 1.00
    put32(out, 0x1C);  // VendorExtensionID
    put16(out, 100);   // VendorExtensionVersion
    put_string(out, "panasonic.co.jp: 1.0");
    put16(out, 0);  // FunctionalMode
    std::vector<std::uint16_t> operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008,
                                             0x1009, 0x100B, 0x1014, 0x1015, 0x9108, 0x9401, 0x9402,
                                             0x9403, 0x9404, 0x9405, 0x9412, 0x9416, 0x9706};
    if (scenario_.lists_initiate_capture) operations.push_back(0x100E);
    put_array(out, operations);
    put_array(out, {0x4002, 0x400D, 0xC101, 0xC108});
    put_array(out, {0x5001});
    put_array(out, {0x3801, 0xB103});
    put_array(out, {0x3801, 0xB103});
    put_string(out, "Panasonic");
    put_string(out, "DC-S5");
    put_string(out, "1.0");
    put_string(out, "SIM0001");
    return out;
}

std::vector<std::uint8_t> SimCamera::object_info(const SimObject& object) const {
    std::vector<std::uint8_t> out;
    put32(out, kStorage);
    put16(out, object.format);
    put16(out, 0);  // ProtectionStatus
    put32(out, static_cast<std::uint32_t>(object.bytes.size()));
    put16(out, 0);                              // ThumbFormat
    for (int i = 0; i < 6; ++i) put32(out, 0);  // thumb size and sizes, image sizes, bit depth
    put32(out, object.parent);
    put16(out, object.format == 0x3001 ? 1 : 0);  // AssociationType
    put32(out, 0);                                // AssociationDesc
    put32(out, 0);                                // SequenceNumber
    put_string(out, object.name);
    put_string(out, "20260928T101500");
    put_string(out, "20260928T101500");
    put_string(out, "");
    return out;
}

std::vector<std::uint8_t> SimCamera::device_list() const {
    app::ptp::UsbDeviceEntry device;
    device.vendor_id = 0x04DA;
    device.product_id = 0x2382;
    device.bus = "sim";
    device.address = 1;
    device.manufacturer = "Panasonic";
    device.product = "DC-S5";
    device.serial = "SIM0001";
    app::ptp::UsbInterfaceInfo interface {
        0, 6, {}
    };
    interface.endpoints.push_back({kBulkIn, 2, scenario_.packet_size});
    interface.endpoints.push_back({kBulkOut, 2, scenario_.packet_size});
    if (scenario_.interrupt_pipe) interface.endpoints.push_back({kEventIn, 3, 64});
    device.interfaces.push_back(std::move(interface));
    const app::ptp::UsbDeviceEntry devices[] = {device};
    return app::ptp::encode_device_list(devices);
}

}  // namespace tervix::ptpsim
