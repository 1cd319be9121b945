// The metrics handler, its context and the metrics files (see
// metricshandler.h). Timers are kept in 64 bits: a running timer holds
// (elapsed - start time), which for a 32-bit platform time that passed
// 2^31 would not fit in an int32.
#include "core/services/metricshandler.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/base/timesource.h"
#include "core/base/utf8cut.h"
#include "core/base/xmlparse.h"
#include "platform/tempfile.h"

namespace TR50 {

namespace {

// A function-local static, so it outlives the handler and its context; UpdateOutputPath fills it
// and the handler's constructor clears it.
std::string& LastOutputPath() {
    static std::string path;
    return path;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The text from the 14th character on ("elapsed-time" and one separator).
std::string TimerNameOf(const std::string& key) { return key.size() > 13 ? key.substr(13) : std::string(); }

// At most kMaxMetricsValueBytes of the text, cut between UTF-8 characters.
std::string Cut(const char* text) {
    // A null value, or an XML element without text, counts as empty text.
    std::string s = text ? text : "";
    s.resize(Utf8CutBytes(s.data(), s.size(), kMaxMetricsValueBytes));
    return s;
}

// Saturates instead of wrapping: 2147483648 becomes 2147483647, not a negative number.
int32_t ClampInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// A decimal number as atoi reads it, held within int.
int ReadInt(const char* text) { return ClampInt32(std::strtoll(text, nullptr, 10)); }

// Judged by the first character: "12abc" stays bare, while "-5" and the empty text are quoted. A
// value that begins with a digit is still quoted when it holds a comma, quote, CR or LF, as "1,5"
// does.
bool NeedsQuotes(const std::string& value) {
    if (value.empty() || value[0] < '0' || value[0] > '9') return true;
    return value.find_first_of(",\"\r\n") != std::string::npos;
}

std::tm SystemLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

// Builds one CSV row. Name Blk on 5 March 2024 at 09:07:02 after 75 seconds, with the values 12
// and a"b, gives: Blk,05.03.2024,09:07:02,75,12,"a""b" and then CR LF.
std::string FormatMetricsRow(const std::string& name, const std::tm& when, int64_t playSeconds,
                             const std::vector<std::string>& values) {
    // Large enough for any input: six ints of 11 characters, a 20-character long long and seven
    // separators make 93 characters plus the NUL.
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, ",%02d.%02d.%04d,%02d:%02d:%02d,%lld", when.tm_mday, when.tm_mon + 1,
                  when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec, (long long)playSeconds);
    // The name is written bare; a comma, quote, CR or LF in it (scripts name
    // the blocks) would break the row, so each becomes a space.
    std::string row = name;
    for (char& c : row)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') c = ' ';
    row += stamp;
    for (const std::string& value : values) {
        row += ',';
        bool quote = NeedsQuotes(value);
        if (quote) row += '"';
        for (char c : value) {
            // A quote inside a value is doubled. NeedsQuotes is true for such a value, so the
            // doubling happens only within a quoted field.
            if (c == '"') row += '"';
            row += c;
        }
        if (quote) row += '"';
    }
    row += "\r\n";
    return row;
}

str GetMetricsOutputPath() { return str(LastOutputPath().c_str()); }
void ResetMetricsOutputPath() { LastOutputPath().clear(); }

// --- Values ---

std::string TStatusValue::GetText(TMetricsContext& context) const { return context.GetStatus(m_text); }

// Whole seconds, rounded down: 1999 ms reads as "1". Passing false keeps the writing of a row from
// creating a timer; an unknown one reads as 0.
std::string TElapsedTimeValue::GetText(TMetricsContext& context) const {
    return std::to_string(context.TimerMs(m_text, false) / 1000);
}

// --- Context ---

TMetricsContext::TMetricsContext(TMetricsClock clock) : m_clock(std::move(clock)) {
    // Each clock function left empty gets its default here, which must happen before the first
    // reading of ticks below.
    if (!m_clock.ticks) m_clock.ticks = [] { return uint32_t(GetEngineTime()); };
    if (!m_clock.localTime) m_clock.localTime = SystemLocalTime;
    m_lastTicks = m_clock.ticks();
    // The 64-bit scale starts above 0, so a timer started "now" never reads
    // as a stopped one (0 - now is always negative).
    m_now = int64_t(m_lastTicks) + (int64_t(1) << 32);
    m_startTime = m_now;
}

TMetricsContext::~TMetricsContext() {
    // The machine description: the platform answers "getspecs" with the
    // setting "specs", an XML document whose root's children become two rows.
    if (!IsReady()) return;
    TSettings::Set("getspecs", m_dataFolder.c_str());
    str specs = TSettings::Get("specs");
    if (specs.IsEmpty()) return;
    TXmlDocument doc;
    if (!ParseXmlText(doc, specs.c_str(), size_t(specs.ByteLength()), "specs")) return;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) return;
    std::vector<std::string> names, texts;
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        // One check bounds both lists, so column n of the names row describes column n of the
        // texts row.
        if (names.size() >= kMaxMetricsBlockValues) break;
        names.push_back(e->Name());
        texts.push_back(Cut(e->GetText()));
    }
    WriteRow("ComputerSpecFields", names);
    WriteRow("ComputerSpecs", texts);
}

