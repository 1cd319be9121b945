// The optional local score server: a shared library "cvservlet_stub.so" in
// the program folder that answers the high-score client's four requests
// without the network, in the same XML as the server. The library is loaded
// only from the program folder by absolute path and used only when all
// eight required functions are exported; otherwise the client stays on the
// network. All texts are NUL-terminated UTF-8, valid only during the call.
#pragma once

#include <memory>
#include <vector>

#include "core/base/str.h"

extern "C" {
typedef int (*THiscoreServerCreateFunc)(void);
typedef void (*THiscoreServerFreeFunc)(int handle);
typedef void (*THiscoreServerSetServerInfoFunc)(int handle, const char* game, const char* keyText,
                                                const char** modes, int modeCount, const char** medals,
                                                int medalCount);
typedef void (*THiscoreServerLoadServerDefFileFunc)(int handle);
typedef void (*THiscoreServerRequestCategoriesFunc)(int handle, const char* game);
typedef void (*THiscoreServerRequestScoresFunc)(int handle, const char* game, const char* mode,
                                                const char* category, const char* userName);
typedef void (*THiscoreServerSubmitScoreFunc)(int handle, const char* game, const char* mode, const char* name,
                                              const char* password, const char* guid, const char* version,
                                              const char* gameData, int score, const char* keyText,
                                              const char* medalText);
typedef void (*THiscoreServerSubmitMedalsFunc)(int handle, const char* game, const char* mode, const char* name,
                                               const char* password, const char* medalText, const char* keyText);
typedef int (*THiscoreServerGetStatusFunc)(int handle);
typedef const char* (*THiscoreServerGetContentsFunc)(int handle);
}

namespace TR50 {

class TLibrary;

// The library's file name in the program folder.
inline constexpr char kScoreServerLibraryName[] = "cvservlet_stub.so";

class TScoreServerLibrary {
public:
    TScoreServerLibrary();
    // Frees the local server (unless its handle is 0), then unloads.
    ~TScoreServerLibrary();
    TScoreServerLibrary(const TScoreServerLibrary&) = delete;
    TScoreServerLibrary& operator=(const TScoreServerLibrary&) = delete;

    // Loads kScoreServerLibraryName from programFolder, which must be an
    // absolute path (else nothing is loaded). A missing library is silent;
    // one lacking a required export is unloaded with one log line. Then
    // creates the local server and sets it up: without a game handle through
    // its definition file, else with the mode and medal names when there is
    // at least one mode. Does nothing when already loaded.
    bool Load(const str& programFolder, const str& gameHandle, const str& keyText,
              const std::vector<str>& modes, const std::vector<str>& medals);
    bool IsLoaded() const;
    int GetHandle() const { return m_handle; }

    void RequestCategories(const str& game);
    // category and userName: null sends a null text.
    void RequestScores(const str& game, const str& mode, const str* category, const str* userName);
    void SubmitScore(const str& game, const str& mode, const str& name, const str& password, const str& guid,
                     const str& version, const str& gameData, int score, const str& keyText,
                     const str& medalText);
    void SubmitMedals(const str& game, const str& mode, const str& name, const str& password,
                      const str& medalText, const str& keyText);
    int GetStatus();
    // A copy of the answer, cut at maxBytes (tooLong tells); empty for a
    // null answer.
    str GetContents(size_t maxBytes, bool* tooLong);

private:
    void Unload();

    std::unique_ptr<TLibrary> m_library;
    int m_handle = 0;
    THiscoreServerCreateFunc m_create = nullptr;
    THiscoreServerFreeFunc m_free = nullptr;
    THiscoreServerRequestCategoriesFunc m_requestCategories = nullptr;
    THiscoreServerRequestScoresFunc m_requestScores = nullptr;
    THiscoreServerSubmitScoreFunc m_submitScore = nullptr;
    THiscoreServerSubmitMedalsFunc m_submitMedals = nullptr;
    THiscoreServerGetStatusFunc m_getStatus = nullptr;
    THiscoreServerGetContentsFunc m_getContents = nullptr;
};

}  // namespace TR50
