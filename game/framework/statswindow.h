// TStatsWindow: a diagnostic overlay listing the play-metrics values of the
// game state, one "value : name" line each, as white text on a 70 % black
// backdrop in the top-left corner. A window description of class
// "TStatsWindow" places it; it takes no input. The text is rebuilt at most
// every 400 ms of engine time, and at once after any stats window is made.
#pragma once

#include <cstdint>
#include <memory>

#include "core/window/window.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TClock;
class TTextGraphic;

// The metric names in display order.
constexpr int kStatsMetricCount = 18;
extern const char* const kStatsMetricNames[kStatsMetricCount];
// How long a built text stays on screen before it is built again (ms).
constexpr int32_t kStatsRefreshMs = 400;

// The overlay's text: for each metric, its game-state value, " : ", its
// name and a line feed.
str BuildStatsText();

class TStatsWindow : public TGameWindowClass<TStatsWindow, TWindow> {
public:
    static constexpr const char* kClassName = "TStatsWindow";

    TStatsWindow();
    ~TStatsWindow() override;

    void Draw() override;
    // Makes the text on first use and rebuilds it when a stats window was
    // made since the last rebuild or the refresh time has passed; true when
    // it was rebuilt.
    bool UpdateText();
    TTextGraphic* GetTextGraphic() const { return m_text.get(); }

private:
    std::unique_ptr<TTextGraphic> m_text;
    std::shared_ptr<TClock> m_refreshClock;
    // The window count at the last rebuild; never a count a window had.
    uint32_t m_builtGeneration = UINT32_MAX;
};

}  // namespace TR50
