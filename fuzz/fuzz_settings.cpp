// The settings reader: the input is a settings file's text, read through the
// bounded XML entry and stored key by key.
#include <cstdint>

#include "core/base/commandline.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/xmlparse.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TXmlDocument doc;
    ParseXmlText(doc, reinterpret_cast<const char*>(data), size, "fuzz");
    // The settings reader takes the text as one string; its settings may
    // touch the log ("memorymax") and reports ("collectspecs"), which stay
    // off here.
    TSettings::Clear();
    LoadSettingsXml(str(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    TSettings::Clear();
    return 0;
}
