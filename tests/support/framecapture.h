// A frame of the whole game read back for a test: the game's render step,
// then, on the frame a capture is asked for, a read of the back buffer
// before it is presented. Pass RenderAndCapture to EngineMain as the render
// callback and point CurrentFrameCapture() at the capture to fill.
#pragma once

#include <cstdint>
#include <vector>

#include "game/framework/gameshell.h"
#include "platform/framework.h"

namespace TR50Test {

struct FrameCapture {
    bool wanted = false;
    bool taken = false;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
};

// The capture the render step fills; null: none.
inline FrameCapture*& CurrentFrameCapture()
{
    static FrameCapture* capture = nullptr;
    return capture;
}

inline void RenderAndCapture()
{
    TR50::OnGameRender();
    FrameCapture* capture = CurrentFrameCapture();
    if (capture && capture->wanted && !capture->taken)
        capture->taken = TR50::TFramework::Get().ReadBackBuffer(capture->pixels, capture->width, capture->height);
}

}  // namespace TR50Test
