// An animated sprite running script text an animation file could hold: the
// input picks up to 24 calls of the animation vocabulary and of the bound
// functions, with numbers of any size (NaN, infinities, negatives, huge
// counts), as the body of one animation; the sprite (a child of a parent
// sprite that holds it) plays it for at most 48 update passes, 7 ms apart,
// then a second time, and is dropped.
//
// Bounds: 24 calls, loop counts below 4, 48 passes per play; one pass
// resumes the coroutine at most once.
// Oracles: the frame is never below -1; a frame inside the texture is the
// texture's current frame; "random" answers min when max is below min and a
// value in [min, max] otherwise; once the sprite is gone (also when its own
// script removed it) and after two more passes, the task list is empty and
// no sprite is left alive.
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "game/framework/animatedsprite.h"
#include "support/fuzzreader.h"
#include "support/taskhost.h"

using namespace TR50;

namespace {

class Sheet : public TAnimatedTexture {
public:
    Sheet(int frames, const std::string& script) : TAnimatedTexture(str("fuzz/sheet.xml"))
    {
        SetLoadState(kLoaded);
        Data().frameCount = frames;
        Data().frames.resize(size_t(frames));
        Data().script = script.c_str();
    }
};

void Check(bool ok)
{
    if (!ok) abort();
}

// A number in Lua syntax: small values mostly, sometimes an extreme.
std::string Number(TR50Test::FuzzReader& in)
{
    uint8_t b = in.Byte();
    switch (b % 16) {
    case 0: return "(0/0)";
    case 1: return "(1/0)";
    case 2: return "(-1/0)";
    case 3: return "1e300";
    case 4: return "-2147483649";
    case 5: return "2147483648";
    case 6: return std::to_string(int8_t(in.Byte()) / 4.0);
    default: return std::to_string(int(in.Byte() % 12) - 2);
    }
}

std::string Call(TR50Test::FuzzReader& in)
{
    const std::string a = Number(in), b = Number(in);
    switch (in.Byte() % 22) {
    case 0: return "frames({" + a + ", " + b + "})";
    case 1: {
        const int first = in.Byte() % 8, last = in.Byte() % 8;
        return "framerange(" + std::to_string(first) + ", " + std::to_string(last) + ")";
    }
    case 2: return "loop(" + std::to_string(in.Byte() % 4) + ", {" + a + "})";
    case 3: {
        const int count = in.Byte() % 4, last = in.Byte() % 6;
        return "looprange(" + std::to_string(count) + ", 1, " + std::to_string(last) + ")";
    }
    case 4: return "fadeout(" + a + ")";
    case 5: return "fadein(" + a + ")";
    case 6: return "setAlpha(" + a + ")";
    case 7: return "delay(" + a + ")";
    case 8: return "pause(" + a + ")";
    case 9: return "showFrame()";
    case 10: return "die()";
    case 11: return "halt()";
    case 12: return "stop(" + a + ")";
    case 13: return "Pause(false, " + a + ")";
    case 14: return "SetCurrentFrame(" + a + ")";
    case 15: return "RemoveSprite()";
    case 16: return "WaitLuaNextFrame()";
    case 17: return "WaitLuaNextFrame(" + a + ", " + b + ")";
    case 18: return "random(" + a + ", " + b + ")";
    case 19: return "SetLayer(" + a + ")";
    case 20: return "isPlaying(" + a + ")";
    default: return "SetAlpha(" + a + ")";
    }
}

void CheckSprite(DAnimatedSprite* sprite, const TAnimatedTexturePtr& sheet)
{
    const int frame = sprite->GetFrame();
    Check(frame >= -1);
    if (frame < sheet->GetFrameCount()) Check(sheet->GetCurrentFrame() == frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TR50Fuzz::SilenceLog();
    static TR50Test::TaskHost host;
    static TR50Test::ManualEngineTime time;
    static bool once = [] {
        TAppHost::Set(&host);
        return true;
    }();
    (void)once;
    int32_t& now = TR50Test::ManualEngineTime::Now();

    TR50Test::FuzzReader in{data, size};
    const int frames = 1 + in.Byte() % 6;
    std::string body;
    for (int i = 0; i < 24 && !in.Empty(); ++i) body += Call(in) + "\n";
    auto sheet = std::make_shared<Sheet>(frames, "function A()\n" + body + "end\n");
    const int liveBefore = TSprite::GetLiveCount();
    {
        TSpritePtr parent = TSprite::Create(0);
        DAnimatedSprite* sprite = nullptr;
        {
            TSpritePtr child = DAnimatedSprite::Create(0);
            child->SetTexture(sheet);
            parent->AddChild(child);
            sprite = static_cast<DAnimatedSprite*>(child.get());
        }
        std::weak_ptr<TSprite> alive = parent->GetChildren().front();
        for (int play = 0; play < 2 && !alive.expired(); ++play) {
            sprite->Play("A");
            for (int pass = 0; pass < 48 && !alive.expired(); ++pass) {
                CheckSprite(sprite, sheet);
                now += 7;
                host.tasks.RunTasks(0);
            }
        }
        if (!alive.expired()) CheckSprite(sprite, sheet);
    }
    for (int pass = 0; pass < 2; ++pass) {
        now += 7;
        host.tasks.RunTasks(0);
    }
    Check(host.tasks.IsEmpty());
    Check(TSprite::GetLiveCount() == liveBefore);

    // The random rule on its own, with the input's last bytes.
    // One read a statement: the operands of | come in an order each
    // compiler picks.
    const uint32_t loHigh = in.Byte(), loLow = in.Byte(), hiHigh = in.Byte(), hiLow = in.Byte();
    const int lo = int(int32_t(loHigh << 24 | loLow));
    const int hi = int(int32_t(hiHigh << 24 | hiLow));
    const int r = AnimRandom(lo, hi);
    Check(hi < lo ? r == lo : (r >= lo && r <= hi));
    return 0;
}
