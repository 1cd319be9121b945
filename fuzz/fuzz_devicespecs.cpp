// The device specs' diagnostic-report reader: the input is the text of
// "user:dxdiag.xml"; the elements it names are copied into the specs.
//
// Bounds: the report is read up to kMaxDiagnosticReportBytes through the XML
// helper (its size and nesting limits). Oracles: the specs always parse
// back as one flat "specs" element of at most the capability elements and
// one copy per name the reader looks for, and their size stays within a
// fixed multiple of the report's.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base/log.h"
#include "core/base/xmlparse.h"
#include "core/engine/systemreport.h"
#include "fuzzsupport.h"

using namespace TR50;

namespace {

// Capability elements, and the names copied from the report (Processor is
// looked up twice).
constexpr int kMaxElements = 11 + 8 + 16 + 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TR50Fuzz::SilenceLog();
    TDeviceCapsRecord caps;
    str specs = BuildDeviceSpecsXml(&caps, reinterpret_cast<const char*>(data), size);
    TXmlDocument doc;
    if (!ParseXmlText(doc, specs.c_str(), size_t(specs.ByteLength()), "specs")) std::abort();
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root || std::strcmp(root->Value(), "specs") != 0 || root->NextSiblingElement()) std::abort();
    int count = 0;
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (e->FirstChildElement()) std::abort();
        ++count;
    }
    if (count > kMaxElements || count < 11) std::abort();
    // Escaping makes a character at most six; each copied text comes from
    // the report, at most twice (Processor).
    if (size_t(specs.ByteLength()) > 12 * size + 4096) std::abort();
    return 0;
}
