// A scripted caller on a loopback socket: sends bytes exactly as given and
// collects what the host sends, telnet commands kept apart from the text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kelmo::test {

class TelnetClient {
public:
    // Connects to 127.0.0.1 (or ::1 when v6) on port.
    explicit TelnetClient(int port, bool v6 = false);
    // Connects to 127.0.0.1 on port from source, another loopback address
    // such as 127.0.0.7 (and source_port; 0: any), so that limits by address
    // see a caller of its own.
    static TelnetClient from(const std::string &source, int port, uint16_t source_port = 0);
    // Takes over a connected socket (one end of a socketpair).
    static TelnetClient adopt(int fd);
    ~TelnetClient();
    TelnetClient(TelnetClient &&other) noexcept;
    TelnetClient(const TelnetClient &) = delete;
    TelnetClient &operator=(const TelnetClient &) = delete;

    void send(const std::string &bytes);
    // Reads until the text (commands taken out, IAC IAC as 0xFF) holds
    // what; false at the deadline or when the host closed the connection.
    bool wait_for(const std::string &what,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Reads until the host closes the connection; false at the deadline.
    bool wait_closed(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Reads until raw() holds what.
    bool wait_for_raw(const std::string &what,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20));
    void close_now();
    // Everything received, as sent.
    const std::string &raw() const { return raw_; }
    // What was received with telnet commands and subnegotiations removed.
    std::string text() const;
    int fd() const { return fd_; }
    // How many reads brought data: on a SOCK_SEQPACKET socket, the host's writes.
    int packets() const { return packets_; }

private:
    TelnetClient() = default;
    // One read within wait; false once closed.
    bool read_some(std::chrono::milliseconds wait);

    int fd_ = -1;
    bool closed_ = false;
    std::string raw_;
    int packets_ = 0;
};

// Telnet command bytes for tests: iac(WILL, 24) and such.
std::string iac(int verb, int option);

}  // namespace kelmo::test
