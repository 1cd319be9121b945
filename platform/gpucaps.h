// The device layer's answers in Direct3D 9's shape for code that checks a
// device before (or without) the game's own: the capabilities record and
// the format checks. With a drawing device current they come from it;
// before one exists, from a short-lived hidden OpenGL context. Tests put in
// their own answers.
#pragma once

#include <functional>
#include <string>

#include "platform/gpudevice.h"

namespace TR50 {

// Alpha comparison flag (greater-or-equal) and the dynamic-texture bit.
enum : uint32_t { kAlphaCmpGreaterEqual = 0x80, kCaps2DynamicTextures = 0x20000000 };
// Shader version tokens the GL device's programs stand for.
enum : uint32_t { kPixelShader14 = 0xFFFF0104, kVertexShader11 = 0xFFFE0101 };

struct TGpuCapabilityAnswer {
    TGpuCaps caps;
    // usage, resource type, format -> result (kResultOk when accepted).
    TGpuDevice::TFormatCheck checkFormat;
    std::string vendor, renderer, version;
};

// False when no device answers and no GL context can be made.
bool QueryGpuCapabilities(TGpuCapabilityAnswer& answer);

// Replaces the answers (null: the real ones again).
using TGpuCapabilityProvider = std::function<bool(TGpuCapabilityAnswer&)>;
void SetGpuCapabilityProvider(TGpuCapabilityProvider provider);

// The format answer the GL device gives: 16- and 32-bit texture formats,
// 32-bit ones only as render targets.
uint32_t GlDeviceFormatAnswer(uint32_t usage, uint32_t resourceType, uint32_t format);

}  // namespace TR50
