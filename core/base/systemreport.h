// The machine report written on the "collectspecs" request: processor,
// memory, operating system and, once the renderer has told it, the graphics
// renderer and version, as "dxdiag.xml" in the shape the device-specs
// collector reads (root DxDiag with SystemInformation and
// DisplayDevices/DisplayDevice). No other program is started.
#pragma once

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

}  // namespace TR50
