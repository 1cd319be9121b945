// The local high-score store: one score table per game mode, one medal list
// per player and one remembered server account per player, the operations
// that record scores and medals, and the file "user:hiscore.dat" in which
// they survive between runs. A remembered account keeps its name in the
// file; its password lives in memory only, for the session.
//
// The file is the XML text of the collections plus one NUL byte, enciphered
// by TStringCipher in raw form, followed by the 4-byte little-endian
// HiscoreChecksum of that ciphertext, enciphered the same way (8 bytes). A
// table kept one row per player carries onePerPlayer="1" on its "score"
// element, and each player whose remembered account was forgotten has a
// "forgotten" element (player="..."); readers that do not know them pass
// them by, and files without them read as before.
//
// Bounds of the reader: a file longer than kMaxHiscoreFileBytes is not
// read (and kept, see below); the XML text goes through ParseXmlText (its size and
// nesting bounds); a bad checksum or unparseable text loads nothing; at most
// kMaxForgottenAccounts forgotten players are kept (the last in the file).
//
// Several copies of the game may run on one user folder (--multiple), each
// with its own store over the same file. A save therefore merges: under the
// file's lock it reads the file back, merges what another copy saved since
// into its own collections (MergeHiscoreData), and writes the result
// through a temporary file of its own (CreateTemporaryFile), renamed into
// place; temporary files of saves killed before their rename are removed by
// the next save, under the lock. The lock is waited for in these places, in
// this order: the file beside the data ("hiscore.dat.lock"; when this copy
// may only read it, as one left by a start through sudo, or it is a folder,
// it is locked as a whole), or, when that cannot be opened at all, the data
// file's folder itself; then, when there is a runtime folder
// (GetRuntimeFolder), "tr50-hiscore-<hash>.lock" there, named after the data
// file's path. The first place is found by every copy of the user whatever
// its environment; a copy that holds only the runtime folder's lock says so
// in the log.
//
// A file that is there but cannot be read (unreadable, not a file, too
// large, or damaged) is never replaced: it is kept as it is, with a log
// line, and the saves go to a side file beside it ("hiscore.dat.side"),
// which the loader then reads instead. Once the file can be read again, the
// next save merges the side file into it and removes the side file. A side
// file that cannot be read is moved aside under a name of its own
// ("hiscore.dat.side.damaged-<n>", named in the log) by the next save, which
// writes this copy's merged data in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/base/str.h"

namespace TR50 {

class TStringCipher;

// Most rows a local table holds after a score is recorded.
inline constexpr int kMaxLocalScoreRows = 500;
// Largest "user:hiscore.dat" that is read.
inline constexpr int kMaxHiscoreFileBytes = 8 << 20;
// Most forgotten players a file records (the oldest forget drops out first).
inline constexpr int kMaxForgottenAccounts = 64;

struct THiscoreRow {
    int rank = 0;
    int score = 0;
    str name;         // local player name (downloaded rows: the server's display name)
    str gameData;
    str version;
    bool flag = true; // local rows: true; downloaded rows: the anonymous flag (not stored)
    bool submitted = false;
    str guid;
};

struct THiscoreTable {
    str name;
    std::vector<THiscoreRow> rows;  // highest score first
    // Each player keeps only the best row (recorded so; kept in the file,
    // so that a merge applies it to every copy's rows).
    bool onePerPlayer = false;
};

struct THiscoreMedal {
    str name;
    str type;  // "game" or "type" (one game mode)
    str mode;
    str gameData;
    bool submitted = false;
};

struct THiscoreAccount {
    str player;
    str name;
    str pass;  // held in memory for the session; never written to the file
};

// Players whose remembered account a copy changed (remembered or forgot)
// since its last save.
using THiscorePlayers = std::set<str>;

// The three collections, each ordered by its key.
struct THiscoreData {
    std::map<str, THiscoreAccount> accounts;             // by player
    std::map<str, THiscoreTable> tables;                 // by mode name
    std::map<str, std::vector<THiscoreMedal>> medals;    // by player, in earning order
    // Players whose remembered account was forgotten, oldest forget first,
    // at most kMaxForgottenAccounts: no merge takes an account of theirs from
    // a side file or file that does not know of the forget.
    std::vector<str> forgotten;

