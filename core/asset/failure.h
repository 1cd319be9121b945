// TFailure: the engine's small failure reporter. It writes a located message
// ("file(line): message") or a plain message to the log. One instance serves
// the whole process; the application object creates it at start-up with
// TFailure::Create and removes it at shutdown with TFailure::Destroy.
#pragma once

namespace TR50 {

class TFailure {
public:
    TFailure() = default;
    virtual ~TFailure() = default;
    TFailure(const TFailure&) = delete;
    TFailure& operator=(const TFailure&) = delete;

    // Writes one log line "%s(%d): %s" with file, line and message. Null
    // texts are written as empty.
    virtual void Report(const char* message, int line, const char* file);
    // Writes the message as one log line.
    virtual void Log(const char* message);

    // Makes the process-wide reporter (once; later calls keep the first).
    static void Create();
    // Deletes the process-wide reporter made by Create.
    static void Destroy();
    // The process-wide reporter. Never null: before Create and after Destroy
    // a built-in reporter with the same behaviour answers, so that code that
    // reports during start-up or shutdown does not need to test for it.
    static TFailure* Get();
};

}  // namespace TR50
