// TSimpleHttp: one HTTP or HTTPS form request at a time, run on a thread of
// its own while the caller polls a status. The answer goes into memory or
// into a file named by an engine path; a file is written beside its
// destination and takes its place only once the whole answer is stored.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/str.h"
#include "core/base/urlencode.h"

namespace TR50 {

class TSimpleHttp {
public:
    enum Status : int {
        kStatusRunning = 0,
        kStatusDone = 1,
        kStatusFailed = 2,
        kStatusFileError = 3,  // the destination file could not be opened, written or closed
    };
    // Flags of Start. Bit 0 asked for no cache write on a plain GET, which
    // has no meaning here (answers are never cached). Bit 1 asked to accept
    // certificates whose name does not match; certificates and host names
    // are always checked, so it is ignored.
    enum Flags : int {
        kFlagNoCacheWrite = 1,
        kFlagIgnoreCertName = 2,
    };

    TSimpleHttp();
    // Lets go of the running transfer, which ends and frees itself.
    ~TSimpleHttp();
    TSimpleHttp(const TSimpleHttp&) = delete;
    TSimpleHttp& operator=(const TSimpleHttp&) = delete;

    // Lets go of the previous transfer and records a new request. An empty
    // destination file keeps the answer in memory.
    void SetRequest(const str& url, bool post, const str& destinationFile);
    // Adds name=value (the value URL-encoded, the name as it stands) to the
    // form of a POST or to the URL of a GET: "&" before every field but the
    // first, "?" before the first field of a GET.
    void AddField(const str& name, const str& value);
    void AddField(const str& name, int value);
    // Lets go of the previous transfer and starts the recorded request on a
    // new thread. The status is 0 until the thread ends it.
    void Start(int flags);

    // 0 running, 1 done, 2 failed (also when nothing was started), 3 file error.
    int GetStatus() const;
    // The answer as a zero-terminated byte string when the status is 1 and
    // the answer went to memory; null otherwise. Valid until the next
    // SetRequest or Start or the destruction of this object.
    const char* GetContents() const;
    // Bytes of the answer received so far by the current transfer.
    int64_t GetBytesReceived() const;

    // Time-outs of the transfers started from now on: opening the connection,
    // once connected, going without any byte moving either way, and the whole
    // request from its start (a server that trickles). Zero or less restores
    // the default (5 s, 5 s and 60 s).
    void SetTimeouts(int connectMs, int stallMs, int totalMs = 0);

    // Most bytes of an answer kept (in memory or in the destination file)
    // by the transfers started from now on; a longer answer fails the
    // request (status 2) with a log line and leaves the destination file as
    // it was. Zero or less restores the default (kDefaultAnswerLimit).
    void SetAnswerLimit(int64_t maxBytes);
    // Reads the answer and keeps none of it (a request sent for its own
    // sake); its length is not limited, the time-outs still are.
    void SetDiscardAnswer(bool discard);
    // Whether the transfers started from now on follow redirects (the
    // default). When not, a redirect answer (3xx) fails the request
    // (status 2) with a log line, and nothing is sent to the place it names.
    void SetFollowRedirects(bool follow);
    static constexpr int64_t kDefaultAnswerLimit = int64_t(64) << 20;

    // The request as recorded so far.
    const str& GetUrl() const { return m_url; }
    const str& GetForm() const { return m_form; }
    bool IsPost() const { return m_post; }

private:
    struct Worker;
    static void RunWorker(std::shared_ptr<Worker> worker);
    static void RunRequest(Worker* worker);
    void LetGo();

    str m_url;
    str m_destinationFile;
    str m_form;
    bool m_firstField = true;
    bool m_post = false;
    std::shared_ptr<Worker> m_worker;
    int m_connectTimeoutMs;
    int m_stallTimeoutMs;
    int m_totalTimeoutMs;
    int64_t m_answerLimit = kDefaultAnswerLimit;
    bool m_discardAnswer = false;
    bool m_followRedirects = true;
};

}  // namespace TR50