// Extends the 32-bit ticks to 64 bits by adding the unsigned difference since the last call, which
// stays right across a wrap: from 0xFFFFFFF0 to 0x10 adds 32. Calls more than 2^32 ticks apart
// would lose a whole turn.
int64_t TMetricsContext::Now() {
    uint32_t ticks = m_clock.ticks();
    m_now += int64_t(uint32_t(ticks - m_lastTicks));
    m_lastTicks = ticks;
    return m_now;
}

int64_t TMetricsContext::TotalPlayTime() { return (Now() - m_startTime) + m_savedPlayTime; }

// A value of 0 or more is a stopped timer's milliseconds; a negative one is a running timer,
// elapsed minus start. A timer at 500 started at time N holds 500 - N, and stopping it at N + 2000
// gives 2500.
void TMetricsContext::UpdateTimer(const std::string& key, const std::string& value) {
    if (StartsWith(key, "elapsed-time")) {
        std::string name = TimerNameOf(key);
        if (name.size() > kMaxMetricsKeyBytes) return;
        auto it = m_timers.find(name);
        // At the limit, timers already known can still be set; only new names are turned away.
        if (it == m_timers.end() && m_timers.size() >= kMaxMetricsTimers) return;
        // A stopped timer holding that many milliseconds.
        m_timers[name] = std::max<int64_t>(0, ReadInt(value.c_str()));
        return;
    }
    if (key.size() > kMaxMetricsKeyBytes) return;
    auto it = m_timers.find(key);
    if (it == m_timers.end()) {
        if (m_timers.size() >= kMaxMetricsTimers) return;
        it = m_timers.emplace(key, 0).first;
    }
    int64_t now = Now();
    int64_t& t = it->second;
    // Only the exact text "0" stops a timer. The sign test below keeps a second stop from adding
    // the time again.
    if (value == "0") {
        if (t < 0) t += now;
    } else if (StartsWith(value, "restart")) {
        // Elapsed time 0, running from now, whether the timer was running or stopped.
        t = -now;
    } else if (t >= 0) {
        // The result is negative, as running requires: now is at least 2^32, while a timer set
        // through "elapsed-time" holds at most 2^31 - 1. A timer already running does not reach
        // this line and keeps its start.
        t -= now;
    }
}

// With create, an unknown name is registered as a stopped timer at 0, within the same limits as in
// UpdateTimer. The answer is 0 whether or not it could be registered.
int64_t TMetricsContext::TimerMs(const std::string& name, bool create) {
    auto it = m_timers.find(name);
    if (it == m_timers.end()) {
        if (create && name.size() <= kMaxMetricsKeyBytes && m_timers.size() < kMaxMetricsTimers)
            m_timers.emplace(name, 0);
        return 0;
    }
    return it->second < 0 ? it->second + Now() : it->second;
}

std::string TMetricsContext::GetStatus(const std::string& key) const {
    auto it = m_status.find(key);
    return it == m_status.end() ? std::string() : it->second;
}

void TMetricsContext::SetStatus(const std::string& key, const std::string& value) {
    if (key.size() > kMaxMetricsKeyBytes) return;
    auto it = m_status.find(key);
    // A known key is updated even when the table is full; a new key is then dropped.
    if (it != m_status.end()) {
        it->second = value;
    } else if (m_status.size() < kMaxMetricsStates) {
        m_status.emplace(key, value);
    }
}

// Must run after each change of folder or file name, since the other methods use the joined paths.
// Without a folder both paths are empty, and the time file is neither read nor written.
void TMetricsContext::UpdateOutputPath() {
    m_outputPath = m_dataFolder.empty() ? std::string() : m_dataFolder + m_outputFile;
    m_timeFilePath = m_dataFolder.empty() ? std::string() : m_dataFolder + "/time.dat";
    LastOutputPath() = m_outputPath;
}

