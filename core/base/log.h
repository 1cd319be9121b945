// The engine's one log: "logfile.txt" in a log folder chosen at start-up.
// Each DebugOut call appends one time-stamped line; the file is bounded by
// wrapping back to byte 51,200 once it has passed 102,400 bytes.
#pragma once

#include <cstdint>

namespace TR50 {

class str;

// Size limits of the log file: past LogWrapLimit the next line goes to
// LogWrapTarget behind the wrap banner.
constexpr int32_t LogWrapLimit = 102400;
constexpr int32_t LogWrapTarget = 51200;

// The banner written at each wrap.
extern const char* const LogWrapBanner;

// Chooses the log folder. Null switches logging off. A text beginning with
// "__MEMORYMAX__" records the number from its 15th character on as the memory
// limit and changes nothing else. Any other text is a folder: it is created
// when missing, an existing "logfile.txt" in it is deleted and the next line
// goes to offset 0.
void SetLogFolder(const char* text);
// Like SetLogFolder with a folder, the log file named `fileName` (no
// slashes; empty or null: "logfile.txt"). A copy of the program running
// beside another that owns "logfile.txt" in the same folder writes its own.
void SetLogFile(const char* folder, const char* fileName);

// Appends one line "<local ctime text>: <message>\n". Callable from any
// thread; lines of different threads never mix. A file that cannot be
// opened makes the call a no-op. A message identical to the last one written
// is not written again but counted: before the next different line (or at
// a folder change or FlushLog) one line "The line above was repeated <n>
// more times" stands for the copies.
void DebugOut(const char* message);
void DebugOut(const str& message);

// Adds one line "<local ctime text>: <message>\n" at the end of the log in
// `folder` without taking that log over: another copy of the program may own
// it (its next lines go behind this one). Does nothing when the folder does
// not exist. Used by a copy that cannot run to say why in the running
// copy's log.
void AppendLogLine(const char* folder, const char* message);

// Writes the count of copies of the last line still held back, if any; the
// next line is then written in full even when it repeats the last one.
void FlushLog();

// A name read from a file (a pack member, an asset) as it may appear in a
// log line: control characters become '?', so no file can forge lines.
str LogSafeName(const char* name);

// The log file's path ("<folder>/logfile.txt", or the name given to
// SetLogFile), empty while logging is off.
str GetLogPath();

// Byte offset where the next line goes.
int32_t GetLogWriteOffset();
// Sets the next write offset (used when resuming a log and by tests that
// check the wrap without writing 100 KB first).
void SetLogWriteOffset(int32_t offset);

// The memory limit recorded through "__MEMORYMAX__=<n>".
int32_t GetLogMemoryLimit();
// Memory counters of the debug overlay, in kilobytes. Nothing updates them;
// they stay 0.
int32_t GetCurrentMemoryKb();
int32_t GetPeakMemoryKb();

}  // namespace TR50
