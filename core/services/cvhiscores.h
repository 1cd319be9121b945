// TCvHiscores: the high-score, medal and player-account client. It keeps
// the local store (hiscorestore.h), sends four kinds of request (score
// categories, scores, a score submission, a medal submission) as URL-encoded
// POST forms to the high-score server, or to the local score-server library
// when one is present, and reads the server's XML answers into a downloaded
// score table, the categories, error texts and "qualified" results.
//
// The server URL is the setting "hiscoreurl": an https URL (certificates are
// always verified); plain http is accepted only for the loopback host. In
// developer mode ("cheatmode" 1) the first line of "hiscoreserver.txt" in
// the current folder replaces it. Without a usable URL every request fails
// at its first poll with the fallback text.
//
// Bounds of the answer reader: an answer longer than kMaxHiscoreAnswerBytes
// fails the request; the XML goes through ParseXmlText (size and nesting
// bounds); a score answer gives at most kMaxDownloadedScoreRows rows and a
// category answer at most kMaxHiscoreCategories categories.
//
// Everything runs on the main thread; the HTTP transfer runs on the HTTP
// client's own thread, which this class only polls.
#pragma once

#include <memory>
#include <vector>

#include "core/base/str.h"
#include "core/services/hiscorestore.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace TR50 {

class TSimpleHttp;
class TXmlDocument;
class TStringCipher;
class TScoreServerLibrary;

inline constexpr size_t kMaxHiscoreAnswerBytes = 1 << 20;
inline constexpr int kMaxDownloadedScoreRows = 5000;
inline constexpr int kMaxHiscoreCategories = 1000;
// Longest first line of "hiscoreserver.txt" taken as the server URL.
inline constexpr int kMaxHiscoreServerLine = 511;

class TCvHiscores {
public:
    enum PollResult : int { kPollDone = 0, kPollRunning = 1, kPollFailed = 2 };
    enum RequestKind : int { kRequestSubmit = 0, kRequestScores = 1, kRequestTables = 2 };
    enum SubmitWhat : int { kSubmitScore = 1, kSubmitMedals = 2 };
    enum UserScoreKind : int { kUserScoreUnsubmitted = 0, kUserScoreDownloaded = 1, kUserScoreLocal = 2 };

    // Reads the settings, loads "user:hiscore.dat", the local score-server
    // library (from the setting "programdir") and "settings.xml".
    explicit TCvHiscores(bool saveEnabled);
    ~TCvHiscores();
    TCvHiscores(const TCvHiscores&) = delete;
    TCvHiscores& operator=(const TCvHiscores&) = delete;

    // Kind 0 language (unless "settings.xml" fixed it), 1 current user (the
    // last account name is forgotten), 2 current mode; others nothing.
    void SetUserField(int kind, const str& value);

    void RequestTables();
    int GetCategoryCount() const { return int(m_categories.size()); }
    // The id and the display name of a category; false outside the range.
    bool GetCategory(int index, str* id, str* name) const;
    // A score request for the current mode; an index outside the known
    // categories sends no "table".
    void RequestScores(int categoryIndex);
    // what: kSubmitScore and/or kSubmitMedals. False when nothing was sent
    // (a name that is not plain ASCII, no row and no medals).
    bool Submit(const str& name, const str& password, bool remember, int what);
    // Completes the request in flight: kPollDone, kPollRunning or
    // kPollFailed with message set. qualified may be null.
    int Poll(str& message, bool* qualified);

    // The current player's remembered account: its name (kept in the file)
    // and the password given this session (empty in a new session).
    bool GetAccount(str* name, str* password) const;
    int GetTableRowCount(bool local) const;
    // Outs may be null; false (outs untouched) outside 0..count-1.
    bool GetTableRow(bool local, int index, int* rank, str* name, bool* flag, int* score, str* gameData) const;
    bool GetUserScore(int kind, int* score, int* rank, str* gameData) const;

    // The local store (see hiscorestore.h).
    void SubmitLocalScore(int score, bool onePerPlayer, const str& gameData) {
        m_store.SubmitLocalScore(score, onePerPlayer, gameData);
    }
    void AddMedal(const str& name, bool perMode, const str& gameData) { m_store.AddMedal(name, perMode, gameData); }
    int GetMedalCount() const { return m_store.GetMedalCount(); }
    bool GetMedal(int index, str* name, int* perMode, str* mode, str* gameData) const {
        return m_store.GetMedal(index, name, perMode, mode, gameData);
    }
    int GetUnsubmittedMedalCount() const { return m_store.GetUnsubmittedMedalCount(); }
    void LoadFile() { m_store.LoadFile(); }
    void SaveFile() { m_store.SaveFile(); }

    // Answer readers. CheckReply empties the last message, then refuses an
    // answer without "hiscore", with a "message" (the last message) or with
    // a "protocolError"; each with its log line.
    bool CheckReply(const char* text, size_t size);
    // Replaces the downloaded table (emptied first).
    bool ParseScores(const char* text, size_t size);
    // Replaces the categories (emptied first).
    bool ParseTables(const char* text, size_t size);

    const str& GetLastMessage() const { return m_lastMessage; }
    const str& GetServerUrl() const { return m_serverUrl; }
    int GetOwnRowIndex() const { return m_ownRow; }
    bool IsLocalServerLoaded() const;
    THiscoreStore& Store() { return m_store; }
    const THiscoreStore& Store() const { return m_store; }

private:
    struct Category {
        str id;
        str name;
    };

    void BeginRequest();
    void StartRequest();
    tinyxml2::XMLElement* BeginSubmission(tinyxml2::XMLDocument& doc, const char* action, const char* element);
    bool SubmitScore(const str& name, const str& password, bool remember, bool withMedals);
    bool SubmitMedals(const str& name, const str& password, bool remember);
    void ApplyAccountRule(const str& name, const str& password, bool remember);
    str Encipher(const str& text);
    const THiscoreTable* CurrentLocalTable() const;
    const std::vector<THiscoreMedal>* CurrentMedals() const;
    void ReportFailure(str& message) const;
    // The accepted answer's "hiscore" element (owned by doc), or null.
    const tinyxml2::XMLElement* CheckReplyDocument(TXmlDocument& doc, const char* text, size_t size);

    str m_game;
    str m_keyText;
    str m_language = "en";
    str m_version;
    int m_requestKind = kRequestSubmit;
    std::unique_ptr<TSimpleHttp> m_http;
    std::vector<Category> m_categories;
    str m_serverUrl;
    str m_lastMessage;
    str m_lastReply;
    str m_lastAccountName;
    std::vector<THiscoreRow> m_downloaded;
    int m_ownRow = -1;
    THiscoreStore m_store;
    // The table and the player whose rows the submission in flight sends,
    // and the player whose medals go with it.
    bool m_hasSubmitTable = false;
    str m_submitTable;
    bool m_hasPendingMedals = false;
    str m_pendingMedalsPlayer;
    bool m_languageLocked = false;
    str m_defaultError;
    std::unique_ptr<TStringCipher> m_cipher;
    std::unique_ptr<TScoreServerLibrary> m_library;
};

}  // namespace TR50
