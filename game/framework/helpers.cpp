// The framework helpers (see helpers.h).
#include "game/framework/helpers.h"

#include <cmath>

#include "core/base/log.h"
#include "core/window/button.h"
#include "core/window/slider.h"
#include "core/window/textedit.h"
#include "core/window/window.h"
#include "core/window/windowmanager.h"

namespace TR50 {

namespace {

// Changed as a pair, so a hidden window is also inactive, not merely undrawn.
constexpr uint32_t kShownFlags = kWindowActive | kWindowVisible;

int TruncateToInt(float value)
{
    double t = std::trunc(double(value));
    // Converting an out-of-range float to int is undefined, so such values give INT32_MIN. The
    // negated test catches NaN too, which fails both comparisons. 2.9 gives 2, and -2.9 gives -2.
    if (!(t >= double(INT32_MIN) && t <= double(INT32_MAX))) return INT32_MIN;
    return static_cast<int>(t);
}

}  // namespace

TPoint TVec2ToPoint(const TVec2& v) { return TPoint(TruncateToInt(v.x), TruncateToInt(v.y)); }

TVec2 PointToTVec2(const TPoint& p) { return TVec2(float(p.x), float(p.y)); }

void ShowWindowIfAny(TWindow* window)
{
    if (window) window->ChangeFlags(kShownFlags, true);
}

void HideWindowIfAny(TWindow* window)
{
    if (window) window->ChangeFlags(kShownFlags, false);
}

void SetWindowShown(TWindow* window, bool shown)
{
    if (shown) ShowWindowIfAny(window);
    else HideWindowIfAny(window);
}

int RandomInt(TRandom& random, int lo, int hi)
{
    double span = double(hi) - double(lo) + 1.0;
    // The product is truncated, not the sum, which keeps negative ranges even. With lo -2, hi 1
    // and r 0.1, the span is 4 and 0.4 truncates to 0, giving -2; truncating -1.6 would give -1.
    return static_cast<int>(double(lo) + std::trunc(random.Real53() * span));
}

str LogExcerpt(const str& text, int limit)
{
    str safe = LogSafeName(text.c_str());
    // The limit applies to the cleaned text and leaves out the dots, so a cut result has limit + 3
    // bytes.
    return safe.ByteLength() > limit ? str(safe.c_str(), limit) + "..." : safe;
}

TWindow* FindWindowFromTopModal(const str& name)
{
    TWindowManager* windows = GetWindowManager();
    for (TWindow* w = windows ? windows->GetTopModal() : nullptr; w; w = w->GetParent())
        if (TWindow* found = w->FindChild(name, -1)) return found;
    return nullptr;
}

bool SetWindowVisible(const str& name, bool visible)
{
    TWindow* window = FindWindowFromTopModal(name);
    if (!window) return false;
    if (visible) {
        ShowWindowIfAny(window);
    } else {
        HideWindowIfAny(window);
        // Hiding the button does not move the mouse, so the leave is reported by hand.
        if (TButton* button = WindowCast<TButton>(window)) button->OnMouseLeave();
    }
    if (TWindowManager* windows = GetWindowManager()) windows->Invalidate();
    return true;
}

bool SetWindowOpaque(const str& name, bool on)
{
    TWindow* window = FindWindowFromTopModal(name);
    if (!window) return false;
    window->ChangeFlags(kWindowOpaque, on);
    return true;
}

TTextEdit* CastToTextEdit(TWindow* window) { return WindowCast<TTextEdit>(window); }

TSlider* CastToSlider(TWindow* window) { return WindowCast<TSlider>(window); }

}  // namespace TR50
