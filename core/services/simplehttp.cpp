// TSimpleHttp over the platform's HTTP transport. Each Start makes a worker
// record shared by the owner and a detached thread: the owner reads the
// status and the answer and only ever writes the abandon flag; the thread
// writes the answer first and the status last, so a status of 1 means the
// answer is complete. Whichever side lets go last frees the record.
#include "core/services/simplehttp.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "core/file/file.h"
#include "core/base/log.h"
#include "core/file/path.h"
#include "core/base/strformat.h"
#include "platform/http.h"
#include "platform/tempfile.h"


namespace TR50 {

struct TSimpleHttp::Worker final : public HttpSink {
    HttpRequest request;
    std::string destinationFile;  // engine path; empty keeps the answer in memory
    int64_t answerLimit = kDefaultAnswerLimit;
    bool discard = false;
    // The answer is written to partPath beside finalPath (both disk paths,
    // resolved when the request starts, so a later change of the engine's
    // folders cannot send it elsewhere; finalPath is empty when the
    // destination cannot be a disk file) and renamed over it when complete.
    // The rest is touched by the worker thread only, and by the destructor
    // once the thread is done with it.
    std::string finalPath;
    std::string partPath;
    TDiskFileData part;
    bool partOpen = false;
    bool fileFailed = false;
    bool tooLong = false;
    std::string memory;           // the answer; read by the owner once status is 1
    std::atomic<int64_t> bytesReceived{0};
    std::atomic<bool> abandon{false};
    std::atomic<int> status{kStatusRunning};

    ~Worker() override { DropPart(); }

    // Names the disk file the answer goes to; called by Start.
    void ResolveDestination()
    {
        if (destinationFile.empty()) return;
        str resolved = ResolvePath(str(destinationFile.c_str()), false);
        const char* location = resolved.c_str();
        // Only a disk file can be written; memory blocks and pack members not.
        if (!location[0] || location[0] == '@' || location[0] == '&') return;
        finalPath = location;
    }

    // Opens the file beside the destination when the answer begins (or, for
    // an empty answer, when it is complete), so a request that never gets a
    // whole answer leaves the destination untouched.
    bool OpenFile()
    {
        if (partOpen) return true;
        if (fileFailed) return false;
        if (finalPath.empty()) {
            fileFailed = true;
            return false;
        }
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(finalPath).parent_path(), error);
        const int fd = CreateTemporaryFile(finalPath, &partPath);
        FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (stream) {
            part.Adopt(stream);
        } else if (fd >= 0) {
            ::close(fd);
            std::filesystem::remove(partPath, error);
            EndTemporaryFile(partPath);
        }
        partOpen = stream != nullptr;
        fileFailed = !partOpen;
        return partOpen;
    }

    // Closes the part file and puts it in the destination's place; false
    // (and no file left behind) when anything of it could not be stored.
    bool FinishFile()
    {
        if (!OpenFile()) return false;
        partOpen = false;
        bool ok = part.CloseChecked();
        std::error_code error;
        if (ok) {
            std::filesystem::rename(partPath, finalPath, error);
            ok = !error;
        }
        if (!ok) {
            DebugOut(StrFormat("Could not store the answer in %s", destinationFile.c_str()));
            std::filesystem::remove(partPath, error);
        }
        EndTemporaryFile(partPath);
        return ok;
    }

    // Closes and removes an unfinished part file.
    void DropPart()
    {
        if (!partOpen) return;
        partOpen = false;
        part.Close();
        std::error_code error;
        std::filesystem::remove(partPath, error);
        EndTemporaryFile(partPath);
    }

