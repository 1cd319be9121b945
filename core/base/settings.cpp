// The settings store, the developer cheat gate and the platform reactions.
#include "core/base/settings.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/base/log.h"

namespace TR50 {

namespace {

// Byte-wise, case-sensitive key order, independent of any collation that
// str's own comparison may install.
struct ByteLess {
    bool operator()(const str& a, const str& b) const { return std::strcmp(a.c_str(), b.c_str()) < 0; }
};

using SettingsMap = std::map<str, str, ByteLess>;

// Function-local statics so the store is usable from static initialisers of
// other units and outlives them.
SettingsMap& Map() {
    static SettingsMap* map = new SettingsMap();
    return *map;
}

std::shared_mutex& Lock() {
    static std::shared_mutex* lock = new std::shared_mutex();
    return *lock;
}

std::atomic<TSettingReactionTarget*> g_reactionTarget{nullptr};
// The store's filling: counted up by every Clear.
std::atomic<uint32_t> g_filling{1};
std::atomic<TSystemReportWriter> g_systemReportWriter{nullptr};
std::atomic<TCheatGateCipher> g_cheatCipher{nullptr};

bool IsCheatGateKey(const str& key) {
    const char* k = key.c_str();
    return std::strcmp(k, "encryptionkey") == 0 || std::strcmp(k, "cheatcode") == 0 ||
           std::strcmp(k, "computerid") == 0;
}

// The code that opens the gate: "computerid" enciphered under
// "encryptionkey". The user-data cipher plugs in here through
// TSettings::SetCheatGateCipher; without it there is no valid code.
str ExpectedCheatCode(const str& computerId, const str& key) {
    TCheatGateCipher cipher = g_cheatCipher.load();
    if (!cipher) return str();
    return cipher(computerId, key);
}

}  // namespace

str TSettings::Get(const str& key, const str& def) {
    std::shared_lock<std::shared_mutex> guard(Lock());
    const SettingsMap& map = Map();
    auto it = map.find(key);
    return it == map.end() ? def : it->second;
}

bool TSettings::GetBool(const str& key) { return Get(key).ToInt() != 0; }

bool TSettings::Has(const str& key) {
    std::shared_lock<std::shared_mutex> guard(Lock());
    return Map().count(key) != 0;
}

void TSettings::Set(const str& key, const str& value) {
    {
        std::unique_lock<std::shared_mutex> guard(Lock());
        Map()[key] = value;
    }
    if (IsCheatGateKey(key)) EvaluateCheatGate();
    if (TSettingReactionTarget* target = g_reactionTarget.load())
        ReactToSettingChange(key, value, *target);
}

void TSettings::Clear() {
    std::unique_lock<std::shared_mutex> guard(Lock());
    Map().clear();
    g_filling.fetch_add(1);
}

bool TSettingReadOnce::Get() {
    // A Clear between the two loads only makes the next use read again.
    const uint32_t filling = g_filling.load();
    const uint32_t reading = m_reading.load(std::memory_order_relaxed);
    if (reading >> 1 == filling) return (reading & 1) != 0;
    const bool value = TSettings::GetBool(m_key);
    m_reading.store((filling << 1) | (value ? 1u : 0u), std::memory_order_relaxed);
    return value;
}

void TSettings::AttachReactionTarget(TSettingReactionTarget* target) { g_reactionTarget.store(target); }

TSettingReactionTarget* TSettings::GetReactionTarget() { return g_reactionTarget.load(); }

void TSettings::SetCheatGateCipher(TCheatGateCipher cipher) { g_cheatCipher.store(cipher); }

void EvaluateCheatGate() {
    str code, key, computerId;
    {
        std::unique_lock<std::shared_mutex> guard(Lock());
        SettingsMap& map = Map();
        code = map["cheatcode"];
        key = map["encryptionkey"];
        auto it = map.find("computerid");
        if (it != map.end()) computerId = it->second;
    }
    // The cipher runs without the lock: it may read settings itself.
    bool open = code.IsNotEmpty() && code == ExpectedCheatCode(computerId, key);
    std::unique_lock<std::shared_mutex> guard(Lock());
    Map()["cheatmode"] = open ? "1" : "0";
}

void SetSystemReportWriter(TSystemReportWriter writer) { g_systemReportWriter.store(writer); }

void ReactToSettingChange(const str& key, const str& value, TSettingReactionTarget& target) {
    const char* k = key.c_str();
    if (std::strcmp(k, "memorymax") == 0) {
        str text = StrFormat("__MEMORYMAX__=%d", value.ToInt());
        SetLogFolder(text.c_str());
    } else if (std::strcmp(k, "viewportscale") == 0) {
        target.SetViewportScale(value.ToFloat());
    } else if (std::strcmp(k, "collectspecs") == 0) {
        if (TSystemReportWriter writer = g_systemReportWriter.load()) writer(value);
    } else if (std::strcmp(k, "getspecs") == 0) {
        TSettings::Set("specs", target.CollectDeviceSpecs());
    } else if (std::strcmp(k, "collectdxspecs") == 0) {
        target.StartResourceStats();
    } else if (std::strcmp(k, "stopdxspecs") == 0) {
        target.StopResourceStats();
    } else if (std::strcmp(k, "dumpdxspecs") == 0) {
        target.DumpResourceStats();
    }
}

}  // namespace TR50
