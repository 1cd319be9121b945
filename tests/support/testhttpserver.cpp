// The tests' HTTP server: POSIX sockets on 127.0.0.1, one serving thread,
// a pipe that wakes every wait when the server stops.
#include "support/testhttpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace TR50Test {

namespace {

// Binds to port 0, so the kernel picks a free port, and getsockname reads the choice back in
// network order. The socket is bound but not yet listening, and the caller must close it. On
// failure the result is -1 and *port is left as it was.
int OpenLoopbackSocket(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // connection the client has closed into an error return; without it SIGPIPE would end the
        // whole test program.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
    // char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

// The thread starts last because Serve uses the pipe and the listening socket at once. m_port is
// set only after listen succeeds, so an early return leaves it 0 and no thread to join.
TestHttpServer::TestHttpServer(Handler handler) : m_handler(std::move(handler)) {
    if (pipe2(m_wakePipe, O_CLOEXEC) != 0) return;
    int port = 0;
    m_listenFd = OpenLoopbackSocket(&port);
    if (m_listenFd < 0 || listen(m_listenFd, 16) != 0) return;
    m_port = port;
    m_thread = std::thread([this] { Serve(); });
}

TestHttpServer::~TestHttpServer() {
    if (m_wakePipe[1] >= 0) {
        // This byte is not read back, so the pipe stays readable and each later WaitReadable or
        // Pause also reports the stop.
        char byte = 1;
        (void)!write(m_wakePipe[1], &byte, 1);
    }
    // Joined before the descriptors are closed, since the thread may still be polling them. A
    // handler that is running is waited for.
    if (m_thread.joinable()) m_thread.join();
    if (m_listenFd >= 0) close(m_listenFd);
    for (int fd : m_wakePipe) {
        if (fd >= 0) close(fd);
    }
}

std::string TestHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<TestHttpRequest> TestHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool TestHttpServer::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before the first wait, so requests that have already arrived count.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

// The count of closes is not reset, so one earlier close satisfies later calls too.
bool TestHttpServer::WaitForClientClose(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_clientCloses > 0; });
}

int TestHttpServer::UnusedPort() {
    int port = 0;
    int fd = OpenLoopbackSocket(&port);
    if (fd < 0) return 0;
    close(fd);
    return port;
}

bool TestHttpServer::WaitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
    while (true) {
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The stop is looked at first, so it wins over data that is ready at the same moment.
        if (fds[1].revents) return false;
        // Hang-ups and errors count as readable too; the caller's recv then reports them as 0 or
        // less.
        if (fds[0].revents) return true;
    }
}

// Sleeps by polling the wake pipe, so a stop cuts the wait short. Pause(0) just checks for a stop.
bool TestHttpServer::Pause(int ms) const {
    pollfd wake = {m_wakePipe[0], POLLIN, 0};
    int n = poll(&wake, 1, ms);
    return !(n > 0 && wake.revents);
}

void TestHttpServer::Serve() {
    while (WaitReadable(m_listenFd)) {
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ServeConnection(fd);
        close(fd);
    }
}

void TestHttpServer::ServeConnection(int fd) {
    std::string data;
    char buffer[16384];
    size_t headerEnd;
    // Reads may split the headers anywhere, and the last one may already hold the start of the
    // body. A connection that ends in here is not recorded as a request.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!WaitReadable(fd)) return;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<size_t>(n));
    }

    TestHttpRequest request;
    size_t lineEnd = data.find("\r\n");
    std::string requestLine = data.substr(0, lineEnd);
    size_t space1 = requestLine.find(' ');
    size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
    // characters from 4, "/a".
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    size_t pos = lineEnd + 2;
    while (pos < headerEnd) {
        // The last header's line break is the one at headerEnd, so end is always found and pos
        // then passes headerEnd.
        size_t end = data.find("\r\n", pos);
        std::string line = data.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) request.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
        pos = end + 2;
    }
    size_t contentLength = 0;
    auto length = request.headers.find("content-length");
    if (length != request.headers.end()) contentLength = std::strtoul(length->second.c_str(), nullptr, 10);
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
        if (!WaitReadable(fd)) return;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return;
        request.body.append(buffer, static_cast<size_t>(n));
    }

    // Runs on the serving thread with the mutex free, so a handler may call Requests(), which does
    // not yet hold this request.
    TestHttpResponse response = m_handler(request);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before any answer is sent, so a client that has its answer can rely on finding
        // its request here.
        m_requests.push_back(request);
    }
    m_changed.notify_all();

    if (response.hang) {
        // Hold the connection until the client lets go of it.
        while (WaitReadable(fd)) {
            // Anything more the client sends is dropped. A stop of the server leaves the loop
            // without counting a close.
            if (recv(fd, buffer, sizeof(buffer), 0) <= 0) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_clientCloses;
                }
                m_changed.notify_all();
                return;
            }
        }
        return;
    }

    std::string answer = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
    // Streaming takes precedence over trickling, and trickling over truncation. The length
    // announced is always the full one: a body of 10 with truncateAt 4 promises 10 bytes and
    // delivers 4, which the client sees as a broken transfer.
    long long bodyLength = response.streamBytes > 0 ? response.streamBytes : static_cast<long long>(response.body.size());
    answer += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    if (!response.location.empty()) answer += "Location: " + response.location + "\r\n";
    answer += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    if (response.streamBytes > 0) {
        if (!SendAll(fd, answer)) return;
        const std::string chunk(65536, 'x');
        for (long long sent = 0; sent < response.streamBytes; sent += static_cast<long long>(chunk.size())) {
            // For 100000 bytes the pieces are 65536 and 34464.
            size_t piece = static_cast<size_t>(std::min<long long>(response.streamBytes - sent, chunk.size()));
            if (!Pause(0) || !SendAll(fd, chunk.substr(0, piece))) return;
        }
        shutdown(fd, SHUT_WR);
        return;
    }
    if (response.trickleMs > 0) {
        if (!SendAll(fd, answer)) return;
        for (char byte : response.body) {
            // The wait comes before each byte, so 5 bytes at 100 ms take about half a second.
            if (!Pause(response.trickleMs) || !SendAll(fd, std::string(1, byte))) return;
        }
        shutdown(fd, SHUT_WR);
        return;
    }
    if (response.truncateAt >= 0) {
        answer += response.body.substr(0, std::min(response.body.size(), static_cast<size_t>(response.truncateAt)));
    } else {
        answer += response.body;
    }
    SendAll(fd, answer);
    shutdown(fd, SHUT_WR);
}

}  // namespace TR50Test
