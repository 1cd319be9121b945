// Settings file loading and the settings-related command-line switches.
#include "core/base/commandline.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/xmlparse.h"

namespace TR50 {

namespace {

// Passes the length explicitly because a view cut from the middle of a line has no terminator of
// its own.
str MakeStr(std::string_view v) { return str(v.data(), int(v.size())); }

std::string ToFileSystemPath(std::string_view enginePath) {
    std::string path(enginePath);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Largest settings file read; a longer one is refused whole.
constexpr size_t kMaxSettingsFileBytes = 1u << 20;

// Appends the file to out in blocks. An empty file succeeds with nothing appended; on failure out
// may hold the part read so far, so the caller must not use it.
bool ReadWholeFile(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        // Checked before appending, so out never grows past the limit. A file of exactly 1048576
        // bytes is still accepted.
        if (out.size() + n > kMaxSettingsFileBytes) {
            DebugOut(StrFormat("Settings file %s is larger than %d bytes; ignored", path.c_str(),
                               int(kMaxSettingsFileBytes)));
            ok = false;
            break;
        }
        out.append(buffer, n);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells a complete
    // read from a broken one.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

// Shared by the file and in-memory loaders. Text that does not parse, or has no root element,
// returns false before any setting is stored.
bool LoadSettingsText(const char* data, size_t size, const char* nameForLog) {
    TXmlDocument doc;
    if (!ParseXmlText(doc, data, size, nameForLog)) return false;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) return false;

    EvaluateCheatGate();
    // Only direct children of the root become settings, with the element name as key. They are
    // stored in document order, and an element without text is stored as an empty value.
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* value = FirstChildText(e);
        TSettings::Set(e->Value(), value ? value : "");
    }
    return true;
}

// The value of a switch at the start of rest: the text in double quotes
// when it starts with one (an argument with spaces or quotes, as the
// program's own command line quotes it: a doubled quote inside stands for
// one; a missing closing quote takes the rest), else the text up to the
// first space. rest is left after the value.
std::string TakeSwitchValue(std::string_view& rest) {
    if (rest.empty() || rest.front() != '"') {
        // Without a space, find gives npos and substr takes everything left. The space itself
        // stays in rest.
        size_t space = rest.find(' ');
        std::string value(rest.substr(0, space));
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
        return value;
    }
    std::string value;
    size_t i = 1;
    for (; i < rest.size(); ++i) {
        if (rest[i] != '"') {
            value += rest[i];
        } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
            value += '"';
            ++i;
        } else {
            break;
        }
    }
    // i stands on the closing quote, which is dropped too, or at the end of rest when no closing
    // quote was found.
    rest.remove_prefix(i < rest.size() ? i + 1 : rest.size());
    return value;
}

}  // namespace

bool LoadSettingsFile(const str& path) {
    std::string_view p(path.c_str());
    // The leading "::" of an engine path means nothing to the file system, so it is removed before
    // the path is opened. substr copes with paths shorter than two characters.
    if (p.substr(0, 2) == "::") p.remove_prefix(2);
    std::string fsPath = ToFileSystemPath(p);
    std::string text;
    // A file that cannot be opened returns false without a log line here; one that was read but
    // not parsed is reported below.
    if (!ReadWholeFile(fsPath, text)) return false;
    if (!LoadSettingsText(text.data(), text.size(), fsPath.c_str())) {
        std::string line = "Settings file " + fsPath + " could not be parsed";
        DebugOut(line.c_str());
        return false;
    }
    return true;
}

bool LoadSettingsXml(const str& text) {
    return LoadSettingsText(text.c_str(), size_t(text.ByteLength()), "settings text");
}

// A plain, case-sensitive substring search, so name has to include its leading dashes.
bool HasSwitch(const str& commandLine, const char* name) {
    return std::strstr(commandLine.c_str(), name) != nullptr;
}

// name must include everything before the value, such as the "=" in "-url=". When it is absent,
// value is left untouched; when nothing follows it, value becomes empty and the result is still
// true.
bool GetSwitchWord(const str& commandLine, const char* name, str& value) {
    const char* at = std::strstr(commandLine.c_str(), name);
    if (!at) return false;
    std::string_view rest(at + std::strlen(name));
    value = MakeStr(TakeSwitchValue(rest));
    return true;
}

