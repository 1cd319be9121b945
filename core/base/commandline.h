// The start-up sequence's settings steps: loading the settings file into the
// store, and the command-line switches that store settings ("options=",
// "--cheat", "-url=", "--stringtest") or change the current directory
// ("-wd="). Switch tests are plain, case-sensitive substring searches: a
// switch anywhere in the line counts.
#pragma once

#include "core/base/str.h"

namespace TR50 {

// The settings file's engine path.
inline constexpr const char* kSettingsFilePath = "::assets/settings.xml";

// Loads a settings file. A leading "::" (bypass of the file index) is
// dropped and the rest is taken relative to the current directory; either
// separator works. Missing or malformed: false and the store is unchanged.
bool LoadSettingsFile(const str& path = kSettingsFilePath);

// Parses settings XML (UTF-8). When it parses, the cheat gate runs once and
// then each child element of the root, in document order, is stored through
// TSettings::Set: element name = key, text of its first child when that is a
// text node, else the empty value. Attributes and the root's name are
// ignored. False (store unchanged) when the text does not parse.
bool LoadSettingsXml(const str& text);

// True when the switch text occurs anywhere in the line.
bool HasSwitch(const str& commandLine, const char* name);

// The text right after the first occurrence of the switch up to the first
// space (the rest of the line when there is none); a value that starts with
// a double quote runs to the closing quote instead, without the quotes (how
// the program's command line carries an argument with spaces). The same
// holds for the values of "options=", "--cheat" and "-wd=". False when the
// switch is absent.
bool GetSwitchWord(const str& commandLine, const char* name, str& value);

// "options=": key=value pairs joined by "&", stored through TSettings::Set.
// The remainder after "options=" is read while it is not empty and does not
// start with a space: the key runs to the first "="; the value runs to the
// first "&" of the remainder or, with none, to the first space, or else to
// the end. A quoted remainder is split at "&" only, so values may hold
// spaces. Returns the number of pairs stored.
int ApplyOptionsSwitch(const str& commandLine);

// "--cheat": the text from 8 characters past the switch's start (the switch
// and one separator) to the first space becomes "cheatcode". A switch at the
// very end of the line, or followed only by its separator, stores an empty
// code. False when the switch is absent.
bool ApplyCheatSwitch(const str& commandLine);

// "-url=": stores "downloadurl" (the word after the switch), only when the
// switch is present.
bool ApplyUrlSwitch(const str& commandLine);

// "--stringtest": stores "stringtest" = "1", only when present.
bool ApplyStringTestSwitch(const str& commandLine);

// "-wd=": the folder after the switch. When it starts with a double quote,
// the quote is dropped and the folder ends before the next double quote (or
// at the end of the line); otherwise it ends before the first space. False
// when the switch is absent.
bool GetWorkingDirSwitch(const str& commandLine, str& folder);

// Acts on "-wd=": logs "Switching current directory to: %s" and changes the
// current directory (backslashes become slashes). False when the switch is
// absent or the directory cannot be entered (that is logged too).
bool ApplyWorkingDirSwitch(const str& commandLine);

}  // namespace TR50