void TMetricsContext::SetDataFolder(const std::string& folder) {
    m_dataFolder = folder;
    // One trailing separator is dropped: the names begin with one.
    while (m_dataFolder.size() > 1 && m_dataFolder.back() == '/') m_dataFolder.pop_back();
    // The loop stops at one character, so "///" arrives here as "/".
    if (m_dataFolder == "/") m_dataFolder.clear();  // never at the root
    UpdateOutputPath();
}

bool TMetricsContext::SetOutputFile(const std::string& name) {
    std::string n = name;
    // Done before the check, so that a ".." between backslashes is found as well.
    std::replace(n.begin(), n.end(), '\\', '/');
    size_t start = 0;
    while (start <= n.size()) {
        size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        // Only a whole path component counts: "a/../b" is refused, "a..b" is accepted. A refusal
        // leaves the earlier output file in force.
        if (n.compare(start, end - start, "..") == 0) {
            DebugOut(StrFormat("Metrics output file refused (it leaves the data folder): %s", name.c_str()));
            return false;
        }
        start = end + 1;
    }
    if (n.empty() || n[0] != '/') n = "/" + n;
    m_outputFile = n;
    UpdateOutputPath();
    return true;
}

void TMetricsContext::ReadTimeFile() {
    if (m_timeFilePath.empty()) return;
    FILE* file = std::fopen(m_timeFilePath.c_str(), "rb");
    if (!file) return;
    // Anything but exactly 4 bytes counts as missing.
    uint8_t b[5];
    // Asks for one byte more than the file should hold, so a longer file is told apart from one of
    // exactly 4 bytes.
    size_t got = std::fread(b, 1, 5, file);
    std::fclose(file);
    if (got != 4) return;
    // Little-endian milliseconds: the bytes 10 27 00 00 (hex) give 10000.
    int32_t ms = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    m_savedPlayTime = ms < 0 ? 0 : ms;
}

// May run more than once at the end of a handler. Each run writes the complete total and leaves
// m_savedPlayTime alone, so a later write replaces the earlier one and nothing is counted twice.
void TMetricsContext::WriteTimeFile() {
    if (m_timeFilePath.empty()) return;
    int64_t total = TotalPlayTime();
    // The stored time stops at 2^31 - 1 ms, a little under 25 days, because the reader takes a
    // negative number as 0.
    uint32_t ms = uint32_t(std::clamp<int64_t>(total, 0, INT32_MAX));
    uint8_t b[4] = {uint8_t(ms), uint8_t(ms >> 8), uint8_t(ms >> 16), uint8_t(ms >> 24)};
    // Through a temporary file renamed into place: a save cut short keeps
    // the time saved before.
    std::string temporary;
    const int fd = CreateTemporaryFile(m_timeFilePath, &temporary);
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed here.
    if (fd >= 0 && !file) ::close(fd);
    bool ok = file && std::fwrite(b, 1, 4, file) == 4;
    // Buffered bytes may reach the disk only at the close, so its result decides, before the
    // rename, whether the new file is complete.
    if (file && std::fclose(file) != 0) ok = false;
    ok = ok && std::rename(temporary.c_str(), m_timeFilePath.c_str()) == 0;
    if (!ok && fd >= 0) std::remove(temporary.c_str());
    if (fd >= 0) EndTemporaryFile(temporary);
    if (!ok) DebugOut(StrFormat("Cannot write %s", m_timeFilePath.c_str()));
}

