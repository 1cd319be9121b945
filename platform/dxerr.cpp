// The result-code table (see dxerr.h).
#include "platform/dxerr.h"

#include <cstdio>

namespace TR50 {

namespace {

// Turns a 32-bit result code into fixed English text for logging. One constant table holds a row
// per code, and a single private search over it serves the three public functions, so the name,
// the description and the combined string always agree about which codes are known. The two
// pointer-returning functions report an unknown code as null, while the string function builds a
// text from the number instead. Nothing here changes after start-up, so the calls need no order
// and no locking.
struct TResultText {
    uint32_t code;
    const char* name;
    const char* description;
};

// Each row lists code, name and description in the field order of TResultText; the two texts have
// the same type, so swapping them would still compile. Rows are grouped into general, D3DERR and
// DSERR codes for the reader only, since the search does not depend on order. A code added to the
// enum in dxerr.h needs a row here too, or it is reported as unknown.
const TResultText kResults[] = {
    {kResultOk, "S_OK", "The operation succeeded."},
    {kResultFalse, "S_FALSE", "The operation succeeded with nothing to do."},
    {kResultNotImplemented, "E_NOTIMPL", "The function is not implemented."},
    {kResultNoInterface, "E_NOINTERFACE", "The requested interface is not supported."},
    {kResultPointer, "E_POINTER", "A required pointer was null."},
    {kResultAbort, "E_ABORT", "The operation was aborted."},
    {kResultFail, "E_FAIL", "An unspecified error occurred."},
    {kResultUnexpected, "E_UNEXPECTED", "A catastrophic failure occurred."},
    {kResultAccessDenied, "E_ACCESSDENIED", "Access is denied."},
    {kResultHandle, "E_HANDLE", "The handle is invalid."},
    {kResultOutOfMemory, "E_OUTOFMEMORY", "Not enough memory to complete the call."},
    {kResultInvalidArg, "E_INVALIDARG", "An invalid parameter was passed to the function."},

    {kD3dErrWrongTextureFormat, "D3DERR_WRONGTEXTUREFORMAT", "The pixel format of the texture surface is not valid."},
    {kD3dErrUnsupportedColorOperation, "D3DERR_UNSUPPORTEDCOLOROPERATION",
     "The device does not support a specified texture-blending operation for color values."},
    {kD3dErrUnsupportedColorArg, "D3DERR_UNSUPPORTEDCOLORARG",
     "The device does not support a specified texture-blending argument for color values."},
    {kD3dErrUnsupportedAlphaOperation, "D3DERR_UNSUPPORTEDALPHAOPERATION",
     "The device does not support a specified texture-blending operation for the alpha channel."},
    {kD3dErrUnsupportedAlphaArg, "D3DERR_UNSUPPORTEDALPHAARG",
     "The device does not support a specified texture-blending argument for the alpha channel."},
    {kD3dErrTooManyOperations, "D3DERR_TOOMANYOPERATIONS",
     "The application is requesting more texture-filtering operations than the device supports."},
    {kD3dErrConflictingTextureFilter, "D3DERR_CONFLICTINGTEXTUREFILTER",
     "The current texture filters cannot be used together."},
    {kD3dErrUnsupportedFactorValue, "D3DERR_UNSUPPORTEDFACTORVALUE", "The device does not support the specified texture factor value."},
    {kD3dErrConflictingRenderState, "D3DERR_CONFLICTINGRENDERSTATE", "The currently set render states cannot be used together."},
    {kD3dErrUnsupportedTextureFilter, "D3DERR_UNSUPPORTEDTEXTUREFILTER", "The device does not support the specified texture filter."},
    {kD3dErrConflictingTexturePalette, "D3DERR_CONFLICTINGTEXTUREPALETTE", "The current textures cannot be used simultaneously."},
    {kD3dErrDriverInternalError, "D3DERR_DRIVERINTERNALERROR", "Internal driver error."},
    {kD3dErrNotFound, "D3DERR_NOTFOUND", "The requested item was not found."},
    {kD3dErrMoreData, "D3DERR_MOREDATA", "There is more data available than the specified buffer size can hold."},
    {kD3dErrDeviceLost, "D3DERR_DEVICELOST", "The device has been lost but cannot be reset at this time."},
    {kD3dErrDeviceNotReset, "D3DERR_DEVICENOTRESET", "The device has been lost but can be reset at this time."},
    {kD3dErrNotAvailable, "D3DERR_NOTAVAILABLE", "This device does not support the queried technique."},
    {kD3dErrOutOfVideoMemory, "D3DERR_OUTOFVIDEOMEMORY", "Direct3D does not have enough display memory to perform the operation."},
    {kD3dErrInvalidDevice, "D3DERR_INVALIDDEVICE", "The requested device type is not valid."},
    {kD3dErrInvalidCall, "D3DERR_INVALIDCALL", "Invalid call."},
    {kD3dErrDriverInvalidCall, "D3DERR_DRIVERINVALIDCALL", "The driver refused the call."},
    {kD3dErrWasStillDrawing, "D3DERR_WASSTILLDRAWING",
     "The previous drawing operation that uses this surface has not finished."},

    {kDsErrAllocated, "DSERR_ALLOCATED", "The call failed because resources were already in use by another caller."},
    {kDsErrControlUnavailable, "DSERR_CONTROLUNAVAIL", "The buffer control requested by the caller is not available."},
    {kDsErrInvalidCall, "DSERR_INVALIDCALL", "This call is not valid for the current state of this object."},
    {kDsErrPriorityLevelNeeded, "DSERR_PRIOLEVELNEEDED", "The caller does not have the priority level required for the function."},
    {kDsErrBadFormat, "DSERR_BADFORMAT", "The specified wave format is not supported."},
    {kDsErrNoDriver, "DSERR_NODRIVER", "No sound driver is available for use."},
    {kDsErrAlreadyInitialized, "DSERR_ALREADYINITIALIZED", "This object is already initialized."},
    {kDsErrBufferLost, "DSERR_BUFFERLOST", "The buffer memory has been lost and must be restored."},
    {kDsErrOtherAppHasPriority, "DSERR_OTHERAPPHASPRIO", "Another application has a higher priority level."},
    {kDsErrUninitialized, "DSERR_UNINITIALIZED", "The sound object has not been initialized."},
};

// A linear search returning the first row with an equal code, so a second row for the same code
// would never be reached. The pointer leads into the static table: it stays valid for the whole
// run and must not be freed.
const TResultText* Find(uint32_t code) {
    for (const TResultText& r : kResults)
        if (r.code == code) return &r;
    return nullptr;
}

}  // namespace

// Success codes have rows as well: 0 gives "S_OK". Null therefore means an unlisted code, not the
// absence of an error.
const char* DxErrorName(uint32_t code) {
    const TResultText* r = Find(code);
    return r ? r->name : nullptr;
}

const char* DxErrorDescription(uint32_t code) {
    const TResultText* r = Find(code);
    // Test for null before printing or building a std::string from this.
    return r ? r->description : nullptr;
}

std::string DxErrorString(uint32_t code) {
    // The name is made a std::string first because two plain char pointers cannot be added.
    // 0x88760869 gives "D3DERR_DEVICENOTRESET: The device has been lost but can be reset at this
    // time."
    if (const TResultText* r = Find(code)) return std::string(r->name) + ": " + r->description;
    char text[64];
    // Eight digits, padded with zeros: code 2 gives "Unknown error 0x00000002: n/a". That is
    // always 29 characters and the terminator, well within the 64 bytes.
    std::snprintf(text, sizeof text, "Unknown error 0x%08X: n/a", code);
    return text;
}

}  // namespace TR50
