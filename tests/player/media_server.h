// A loopback HTTP server for the play control's downloads (127.0.0.1 only,
// a port of the system's choice):
//   /tone.wav  200 with the bytes of a WAVE file header
//   /text.wav  200 with text, no medium
//   /slow.wav  200 announcing more than it sends: a first part, then it
//              waits for the client to go
//   anything else 404
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace orvo::player::test {

// Bytes used both as the /tone.wav body and as the content of local test media. The explicit
// length of 12 keeps the embedded zero bytes that a C string would cut off.
inline std::string waveBytes() { return std::string("RIFF\x04\0\0\0WAVE", 12); }

// One background thread accepts connections and answers them one at a time. stop_ and the
// listening socket's shutdown are how the destructor ends that thread.
class MediaServer {
public:
    MediaServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The server binds the loopback address only. Port 0 from the zeroed address lets the
        // system choose, and getsockname reads the chosen port back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // On any failure it returns with port_ still 0 and no thread started, which ok() reports.
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MediaServer() {
        // Setting stop_ ends the loop between connections. Shutting the listener down makes a
        // blocked accept fail, so serve returns and the join cannot hang on it.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const char *path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool ok() const { return port_ != 0; }

private:
    // Loops because one send may write only part of the text. MSG_NOSIGNAL keeps a client that has
    // gone from raising SIGPIPE, and any error or zero write ends the loop silently.
    static void send(int fd, const std::string &text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Builds a complete 200 response whose Content-Length is exactly the body's size, closing the
    // connection afterwards.
    static std::string ok(const std::string &body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
               body;
    }

    void serve() {
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            // accept fails once the destructor has shut the listener, which ends the thread.
            if (fd < 0) return;
            std::string request;
            char buffer[1024];
            // Reads until the blank line that ends the headers, or until the client closes or
            // errs. Any body is ignored.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // Takes the text between "GET " and the next space: "GET /tone.wav HTTP/1.1" gives
            // "/tone.wav". A request of four bytes or fewer gives an empty path and so a 404.
            const std::string path = request.size() > 4 ? request.substr(4, request.find(' ', 4) - 4) : "";
            if (path == "/tone.wav") {
                send(fd, ok(waveBytes()));
            } else if (path == "/text.wav") {
                send(fd, ok("no medium here"));
            } else if (path == "/slow.wav") {
                // Announces 100000 bytes but sends 12 + 4000, so the client's download never
                // completes on its own.
                send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + waveBytes() +
                             std::string(4000, '\0'));
                // Until the client goes (or a few seconds pass).
                pollfd wait{fd, POLLIN, 0};
                // Polls up to 50 times for 100 ms each, about five seconds, or until stop_. It
                // leaves early when recv returns 0 or fails, meaning the client closed; data the
                // client sends is discarded.
                for (int i = 0; i < 50 && !stop_; ++i) {
                    if (::poll(&wait, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
                }
            } else {
                // The 9 in Content-Length is the length of "not found".
                send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor writes it on one thread while serve reads it on the server
    // thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvo::player::test