void TMetricsContext::WriteRow(const std::string& name, const std::vector<std::string>& values) {
    if (!IsReady()) return;
    std::string row = FormatMetricsRow(name, m_clock.localTime(), TotalPlayTime() / 1000, values);
    // The data folder is a disk folder of the player's, outside the file
    // layer's prefixes: the file is appended to directly.
    FILE* file = std::fopen(m_outputPath.c_str(), "ab");
    if (!file) return;
    long existing = std::ftell(file);
    // The position right after opening for append depends on the C library, so the size is taken
    // after seeking to the end.
    if (std::fseek(file, 0, SEEK_END) == 0) existing = std::ftell(file);
    // A row is written whole or not at all. A size that cannot be determined counts as full, and a
    // shorter row may still fit after a longer one was dropped.
    if (existing < 0 || existing + long(row.size()) > kMaxMetricsFileBytes) {
        if (!m_loggedFull) DebugOut(StrFormat("Metrics file full (%ld bytes): rows dropped", existing));
        m_loggedFull = true;
    } else {
        std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
}

// --- Handler ---

TMetricsGameStateHandler::TMetricsGameStateHandler(TMetricsClock clock) : m_context(std::move(clock)) {
    ResetMetricsOutputPath();
}

// Runs before m_context is destroyed, so the time file is written first and the machine
// description rows follow.
TMetricsGameStateHandler::~TMetricsGameStateHandler() { m_context.WriteTimeFile(); }

// Due blocks are written before the new value is applied, so their rows show the state as it was
// until this call.
bool TMetricsGameStateHandler::OnSetState(const char* key, const char* value) {
    RunDueBlocks();
    return ProcessCommand(key ? key : "", Cut(value));
}

// The answer lies in m_answer and is overwritten by the next timer query. It is right-aligned to
// 12 characters, which fits any int32 with its sign. Other keys hand back the value passed in.
const char* TMetricsGameStateHandler::OnGetState(const char* key, const char* value) {
    RunDueBlocks();
    std::string k = key ? key : "";
    if (!StartsWith(k, "elapsed-time")) return value;
    std::snprintf(m_answer, sizeof m_answer, "%12d", ClampInt32(m_context.TimerMs(TimerNameOf(k), true)));
    return m_answer;
}

// This query and the three after it refuse whatever is asked; their use here is to give elapsed
// blocks regular chances to be written.
bool TMetricsGameStateHandler::QueryRestartMode() {
    RunDueBlocks();
    return false;
}
bool TMetricsGameStateHandler::QueryJumpToMenu() {
    RunDueBlocks();
    return false;
}
bool TMetricsGameStateHandler::QueryMuteGame() {
    RunDueBlocks();
    return false;
}
bool TMetricsGameStateHandler::QueryHostPause() {
    RunDueBlocks();
    return false;
}

// Session blocks are written here and not at their "end-", so their states and timers are read as
// they stand at shutdown.
void TMetricsGameStateHandler::OnShutdown() {
    for (auto& [name, block] : m_sessionBlocks) WriteRecord(*block, m_context);
    TGameStateHandler::OnShutdown();
}

// Writes each elapsed block whose minute mark the total play time has reached, lowest mark first.
// A mark of 5 is due from 300000 ms on.
void TMetricsGameStateHandler::RunDueBlocks() {
    while (m_context.IsReady() && !m_elapsedBlocks.empty()) {
        auto first = m_elapsedBlocks.begin();
        if (m_context.TotalPlayTime() / 60000 < first->first) return;
        std::unique_ptr<TStatusBlock> block = std::move(first->second);
        m_elapsedBlocks.erase(first);
        // The block may still be receiving values. It is destroyed at the end of this pass, so
        // further "add-" commands are pointed at the skip block, which drops them.
        if (m_current == block.get()) m_current = &m_skipBlock;
        WriteRecord(*block, m_context);
    }
}

void TMetricsGameStateHandler::ReportError(const std::string& message) {
    m_context.WriteRow("TGlintmarkHandlerError", {message});
}

// States: 0 outside a block, 1 session, 2 status, 3 elapsed, 4 an elapsed block being skipped.
// Inside a block every key is consumed, known or not; only unconsumed keys outside one reach
// HandleState.
bool TMetricsGameStateHandler::ProcessCommand(const std::string& key, const std::string& value) {
    bool command = false;
    int& state = m_context.parserState;
    if (state == 0) {
        command = BeginBlock(key, value);
    } else if (state == 4) {
        if (StartsWith(key, "end-")) {
            state = 0;
            m_current = nullptr;
            m_skipBlock.values.clear();
            command = true;
        }
    } else {
        command = ProcessBlock(key, value);
    }
    bool consumed = command || state != 0;
    if (!consumed) HandleState(key, value);
    return consumed;
}

bool TMetricsGameStateHandler::BeginBlock(const std::string& key, const std::string& value) {
    int& state = m_context.parserState;
    if (key == "begin-status") {
        m_statusBlock = std::make_unique<TStatusBlock>();
        m_statusBlock->name = value;
        m_current = m_statusBlock.get();
        state = 2;
        return true;
    }
    if (key == "begin-session") {
        // A repeated session name continues its block: new values are appended to those it already
        // has.
        auto it = m_sessionBlocks.find(value);
        if (it == m_sessionBlocks.end()) {
            if (m_sessionBlocks.size() >= kMaxMetricsSessionBlocks) {
                m_current = &m_skipBlock;
                // The state is entered although the block is refused, so that its "add-" and
                // "end-" commands are still consumed.
                state = 1;
                return true;
            }
            it = m_sessionBlocks.emplace(value, std::make_unique<TStatusBlock>()).first;
        }
        it->second->name = value;
        m_current = it->second.get();
        state = 1;
        return true;
    }
    if (StartsWith(key, "begin-elapsed")) {
        // Set before the time is checked: after an error the block's body is still consumed up to
        // its "end-", with no current block to receive the values.
        state = 3;
        m_current = nullptr;
        // The number follows 13 characters and one separator: "begin-elapsed-30" gives 30. A
        // missing or non-numeric time gives 0.
        int minutes = key.size() > 14 ? ReadInt(key.c_str() + 14) : 0;
        if (minutes == 0) {
            ReportError("Incorrect time value in: " + key);
            return true;
        }
        // Compares with the time saved by earlier runs, so the data folder must be set before this
        // command. With 1799999 ms saved, mark 30 is still open (29 < 30); with 1800000 ms it is
        // skipped, as is a negative mark.
        if (m_context.GetSavedPlayTime() / 60000 < minutes) {
            auto it = m_elapsedBlocks.find(minutes);
            if (it == m_elapsedBlocks.end()) {
                if (m_elapsedBlocks.size() >= kMaxMetricsElapsedBlocks) {
                    m_current = &m_skipBlock;
                    return true;
                }
                it = m_elapsedBlocks.emplace(minutes, std::make_unique<TStatusBlock>()).first;
            }
            it->second->name = value;
            m_current = it->second.get();
        } else {
            // The mark was passed in an earlier run.
            state = 4;
            m_current = &m_skipBlock;
        }
        return true;
    }
    return false;
}

bool TMetricsGameStateHandler::ProcessBlock(const std::string& key, const std::string& value) {
    int& state = m_context.parserState;
    if (StartsWith(key, "end-")) {
        // Only a status block is written as it closes; session and elapsed blocks stay in their
        // maps until shutdown or their mark.
        if (state == 2 && m_statusBlock) {
            std::unique_ptr<TStatusBlock> block = std::move(m_statusBlock);
            WriteRecord(*block, m_context);
        }
        m_current = nullptr;
        m_skipBlock.values.clear();
        state = 0;
        return true;
    }
    // States and timers are stored by name and looked up when the row is written; "add-value"
    // keeps the text given here.
    if (key == "add-state") {
        AddValue(std::make_shared<TStatusValue>(value));
        return true;
    }
    if (key == "add-timer") {
        AddValue(std::make_shared<TElapsedTimeValue>(value));
        return true;
    }
    if (key == "add-value") {
        AddValue(std::make_shared<TConstValue>(value));
        return true;
    }
    return false;
}

void TMetricsGameStateHandler::AddValue(std::shared_ptr<TGameStateValue> value) {
    if (!m_current || m_current == &m_skipBlock) return;
    if (m_current->values.size() >= kMaxMetricsBlockValues) return;
    m_current->values.push_back(std::move(value));
}

void TMetricsGameStateHandler::HandleState(const std::string& key, const std::string& value) {
    if (key == "commondatadir") return;
    if (key == "userdatadir") {
        // The folder comes first because it determines the path ReadTimeFile uses.
        m_context.SetDataFolder(value);
        TSettings::Set("collectspecs", m_context.GetDataFolder().c_str());
        m_context.ReadTimeFile();
        return;
    }
    if (key == "outputfile") {
        if (m_context.SetOutputFile(value)) m_context.ReadTimeFile();
        return;
    }
    // An ordinary state feeds both tables: "0" stops the timer of that name, another value starts
    // it, and the text is kept as the status.
    m_context.UpdateTimer(key, value);
    m_context.SetStatus(key, value);
}

// --- The installed handler ---

TGlintmarkHandler::TGlintmarkHandler(TMetricsClock clock) : TMetricsGameStateHandler(std::move(clock)) {}

// Remaining due blocks are written here because WriteRecord is this class's own and can no longer
// be reached from the base destructor.
TGlintmarkHandler::~TGlintmarkHandler() {
    RunDueBlocks();
    Context().WriteTimeFile();
}

// Texts are resolved now, in the order the values were added.
void TGlintmarkHandler::WriteRecord(const TStatusBlock& block, TMetricsContext& context) {
    std::vector<std::string> texts;
    texts.reserve(block.values.size());
    for (const auto& value : block.values) texts.push_back(value->GetText(context));
    context.WriteRow(block.name, texts);
}

}  // namespace TR50
