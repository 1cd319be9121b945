// The metrics handler: a game-state handler that turns named game states
// into comma-separated rows of play statistics in "metrics.txt" (or the file
// named by "outputfile") in the user data folder. The game only sets states;
// a few of them form a small command language that declares blocks of
// values ("begin-status", "begin-session", "begin-elapsed:<minutes>",
// "add-state", "add-timer", "add-value", "end-...") and decides when each
// block becomes a row. Every other state is remembered (its latest value)
// and doubles as a named timer. The total play time across runs is kept in
// "time.dat" (4 bytes, milliseconds, little-endian).
//
// Bounds: everything here comes from scripts, so the maps and blocks have
// fixed capacities (below); longer keys are ignored, longer values cut, and
// the metrics file stops growing at kMaxMetricsFileBytes. Rows are written
// only once the data folder is known, never at the file-system root.
//
// Main thread only: the game state calls the handler synchronously.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/str.h"
#include "core/script/gamestatehandler.h"

namespace TR50 {

// Capacities of what scripts can make the handler keep.
constexpr size_t kMaxMetricsKeyBytes = 256;        // longer keys are ignored by the maps
constexpr size_t kMaxMetricsValueBytes = 1024;     // longer values are cut
constexpr size_t kMaxMetricsStates = 1024;         // status-map entries
constexpr size_t kMaxMetricsTimers = 1024;         // timers
constexpr size_t kMaxMetricsBlockValues = 64;      // values in one block
constexpr size_t kMaxMetricsSessionBlocks = 64;
constexpr size_t kMaxMetricsElapsedBlocks = 64;
constexpr int kMaxMetricsFileBytes = 1 << 20;      // the file is not extended past this

// Where the handler's time comes from: the platform time in milliseconds
// (pauses excluded; wraps at 2^32) and the local calendar time for the
// rows' timestamps. Empty functions use the engine time source and the
// system's local time.
struct TMetricsClock {
    std::function<uint32_t()> ticks;
    std::function<std::tm()> localTime;
};

// One row: name (a comma, quote, CR or LF in it written as a space),
// "dd.mm.yyyy,hh:mm:ss,<play seconds>", then each value
// (quoted unless it begins with a digit and holds no comma, quote, CR or
// LF; quotes doubled), ended by "\r\n".
std::string FormatMetricsRow(const std::string& name, const std::tm& when, int64_t playSeconds,
                             const std::vector<std::string>& values);

class TMetricsContext;

// A value of a block, read when the row is written.
class TGameStateValue {
public:
    explicit TGameStateValue(std::string text) : m_text(std::move(text)) {}
    virtual ~TGameStateValue() = default;
    virtual std::string GetText(TMetricsContext& context) const = 0;

protected:
    std::string m_text;
};

// The latest value of a state key (empty when never set).
class TStatusValue : public TGameStateValue {
public:
    using TGameStateValue::TGameStateValue;
    std::string GetText(TMetricsContext& context) const override;
};

// A timer's elapsed whole seconds.
class TElapsedTimeValue : public TGameStateValue {
public:
    using TGameStateValue::TGameStateValue;
    std::string GetText(TMetricsContext& context) const override;
};

// A constant text.
class TConstValue : public TGameStateValue {
public:
    using TGameStateValue::TGameStateValue;
    std::string GetText(TMetricsContext&) const override { return m_text; }
};

class TStatusBlock {
public:
    virtual ~TStatusBlock() = default;
    std::string name;
    std::vector<std::shared_ptr<TGameStateValue>> values;  // insertion order
};

// The handler's memory: states, timers, play time and where rows go.
// Destroying it writes the machine-description rows.
class TMetricsContext {
public:
    explicit TMetricsContext(TMetricsClock clock);
    ~TMetricsContext();
    TMetricsContext(const TMetricsContext&) = delete;
    TMetricsContext& operator=(const TMetricsContext&) = delete;

    // Platform time in ms on a 64-bit scale (no wrap).
    int64_t Now();
    // (now - start) + saved play time.
    int64_t TotalPlayTime();
    int64_t GetSavedPlayTime() const { return m_savedPlayTime; }

