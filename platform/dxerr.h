// Names and descriptions of the result codes that our device, sound and
// system layers can return, for log lines. The numbers are the classic
// 32-bit result codes the engine's messages print; the table is our own.
#pragma once

#include <cstdint>
#include <string>

namespace TR50 {

// Result codes the layers return (the classic values).
enum : uint32_t {
    kResultOk = 0x00000000u,
    kResultFalse = 0x00000001u,
    kResultNotImplemented = 0x80004001u,
    kResultNoInterface = 0x80004002u,
    kResultPointer = 0x80004003u,
    kResultAbort = 0x80004004u,
    kResultFail = 0x80004005u,
    kResultUnexpected = 0x8000FFFFu,
    kResultAccessDenied = 0x80070005u,
    kResultHandle = 0x80070006u,
    kResultOutOfMemory = 0x8007000Eu,
    kResultInvalidArg = 0x80070057u,

    kD3dErrWrongTextureFormat = 0x88760818u,
    kD3dErrUnsupportedColorOperation = 0x88760819u,
    kD3dErrUnsupportedColorArg = 0x8876081Au,
    kD3dErrUnsupportedAlphaOperation = 0x8876081Bu,
    kD3dErrUnsupportedAlphaArg = 0x8876081Cu,
    kD3dErrTooManyOperations = 0x8876081Du,
    kD3dErrConflictingTextureFilter = 0x8876081Eu,
    kD3dErrUnsupportedFactorValue = 0x8876081Fu,
    kD3dErrConflictingRenderState = 0x88760821u,
    kD3dErrUnsupportedTextureFilter = 0x88760822u,
    kD3dErrConflictingTexturePalette = 0x88760826u,
    kD3dErrDriverInternalError = 0x88760827u,
    kD3dErrNotFound = 0x88760866u,
    kD3dErrMoreData = 0x88760867u,
    kD3dErrDeviceLost = 0x88760868u,
    kD3dErrDeviceNotReset = 0x88760869u,
    kD3dErrNotAvailable = 0x8876086Au,
    kD3dErrOutOfVideoMemory = 0x8876017Cu,
    kD3dErrInvalidDevice = 0x8876086Bu,
    kD3dErrInvalidCall = 0x8876086Cu,
    kD3dErrDriverInvalidCall = 0x8876086Du,
    kD3dErrWasStillDrawing = 0x8876021Cu,

    kDsErrAllocated = 0x8878000Au,
    kDsErrControlUnavailable = 0x8878001Eu,
    kDsErrInvalidCall = 0x88780032u,
    kDsErrPriorityLevelNeeded = 0x88780046u,
    kDsErrBadFormat = 0x88780064u,
    kDsErrNoDriver = 0x88780078u,
    kDsErrAlreadyInitialized = 0x88780082u,
    kDsErrBufferLost = 0x88780096u,
    kDsErrOtherAppHasPriority = 0x887800A0u,
    kDsErrUninitialized = 0x887800AAu,
};

// The code's name ("D3DERR_DEVICELOST"), or null for a code not in the table.
const char* DxErrorName(uint32_t code);
// One sentence saying what the code means, or null for an unknown code.
const char* DxErrorDescription(uint32_t code);
// The name, ": " and the description. A code not in the table gives
// "Unknown error 0x%08X: ..." with its number, so two codes never share a text.
std::string DxErrorString(uint32_t code);

}  // namespace TR50
