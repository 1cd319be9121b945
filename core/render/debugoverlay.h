// The debug overlay's inputs beyond the renderer state: the process-wide
// memory counters the overlay shows (nothing in the engine feeds them, so
// they read 0) and the maker of its text block.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/str.h"
#include "core/base/vector.h"

namespace TR50 {

int32_t GetDebugMemoryCurrent();
int32_t GetDebugMemoryPeak();

// The overlay's text block: red markup text in a 512 by 512 box. The window
// library, which holds markup text, installs the maker; without one the
// overlay draws its block without text.
class TOverlayText {
public:
    virtual ~TOverlayText() = default;
    virtual const str& GetText() const = 0;
    virtual void SetText(const str& text) = 0;
    // Draws the text with its top-left corner at the point.
    virtual void Draw(const TVec2& at) = 0;
};
using TOverlayTextMaker = std::unique_ptr<TOverlayText> (*)();
void SetOverlayTextMaker(TOverlayTextMaker maker);

}  // namespace TR50
