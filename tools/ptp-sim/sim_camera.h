// A simulated PTP camera (PIMA 15740 still-image class) behind the simulated USB bus: a
// Panasonic-shaped body with one storage, a card of objects, vendor exposure properties, live
// view and focus drive. It is written from the protocol, not from the program's transport, so
// that the two check each other. Faults of real bodies are switched on by SimScenario.
//
// The server owns a listening Unix socket and serves every connection on one thread; each
// connection is one opened device. All state lives behind one mutex, so tests may read it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tervix::ptpsim {

// Faults and shapes of the simulated body.
struct SimScenario {
    bool lists_initiate_capture = false;    // the standard capture operation in DeviceInfo
    bool interrupt_pipe = true;             // an event endpoint on the interface
    bool session_open_at_start = false;     // an earlier program left a session open
    int busy_object_handles = 0;            // GetObjectHandles answers busy this many times
    int busy_liveview = 0;                  // LiveviewImage answers busy this many times
    bool data_for_open_session = false;     // OpenSession answered by a data container
    bool stall_next_get_object = false;     // the bulk-in pipe stalls during the next GetObject
    bool unplug_in_get_object = false;      // the device goes during the next GetObject data
    bool folder_event_first = false;        // a capture first announces a new folder
    bool huge_object_length = false;        // GetObject's data container claims 0xFFFFFFF0 bytes
    bool seven_parameter_response = false;  // responses carry seven parameters
    bool mf_body = false;                   // autofocus refused with General_Error
    int refuse_focus_drives = 0;            // focus drives refused with Invalid_Parameter
    std::optional<std::uint16_t> late_response_to;  // this operation's response comes late
    std::chrono::milliseconds late_by{0};
    std::uint16_t packet_size = 512;
    bool claim_busy = false;  // another program holds the interface
    bool capture_without_frame = false;  // the shutter fires but no frame reaches the card
};

struct SimObject {
    std::uint32_t handle = 0;
    std::uint16_t format = 0x3000;  // undefined non-image
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t parent = 0;
};

struct SimProperty {
    std::uint32_t code = 0;
    std::uint16_t size = 2;
    std::uint32_t current = 0;
    std::vector<std::uint32_t> allowed;
};

class SimCamera {
public:
    SimCamera(SimScenario scenario, std::vector<std::uint8_t> capture_bytes,
              std::vector<std::uint8_t> liveview_jpeg);
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    // Listens on the socket path and serves on a thread of its own until stop.
    bool start(const std::string& socket_path);
    void stop();
    // Also answers PTP/IP (CIPA DC-005) initiators on 127.0.0.1:port, on a thread of its own;
    // one initiator at a time. Call after start; stop ends it.
    bool serve_ptpip(std::uint16_t port);

    // ---- for tests: the card and what was sent ----
    void add_object(SimObject object);
    void set_capture_name(std::string name);
    std::vector<std::uint8_t> last_focus_data() const;
    std::uint32_t property_value(std::uint32_t code) const;
    std::vector<std::uint16_t> operations_seen() const;
    std::vector<std::uint32_t> transaction_ids_seen() const;
    int clear_halts() const;
    // Late answers (late_response_to) not yet handed to the bus.
    int late_answers_held() const { return late_held_.load(); }
    SimScenario& scenario() { return scenario_; }  // change only while idle
    std::mutex& mutex() const { return mutex_; }

private:
    struct Connection;
    void serve();
    void handle_frame(Connection& c, int kind, std::uint8_t endpoint,
                      std::vector<std::uint8_t> payload);
    void bulk_out(Connection& c, std::vector<std::uint8_t> bytes);
    void run_operation(Connection& c);
    void ptpip_session(int command_fd, int listen_fd);
    void answer_pending(Connection& c);
    void queue_container(Connection& c, std::uint16_t type, std::uint16_t code,
                         std::uint32_t transaction, std::vector<std::uint32_t> parameters,
                         std::vector<std::uint8_t> payload, bool late = false);
    void queue_event(Connection& c, std::uint16_t code, std::uint32_t parameter);
    std::uint32_t new_capture(Connection& c);
    std::vector<std::uint8_t> device_info() const;
    std::vector<std::uint8_t> object_info(const SimObject& object) const;
    std::vector<std::uint8_t> device_list() const;

    SimScenario scenario_;
    std::vector<std::uint8_t> capture_bytes_;
    std::vector<std::uint8_t> liveview_jpeg_;
    std::string capture_name_ = "P1000123.RW2";

    mutable std::mutex mutex_;
    std::map<std::uint32_t, SimObject> objects_;
    // The bytes GetObject sends, shared with the queued answers (made on first fetch).
    std::map<std::uint32_t, std::shared_ptr<const std::vector<std::uint8_t>>> object_bytes_;
    std::uint32_t next_handle_ = 0x1a2b;
    std::uint32_t captures_ = 0;
    std::map<std::uint32_t, SimProperty> properties_;
    bool session_open_ = false;
    std::vector<std::uint8_t> focus_data_;
    std::vector<std::uint16_t> operations_;
    std::vector<std::uint32_t> transactions_;
    int clear_halts_ = 0;

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::string socket_path_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> late_held_{0};
    std::vector<Connection*> connections_;
    int ptpip_listen_fd_ = -1;
    std::thread ptpip_thread_;
};

// A small baseline JPEG (a grey gradient) for live view.
std::vector<std::uint8_t> sample_liveview_jpeg();

}  // namespace tervix::ptpsim
