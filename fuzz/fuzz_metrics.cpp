// Fuzzes the metrics handler and the portal bridge with what scripts hand
// them through the game-state board. The first byte chooses the portal mode
// (none, Wexa, Ombrel, the hosted variant, Taviq); then each input line is
// "key=value" (set), "?key" (asked), or "@<ms>" (the clocks move on).
// Inputs are bounded to 8192 bytes.
//
// Oracles: the handler's maps and blocks stay within their capacities; an
// "elapsed-time" answer is 12 characters or more of digits, spaces and a
// sign; the metrics file stays within its bound and every row in it is
// well formed (name, date, time, play seconds, then values quoted or
// starting with a digit); every text posted to the host fits the 256-byte
// event buffer, ends with its NUL and names a known event.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/base/timesource.h"
#include "core/engine/application.h"
#include "core/engine/platformimpl.h"
#include "core/script/gamestate.h"
#include "core/services/metricshandler.h"
#include "core/services/portalbridge.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"
#include "fuzztempdir.h"
#include "support/portaltexts.h"

namespace {

constexpr size_t kMaxInput = 8192;

uint32_t g_ticks = 0;
uint32_t Ticks() { return g_ticks; }
int32_t EngineTime() { return int32_t(g_ticks); }

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "oracle failed: %s\n", what);
    std::abort();
}

// Joins the posted words into texts and checks each as it ends.
class CheckingHost : public TR50::TPortalHost {
public:
    void Post(uint32_t w, uint32_t l) override {
        if (!joiner.Add(w, l)) {
            Check(joiner.Pending().size() < 256, "event text longer than its buffer");
            return;
        }
        static const char* kNames[] = {"ScoreSubmit(", "GameEnd(", "ScoreBroadcast(", "GameBreak(", "GameReady(",
                                       "LoadBroadcast(", "SessionReady(", "GamePause(", "Restart"};
        const std::string& text = joiner.Texts().back();
        bool known = false;
        for (const char* name : kNames) known = known || text.rfind(name, 0) == 0;
        Check(known, "unknown event text");
        Check(text.size() <= 255, "event text longer than 255 bytes");
    }
    TR50Test::PortalTextJoiner joiner;
};

TR50::TPlatform* Application() {
    static std::unique_ptr<TR50::TPlatform> app = [] {
        TR50::TFramework::Get().SetDisplay(std::make_unique<TR50::TNullDisplay>());
        TR50::TSettings::Set("gamename", "fuzz");
        auto made = std::make_unique<TR50::TPlatform>(nullptr);
        TR50::SetEngineTimeSource(EngineTime);
        return made;
    }();
    return app.get();
}

// The process's own temporary folder (fuzztempdir.h).
const std::string& Folder() { return TR50Fuzz::FuzzTempFolder("fuzz_metrics"); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses one row from at; false when it is not well formed.
bool ReadRow(const std::string& text, size_t& at) {
    std::vector<std::string> fields;
    std::vector<bool> quoted;
    std::string field;
    bool inQuotes = false, wasQuoted = false;
    while (true) {
        if (at >= text.size()) return false;  // every row ends with CR LF
        char c = text[at++];
        if (inQuotes) {
            if (c == '"') {
                if (at < text.size() && text[at] == '"') {
                    field += '"';
                    ++at;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            if (!field.empty() || wasQuoted) return false;
            inQuotes = wasQuoted = true;
        } else if (c == ',' || c == '\r') {
            fields.push_back(field);
            quoted.push_back(wasQuoted);
            field.clear();
            wasQuoted = false;
            if (c == '\r') {
                if (at >= text.size() || text[at] != '\n') return false;
                ++at;
                break;
            }
        } else if (c == '\n') {
            return false;
        } else {
            if (wasQuoted) return false;
            field += c;
        }
    }
    if (fields.size() < 4 || quoted[0]) return false;
    const std::string& date = fields[1];
    const std::string& time = fields[2];
    if (date.size() != 10 || date[2] != '.' || date[5] != '.') return false;
    if (time.size() != 8 || time[2] != ':' || time[5] != ':') return false;
    if (fields[3].empty()) return false;
    for (char c : fields[3])
        if (!IsDigit(c)) return false;
    for (size_t i = 4; i < fields.size(); ++i) {
        if (quoted[i]) continue;
        if (fields[i].empty() || !IsDigit(fields[i][0])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput || !Application()) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string metricsPath = Folder() + "/metrics.txt";
    std::filesystem::remove(metricsPath);
    std::filesystem::remove(Folder() + "/time.dat");

    g_ticks = 1000;
    CheckingHost host;
    TR50::ResetPortalState();
    TR50::SetPortalHost(&host);
    TR50::SetPortalTickSource(Ticks);

    TR50::TGameState* board = TR50::TGameState::Get();
    TR50::TMetricsClock clock;
    clock.ticks = Ticks;
    auto* metrics = new TR50::TGlintmarkHandler(clock);
    TR50::AddGameStateHandler(metrics);
    switch (data[0] % 5) {
    case 1: TR50::PortalEnterWexaMode(false); break;
    case 2: TR50::PortalEnterOmbrelMode(); break;
    case 3: TR50::PortalEnterWexaMode(true); break;
    case 4: TR50::AddGameStateHandler(new TR50::TWexaOmbrelHandler); break;
    default: break;
    }
    board->SetState("userdatadir", Folder().c_str());

    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line[0] == '@') {
            g_ticks += uint32_t(std::strtoul(line.c_str() + 1, nullptr, 10));
        } else if (!line.empty() && line[0] == '?') {
            TR50::str answer = board->GetState(line.c_str() + 1);
            if (line.compare(1, 12, "elapsed-time") == 0) {
                std::string a = answer.c_str();
                Check(a.size() >= 12, "elapsed-time answer narrower than 12");
                for (char c : a) Check(c == ' ' || c == '-' || IsDigit(c), "elapsed-time answer not a number");
            }
        } else {
            size_t equals = line.find('=');
            std::string key = line.substr(0, equals);
            std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
            board->SetState(key.c_str(), value.c_str());
        }
        board->QueryMuteGame();
        board->QueryRestartMode();
        board->QueryJumpToMenu();
        TR50::TMetricsContext& c = metrics->Context();
        Check(c.StateCount() <= TR50::kMaxMetricsStates, "status map past its bound");
        Check(c.TimerCount() <= TR50::kMaxMetricsTimers, "timer map past its bound");
        Check(metrics->SessionBlockCount() <= TR50::kMaxMetricsSessionBlocks, "session blocks past their bound");
        Check(metrics->ElapsedBlockCount() <= TR50::kMaxMetricsElapsedBlocks, "elapsed blocks past their bound");
    }
    TR50::DeleteGameState();  // shutdown rows, "time.dat"
    TR50::SetPortalHost(nullptr);

    std::ifstream in(metricsPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    Check(text.size() <= size_t(TR50::kMaxMetricsFileBytes), "metrics file past its bound");
    size_t at = 0;
    while (at < text.size()) Check(ReadRow(text, at), "malformed metrics row");
    if (std::filesystem::exists(Folder() + "/time.dat"))
        Check(std::filesystem::file_size(Folder() + "/time.dat") == 4, "time.dat not 4 bytes");
    return 0;
}
