// A loopback HTTP server of the tests' own (127.0.0.1 only, a port of the
// system's choice), with the answers the download tests need.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace orvo::test {

// Serves, on 127.0.0.1 and a port of the system's choice:
//   /body     200 with a Content-Length and kBody (and any /files/... path)
//   /missing  404
//   /chunks   200, chunked, three chunks 150 ms apart
//   /cut      200 announcing 1000 bytes, then 300 bytes and a closed socket
//   /empty    200 with no body
class LoopbackServer {
public:
    // 5003 bytes, 5000 'x' then "end", so a test can check both the length and that the tail
    // arrived.
    static inline const std::string kBody = std::string(5000, 'x') + "end";

    // The zeroed address has port 0, so bind lets the system pick a free port; getsockname then
    // reads the chosen port back.
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            // On any failure port_ stays 0, so ok() reports false and no thread starts.
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down and closing the listener makes a blocked accept return an error, so serve()
    // leaves its loop and the join can finish.
    ~LoopbackServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const char *path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool ok() const { return port_ != 0; }

private:
    // Loops because send may write only part of the text; MSG_NOSIGNAL turns a closed peer into an
    // error return instead of SIGPIPE, and the rest is dropped.
    static void send(int fd, const std::string &text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    void serve() {
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::string request;
            char buffer[1024];
            // Reads only up to the blank line that ends the request head; any body is ignored.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // Takes the text from offset 4 up to the next space, e.g. "GET /chunks HTTP/1.1" gives
            // "/chunks".
            const std::string path = request.substr(4, request.find(' ', 4) - 4);
            // rfind from position 0 matches only when the path starts with "/files/".
            if (path == "/body" || path.rfind("/files/", 0) == 0) {
                send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) +
                             "\r\nConnection: close\r\n\r\n" + kBody);
            } else if (path == "/chunks") {
                send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
                for (const char *piece : {"first-", "second-", "third"}) {
                    char size[24];
                    // Chunk sizes are hex: "first-" is 6 bytes, giving "6\r\n".
                    std::snprintf(size, sizeof size, "%zx\r\n", std::strlen(piece));
                    send(fd, std::string(size) + piece + "\r\n");
                    // The pause makes each chunk arrive separately.
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                }
                // The zero-length chunk and empty trailer end the chunked body.
                send(fd, "0\r\n\r\n");
            } else if (path == "/cut") {
                // Only 300 of the 1000 announced bytes are sent before the socket closes.
                send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
                             std::string(300, 'c'));
            } else if (path == "/empty") {
                send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            } else {
                send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on its own
    // thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvo::test
