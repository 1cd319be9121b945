// The debug overlay drawn at the end of a frame while it is switched on
// (Alt+F1): a block in the top-left corner of the viewport, cleared to
// transparent black, with the engine version, frame rate and time, sprite
// count, memory and texture-thrash figures in red.
#include "core/render/debugoverlay.h"

#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/render/renderer.h"

namespace TR50 {

namespace {
int32_t g_memoryCurrent = 0;
int32_t g_memoryPeak = 0;
TOverlayTextMaker g_overlayTextMaker = nullptr;
}  // namespace

int32_t GetDebugMemoryCurrent() { return g_memoryCurrent; }
int32_t GetDebugMemoryPeak() { return g_memoryPeak; }
void SetOverlayTextMaker(TOverlayTextMaker maker) { g_overlayTextMaker = maker; }

TRendererState::TRendererState() = default;
TRendererState::~TRendererState() = default;

void TRenderer::DrawDebugOverlay() {
    TRendererState& s = *m_state;
    if (!s.overlayText && g_overlayTextMaker) s.overlayText = g_overlayTextMaker();
    int sprites = TSettings::Get("current_sprite_count", "0").ToInt();
    const char* cheat = TSettings::GetBool("cheatmode") ? "CHEAT" : "";
    str text = StrFormat(
        "Trelloc Version %d.%d.%d.%d %s<br>%4.1f FPS<tab pos='75'>%dms<tab pos='140'>Sprites: %d<br>Mem: %dkB"
        "<tab pos='140'>AvgTexThrash: %dkB<br>MaxMem: %dkB<tab pos='140'>MaxTexThrash: %dkB<br>",
        5, 0, 9, 0, cheat, double(s.framesPerSecond), int(s.lastFrameTime), sprites, g_memoryCurrent / 1024,
        int(s.averageThrash * (1.0f / 1024.0f)), g_memoryPeak / 1024, int(s.maximumThrash >> 10));
    bool began = Begin2d();
    FillRect(TRect(0, 0, 320, 64), TColor(0, 0, 0, 0));
    if (s.overlayText) {
        if (s.overlayText->GetText() != text) s.overlayText->SetText(text);
        s.overlayText->Draw(TVec2(0, 0));
    }
    if (began) End2d();
}

}  // namespace TR50
