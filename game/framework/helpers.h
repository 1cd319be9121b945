// Small functions the framework's windows, screens and the game world
// share: vector and point conversions, showing and hiding windows, a
// bounded random integer, index and number tests, and the search behind the
// Lua functions "SetWindowVisible" and "SetWindowOpaque" for a window of
// the open dialogs by name.
#pragma once

#include <cstdint>

#include "core/base/random.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"

namespace TR50 {

class TWindow;
class TTextEdit;
class TSlider;

// Each component truncated toward zero.
TPoint TVec2ToPoint(const TVec2& v);
TVec2 PointToTVec2(const TPoint& p);
inline TVec2 MakeVec2(float x, float y) { return TVec2(x, y); }

// Shows (flags 0x300 set) or hides (cleared) the window; null is ignored.
void ShowWindowIfAny(TWindow* window);
void HideWindowIfAny(TWindow* window);
void SetWindowShown(TWindow* window, bool shown);

// lo + trunc(r x (hi - lo + 1)), r the generator's next 53-bit real in
// [0, 1): every value of lo..hi is possible; lo when hi = lo. The span is
// computed in double precision, so it never overflows.
int RandomInt(TRandom& random, int lo, int hi);

// index < count compared as unsigned: a negative index is never below.
inline bool IsIndexBelow(int index, int count) { return unsigned(index) < unsigned(count); }
inline int MinInt(int a, int b) { return a < b ? a : b; }
inline bool IsNonZero(int value) { return value != 0; }

// lo when value < lo, else hi when value > hi, else value (so hi wins when
// the bounds are crossed and value lies above both).
inline float ClampFloat(float lo, float value, float hi) { return value < lo ? lo : (value > hi ? hi : value); }
// 1 shifted left by n modulo 32.
inline uint32_t BitMask(int n) { return uint32_t(1) << (unsigned(n) & 31u); }

// The window when its class test answers yes for the class, else null (and
// null for null).
TTextEdit* CastToTextEdit(TWindow* window);
TSlider* CastToSlider(TWindow* window);

// Script text as a log line may carry it: control characters as '?', cut
// after limit bytes with "..." added.
str LogExcerpt(const str& text, int limit);

// The first window of that name found from the window manager's top modal
// window: its whole subtree first, then each parent's in turn. Null when no
// modal window is open or nothing matches.
TWindow* FindWindowFromTopModal(const str& name);

// Shows or hides that window (a hidden button also drops its hover look)
// and asks for a redraw; false when there is no such window.
bool SetWindowVisible(const str& name, bool visible);
// Sets or clears that window's opaque flag; false when there is none.
bool SetWindowOpaque(const str& name, bool on);

}  // namespace TR50
