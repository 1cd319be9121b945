/*
 * Finds the local score server's functions by name in a shared library and forwards the client's
 * requests to them through C function pointers. Load fills the pointers and stores the library in
 * m_library only when the required ones were found, then creates the server whose handle goes with
 * the later calls. A non-null m_library is thus the sign that the pointers may be called: without
 * it, requests do nothing and the getters return fixed values. A caller loads first, sends a
 * request, then reads its outcome through GetStatus and GetContents.
 */
#include "core/services/scoreserverlibrary.h"

#include <cstring>
#include <string>

#include "core/base/log.h"
#include "platform/library.h"

namespace TR50 {

namespace {

// Keeps only the first name that was not found, so one test of missing after a run of lookups
// covers them all and the log line names one export.
template <typename Func>
bool Lookup(TLibrary& library, const char* name, Func& out, std::string& missing) {
    out = reinterpret_cast<Func>(library.Symbol(name));
    if (!out && missing.empty()) missing = name;
    return out != nullptr;
}

const char* TextOrNull(const str* text) { return text ? text->c_str() : nullptr; }

}  // namespace

TScoreServerLibrary::TScoreServerLibrary() = default;

TScoreServerLibrary::~TScoreServerLibrary() { Unload(); }

bool TScoreServerLibrary::IsLoaded() const { return m_library != nullptr; }

void TScoreServerLibrary::Unload() {
    if (!m_library) return;
    // The server must be freed while the library is still held, because m_free points into the
    // library's code.
    if (m_handle != 0) m_free(m_handle);
    m_handle = 0;
    m_library.reset();
}

bool TScoreServerLibrary::Load(const str& programFolder, const str& gameHandle, const str& keyText,
                               const std::vector<str>& modes, const std::vector<str>& medals) {
    // A second call succeeds without looking at its arguments; the server keeps its first setup.
    if (m_library) return true;
    std::string folder = programFolder.c_str();
    // Only the program's own folder, named absolutely: never the library
    // search path or the current folder.
    if (folder.empty() || folder[0] != '/') return false;
    // Either form of the folder gives the same path: "/opt/game" and "/opt/game/" both lead to
    // "/opt/game/cvservlet_stub.so".
    if (folder.back() != '/') folder += '/';
    auto library = std::make_unique<TLibrary>();
    if (!library->Open(folder + kScoreServerLibraryName)) return false;

    std::string missing;
    // The members are written before the library is accepted. After a failed load some may be
    // non-null, so test m_library, not the pointers.
    Lookup(*library, "HiscoreServer_CreateLocalServer", m_create, missing);
    Lookup(*library, "HiscoreServer_FreeLocalServer", m_free, missing);
    Lookup(*library, "HiscoreServer_GetStatus", m_getStatus, missing);
    Lookup(*library, "HiscoreServer_GetContents", m_getContents, missing);
    Lookup(*library, "HiscoreServer_RequestCategoryInformation", m_requestCategories, missing);
    Lookup(*library, "HiscoreServer_RequestScores", m_requestScores, missing);
    Lookup(*library, "HiscoreServer_SubmitScore", m_submitScore, missing);
    Lookup(*library, "HiscoreServer_SubmitMedals", m_submitMedals, missing);
    if (!missing.empty()) {
        DebugOut(StrPrintf("HiScores: %s does not export %s; using the network.", kScoreServerLibraryName,
                           missing.c_str()));
        return false;
    }
    // These two are optional: they bypass Lookup, so their absence does not reject the library but
    // skips the setup step that needs them.
    auto setInfo = reinterpret_cast<THiscoreServerSetServerInfoFunc>(library->Symbol("HiscoreServer_SetServerInfo"));
    auto loadDef =
        reinterpret_cast<THiscoreServerLoadServerDefFileFunc>(library->Symbol("HiscoreServer_LoadServerDefFile"));
    m_library = std::move(library);

    m_handle = m_create();
    if (gameHandle.IsEmpty()) {
        if (loadDef) loadDef(m_handle);
    } else if (!modes.empty() && setInfo) {
        // These arrays only borrow the text pointers of modes and medals, which outlive the call
        // below.
        std::vector<const char*> modeTexts;
        std::vector<const char*> medalTexts;
        for (const str& mode : modes) modeTexts.push_back(mode.c_str());
        for (const str& medal : medals) medalTexts.push_back(medal.c_str());
        setInfo(m_handle, gameHandle.c_str(), keyText.c_str(), modeTexts.data(), int(modeTexts.size()),
                medalTexts.empty() ? nullptr : medalTexts.data(), int(medalTexts.size()));
    }
    return true;
}

void TScoreServerLibrary::RequestCategories(const str& game) {
    if (m_library) m_requestCategories(m_handle, game.c_str());
}

void TScoreServerLibrary::RequestScores(const str& game, const str& mode, const str* category,
                                        const str* userName) {
    if (m_library) m_requestScores(m_handle, game.c_str(), mode.c_str(), TextOrNull(category), TextOrNull(userName));
}

void TScoreServerLibrary::SubmitScore(const str& game, const str& mode, const str& name, const str& password,
                                      const str& guid, const str& version, const str& gameData, int score,
                                      const str& keyText, const str& medalText) {
    if (!m_library) return;
    m_submitScore(m_handle, game.c_str(), mode.c_str(), name.c_str(), password.c_str(), guid.c_str(),
                  version.c_str(), gameData.c_str(), score, keyText.c_str(), medalText.c_str());
}

void TScoreServerLibrary::SubmitMedals(const str& game, const str& mode, const str& name, const str& password,
                                       const str& medalText, const str& keyText) {
    if (!m_library) return;
    m_submitMedals(m_handle, game.c_str(), mode.c_str(), name.c_str(), password.c_str(), medalText.c_str(),
                   keyText.c_str());
}

// With no library the answer is 2, the same number as TSimpleHttp's kStatusFailed.
int TScoreServerLibrary::GetStatus() { return m_library ? m_getStatus(m_handle) : 2; }

str TScoreServerLibrary::GetContents(size_t maxBytes, bool* tooLong) {
    if (tooLong) *tooLong = false;
    const char* text = m_library ? m_getContents(m_handle) : nullptr;
    if (!text) return str();
    // Looking one byte past the limit tells a full answer from a cut one without scanning the
    // rest. With maxBytes 4, "abcd" measures 4 and is returned whole; "abcdefgh" measures 5, so
    // tooLong is set and "abcd" returned.
    size_t length = strnlen(text, maxBytes + 1);
    if (length > maxBytes) {
        if (tooLong) *tooLong = true;
        length = maxBytes;
    }
    return str(text, int(length));
}

}  // namespace TR50
