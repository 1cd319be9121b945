// A tiny HTTP/1.1 server for tests: listens on 127.0.0.1 at an ephemeral
// port, serves one connection at a time on a thread of its own, records every
// request and answers through a handler the test supplies. It can also hold
// a connection without answering, to test time-outs and abandoned requests.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TR50Test {

struct TestHttpRequest {
    std::string method;                          // "GET", "POST"
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct TestHttpResponse {
    int status = 200;
    std::string body;
    // Never answer: keep the connection open until the client closes it or the
    // server stops.
    bool hang = false;
    // Send the status line and headers, then only this many bytes of the body
    // before closing (a broken transfer). Negative sends the whole body.
    long truncateAt = -1;
    // Send the body one byte every this many milliseconds (a server that
    // trickles), until it is sent, the client closes or the server stops.
    int trickleMs = 0;
    // Instead of the body, this many 'x' bytes made as they are sent (a huge
    // answer), until the client closes or the server stops.
    long long streamBytes = 0;
    // A "Location" header (a redirect, with a 3xx status).
    std::string location;
};

// An answer with this status and body, the other fields as they start.
inline TestHttpResponse HttpAnswer(int status, std::string body) {
    TestHttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

class TestHttpServer {
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest&)>;

    // Starts listening at once; Port() is 0 when that failed.
    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const;

    // Copies of the requests read so far, in order.
    std::vector<TestHttpRequest> Requests() const;
    // Waits up to timeoutMs for the count of requests to reach count.
    bool WaitForRequests(size_t count, int timeoutMs) const;
    // Waits up to timeoutMs until a held ("hang") connection has been closed by
    // the client.
    bool WaitForClientClose(int timeoutMs) const;

    // A port on 127.0.0.1 on which nothing listens (bound, then released).
    static int UnusedPort();

private:
    void Serve();
    void ServeConnection(int fd);
    bool WaitReadable(int fd) const;  // false when stopping
    bool Pause(int ms) const;         // false when stopping

    Handler m_handler;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<TestHttpRequest> m_requests;
    int m_clientCloses = 0;
};

}  // namespace TR50Test
