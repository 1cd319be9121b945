// The device specs' diagnostic-report reader: the input is the text of
// "user:dxdiag.xml"; the elements it names are copied into the specs.
#include <cstdint>

#include "core/engine/systemreport.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDeviceCapsRecord caps;
    BuildDeviceSpecsXml(&caps, reinterpret_cast<const char*>(data), size);
    return 0;
}
