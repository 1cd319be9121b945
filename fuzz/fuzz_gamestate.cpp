// Fuzzes the game-state board with what scripts, handlers and the file index
// hand it: each input line is either "name=value" (stored; "++name" counts)
// or a bare name (reported, and judged as a module name). Values are read
// back as integers for counting and for "mute"; a handler rewrites every
// report it is asked for so the rewritten path runs too. Inputs are bounded
// to 4096 bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/engine/application.h"
#include "core/engine/gamemodule.h"
#include "core/script/gamestate.h"
#include "core/engine/platformimpl.h"
#include "core/base/settings.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"

namespace {

constexpr size_t kMaxInput = 4096;

// Reports every value with "1" in front of it, so counts grow fast.
class Prefixer : public TGameStateHandler {
public:
    bool OnSetState(const char*, const char* value) override { return value[0] == '!'; }
    const char* OnGetState(const char*, const char* value) override {
        m_answer = std::string("1") + value;
        return m_answer.c_str();
    }

private:
    std::string m_answer;
};

TR50::TPlatform* Application() {
    static std::unique_ptr<TR50::TPlatform> app = [] {
        TR50::TFramework::Get().SetDisplay(std::make_unique<TR50::TNullDisplay>());
        TR50::TSettings::Set("gamename", "fuzz");
        return std::make_unique<TR50::TPlatform>(nullptr);
    }();
    return app.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput || !Application()) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input[0] == 'R') TR50::AddGameStateHandler(new Prefixer);
    TR50::TGameState* board = TR50::TGameState::Get();
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos) {
            board->SetState(TR50::str(line.substr(0, equals).c_str()), TR50::str(line.substr(equals + 1).c_str()));
        } else {
            board->GetState(TR50::str(line.c_str()));
            TR50::IsGameStateModuleName(TR50::str(line.c_str()));
        }
        board->QueryMuteGame();
        start = end + 1;
    }
    TR50::DeleteGameState();
    return 0;
}
