// The statistics overlay (see statswindow.h) and its registration.
#include "game/framework/statswindow.h"

#include <string>

#include "core/base/clock.h"
#include "core/render/drawcache.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "core/script/gamestate.h"
#include "core/window/markuptext.h"
#include "platform/gpudevice.h"

namespace TR50 {

// The extent comes from kStatsMetricCount, so the list and that constant must change together: too
// many names fail to compile, while too few leave null pointers at the end, which BuildStatsText
// would append as strings.
const char* const kStatsMetricNames[kStatsMetricCount] = {
    "SessionTime",      "ScreenTime",          "RoundTime",          "StoryModePlayTime",
    "TotalStoryScreenTime", "ThisStoryScreenTime", "HelpScreenTime",  "MainMenuScreenTime",
    "MapTime",          "NumNapkinPlayer",     "NumNapkinGame",      "NumBalloonsCollected",
    "NumBottlesCollected", "HintClicks",       "InvalidClicks",      "NumGoalsReceived",
    "NumGoalsCompleted", "NumLocations",
};

namespace {

const WindowClassRegistrar s_statswindowRegistrar("TStatsWindow", TStatsWindow::GetCreator());

// Counts the stats windows made; a window whose last rebuild saw an older
// count rebuilds at once, so every window shows a new one's data together.
uint32_t s_statsGeneration = 0;

}  // namespace

str BuildStatsText()
{
    TGameState* state = TGameState::Get();
    std::string text;
    for (const char* name : kStatsMetricNames) {
        // Without a game state the line keeps its shape and only the value is left out, as in " :
        // SessionTime".
        if (state) text += state->GetState(name).c_str();
        text += " : ";
        text += name;
        text += '\n';
    }
    return str(text.data(), int(text.size()));
}

TStatsWindow::TStatsWindow() : m_refreshClock(TClock::Create())
{
    // The count is at least 1 from here on while this window's own record still holds UINT32_MAX,
    // so its first UpdateText builds the text whatever the clock says.
    ++s_statsGeneration;
    m_refreshClock->Start();
    m_refreshClock->Stop();
}

TStatsWindow::~TStatsWindow() = default;

bool TStatsWindow::UpdateText()
{
    if (!m_text) {
        m_text = TTextGraphic::Create(str(), 800, 600, 0, str(), 10, TColor(0.0f, 0.0f, 0.0f, 1.0f));
        // A failed creation leaves the pointer null, so the next Draw tries again.
        if (!m_text) return false;
        m_text->SetColor(TColor(1.0f, 1.0f, 1.0f, 1.0f));
    }
    // Either trigger is enough. A window built at count 1 rebuilds on its next draw once a second
    // window raises the count to 2, even 50 ms after its last build; with equal counts, 400 ms
    // still keeps the old text and 401 ms replaces it.
    if (m_builtGeneration == s_statsGeneration && m_refreshClock->GetTime() <= kStatsRefreshMs) return false;
    m_refreshClock->Stop();
    m_refreshClock->Start();
    m_builtGeneration = s_statsGeneration;
    m_text->SetText(BuildStatsText());
    return true;
}

void TStatsWindow::Draw()
{
    // Updating comes before measuring, so the backdrop fits the text drawn in this same frame.
    UpdateText();
    if (!m_text) return;
    T2dScope scope;
    TRect bounds;
    m_text->GetTextBounds(&bounds, 1.0f);
    const uint32_t backdrop = TColor32::FromColor(TColor(0.0f, 0.0f, 0.0f, 0.7f)).GetValue();
    const float l = float(bounds.left), t = float(bounds.top), r = float(bounds.right), b = float(bounds.bottom);
    TVertexColorTex quad[4];
    // The corners run round the rectangle from the top left, as the fan needs: it forms the
    // triangles 0-1-2 and 0-2-3.
    quad[0] = {l, t, 1.0f, backdrop, 0.0f, 0.0f};
    quad[1] = {r, t, 1.0f, backdrop, 0.0f, 0.0f};
    quad[2] = {r, b, 1.0f, backdrop, 0.0f, 0.0f};
    quad[3] = {l, b, 1.0f, backdrop, 0.0f, 0.0f};
    TRenderer* renderer = TRenderer::Instance();
    if (auto effect = renderer->Get2dEffect()) effect->SetTexture(nullptr);
    renderer->DrawVertices(kPrimTriangleFan, TVertexSet(quad, 4));
    m_text->Draw(TVec2(0.0f, 0.0f), 600, 1.0f, 1.0f);
}

}  // namespace TR50
