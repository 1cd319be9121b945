// The settings reader: the input is a settings file's text, read through the
// bounded XML entry and stored key by key.
//
// Bounds: the XML helper refuses texts over kMaxXmlTextBytes and documents
// nested deeper than kMaxXmlDepth. Oracles: a document the helper accepts
// is never deeper than that; the helper answers the same for the same text;
// the settings reader loads only what the helper accepts, and stores each
// of the root's child elements with its first text (the later one of a
// repeated name).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/base/commandline.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/xmlparse.h"
#include "fuzzsupport.h"

using namespace TR50;

namespace {

// The deepest element nesting of a document, walked without recursion.
int ElementDepth(const tinyxml2::XMLDocument& doc) {
    int deepest = 0;
    std::vector<std::pair<const tinyxml2::XMLElement*, int>> stack;
    for (const tinyxml2::XMLElement* e = doc.FirstChildElement(); e; e = e->NextSiblingElement()) stack.push_back({e, 1});
    while (!stack.empty()) {
        auto [e, depth] = stack.back();
        stack.pop_back();
        if (depth > deepest) deepest = depth;
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
            stack.push_back({c, depth + 1});
    }
    return deepest;
}

// Keys the cheat gate rewrites when one of them is stored.
bool GateKey(const std::string& key) {
    return key == "cheatmode" || key == "cheatcode" || key == "encryptionkey" || key == "computerid";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TR50Fuzz::SilenceLog();
    const char* text = reinterpret_cast<const char*>(data);
    TXmlDocument doc;
    bool parsed = ParseXmlText(doc, text, size, "fuzz");
    if (parsed && ElementDepth(doc) > kMaxXmlDepth) std::abort();
    TXmlDocument again;
    if (ParseXmlText(again, text, size, "fuzz") != parsed) std::abort();

    // The settings reader takes the text as one string; its settings may
    // touch the log ("memorymax") and reports ("collectspecs"), which stay
    // off here (no reaction target is attached).
    TSettings::Clear();
    bool loaded = LoadSettingsXml(str(text, static_cast<int>(size)));
    if (loaded && !parsed) std::abort();
    if (loaded) {
        std::map<std::string, std::string> expected;
        for (const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const char* value = FirstChildText(e);
            expected[e->Value()] = value ? value : "";
        }
        for (const auto& [key, value] : expected) {
            if (GateKey(key)) continue;
            if (value != TSettings::Get(key.c_str(), "<absent>").c_str()) std::abort();
        }
    }
    TSettings::Clear();
    return 0;
}