// Returns the number of pairs stored, 0 when the switch is absent. Quoted text title=My Game&w=5
// stores title as "My Game" and w as "5", and returns 2.
int ApplyOptionsSwitch(const str& commandLine) {
    const char* at = std::strstr(commandLine.c_str(), "options=");
    if (!at) return 0;
    std::string_view rest(at + std::strlen("options="));
    // A quoted value ("options=title=My Game" as one argument) holds spaces;
    // its pairs are split at "&" only.
    if (!rest.empty() && rest.front() == '"') {
        // Kept in a named string because the views below point into it for the whole loop.
        std::string text = TakeSwitchValue(rest);
        std::string_view quoted = text;
        int stored = 0;
        while (!quoted.empty()) {
            size_t eq = quoted.find('=');
            // A piece without "=" ends the parsing; pairs stored before it remain and are counted.
            if (eq == std::string_view::npos) break;
            std::string_view key = quoted.substr(0, eq);
            // Only the first "=" separates key from value, so a=b=c stores "b=c" under a.
            quoted.remove_prefix(eq + 1);
            size_t end = quoted.find('&');
            std::string_view value = quoted.substr(0, end);
            quoted.remove_prefix(end == std::string_view::npos ? quoted.size() : end + 1);
            TSettings::Set(MakeStr(key), MakeStr(value));
            ++stored;
        }
        return stored;
    }
    int stored = 0;
    while (!rest.empty() && rest.front() != ' ') {
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos) break;
        std::string_view key = rest.substr(0, eq);
        rest.remove_prefix(eq + 1);
        size_t end = rest.find('&');
        if (end == std::string_view::npos) end = rest.find(' ');
        std::string_view value;
        if (end == std::string_view::npos) {
            value = rest;
            rest = std::string_view();
        } else {
            value = rest.substr(0, end);
            rest.remove_prefix(end + 1);
        }
        TSettings::Set(MakeStr(key), MakeStr(value));
        ++stored;
    }
    return stored;
}

bool ApplyCheatSwitch(const str& commandLine) {
    const char* line = commandLine.c_str();
    const char* at = std::strstr(line, "--cheat");
    if (!at) return false;
    // Skip the switch and one separator, never past the end of the line.
    std::string_view rest(at + std::strlen("--cheat"));
    // Both --cheat=abc and --cheat abc therefore yield "abc". With the switch at the very end of
    // the line an empty code is stored and the result is still true.
    if (!rest.empty()) rest.remove_prefix(1);
    TSettings::Set("cheatcode", MakeStr(TakeSwitchValue(rest)));
    return true;
}

bool ApplyUrlSwitch(const str& commandLine) {
    str url;
    if (!GetSwitchWord(commandLine, "-url=", url)) return false;
    TSettings::Set("downloadurl", url);
    return true;
}

bool ApplyStringTestSwitch(const str& commandLine) {
    if (!HasSwitch(commandLine, "--stringtest")) return false;
    TSettings::Set("stringtest", "1");
    return true;
}

bool GetWorkingDirSwitch(const str& commandLine, str& folder) {
    const char* at = std::strstr(commandLine.c_str(), "-wd=");
    if (!at) return false;
    std::string_view rest(at + std::strlen("-wd="));
    folder = MakeStr(TakeSwitchValue(rest));
    return true;
}

// The change applies to the whole process. Relative paths opened later, including those given to
// LoadSettingsFile, resolve against the new folder, so the order of these calls matters.
bool ApplyWorkingDirSwitch(const str& commandLine) {
    str folder;
    if (!GetWorkingDirSwitch(commandLine, folder)) return false;
    DebugOut(StrFormat("Switching current directory to: %s", folder));
    std::string path = ToFileSystemPath(folder.c_str());
    // chdir is not called for an empty path, so errno is set by hand to give the message below a
    // meaningful reason.
    if (path.empty()) errno = ENOENT;
    if (path.empty() || chdir(path.c_str()) != 0) {
        DebugOut(StrFormat("Could not change the current directory to: %s (%s)", folder,
                           std::strerror(errno)));
        return false;
    }
    return true;
}

}  // namespace TR50
