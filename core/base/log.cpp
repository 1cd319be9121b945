// The log file: one process-wide lock around each open-seek-write-close so
// that lines written by several threads at once never overwrite each other.
// A message identical to the one before is held back and counted; the count
// is written as one line when a different message comes, the folder changes
// or FlushLog is called, so a fault that repeats every frame cannot wrap the
// log and push out the lines that led to it.
#include "core/base/log.h"

#include "core/base/str.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace TR50 {

const char* const LogWrapBanner =
    "\n\n\n\n ****************** LOG WRAP AROUND ******************\n\n\n\n";

namespace {

struct LogState {
    std::mutex lock;
    std::string path;  // empty: logging off
    int32_t writeOffset = 0;
    // Until the log first wraps (or a write offset is set by hand) each line
    // goes to the end of the file, behind any line another copy of the
    // program added there (AppendLogLine).
    bool atEnd = true;
    int32_t memoryLimit = 0;
    std::string lastMessage;  // the message of the last line written
    bool haveLast = false;    // false until a line is written to this folder
    int64_t repeats = 0;      // copies of it held back since
};

LogState& State()
{
    static LogState* state = new LogState;  // never destroyed: threads may log during exit
    return *state;
}

constexpr char MemoryMaxTag[] = "__MEMORYMAX__";
constexpr size_t MemoryMaxTagLength = sizeof(MemoryMaxTag) - 1;

// The C library's ctime text of the current local time without its newline.
// ctime's layout does not depend on the locale.
std::string TimeText()
{
    time_t now = time(nullptr);
    char buffer[64] = {};
    if (ctime_r(&now, buffer) == nullptr)
        return std::string();
    std::string text(buffer);
    if (!text.empty())
        text.pop_back();
    return text;
}

// Appends one time-stamped line at the write offset, wrapping as needed.
// The caller holds the lock.
void WriteLine(LogState& state, const char* message)
{
    if (state.path.empty())
        return;
    std::string line = TimeText();
    line += ": ";
    line += message;
    line += "\n";
    FILE* file = fopen(state.path.c_str(), "r+");
    if (file == nullptr)
        file = fopen(state.path.c_str(), "w");
    if (file == nullptr)
        return;
    if (state.atEnd && fseek(file, 0, SEEK_END) == 0) {
        long end = ftell(file);
        if (end > state.writeOffset && end <= INT32_MAX)
            state.writeOffset = static_cast<int32_t>(end);
    }
    if (state.writeOffset <= LogWrapLimit) {
        fseek(file, state.writeOffset, SEEK_SET);
    } else {
        fseek(file, LogWrapTarget, SEEK_SET);
        state.writeOffset = LogWrapTarget;
        state.atEnd = false;
        fwrite(LogWrapBanner, 1, strlen(LogWrapBanner), file);
    }
    fwrite(line.data(), 1, line.size(), file);
    long position = ftell(file);
    if (position >= 0)
        state.writeOffset = static_cast<int32_t>(position);
    fflush(file);
    fclose(file);
}

// Writes the count of held-back copies, if any. The caller holds the lock.
void WriteRepeats(LogState& state)
{
    if (state.repeats == 0)
        return;
    std::string text = "The line above was repeated " + std::to_string(state.repeats) +
                       (state.repeats == 1 ? " more time" : " more times");
    state.repeats = 0;
    WriteLine(state, text.c_str());
}

}  // namespace

void SetLogFolder(const char* text)
{
    LogState& state = State();
    if (text != nullptr && strncmp(text, MemoryMaxTag, MemoryMaxTagLength) == 0) {
        // The number starts at the 15th character; a bare tag (or tag plus one
        // character) has none.
        int32_t limit = strlen(text) > MemoryMaxTagLength + 1 ? atoi(text + MemoryMaxTagLength + 1) : 0;
        std::lock_guard<std::mutex> guard(state.lock);
        state.memoryLimit = limit;
        return;
    }

    SetLogFile(text, nullptr);
}

void SetLogFile(const char* folder, const char* fileName)
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    WriteRepeats(state);
    state.haveLast = false;
    // An empty folder name would put the log at the file-system root: treat
    // it like a null text.
    if (folder == nullptr || folder[0] == '\0') {
        state.path.clear();
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const bool named = fileName != nullptr && fileName[0] != '\0' && strchr(fileName, '/') == nullptr &&
                       strcmp(fileName, ".") != 0 && strcmp(fileName, "..") != 0;
    state.path = std::string(folder) + "/" + (named ? fileName : "logfile.txt");
    std::filesystem::remove(state.path, error);
    state.writeOffset = 0;
    state.atEnd = true;
}

void AppendLogLine(const char* folder, const char* message)
{
    if (folder == nullptr || folder[0] == '\0')
        return;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return;
    std::string line = TimeText() + ": " + (message != nullptr ? message : "") + "\n";
    FILE* file = fopen((std::string(folder) + "/logfile.txt").c_str(), "a");
    if (file == nullptr)
        return;
    fwrite(line.data(), 1, line.size(), file);
    fclose(file);
}

void DebugOut(const char* message)
{
    LogState& state = State();
    const char* text = message != nullptr ? message : "";
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.path.empty())
        return;
    if (state.haveLast && state.lastMessage == text) {
        ++state.repeats;
        return;
    }
    WriteRepeats(state);
    state.lastMessage = text;
    state.haveLast = true;
    WriteLine(state, text);
}

void FlushLog()
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    WriteRepeats(state);
    state.haveLast = false;
}

str LogSafeName(const char* name)
{
    std::string text = name ? name : "";
    for (char& c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            c = '?';
    }
    return str(text.c_str(), static_cast<int>(text.size()));
}

void DebugOut(const str& message)
{
    DebugOut(message.c_str());
}

str GetLogPath()
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return str(state.path.c_str());
}

int32_t GetLogWriteOffset()
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.writeOffset;
}

void SetLogWriteOffset(int32_t offset)
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.writeOffset = offset < 0 ? 0 : offset;
    state.atEnd = false;
}

int32_t GetLogMemoryLimit()
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.memoryLimit;
}

int32_t GetCurrentMemoryKb() { return 0; }
int32_t GetPeakMemoryKb() { return 0; }

}  // namespace TR50
