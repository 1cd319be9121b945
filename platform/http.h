// The HTTP transport: performs one GET or POST form request and hands the
// answer's body to a sink as it arrives. The engine's request object
// (TSimpleHttp) runs one of these per transfer on a thread of its own; the
// real backend is libcurl, and tests may install another transport.
#pragma once

#include <cstddef>
#include <string>

namespace TR50 {

// The user agent every request sends.
extern const char* const HttpUserAgent;

// Default time-outs: how long a connection may take to open, and how long a
// transfer may go without receiving or sending a byte.
constexpr int HttpDefaultConnectTimeoutMs = 5000;
constexpr int HttpDefaultStallTimeoutMs = 5000;
// Default bound of a whole request, from the start to the last byte, however
// the server trickles.
constexpr int HttpDefaultTotalTimeoutMs = 60000;

// One request as the engine asks for it.
struct HttpRequest {
    std::string url;        // "http://" or "https://" URL, GET fields included
    bool post = false;      // POST the body as a URL-encoded form
    std::string body;       // form body of a POST (sent byte for byte)
    int connectTimeoutMs = HttpDefaultConnectTimeoutMs;
    int stallTimeoutMs = HttpDefaultStallTimeoutMs;  // once connected, no byte moving
    int totalTimeoutMs = HttpDefaultTotalTimeoutMs;  // the whole request, name lookup included
    // Follow "Location" answers (at most 10). When false, a redirect answer
    // is the answer: its status is in HttpResult::httpStatus.
    bool followRedirects = true;
};

// Receives the answer. Write gets the body in pieces of at most
// HttpMaxPiece bytes; returning false stops the transfer (SinkFailed).
// Abandoned is polled while the transfer runs; true stops it (Abandoned).
class HttpSink {
public:
    virtual ~HttpSink() = default;
    virtual bool Write(const char* data, size_t count) = 0;
    virtual bool Abandoned() const = 0;
};

constexpr size_t HttpMaxPiece = 32768;

enum class HttpOutcome {
    Done,            // the whole answer went to the sink
    ConnectFailed,   // no answer came: bad URL, no connection, time-out before the answer
    TransferFailed,  // the answer began but broke off (or stalled)
    SinkFailed,      // the sink refused a piece
    Abandoned,       // the sink asked to stop
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::ConnectFailed;
    int errorCode = 0;      // the backend's error number, 0 on success
    int httpStatus = 0;     // the server's status code, 0 when none came
    bool timedOut = false;  // ended by the stall limit or the total deadline
};

// A way of performing requests. Perform blocks the calling thread until the
// transfer ends; it must be callable from several threads at once. An
// abandoned or timed-out transfer returns within a few tens of milliseconds
// and never waits on what it leaves behind (a slow name lookup included).
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpResult Perform(const HttpRequest& request, HttpSink& sink) = 0;
};

// The scheme and host of a URL as the transport itself reads it (lower-case
// scheme; the host without brackets for IPv6), so that a check of where a
// request goes cannot be fooled by a user name or other text before the
// host. False when the URL does not parse.
bool HttpUrlSchemeAndHost(const std::string& url, std::string* scheme, std::string* host);

// Prepares the process-wide state of the real backend. Idempotent and
// thread-safe; Perform calls it too.
void HttpInit();

// The transport in use: the libcurl backend unless a test installed another.
HttpTransport& GetHttpTransport();
// Installs a transport (null restores the libcurl backend). The caller keeps
// ownership and must keep it alive while requests may run.
void SetHttpTransport(HttpTransport* transport);

}  // namespace TR50
