// A local score-server library for the services tests, built twice: whole,
// and (with SERVLET_WITHOUT_SUBMIT_MEDALS) lacking one required export.
//
// Every call is recorded as one line in ServletTest_Calls, texts in
// brackets and null texts as "null". The status and the answer are set by
// the test with ServletTest_SetAnswer; ServletTest_SetCreateResult chooses
// the handle the create function returns. The state lives while anyone
// holds the library loaded, so the test keeps it open itself.
#include <string>

#include "core/services/scoreserverlibrary.h"

namespace {

// One line per recorded call, each ended by a newline. Reading does not empty it; only
// ServletTest_Reset does.
std::string g_calls;
std::string g_answer;
int g_status = 0;
// The starting value is repeated in ServletTest_Reset; change both together, or the first test
// would see another handle than those after a reset.
int g_createResult = 7;

// Brackets keep an empty text, "[]", apart from a null pointer, "null".
std::string Text(const char* text) { return text ? "[" + std::string(text) + "]" : "null"; }

void Record(const std::string& line) { g_calls += line + "\n"; }

}  // namespace

extern "C" {

// C linkage and default visibility export the plain function name, so it can be looked up in the
// loaded library. The pointer leads into g_calls and may go stale with the next recorded call or
// reset, so copy the text first.
__attribute__((visibility("default"))) const char* ServletTest_Calls() { return g_calls.c_str(); }

__attribute__((visibility("default"))) void ServletTest_Reset() {
    g_calls.clear();
    g_answer.clear();
    g_status = 0;
    g_createResult = 7;
}

__attribute__((visibility("default"))) void ServletTest_SetAnswer(int status, const char* text) {
    g_status = status;
    // The text is copied, so the caller's buffer may go away afterwards. Null is stored as an
    // empty text, since a std::string must not be assigned a null pointer.
    g_answer = text ? text : "";
}

__attribute__((visibility("default"))) void ServletTest_SetCreateResult(int handle) { g_createResult = handle; }

// No table of handles is kept: the result is whatever the test chose, and the other functions just
// write down the handle they receive.
__attribute__((visibility("default"))) int HiscoreServer_CreateLocalServer() {
    Record("Create");
    return g_createResult;
}

__attribute__((visibility("default"))) void HiscoreServer_FreeLocalServer(int handle) {
    Record("Free " + std::to_string(handle));
}

__attribute__((visibility("default"))) void HiscoreServer_SetServerInfo(int handle, const char* game,
                                                                        const char* key, const char** modes,
                                                                        int modeCount, const char** medals,
                                                                        int medalCount) {
    // For handle 7, game "g", a null key, one mode "a" and null medals with count 0, the line
    // reads "SetServerInfo 7 [g] null modes [a] medals null 0". modes must hold modeCount entries.
    std::string line = "SetServerInfo " + std::to_string(handle) + " " + Text(game) + " " + Text(key) + " modes";
    for (int i = 0; i < modeCount; ++i) line += " " + Text(modes[i]);
    line += " medals";
    if (!medals) line += " null";
    for (int i = 0; medals && i < medalCount; ++i) line += " " + Text(medals[i]);
    // The count is written even when medals is null, so a test can see what was passed along with
    // the null pointer.
    line += " " + std::to_string(medalCount);
    Record(line);
}

__attribute__((visibility("default"))) void HiscoreServer_LoadServerDefFile(int handle) {
    Record("LoadServerDefFile " + std::to_string(handle));
}

__attribute__((visibility("default"))) void HiscoreServer_RequestCategoryInformation(int handle, const char* game) {
    Record("RequestCategoryInformation " + std::to_string(handle) + " " + Text(game));
}

__attribute__((visibility("default"))) void HiscoreServer_RequestScores(int handle, const char* game,
                                                                        const char* mode, const char* category,
                                                                        const char* user) {
    Record("RequestScores " + std::to_string(handle) + " " + Text(game) + " " + Text(mode) + " " + Text(category) +
           " " + Text(user));
}

__attribute__((visibility("default"))) void HiscoreServer_SubmitScore(int handle, const char* game, const char* mode,
                                                                      const char* name, const char* password,
                                                                      const char* guid, const char* version,
                                                                      const char* gameData, int score,
                                                                      const char* key, const char* medalText) {
    // Fields follow the parameter order, with the score as a bare number. The key comes before the
    // medal text here, but after it in SubmitMedals.
    Record("SubmitScore " + std::to_string(handle) + " " + Text(game) + " " + Text(mode) + " " + Text(name) + " " +
           Text(password) + " " + Text(guid) + " " + Text(version) + " " + Text(gameData) + " " +
           std::to_string(score) + " " + Text(key) + " " + Text(medalText));
}

#ifndef SERVLET_WITHOUT_SUBMIT_MEDALS
__attribute__((visibility("default"))) void HiscoreServer_SubmitMedals(int handle, const char* game, const char* mode,
                                                                       const char* name, const char* password,
                                                                       const char* medalText, const char* key) {
    Record("SubmitMedals " + std::to_string(handle) + " " + Text(game) + " " + Text(mode) + " " + Text(name) + " " +
           Text(password) + " " + Text(medalText) + " " + Text(key));
}
#endif

__attribute__((visibility("default"))) int HiscoreServer_GetStatus(int handle) {
    // Each poll adds a line, so the number of polls shows in the record. The status stays the same
    // until the test sets another.
    Record("GetStatus " + std::to_string(handle));
    return g_status;
}

__attribute__((visibility("default"))) const char* HiscoreServer_GetContents(int handle) {
    Record("GetContents " + std::to_string(handle));
    // Handed out whatever the status is. The pointer leads into g_answer and holds until the test
    // sets a new answer, resets or unloads the library.
    return g_answer.c_str();
}

}  // extern "C"
