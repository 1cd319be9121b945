// TSettings: the process-wide configuration, one map from key to value
// (keys compared byte by byte, case-sensitive). Filled in order from the
// settings file, the game's settings function, the engine's start-up values
// and the command line; later stores win. Storing "encryptionkey",
// "cheatcode" or "computerid" re-runs the developer cheat gate, and once the
// platform object has attached itself a few command-like keys make it act.
//
// The map is guarded by a reader-writer lock: the loader, sound and HTTP
// threads read while the main thread may still store.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/str.h"

namespace TR50 {

// What the platform object does when a command-like setting is stored. The
// platform object implements it and attaches itself with
// TSettings::AttachReactionTarget once the application object exists.
class TSettingReactionTarget {
public:
    virtual ~TSettingReactionTarget() = default;
    // "viewportscale": the value read as a float.
    virtual void SetViewportScale(float scale) = 0;
    // "getspecs": the device and system report to store as "specs".
    virtual str CollectDeviceSpecs() = 0;
    // "collectdxspecs", "stopdxspecs", "dumpdxspecs": the renderer's
    // resource statistics.
    virtual void StartResourceStats() {}
    virtual void StopResourceStats() {}
    virtual void DumpResourceStats() {}
};

// The cipher that the cheat gate compares against: the enciphered form of
// text under key. Until one is installed the gate never opens.
using TCheatGateCipher = str (*)(const str& text, const str& key);

class TSettings {
public:
    // The stored value, or def when the key is absent (a present key with an
    // empty value gives the empty value).
    static str Get(const str& key, const str& def = str());
    // True when the value's leading decimal integer (as atoi reads it) is not
    // 0; a missing key is false.
    static bool GetBool(const str& key);
    // True when the key is stored (possibly with an empty value).
    static bool Has(const str& key);
    // Stores the value, replacing any old one; then the cheat gate for
    // "encryptionkey", "cheatcode" and "computerid"; then the platform
    // reaction, when a target is attached. Reactions run outside the lock, so
    // they may read and store settings themselves.
    static void Set(const str& key, const str& value);
    // Removes every entry, and forgets what every TSettingReadOnce has read.
    static void Clear();

    // Attaches the platform object (null detaches). While nothing is
    // attached, stores cause no reaction.
    static void AttachReactionTarget(TSettingReactionTarget* target);
    static TSettingReactionTarget* GetReactionTarget();

    // The cipher the cheat gate uses (null: none yet, the gate answers "0").
    static void SetCheatGateCipher(TCheatGateCipher cipher);
};

// A boolean setting (as GetBool reads it) read at its first use and kept
// from then on: the engine reads such a setting once per process, where a
// read per use would cost a lock on a hot path or a later change must not
// take effect. TSettings::Clear starts the store over, and the next use
// reads it again (a process that runs the engine more than once, as the
// tests do, sees each run's own value).
class TSettingReadOnce {
public:
    explicit constexpr TSettingReadOnce(const char* key) : m_key(key) {}
    TSettingReadOnce(const TSettingReadOnce&) = delete;
    TSettingReadOnce& operator=(const TSettingReadOnce&) = delete;

    bool Get();

private:
    const char* m_key;
    // 0 before the first read; else twice the number of the store's filling
    // it was read from (counted from 1), plus the value.
    std::atomic<uint32_t> m_reading{0};
};

// The developer cheat gate: makes sure "cheatcode" and "encryptionkey" exist
// (empty when missing), then writes "cheatmode" directly into the store: "1"
// when "cheatcode" is not empty and equals the cipher of "computerid" under
// "encryptionkey", else "0". Writing "cheatmode" triggers neither the gate
// nor a reaction.
void EvaluateCheatGate();

// The platform reaction for one stored setting; the first matching key acts:
// "memorymax" (the log's memory limit), "viewportscale", "collectspecs"
// (writes the system report "dxdiag.xml" into the folder given as value),
// "getspecs" (stores "specs"), "collectdxspecs", "stopdxspecs",
// "dumpdxspecs". Any other key does nothing. TSettings::Set calls it for the
// attached target.
void ReactToSettingChange(const str& key, const str& value, TSettingReactionTarget& target);

// Writes the system report into a folder: the "collectspecs" reaction. The
// system report (core/engine/systemreport.cpp) installs its writer; without
// one the reaction does nothing.
using TSystemReportWriter = bool (*)(const str& folder);
void SetSystemReportWriter(TSystemReportWriter writer);

}  // namespace TR50
