// TSimpleHttp over the platform's HTTP transport. Each Start makes a worker
// record shared by the owner and a detached thread: the owner reads the
// status and the answer and only ever writes the abandon flag; the thread
// writes the answer first and the status last, so a status of 1 means the
// answer is complete. Whichever side lets go last frees the record.
#include "core/services/simplehttp.h"

#include <atomic>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "core/base/file.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "platform/http.h"

namespace TR50 {

str UrlEncode(const str& text)
{
    static const char kReserved[] = " \"#$%&+,/:;<=>?@[\\]^`{|}";
    static const char kHex[] = "0123456789ABCDEF";
    const char* bytes = text.c_str();
    const int count = text.ByteLength();
    std::string out;
    out.reserve(static_cast<size_t>(count) + 16);
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c != 0 && std::strchr(kReserved, c) != nullptr) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return str(out.data(), static_cast<int>(out.size()));
}

struct TSimpleHttp::Worker final : public HttpSink {
    HttpRequest request;
    std::string destinationFile;  // engine path; empty keeps the answer in memory
    TFile* file = nullptr;        // touched by the worker thread only
    bool fileFailed = false;
    std::string memory;           // the answer; read by the owner once status is 1
    std::atomic<int64_t> bytesReceived{0};
    std::atomic<bool> abandon{false};
    std::atomic<int> status{kStatusRunning};

    ~Worker() override { FileClose(file); }

    // Opens the destination when the answer begins (or, for an empty answer,
    // when it is complete), so a request that never gets an answer leaves an
    // existing file untouched.
    bool OpenFile()
    {
        if (file) return true;
        if (fileFailed) return false;
        file = FileOpen(str(destinationFile.c_str()), kFileModeWrite);
        fileFailed = file == nullptr;
        return file != nullptr;
    }

    bool Write(const char* data, size_t count) override
    {
        if (!destinationFile.empty()) {
            if (!OpenFile()) return false;
            if (FileWrite(file, data, static_cast<int>(count)) != static_cast<int>(count)) {
                fileFailed = true;
                return false;
            }
        } else {
            memory.append(data, count);
        }
        bytesReceived.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
        return true;
    }

    bool Abandoned() const override { return abandon.load(std::memory_order_relaxed); }
};

TSimpleHttp::TSimpleHttp()
    : m_connectTimeoutMs(HttpDefaultConnectTimeoutMs), m_stallTimeoutMs(HttpDefaultStallTimeoutMs)
{
}

TSimpleHttp::~TSimpleHttp()
{
    LetGo();
}

void TSimpleHttp::LetGo()
{
    if (m_worker) {
        m_worker->abandon.store(true, std::memory_order_relaxed);
        m_worker.reset();
    }
}

void TSimpleHttp::SetRequest(const str& url, bool post, const str& destinationFile)
{
    HttpInit();
    LetGo();
    m_url = url;
    m_post = post;
    m_destinationFile = destinationFile;
    m_form = str();
    m_firstField = true;
}

void TSimpleHttp::AddField(const str& name, const str& value)
{
    str& target = m_post ? m_form : m_url;
    if (!m_firstField) {
        target += str("&");
    } else if (!m_post) {
        target += str("?");
    }
    target += name;
    target += str("=");
    target += UrlEncode(value);
    m_firstField = false;
}

void TSimpleHttp::AddField(const str& name, int value)
{
    AddField(name, StrFormat("%d", value));
}

void TSimpleHttp::SetTimeouts(int connectMs, int stallMs)
{
    m_connectTimeoutMs = connectMs > 0 ? connectMs : HttpDefaultConnectTimeoutMs;
    m_stallTimeoutMs = stallMs > 0 ? stallMs : HttpDefaultStallTimeoutMs;
}

void TSimpleHttp::Start(int flags)
{
    // Neither flag changes anything here: nothing is cached, and certificates
    // are always checked (see the header).
    (void)flags;
    LetGo();
    auto worker = std::make_shared<Worker>();
    // Plain byte copies: the thread shares nothing with this object's texts.
    worker->request.url.assign(m_url.c_str(), static_cast<size_t>(m_url.ByteLength()));
    worker->request.post = m_post;
    worker->request.body.assign(m_form.c_str(), static_cast<size_t>(m_form.ByteLength()));
    worker->request.connectTimeoutMs = m_connectTimeoutMs;
    worker->request.stallTimeoutMs = m_stallTimeoutMs;
    worker->destinationFile.assign(m_destinationFile.c_str(), static_cast<size_t>(m_destinationFile.ByteLength()));
    try {
        std::thread(&TSimpleHttp::RunWorker, worker).detach();
    } catch (const std::system_error&) {
        DebugOut("Error starting the request thread");
        worker->status.store(kStatusFailed, std::memory_order_release);
    }
    m_worker = std::move(worker);
}

void TSimpleHttp::RunWorker(std::shared_ptr<Worker> worker)
{
    const HttpResult result = GetHttpTransport().Perform(worker->request, *worker);
    int status = kStatusFailed;
    switch (result.outcome) {
    case HttpOutcome::Done:
        status = worker->destinationFile.empty() || worker->OpenFile() ? kStatusDone : kStatusFileError;
        break;
    case HttpOutcome::SinkFailed:
        status = kStatusFileError;
        break;
    case HttpOutcome::ConnectFailed: {
        const HttpRequest& request = worker->request;
        const char* kind = request.url.compare(0, 6, "https:") == 0 ? "HTTPS"
                           : request.post                          ? "POST"
                                                                   : "InternetOpenUrl";
        DebugOut(StrFormat("Error creating connection (%s) %d", kind, result.errorCode));
        break;
    }
    case HttpOutcome::TransferFailed:
    case HttpOutcome::Abandoned:
        break;
    }
    // The file is complete and closed before anyone can see status 1.
    FileClose(worker->file);
    worker->file = nullptr;
    worker->status.store(status, std::memory_order_release);
}

int TSimpleHttp::GetStatus() const
{
    return m_worker ? m_worker->status.load(std::memory_order_acquire) : kStatusFailed;
}

const char* TSimpleHttp::GetContents() const
{
    if (!m_worker || !m_worker->destinationFile.empty()) return nullptr;
    if (m_worker->status.load(std::memory_order_acquire) != kStatusDone) return nullptr;
    return m_worker->memory.c_str();
}

int64_t TSimpleHttp::GetBytesReceived() const
{
    return m_worker ? m_worker->bytesReceived.load(std::memory_order_relaxed) : 0;
}

}  // namespace TR50
