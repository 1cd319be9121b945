// The texts of device, sound and system result codes, as the device error
// reports log them.
#pragma once

#include <cstdint>

#include "core/base/str.h"

namespace TR50 {

// "NAME: description" of a device, sound or system result code.
str DxErrorText(uint32_t code);
// The log line of a failed device call: "DX Error: %s (0x%x), File %s, Line %d".
str FormatDxError(const str& errorText, uint32_t code, const char* sourceFile, int line);
// The same with the text of DxErrorText.
str FormatDxError(uint32_t code, const char* sourceFile, int line);

}  // namespace TR50
