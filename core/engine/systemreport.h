// The machine report written on the "collectspecs" request: processor,
// memory, operating system and, once the renderer has told it, the graphics
// renderer and version, as "dxdiag.xml" in the shape the device-specs
// collector reads (root DxDiag with SystemInformation and
// DisplayDevices/DisplayDevice). No other program is started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/base/str.h"

namespace TR50 {

// Records what the renderer knows about the graphics device; empty texts
// leave the matching elements out of the report.
void SetSystemReportGraphics(const str& vendor, const str& renderer, const str& version);

// The report as XML text.
str BuildSystemReportXml();

// Writes the report as "dxdiag.xml" into folder (either separator; a
// trailing one is optional). The file is replaced whole, never left half
// written. False, with a log line, when the folder is empty or the file
// cannot be written.
bool WriteSystemReport(const str& folder);

// --- Device acceptance and the device specs ---

// The capabilities of a device in Direct3D 9's shape, as far as the
// acceptance test and the specs read them.
struct TDeviceCapsRecord {
    uint32_t alphaCmpCaps = 0;
    uint32_t pixelShaderVersion = 0;
    uint32_t vertexShaderVersion = 0;
    uint32_t maxTextureWidth = 0, maxTextureHeight = 0;
    uint32_t maxSimultaneousTextures = 0;
    uint32_t maxPrimitiveCount = 0;
    uint32_t stretchRectFilterCaps = 0;
    uint32_t textureAddressCaps = 0;
    uint32_t primitiveMiscCaps = 0;
    uint32_t rasterCaps = 0;
    uint32_t devCaps = 0;
    uint32_t fvfCaps = 0;
    uint32_t caps2 = 0;
};

// usage, resource type, format -> true when accepted.
using TDeviceFormatQuery = std::function<bool(uint32_t usage, uint32_t resourceType, uint32_t format)>;

// The acceptance test of a device configuration, in order: the alpha test
// greater-or-equal (unless "disablealphatest"), the texture formats
// (selectFormats), blending, wrap and mip and render-target use of the
// back-buffer format, dynamic textures, the pixel shader line when the
// version changes, shader versions with "needshaders", and finally only
// back-buffer format 22 passes (others silently refused).
bool CheckDeviceAcceptable(const TDeviceCapsRecord& caps, uint32_t adapterFormat, uint32_t backBufferFormat,
                           bool windowed, const TDeviceFormatQuery& formats, const std::function<bool()>& selectFormats);
// Forgets the pixel shader version logged last.
void ResetLoggedPixelShaderVersion();

// The "specs" document: the eleven capability elements (or NoDX9 when caps
// is null), then the copies from "user:dxdiag.xml" when it reads and parses.
str BuildDeviceSpecsXml(const TDeviceCapsRecord* caps);
// The same with the diagnostic report's text given (at most 4 MB is read;
// text that does not parse adds nothing).
str BuildDeviceSpecsXml(const TDeviceCapsRecord* caps, const char* report, size_t reportSize);

}  // namespace TR50