    bool Write(const char* data, size_t count) override
    {
        const int64_t received = bytesReceived.load(std::memory_order_relaxed);
        if (!discard && received + static_cast<int64_t>(count) > answerLimit) {
            tooLong = true;
            return false;
        }
        if (discard) {
            // Read and dropped.
        } else if (!destinationFile.empty()) {
            if (!OpenFile()) return false;
            if (part.Write(data, static_cast<int>(count)) != static_cast<int>(count)) {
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
    : m_connectTimeoutMs(HttpDefaultConnectTimeoutMs),
      m_stallTimeoutMs(HttpDefaultStallTimeoutMs),
      m_totalTimeoutMs(HttpDefaultTotalTimeoutMs)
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

void TSimpleHttp::SetTimeouts(int connectMs, int stallMs, int totalMs)
{
    m_connectTimeoutMs = connectMs > 0 ? connectMs : HttpDefaultConnectTimeoutMs;
    m_stallTimeoutMs = stallMs > 0 ? stallMs : HttpDefaultStallTimeoutMs;
    m_totalTimeoutMs = totalMs > 0 ? totalMs : HttpDefaultTotalTimeoutMs;
}

void TSimpleHttp::SetAnswerLimit(int64_t maxBytes)
{
    m_answerLimit = maxBytes > 0 ? maxBytes : kDefaultAnswerLimit;
}

void TSimpleHttp::SetDiscardAnswer(bool discard)
{
    m_discardAnswer = discard;
}

void TSimpleHttp::SetFollowRedirects(bool follow)
{
    m_followRedirects = follow;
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
    worker->request.totalTimeoutMs = m_totalTimeoutMs;
    worker->request.followRedirects = m_followRedirects;
    worker->answerLimit = m_answerLimit;
    worker->discard = m_discardAnswer;
    worker->destinationFile.assign(m_destinationFile.c_str(), static_cast<size_t>(m_destinationFile.ByteLength()));
    worker->ResolveDestination();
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
    // Nothing may leave the thread's function (that ends the program): what
    // the request throws (no memory for the answer) fails it with a log line.
    try {
        RunRequest(worker.get());
    } catch (const std::exception& error) {
        DebugOut(StrFormat("Request to %s failed: %s", worker->request.url.c_str(), error.what()));
        worker->DropPart();
        worker->status.store(kStatusFailed, std::memory_order_release);
    } catch (...) {
        DebugOut(StrFormat("Request to %s failed", worker->request.url.c_str()));
        worker->DropPart();
        worker->status.store(kStatusFailed, std::memory_order_release);
    }
}

void TSimpleHttp::RunRequest(Worker* worker)
{
    const HttpResult result = GetHttpTransport().Perform(worker->request, *worker);
    const HttpRequest& request = worker->request;
    int status = kStatusFailed;
    switch (result.outcome) {
    case HttpOutcome::Done:
        if (!request.followRedirects && result.httpStatus >= 300 && result.httpStatus < 400) {
            DebugOut(StrFormat("Answer to %s is a redirect (HTTP %d), which is not followed; request failed",
                               request.url.c_str(), result.httpStatus));
            break;
        }
        status = worker->destinationFile.empty() || worker->discard || worker->FinishFile() ? kStatusDone
                                                                                             : kStatusFileError;
        break;
    case HttpOutcome::SinkFailed:
        if (worker->tooLong) {
            DebugOut(StrFormat("Answer to %s is longer than %d bytes; request failed", request.url.c_str(),
                               static_cast<long long>(worker->answerLimit)));
        } else {
            status = kStatusFileError;
        }
        break;
    case HttpOutcome::ConnectFailed: {
        const char* kind = request.url.compare(0, 6, "https:") == 0 ? "HTTPS"
                           : request.post                          ? "POST"
                                                                   : "InternetOpenUrl";
        DebugOut(StrFormat("Error creating connection (%s) %d", kind, result.errorCode));
        break;
    }
    case HttpOutcome::TransferFailed:
        if (result.timedOut)
            DebugOut(StrFormat("Request to %s timed out", request.url.c_str()));
        break;
    case HttpOutcome::Abandoned:
        break;
    }
    // An unfinished file goes; a finished one is in place before anyone can
    // see status 1.
    worker->DropPart();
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