    // "elapsed-time<sep><name>" sets a stopped timer; value "0" stops,
    // "restart..." restarts from 0, anything else starts.
    void UpdateTimer(const std::string& key, const std::string& value);
    // Elapsed ms of a timer, running ones counted to now; a missing one is
    // created (when there is room) as 0 when create is set.
    int64_t TimerMs(const std::string& name, bool create);
    std::string GetStatus(const std::string& key) const;
    void SetStatus(const std::string& key, const std::string& value);

    void SetDataFolder(const std::string& folder);
    // False (with a log line) when the name holds a ".." segment.
    bool SetOutputFile(const std::string& name);
    // Reads "time.dat" when its path is known and it holds exactly 4 bytes.
    void ReadTimeFile();
    void WriteTimeFile();

    const std::string& GetDataFolder() const { return m_dataFolder; }
    const std::string& GetOutputPath() const { return m_outputPath; }
    // Rows can be written: the data folder is known.
    bool IsReady() const { return !m_outputPath.empty(); }

    // Appends one row to the output path; dropped when not ready, when the
    // file cannot be opened or when it would grow past its bound.
    void WriteRow(const std::string& name, const std::vector<std::string>& values);

    int parserState = 0;

    size_t StateCount() const { return m_status.size(); }
    size_t TimerCount() const { return m_timers.size(); }

private:
    void UpdateOutputPath();

    TMetricsClock m_clock;
    std::map<std::string, std::string> m_status;
    // >= 0: stopped, elapsed ms; < 0: running, elapsed minus start time.
    std::map<std::string, int64_t> m_timers;
    uint32_t m_lastTicks = 0;
    int64_t m_now = 0;
    int64_t m_startTime = 0;
    int64_t m_savedPlayTime = 0;
    std::string m_dataFolder;
    std::string m_outputFile = "/metrics.txt";
    std::string m_outputPath;
    std::string m_timeFilePath;
    bool m_loggedFull = false;
};

class TMetricsGameStateHandler : public TGameStateHandler {
public:
    explicit TMetricsGameStateHandler(TMetricsClock clock = {});
    // Writes "time.dat".
    ~TMetricsGameStateHandler() override;

    bool OnSetState(const char* key, const char* value) override;
    const char* OnGetState(const char* key, const char* value) override;
    bool QueryRestartMode() override;
    bool QueryJumpToMenu() override;
    bool QueryMuteGame() override;
    bool QueryHostPause() override;
    // Writes every session block, in name order.
    void OnShutdown() override;

    // Writes one block as a row.
    virtual void WriteRecord(const TStatusBlock& block, TMetricsContext& context) = 0;

    // Writes every elapsed block whose minute mark the total play time has
    // reached, smallest first.
    void RunDueBlocks();

    TMetricsContext& Context() { return m_context; }
    size_t SessionBlockCount() const { return m_sessionBlocks.size(); }
    size_t ElapsedBlockCount() const { return m_elapsedBlocks.size(); }

protected:
    void ReportError(const std::string& message);

private:
    bool ProcessCommand(const std::string& key, const std::string& value);
    bool BeginBlock(const std::string& key, const std::string& value);
    bool ProcessBlock(const std::string& key, const std::string& value);
    void AddValue(std::shared_ptr<TGameStateValue> value);
    void HandleState(const std::string& key, const std::string& value);

    TMetricsContext m_context;
    TStatusBlock* m_current = nullptr;
    std::unique_ptr<TStatusBlock> m_statusBlock;  // the open status block
    std::map<std::string, std::unique_ptr<TStatusBlock>> m_sessionBlocks;
    std::map<int, std::unique_ptr<TStatusBlock>> m_elapsedBlocks;
    TStatusBlock m_skipBlock;
    char m_answer[32] = {};
};

// The handler the engine installs: writes each block as a row of the
// metrics file.
class TGlintmarkHandler : public TMetricsGameStateHandler {
public:
    explicit TGlintmarkHandler(TMetricsClock clock = {});
    // Writes the due elapsed blocks and "time.dat".
    ~TGlintmarkHandler() override;
    void WriteRecord(const TStatusBlock& block, TMetricsContext& context) override;
};

// The file the latest metrics handler writes (kept after it is deleted, so
// that the exit statistics can post it); empty when no handler knew its
// folder. ResetMetricsOutputPath forgets it.
str GetMetricsOutputPath();
void ResetMetricsOutputPath();

}  // namespace TR50
