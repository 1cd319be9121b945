// The texts of device, sound and system result codes.
#include "core/base/dxerror.h"

#include "core/base/strformat.h"
#include "platform/dxerr.h"

namespace TR50 {

str DxErrorText(uint32_t code) { return str(DxErrorString(code).c_str()); }

str FormatDxError(const str& errorText, uint32_t code, const char* sourceFile, int line) {
    // A null source file prints as an empty name, so %s gets no null pointer.
    return StrFormat("DX Error: %s (0x%x), File %s, Line %d", errorText.c_str(), code, sourceFile ? sourceFile : "",
                     line);
}

str FormatDxError(uint32_t code, const char* sourceFile, int line) {
    // Looks up the text, then uses the overload above, so both forms share one layout.
    return FormatDxError(DxErrorText(code), code, sourceFile, line);
}

}  // namespace TR50