    bool operator==(const THiscoreData& other) const;
};

// Merges `theirs` (the file as another copy saved it) into `ours`:
// - score tables by mode keep the union of their rows, a row known to both
//   (the same guid; rows without one by all their values) kept once, with
//   the higher score (an equal one accepted by the server when either says
//   so); the union is ordered by score (ours first among equal scores),
//   ranked as recording does, and cut to the best kMaxLocalScoreRows; a
//   table is one row per player when either says so, and then each player
//   keeps only the best row, from whichever side it comes;
// - medal lists keep the union of their medals (one per name, type and, for
//   per-mode medals, mode; accepted when either says so): ours in their
//   order, then theirs that ours lacks;
// - accounts and forgotten players: ours for the players in `changed` (an
//   account this copy remembered, or its absence and the forget when it
//   forgot one), theirs for every other player (the current player's too:
//   a copy that only loaded an account does not keep it against a forget
//   another copy saved), with the password this copy holds in memory when
//   the account name is the same.
// A table or list to which `theirs` adds nothing is left exactly as it was;
// merging the same `theirs` again changes nothing.
void MergeHiscoreData(THiscoreData& ours, const THiscoreData& theirs, const THiscorePlayers& changed = {});

// XORs each byte i of the data into byte (i mod 4) of a word starting at 0
// (byte 0 least significant).
uint32_t HiscoreChecksum(const uint8_t* data, size_t size);

// The plain XML text of the collections (without the NUL).
str BuildHiscoreText(const THiscoreData& data);
// Reads a deciphered text of the given length (it may end early at a NUL)
// into data, which is cleared first. Text that does not parse gives empty
// collections. storedPassword, when given, tells whether an account element
// carried a password (as files of older versions do); it is never loaded.
void ParseHiscoreText(const char* text, size_t size, THiscoreData& data, bool* storedPassword = nullptr);

// The whole file image of the collections.
std::vector<uint8_t> EncodeHiscoreFile(const THiscoreData& data, TStringCipher& cipher);
// Reads a file image into data (cleared first). False, with the checksum log
// line, when the checksum does not match; true with empty collections for an
// image of 8 bytes or less. storedPassword as for ParseHiscoreText.
bool DecodeHiscoreFile(const uint8_t* bytes, size_t size, TStringCipher& cipher, THiscoreData& data,
                       bool* storedPassword = nullptr);

class THiscoreStore {
public:
    // keyText keys the file's cipher; version is stamped into new rows.
    // Nothing is read until LoadFile.
    THiscoreStore(const str& keyText, bool saveEnabled, const str& version,
                  const str& path = "user:hiscore.dat");
    ~THiscoreStore();
    THiscoreStore(const THiscoreStore&) = delete;
    THiscoreStore& operator=(const THiscoreStore&) = delete;

    void SetUser(const str& user) { m_user = user; }
    void SetMode(const str& mode) { m_mode = mode; }
    const str& GetUser() const { return m_user; }
    const str& GetMode() const { return m_mode; }

    // Records the score in the current mode's table for the current user,
    // then saves (also when the table did not change). onePerPlayer becomes
    // the table's rule.
    void InsertLocalScore(int score, bool onePerPlayer, const str& gameData);
    void SubmitLocalScore(int score, bool onePerPlayer, const str& gameData) {
        InsertLocalScore(score, onePerPlayer, gameData);
    }
    // Awards a medal to the current user unless already held; saves when added.
    void AddMedal(const str& name, bool perMode, const str& gameData);
    int GetMedalCount() const;
    // Each out may be null; perMode is 1 when the type is not "game".
    bool GetMedal(int index, str* name, int* perMode, str* mode, str* gameData) const;
    int GetUnsubmittedMedalCount() const;

