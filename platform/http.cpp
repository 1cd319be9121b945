// The libcurl backend of the HTTP transport. Each Perform uses its own easy
// handle driven through a multi handle, so that the transfer can be polled
// for abandonment every few milliseconds instead of only when data flows.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace TR50 {

const char* const HttpUserAgent = "cvlib";

namespace {

// How often a running transfer looks at its sink's abandon flag.
constexpr int AbandonPollMs = 20;

struct CurlWriteContext {
    HttpSink* sink = nullptr;
    bool sinkFailed = false;
};

size_t OnCurlWrite(char* data, size_t size, size_t count, void* user) {
    auto* context = static_cast<CurlWriteContext*>(user);
    const size_t total = size * count;
    size_t done = 0;
    while (done < total) {
        const size_t piece = std::min(total - done, HttpMaxPiece);
        if (!context->sink->Write(data + done, piece)) {
            context->sinkFailed = true;
            return 0;  // makes curl end the transfer with a write error
        }
        done += piece;
    }
    return total;
}

class CurlHttpTransport final : public HttpTransport {
public:
    HttpResult Perform(const HttpRequest& request, HttpSink& sink) override;
};

// Never destroyed: requests run on detached threads that may still be
// finishing when the process exits.
CurlHttpTransport& CurlBackend() {
    static auto* backend = new CurlHttpTransport;
    return *backend;
}

std::atomic<HttpTransport*> g_transport{nullptr};

// Bytes sent and received so far, headers included.
curl_off_t BytesMoved(CURL* easy) {
    curl_off_t down = 0, up = 0;
    long headers = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headers);
    return down + up + headers;
}

// True once the TCP connection (and TLS, for HTTPS) is established.
bool IsConnected(CURL* easy) {
    curl_off_t connect = 0, app = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app);
    return connect > 0 || app > 0;
}

// Holds the handles of one transfer and frees them in the right order.
struct CurlTransfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;
    ~CurlTransfer() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
};

HttpResult CurlHttpTransport::Perform(const HttpRequest& request, HttpSink& sink) {
    HttpInit();
    HttpResult result;
    CurlTransfer transfer;
    transfer.easy = curl_easy_init();
    transfer.multi = curl_multi_init();
    if (!transfer.easy || !transfer.multi) {
        result.errorCode = CURLE_OUT_OF_MEMORY;
        return result;
    }
    CURL* easy = transfer.easy;
    CurlWriteContext context;
    context.sink = &sink;

    const bool secure = request.url.compare(0, 6, "https:") == 0;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, HttpUserAgent);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Ending a transfer never joins a name lookup still running on the
    // resolver's thread: it is left to finish on its own.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, request.connectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(HttpMaxPiece));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnCurlWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &context);
    // Certificate and host-name checks stay at curl's defaults (both on).

    if (request.post || secure) transfer.headers = curl_slist_append(transfer.headers, "Pragma: no-cache");
    if (request.post) {
        transfer.headers = curl_slist_append(transfer.headers, "Content-Type: application/x-www-form-urlencoded");
        // The body goes out at once, without waiting for a "100 Continue".
        transfer.headers = curl_slist_append(transfer.headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // Always a non-null pointer: without one curl would read the body from stdin.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (transfer.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);

    if (curl_multi_add_handle(transfer.multi, easy) != CURLM_OK) {
        result.errorCode = CURLE_FAILED_INIT;
        return result;
    }
    transfer.added = true;

    // The stall clock runs once the connection is open and restarts whenever a
    // byte moves either way; opening the connection is bounded by curl's own
    // connect time-out.
    using Clock = std::chrono::steady_clock;
    const auto stallLimit = std::chrono::milliseconds(std::max(1, request.stallTimeoutMs));
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(1, request.totalTimeoutMs));
    auto lastProgress = Clock::now();
    curl_off_t lastMoved = -1;
    bool abandoned = false;
    bool stalled = false;
    int running = 1;
    while (true) {
        if (sink.Abandoned()) {
            abandoned = true;
            break;
        }
        if (curl_multi_perform(transfer.multi, &running) != CURLM_OK) break;
        if (running == 0) break;
        if (Clock::now() >= deadline) {
            stalled = true;
            break;
        }
        const curl_off_t moved = BytesMoved(easy);
        if (moved != lastMoved || !IsConnected(easy)) {
            lastMoved = moved;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress >= stallLimit) {
            stalled = true;
            break;
        }
        if (curl_multi_poll(transfer.multi, nullptr, 0, AbandonPollMs, nullptr) != CURLM_OK) break;
    }

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    result.httpStatus = static_cast<int>(status);
    if (abandoned) {
        result.outcome = HttpOutcome::Abandoned;
        return result;
    }

    CURLcode code = stalled ? CURLE_OPERATION_TIMEDOUT : CURLE_RECV_ERROR;
    int pending = 0;
    while (!stalled) {
        CURLMsg* message = curl_multi_info_read(transfer.multi, &pending);
        if (!message) break;
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
    }
    result.errorCode = static_cast<int>(code);
    result.timedOut = stalled || code == CURLE_OPERATION_TIMEDOUT;
    if (code == CURLE_OK) {
        result.outcome = HttpOutcome::Done;
    } else if (context.sinkFailed) {
        result.outcome = HttpOutcome::SinkFailed;
    } else if (status == 0) {
        result.outcome = HttpOutcome::ConnectFailed;
    } else {
        result.outcome = HttpOutcome::TransferFailed;
    }
    return result;
}

}  // namespace

bool HttpUrlSchemeAndHost(const std::string& url, std::string* scheme, std::string* host) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* schemePart = nullptr;
    char* hostPart = nullptr;
    ok = ok && curl_url_get(parsed, CURLUPART_SCHEME, &schemePart, 0) == CURLUE_OK;
    ok = ok && curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK;
    if (ok) {
        std::string h = hostPart;
        if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
        if (scheme) *scheme = schemePart;
        if (host) *host = h;
    }
    curl_free(schemePart);
    curl_free(hostPart);
    curl_url_cleanup(parsed);
    return ok;
}

void HttpInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Without an asynchronous resolver a name lookup blocks the transfer
        // and no deadline or abandonment can end it.
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || !(info->features & CURL_VERSION_ASYNCHDNS))
            std::fprintf(stderr, "HTTP: this libcurl resolves names synchronously; slow lookups cannot be cut short\n");
    });
}

HttpTransport& GetHttpTransport() {
    HttpTransport* installed = g_transport.load(std::memory_order_acquire);
    return installed ? *installed : CurlBackend();
}

void SetHttpTransport(HttpTransport* transport) {
    g_transport.store(transport, std::memory_order_release);
}

}  // namespace TR50