    // Remembers `account` as the server account of `player` (the password
    // for the session only), or forgets the one remembered (a save follows
    // at once). Either change is recorded until a save has written it into
    // the file (a save to the side file keeps it recorded): the merge of a
    // save keeps it against the file, also after the current player
    // changed, so no file written before brings a forgotten account back or
    // drops a remembered one. A forget is recorded also when this copy does
    // not hold the account (another copy remembered it), and goes into the
    // file's forgotten players.
    void RememberAccount(const str& player, const str& account, const str& password);
    void ForgetAccount(const str& player);
    // The players whose account change no save has written yet.
    const THiscorePlayers& GetChangedAccounts() const { return m_changedAccounts; }

    // Marks every row of a table whose name is the player, or every medal of
    // a player's list, as accepted by the server.
    void MarkRowsSubmitted(const str& table, const str& player);
    void MarkMedalsSubmitted(const str& player);

    // Replaces the collections with the file's; a missing, short, damaged or
    // oversized file leaves them empty. A file that cannot be read is kept
    // (with a log line) and the side file read instead; a side file left
    // beside a readable file is merged in. A file that holds a password
    // (written by an older version) is rewritten at once without it,
    // whether or not saving is enabled.
    void LoadFile();
    // Writes the collections when saving is enabled: under the file's lock,
    // merged first with what another copy saved since (the file read back,
    // and the side file when there is one; a missing file merges nothing),
    // owner-only, through a temporary file of this save's own renamed into
    // place, so a failed write keeps the old file. A file that cannot be
    // read is not replaced: the save goes to the side file. A side file
    // that cannot be read is moved aside (named in the log) and replaced;
    // when it cannot be moved either, the save goes nowhere. The collections
    // hold the merged data afterwards, also when the write failed. False
    // when nothing could be written.
    bool SaveFile();

    // Called by every save after its temporary file is written and closed,
    // before it is renamed into place, with the temporary file's path; the
    // file's lock is held then when it could be taken. For tests that drive
    // saves into each other; empty by default.
    using TSaveHook = std::function<void(const std::string& tempPath)>;
    static void SetSaveHook(TSaveHook hook);
    // Called by every SaveFile that wrote nothing, with the file's path (the
    // game tells the player); empty by default.
    using TSaveFailedReporter = std::function<void(const str& file)>;
    static void SetSaveFailedReporter(TSaveFailedReporter reporter);

    // The side file's path for a data file's path.
    static str SidePath(const str& path) { return path + ".side"; }

    THiscoreData& Data() { return m_data; }
    const THiscoreData& Data() const { return m_data; }

private:
    // Writes the collections whatever m_saveEnabled says.
    bool WriteFile();
    // Merges the side file's collections into data. inPlace: the side file
    // stands in for a file that cannot be read (an ordinary merge); else it
    // goes back into the file read into data, whose accounts that the side
    // file lacks stay unless the side file forgot them or holds the most
    // forgotten players it keeps (it may have dropped a forget).
    void MergeSideFile(THiscoreData& data, const THiscoreData& side, bool inPlace) const;
    // Logs, once per store, that the file at `path` is kept unread.
    void ReportUnreadable(const std::string& path, const std::string& why);
    // Moves a side file that cannot be read aside, under the lock; the new
    // name, empty when it could not be moved. Logged either way.
    std::string SetAsideSideFile(const std::string& sidePath, const std::string& why);

    THiscoreData m_data;
    str m_keyText;
    bool m_saveEnabled;
    str m_version;
    str m_path;
    str m_user;
    str m_mode;
    THiscorePlayers m_changedAccounts;
    bool m_reportedUnreadable = false;
    bool m_reportedNoLock = false;
    bool m_reportedOwnLock = false;
    bool m_reportedSide = false;
};

}  // namespace TR50
