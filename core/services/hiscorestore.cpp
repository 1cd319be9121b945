#include "core/services/hiscorestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "core/base/guid.h"
#include "core/base/log.h"
#include "core/base/xmlparse.h"
#include "core/data/stringcipher.h"
#include "core/file/path.h"
#include "platform/process.h"
#include "platform/tempfile.h"

namespace TR50 {

namespace {

const char kChecksumMismatch[] = "HiScores: Checksum did not match! Ignoring saved score data.";

bool RowEquals(const THiscoreRow& a, const THiscoreRow& b) {
    return a.rank == b.rank && a.score == b.score && a.name == b.name && a.gameData == b.gameData &&
           a.version == b.version && a.flag == b.flag && a.submitted == b.submitted && a.guid == b.guid;
}

bool MedalEquals(const THiscoreMedal& a, const THiscoreMedal& b) {
    return a.name == b.name && a.type == b.type && a.mode == b.mode && a.gameData == b.gameData &&
           a.submitted == b.submitted;
}

// Appends one element printed as its own document. The printer writes a
// carriage return as it stands, and the parser turns one read as it stands
// into a line feed, so each is written as a character reference: a value
// holding one reads back unchanged.
void AppendElement(std::string& text, const tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    const char* printed = printer.CStr();
    size_t length = size_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    for (size_t i = 0; i < length; ++i) {
        if (printed[i] == '\r') text.append("&#13;");
        else text.push_back(printed[i]);
    }
}

void SetAttributeIfSet(tinyxml2::XMLElement* element, const char* name, const str& value) {
    if (value.IsNotEmpty()) element->SetAttribute(name, value.c_str());
}

str Attribute(const tinyxml2::XMLElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return str(value ? value : "");
}

int IntAttribute(const tinyxml2::XMLElement* element, const char* name) {
    return Attribute(element, name).ToInt();
}

std::vector<uint8_t> Encipher(TStringCipher& cipher, const void* data, int length) {
    int need = cipher.Encrypt(data, length, nullptr, 0, false);
    std::vector<uint8_t> out(size_t(need > 0 ? need : 0));
    if (need <= 0 || cipher.Encrypt(data, length, out.data(), need, false) != 0) out.clear();
    return out;
}

std::vector<uint8_t> Decipher(TStringCipher& cipher, const uint8_t* data, size_t length) {
    int need = cipher.Decrypt(data, int(length), nullptr, 0, false);
    std::vector<uint8_t> out(size_t(need > 0 ? need : 0));
    if (need <= 0 || cipher.Decrypt(data, int(length), out.data(), need, false) != 0) out.clear();
    return out;
}

// What makes a row one recorded score: its guid, or, for rows of older
// files without one, all its values.
std::string RecordKey(const THiscoreRow& row) {
    if (row.guid.IsNotEmpty()) return std::string("g") + row.guid.c_str();
    std::string key = "v" + std::to_string(row.score);
    for (const str* part : {&row.name, &row.gameData, &row.version}) {
        key += '\0';
        key += part->c_str();
    }
    return key;
}

// What makes a medal one award of its player, as AddMedal tells them apart:
// its name, its type and, for a per-mode medal, its mode.
std::string AwardKey(const THiscoreMedal& medal) {
    std::string key = std::string(medal.name.c_str()) + '\0' + medal.type.c_str();
    if (!(medal.type == "game")) key += std::string(1, '\0') + medal.mode.c_str();
    return key;
}

// Ranks as recording does: 1, 2, ..., a row whose score equals the one
// before it sharing its rank.
void RankRows(std::vector<THiscoreRow>& rows) {
    for (size_t k = 0; k < rows.size(); ++k)
        rows[k].rank = (k > 0 && rows[k].score == rows[k - 1].score) ? rows[k - 1].rank : int(k + 1);
}

void MergeTable(THiscoreTable& ours, const THiscoreTable& theirs) {
    std::vector<THiscoreRow>& rows = ours.rows;
    std::map<std::string, size_t> known;
    for (size_t i = 0; i < rows.size(); ++i) known.emplace(RecordKey(rows[i]), i);
    // The rule travels with the table: a copy that never recorded in this
    // mode in this run still keeps one row per player.
    bool changed = theirs.onePerPlayer && !ours.onePerPlayer;
    ours.onePerPlayer = ours.onePerPlayer || theirs.onePerPlayer;
    for (const THiscoreRow& row : theirs.rows) {
        auto [at, added] = known.emplace(RecordKey(row), rows.size());
        if (added) {
            rows.push_back(row);
            changed = true;
            continue;
        }
        THiscoreRow& same = rows[at->second];
        if (row.score > same.score) {
            // The other copy recorded a better score under the row's guid
            // (one row per player).
            same = row;
            changed = true;
        } else if (row.score == same.score && row.submitted && !same.submitted) {
            same.submitted = true;
            changed = true;
        }
    }
    if (!changed) return;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const THiscoreRow& a, const THiscoreRow& b) { return a.score > b.score; });
    if (ours.onePerPlayer) {
        std::vector<THiscoreRow> best;
        std::set<str> players;
        for (THiscoreRow& row : rows)
            if (players.insert(row.name).second) best.push_back(std::move(row));
        rows = std::move(best);
    }
    if (rows.size() > size_t(kMaxLocalScoreRows)) rows.resize(size_t(kMaxLocalScoreRows));
    RankRows(rows);
}

void MergeMedals(std::vector<THiscoreMedal>& ours, const std::vector<THiscoreMedal>& theirs) {
    std::map<std::string, size_t> known;
    for (size_t i = 0; i < ours.size(); ++i) known.emplace(AwardKey(ours[i]), i);
    for (const THiscoreMedal& medal : theirs) {
        auto [at, added] = known.emplace(AwardKey(medal), ours.size());
        if (added) ours.push_back(medal);
        else if (medal.submitted) ours[at->second].submitted = true;
    }
}

// Keeps the last kMaxForgottenAccounts players, each once (at its last
// place), in order.
void LimitForgotten(std::vector<str>& players) {
    std::vector<str> kept;
    std::set<str> seen;
    for (size_t i = players.size(); i-- > 0 && kept.size() < size_t(kMaxForgottenAccounts);)
        if (seen.insert(players[i]).second) kept.push_back(players[i]);
    players.assign(kept.rbegin(), kept.rend());
}

}  // namespace

bool THiscoreData::operator==(const THiscoreData& other) const {
    if (accounts.size() != other.accounts.size() || tables.size() != other.tables.size() ||
        medals.size() != other.medals.size())
        return false;
    for (auto a = accounts.begin(), b = other.accounts.begin(); a != accounts.end(); ++a, ++b) {
        if (!(a->first == b->first) || !(a->second.player == b->second.player) ||
            !(a->second.name == b->second.name) || !(a->second.pass == b->second.pass))
            return false;
    }
    for (auto a = tables.begin(), b = other.tables.begin(); a != tables.end(); ++a, ++b) {
        if (!(a->first == b->first) || !(a->second.name == b->second.name) ||
            a->second.onePerPlayer != b->second.onePerPlayer || a->second.rows.size() != b->second.rows.size())
            return false;
        for (size_t i = 0; i < a->second.rows.size(); ++i)
            if (!RowEquals(a->second.rows[i], b->second.rows[i])) return false;
    }
    for (auto a = medals.begin(), b = other.medals.begin(); a != medals.end(); ++a, ++b) {
        if (!(a->first == b->first) || a->second.size() != b->second.size()) return false;
        for (size_t i = 0; i < a->second.size(); ++i)
            if (!MedalEquals(a->second[i], b->second[i])) return false;
    }
    return forgotten == other.forgotten;
}

void MergeHiscoreData(THiscoreData& ours, const THiscoreData& theirs, const THiscorePlayers& changed) {
    for (const auto& [mode, table] : theirs.tables) {
        auto found = ours.tables.find(mode);
        if (found == ours.tables.end()) {
            // Into an empty table, so that it is ordered and cut like any
            // merged table (a row the file holds twice is held once).
            found = ours.tables.emplace(mode, THiscoreTable{table.name, {}, false}).first;
        }
        MergeTable(found->second, table);
    }
    for (const auto& [player, list] : theirs.medals) MergeMedals(ours.medals[player], list);
    std::map<str, THiscoreAccount> accounts;
    std::vector<str> forgotten;
    for (const str& player : theirs.forgotten)
        if (!changed.count(player)) forgotten.push_back(player);
    for (const auto& [player, account] : theirs.accounts) {
        if (changed.count(player)) continue;
        THiscoreAccount merged = account;
        auto mine = ours.accounts.find(player);
        if (mine != ours.accounts.end() && mine->second.name == account.name) merged.pass = mine->second.pass;
        accounts[player] = merged;
    }
    for (const str& player : changed) {
        auto mine = ours.accounts.find(player);
        if (mine != ours.accounts.end()) accounts[player] = mine->second;
        else forgotten.push_back(player);
    }
    ours.accounts = std::move(accounts);
    ours.forgotten = std::move(forgotten);
    LimitForgotten(ours.forgotten);
}

uint32_t HiscoreChecksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum ^= uint32_t(data[i]) << (8 * (i % 4));
    return sum;
}

str BuildHiscoreText(const THiscoreData& data) {
    std::string text = "<?xml version=\"1.0\"?>\n";
    for (const auto& [player, account] : data.accounts) {
        tinyxml2::XMLDocument doc;
        tinyxml2::XMLElement* user = doc.NewElement("user");
        user->SetAttribute("player", player.c_str());
        // The account's password stays in memory for the session only: the
        // file's key is built into the game, so anything stored here can
        // be read back by anyone who has the game.
        user->SetAttribute("name", account.name.c_str());
        doc.InsertEndChild(user);
        AppendElement(text, doc);
    }
    for (const auto& [name, table] : data.tables) {
        tinyxml2::XMLDocument doc;
        tinyxml2::XMLElement* score = doc.NewElement("score");
        score->SetAttribute("name", name.c_str());
        if (table.onePerPlayer) score->SetAttribute("onePerPlayer", 1);
        for (const THiscoreRow& row : table.rows) {
            tinyxml2::XMLElement* element = score->InsertNewChildElement("row");
            element->SetAttribute("rank", row.rank);
            element->SetAttribute("score", row.score);
            element->SetAttribute("submit", row.submitted ? 1 : 0);
            SetAttributeIfSet(element, "guid", row.guid);
            SetAttributeIfSet(element, "name", row.name);
            SetAttributeIfSet(element, "gameData", row.gameData);
            SetAttributeIfSet(element, "version", row.version);
        }
        doc.InsertEndChild(score);
        AppendElement(text, doc);
    }
    for (const str& player : data.forgotten) {
        tinyxml2::XMLDocument doc;
        tinyxml2::XMLElement* element = doc.NewElement("forgotten");
        element->SetAttribute("player", player.c_str());
        doc.InsertEndChild(element);
        AppendElement(text, doc);
    }
    for (const auto& [player, list] : data.medals) {
        tinyxml2::XMLDocument doc;
        tinyxml2::XMLElement* medals = doc.NewElement("medals");
        medals->SetAttribute("user", player.c_str());
        for (const THiscoreMedal& medal : list) {
            tinyxml2::XMLElement* element = medals->InsertNewChildElement("medal");
            element->SetAttribute("medalname", medal.name.c_str());
            element->SetAttribute("type", medal.type.c_str());
            element->SetAttribute("mode", medal.mode.c_str());
            element->SetAttribute("gameData", medal.gameData.c_str());
            element->SetAttribute("submit", medal.submitted ? 1 : 0);
        }
        doc.InsertEndChild(medals);
        AppendElement(text, doc);
    }
    return str(text.data(), int(text.size()));
}

void ParseHiscoreText(const char* text, size_t size, THiscoreData& data, bool* storedPassword) {
    data = THiscoreData();
    if (storedPassword) *storedPassword = false;
    TXmlDocument doc;
    if (!text || !ParseXmlText(doc, text, size, "hiscore.dat")) return;
    for (auto* e = doc.FirstChildElement("user"); e; e = e->NextSiblingElement("user")) {
        // A password remembered by an older version is dropped; the account
        // name is kept and the password asked for again.
        if (storedPassword && e->Attribute("pass")) *storedPassword = true;
        THiscoreAccount account{Attribute(e, "player"), Attribute(e, "name"), str()};
        data.accounts[account.player] = account;
    }
    for (auto* e = doc.FirstChildElement("forgotten"); e; e = e->NextSiblingElement("forgotten"))
        data.forgotten.push_back(Attribute(e, "player"));
    LimitForgotten(data.forgotten);
    for (auto* e = doc.FirstChildElement("score"); e; e = e->NextSiblingElement("score")) {
        if (!e->FirstChildElement("row")) continue;
        THiscoreTable table;
        table.name = Attribute(e, "name");
        table.onePerPlayer = IntAttribute(e, "onePerPlayer") > 0;
        for (auto* r = e->FirstChildElement("row"); r; r = r->NextSiblingElement("row")) {
            THiscoreRow row;
            row.rank = IntAttribute(r, "rank");
            row.score = IntAttribute(r, "score");
            row.submitted = IntAttribute(r, "submit") > 0;
            row.guid = Attribute(r, "guid");
            row.name = Attribute(r, "name");
            row.gameData = Attribute(r, "gameData");
            row.version = Attribute(r, "version");
            table.rows.push_back(std::move(row));
        }
        str key = table.name;
        data.tables[key] = std::move(table);
    }
    for (auto* e = doc.FirstChildElement("medals"); e; e = e->NextSiblingElement("medals")) {
        str player = Attribute(e, "user");
        if (player.IsEmpty()) continue;
        std::vector<THiscoreMedal> list;
        for (auto* m = e->FirstChildElement("medal"); m; m = m->NextSiblingElement("medal")) {
            list.push_back(THiscoreMedal{Attribute(m, "medalname"), Attribute(m, "type"), Attribute(m, "mode"),
                                         Attribute(m, "gameData"), IntAttribute(m, "submit") > 0});
        }
        data.medals[player] = std::move(list);
    }
}

std::vector<uint8_t> EncodeHiscoreFile(const THiscoreData& data, TStringCipher& cipher) {
    str text = BuildHiscoreText(data);
    std::vector<uint8_t> file = Encipher(cipher, text.c_str(), text.ByteLength() + 1);
    uint32_t sum = HiscoreChecksum(file.data(), file.size());
    const uint8_t sumBytes[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
    std::vector<uint8_t> block = Encipher(cipher, sumBytes, 4);
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

namespace {

// DecodeHiscoreFile, with or without its log line for a checksum mismatch.
bool DecodeImage(const uint8_t* bytes, size_t size, TStringCipher& cipher, THiscoreData& data,
                 bool* storedPassword, bool logMismatch) {
    data = THiscoreData();
    if (storedPassword) *storedPassword = false;
    if (!bytes || size <= 8) return true;
    size_t textSize = size - 8;
    uint32_t computed = HiscoreChecksum(bytes, textSize);
    std::vector<uint8_t> sumBlock = Decipher(cipher, bytes + textSize, 8);
    // A checksum block whose pad count leaves fewer than 4 bytes cannot match.
    bool match = sumBlock.size() >= 4 &&
                 (uint32_t(sumBlock[0]) | uint32_t(sumBlock[1]) << 8 | uint32_t(sumBlock[2]) << 16 |
                  uint32_t(sumBlock[3]) << 24) == computed;
    if (!match) {
        if (logMismatch) DebugOut(kChecksumMismatch);
        return false;
    }
    std::vector<uint8_t> text = Decipher(cipher, bytes, textSize);
    ParseHiscoreText(reinterpret_cast<const char*>(text.data()), text.size(), data, storedPassword);
    return true;
}

}  // namespace

bool DecodeHiscoreFile(const uint8_t* bytes, size_t size, TStringCipher& cipher, THiscoreData& data,
                       bool* storedPassword) {
    return DecodeImage(bytes, size, cipher, data, storedPassword, true);
}

THiscoreStore::THiscoreStore(const str& keyText, bool saveEnabled, const str& version, const str& path)
    : m_keyText(keyText), m_saveEnabled(saveEnabled), m_version(version), m_path(path) {}

THiscoreStore::~THiscoreStore() = default;

void THiscoreStore::InsertLocalScore(int score, bool onePerPlayer, const str& gameData) {
    str guid = NewGuidText();
    auto found = m_data.tables.find(m_mode);
    if (found == m_data.tables.end()) {
        THiscoreTable table;
        table.name = m_mode;
        table.onePerPlayer = onePerPlayer;
        table.rows.push_back(THiscoreRow{1, score, m_user, gameData, m_version, true, false, guid});
        m_data.tables[m_mode] = std::move(table);
        SaveFile();
        return;
    }
    found->second.onePerPlayer = onePerPlayer;
    std::vector<THiscoreRow>& rows = found->second.rows;
    if (onePerPlayer) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!(rows[i].name == m_user)) continue;
            if (rows[i].score >= score) {
                SaveFile();
                return;
            }
            guid = rows[i].guid;
            rows.erase(rows.begin() + long(i));
            break;
        }
    }
    size_t limit = std::min(rows.size() + 1, size_t(kMaxLocalScoreRows));
    std::vector<THiscoreRow> next;
    next.reserve(limit);
    size_t i = 0;
    while (i < rows.size() && next.size() < limit && rows[i].score >= score) next.push_back(rows[i++]);
    if (next.size() < limit) next.push_back(THiscoreRow{0, score, m_user, gameData, m_version, true, false, guid});
    while (i < rows.size() && next.size() < limit) next.push_back(rows[i++]);
    for (size_t k = 0; k < next.size(); ++k)
        next[k].rank = (k > 0 && next[k].score == next[k - 1].score) ? next[k - 1].rank : int(k + 1);
    rows = std::move(next);
    SaveFile();
}

void THiscoreStore::AddMedal(const str& name, bool perMode, const str& gameData) {
    std::vector<THiscoreMedal>& list = m_data.medals[m_user];
    str type = perMode ? "type" : "game";
    for (const THiscoreMedal& medal : list) {
        if (medal.name == name && medal.type == type && (!perMode || medal.mode == m_mode)) return;
    }
    list.push_back(THiscoreMedal{name, type, m_mode, gameData, false});
    SaveFile();
}

int THiscoreStore::GetMedalCount() const {
    auto found = m_data.medals.find(m_user);
    return found == m_data.medals.end() ? 0 : int(found->second.size());
}

bool THiscoreStore::GetMedal(int index, str* name, int* perMode, str* mode, str* gameData) const {
    auto found = m_data.medals.find(m_user);
    if (found == m_data.medals.end() || index < 0 || size_t(index) >= found->second.size()) return false;
    const THiscoreMedal& medal = found->second[size_t(index)];
    if (name) *name = medal.name;
    if (perMode) *perMode = medal.type == "game" ? 0 : 1;
    if (mode) *mode = medal.mode;
    if (gameData) *gameData = medal.gameData;
    return true;
}

int THiscoreStore::GetUnsubmittedMedalCount() const {
    auto found = m_data.medals.find(m_user);
    if (found == m_data.medals.end()) return 0;
    int count = 0;
    for (const THiscoreMedal& medal : found->second) count += medal.submitted ? 0 : 1;
    return count;
}

void THiscoreStore::MarkRowsSubmitted(const str& table, const str& player) {
    auto found = m_data.tables.find(table);
    if (found == m_data.tables.end()) return;
    for (THiscoreRow& row : found->second.rows)
        if (row.name == player) row.submitted = true;
}

void THiscoreStore::MarkMedalsSubmitted(const str& player) {
    auto found = m_data.medals.find(player);
    if (found == m_data.medals.end()) return;
    for (THiscoreMedal& medal : found->second) medal.submitted = true;
}

void THiscoreStore::RememberAccount(const str& player, const str& account, const str& password) {
    THiscoreAccount& remembered = m_data.accounts[player];
    remembered.player = player;
    remembered.name = account;
    remembered.pass = password;
    m_changedAccounts.insert(player);
    auto& forgotten = m_data.forgotten;
    forgotten.erase(std::remove(forgotten.begin(), forgotten.end(), player), forgotten.end());
}

void THiscoreStore::ForgetAccount(const str& player) {
    // Also when this copy does not hold the account: another copy may have
    // remembered it, and the file's must go.
    m_changedAccounts.insert(player);
    m_data.accounts.erase(player);
    m_data.forgotten.push_back(player);
    LimitForgotten(m_data.forgotten);
    SaveFile();
}

namespace {

THiscoreStore::TSaveHook& SaveHook() {
    static THiscoreStore::TSaveHook hook;
    return hook;
}

THiscoreStore::TSaveFailedReporter& SaveFailedReporter() {
    static THiscoreStore::TSaveFailedReporter reporter;
    return reporter;
}

enum class FileState { Missing, Read, Unreadable };

// Reads the saved file at `path` into data (cleared first). Missing: there
// is no file (data empty). Unreadable: there is one but it cannot be opened
// or read, is not a plain file, is larger than kMaxHiscoreFileBytes, or its
// checksum does not match; `why` says which. A file of 8 bytes or less
// reads as empty collections.
// logMismatch: the checksum mismatch's log line (the loader's).
FileState ReadSavedFile(const std::string& path, TStringCipher& cipher, THiscoreData& data, std::string& why,
                        bool logMismatch, bool* storedPassword = nullptr) {
    data = THiscoreData();
    if (storedPassword) *storedPassword = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return FileState::Missing;
        why = std::strerror(errno);
        return FileState::Unreadable;
    }
    std::vector<uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "not a file";
    } else if (info.st_size > off_t(kMaxHiscoreFileBytes)) {
        why = StrPrintf("larger than %d bytes", kMaxHiscoreFileBytes).c_str();
    } else {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        // A file that changed its length under the read is read as it was
        // stat'ed; a shorter one cannot be read whole.
        if (done < bytes.size()) why = "read failed";
    }
    ::close(fd);
    if (!why.empty()) return FileState::Unreadable;
    if (!DecodeImage(bytes.data(), bytes.size(), cipher, data, storedPassword, logMismatch)) {
        why = "damaged";
        return FileState::Unreadable;
    }
    return FileState::Read;
}

// The places of a data file's lock, each waited on in this order by every
// copy (so two copies never wait on each other crosswise). First the
// user's own place, which every copy of the user finds whatever its
// environment: the lock file beside the data (as a whole when this copy may
// only read it or it is a folder), or, when it cannot be opened at all, the
// data file's folder itself. Then the lock named after the data file's path
// in this user's runtime folder, which differs with $XDG_RUNTIME_DIR and
// $TMPDIR. Each place that cannot be had is left out.
class TSaveLock {
public:
    explicit TSaveLock(const std::filesystem::path& file) {
        const std::string folder = file.parent_path().string();
        const std::string name = file.filename().string();
        if (m_beside.AcquireWaiting(folder, name + ".lock") == TInstanceLock::Result::Unavailable)
            m_beside.AcquireFolder(folder, true);
        const std::string runtime = GetRuntimeFolder();
        if (runtime.empty()) return;
        // Named after the folder's canonical path and the file's name: the
        // file itself may not be there yet.
        std::string canonical = GetCanonicalPath(folder);
        if (canonical.empty()) canonical = folder;
        m_runtime.AcquireWaiting(runtime, RuntimeLockName("hiscore", canonical + "/" + name));
    }
    bool Holds() const { return m_beside.Holds() || m_runtime.Holds(); }
    // Held only in the runtime folder: copies with another one pass by.
    bool HoldsOnlyOwnPlace() const { return !m_beside.Holds() && m_runtime.Holds(); }

private:
    TInstanceLock m_beside;
    TInstanceLock m_runtime;
};

}  // namespace

void THiscoreStore::SetSaveHook(TSaveHook hook) { SaveHook() = std::move(hook); }

void THiscoreStore::SetSaveFailedReporter(TSaveFailedReporter reporter) {
    SaveFailedReporter() = std::move(reporter);
}

void THiscoreStore::MergeSideFile(THiscoreData& data, const THiscoreData& side, bool inPlace) const {
    if (inPlace) {
        MergeHiscoreData(data, side, m_changedAccounts);
        return;
    }
    // The side file was begun while the file could not be read, so it
    // lacks the accounts the file remembers: those stay, unless the side
    // file forgot them. A side file that holds as many forgotten players as
    // it keeps may have dropped the oldest forgets: then none of the file's
    // accounts it lacks is brought back (a player whose account goes so
    // types it again; a forgotten one never returns). It is newer than the
    // file: an account it remembers ends the file's forget of that player.
    const std::map<str, THiscoreAccount> accounts = data.accounts;
    const std::vector<str> forgotten = data.forgotten;
    MergeHiscoreData(data, side, m_changedAccounts);
    const std::set<str> sideForgot(side.forgotten.begin(), side.forgotten.end());
    const bool forgetsMayBeDropped = side.forgotten.size() >= size_t(kMaxForgottenAccounts);
    for (const auto& [player, account] : accounts)
        if (!m_changedAccounts.count(player) && !sideForgot.count(player) && !forgetsMayBeDropped)
            data.accounts.emplace(player, account);
    std::vector<str> merged;
    for (const str& player : forgotten)
        if (!m_changedAccounts.count(player) && !side.accounts.count(player)) merged.push_back(player);
    merged.insert(merged.end(), data.forgotten.begin(), data.forgotten.end());
    data.forgotten = std::move(merged);
    LimitForgotten(data.forgotten);
}

std::string THiscoreStore::SetAsideSideFile(const std::string& sidePath, const std::string& why) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The first free name: an earlier damaged side file is kept too.
    for (int n = 1; n <= 1000; ++n) {
        const std::string kept = sidePath + ".damaged-" + std::to_string(n);
        if (fs::symlink_status(kept, error).type() != fs::file_type::not_found) continue;
        fs::rename(sidePath, kept, error);
        if (error) break;
        DebugOut(StrPrintf("HiScores: %s cannot be read (%s); it is kept as %s, and this copy's scores are saved "
                           "in its place.",
                           sidePath.c_str(), why.c_str(), kept.c_str()));
        return kept;
    }
    DebugOut(StrPrintf("HiScores: %s cannot be read (%s) nor moved aside; scores are kept in memory only.",
                       sidePath.c_str(), why.c_str()));
    return std::string();
}

void THiscoreStore::ReportUnreadable(const std::string& path, const std::string& why) {
    if (m_reportedUnreadable) return;
    m_reportedUnreadable = true;
    DebugOut(StrPrintf("HiScores: %s cannot be read (%s); it is kept as it is, and scores are saved in %s.",
                       path.c_str(), why.c_str(), SidePath(str(path.c_str())).c_str()));
}

void THiscoreStore::LoadFile() {
    m_data = THiscoreData();
    const str target = ResolvePath(m_path, false);
    if (target.IsEmpty()) return;
    const std::string mainPath = target.c_str();
    const std::string sidePath = SidePath(target).c_str();
    TStringCipher cipher(m_keyText);
    std::string why;
    bool storedPassword = false;
    const FileState main = ReadSavedFile(mainPath, cipher, m_data, why, true, &storedPassword);
    if (main == FileState::Unreadable) {
        ReportUnreadable(mainPath, why);
        m_data = THiscoreData();
    }
    THiscoreData side;
    std::string sideWhy;
    bool sidePassword = false;
    const FileState sideState = ReadSavedFile(sidePath, cipher, side, sideWhy, true, &sidePassword);
    if (sideState == FileState::Read) {
        MergeSideFile(m_data, side, main == FileState::Unreadable);
        storedPassword = storedPassword || sidePassword;
    } else if (sideState == FileState::Unreadable && !m_reportedSide) {
        m_reportedSide = true;
        DebugOut(StrPrintf("HiScores: %s cannot be read (%s); the next save keeps it under another name.",
                           sidePath.c_str(), sideWhy.c_str()));
    }
    // A file written before passwords were kept out of it still holds one,
    // under the key every copy of the game has. It is rewritten at once
    // without it (everything else as loaded), also when saving is disabled:
    // taking a secret out of the file is not saving the session.
    if (storedPassword) {
        DebugOut(StrPrintf("HiScores: %s held a remembered password; rewriting it without.", m_path.c_str()));
        WriteFile();
    }
}

bool THiscoreStore::SaveFile() {
    if (!m_saveEnabled) return true;
    if (WriteFile()) return true;
    if (SaveFailedReporter()) {
        const str target = ResolvePath(m_path, false);
        SaveFailedReporter()(target.IsEmpty() ? m_path : target);
    }
    return false;
}

bool THiscoreStore::WriteFile() {
    str target = ResolvePath(m_path, false);
    if (target.IsEmpty()) {
        DebugOut(StrPrintf("HiScores: no location for %s; scores are kept in memory only.", m_path.c_str()));
        return false;
    }
    const std::string mainPath = target.c_str();
    const std::string sidePath = SidePath(target).c_str();
    namespace fs = std::filesystem;
    // Another copy of the game on the same user folder may save the same
    // file: under the lock, what it saved since is read back and merged, so
    // that the last save does not drop the other copy's scores and medals.
    TSaveLock lock{fs::path(mainPath)};
    if (!lock.Holds() && !m_reportedNoLock) {
        m_reportedNoLock = true;
        DebugOut(StrPrintf("HiScores: no lock can be taken for %s; saving without one.", m_path.c_str()));
    }
    if (lock.HoldsOnlyOwnPlace() && !m_reportedOwnLock) {
        m_reportedOwnLock = true;
        DebugOut(StrPrintf("HiScores: the lock for %s is held only in this copy's runtime folder (neither %s.lock "
                           "nor its folder can be opened); a copy with another runtime folder would not wait for it.",
                           m_path.c_str(), mainPath.c_str()));
    }
    TStringCipher cipher(m_keyText);
    THiscoreData saved;
    std::string why;
    const FileState main = ReadSavedFile(mainPath, cipher, saved, why, false);
    if (main == FileState::Read) MergeHiscoreData(m_data, saved, m_changedAccounts);
    if (main == FileState::Unreadable) ReportUnreadable(mainPath, why);
    // The side file: where saves go while the file cannot be read; merged
    // back into the file once it can. One that cannot be read is kept under
    // another name, and this copy's data takes its place.
    std::string sideWhy;
    const FileState side = ReadSavedFile(sidePath, cipher, saved, sideWhy, false);
    if (side == FileState::Read) MergeSideFile(m_data, saved, main == FileState::Unreadable);
    const bool sideSetAside = side == FileState::Unreadable && !SetAsideSideFile(sidePath, sideWhy).empty();
    if (main == FileState::Unreadable && side == FileState::Unreadable && !sideSetAside) return false;
    const std::string& destination = main == FileState::Unreadable ? sidePath : mainPath;

    std::vector<uint8_t> image = EncodeHiscoreFile(m_data, cipher);
    // A temporary file of this save's own (a new, owner-only file; stale
    // ones of killed saves are removed first, under the lock).
    RemoveStaleTemporaryFiles(destination == mainPath ? sidePath : mainPath);
    std::string partPath;
    const int fd = CreateTemporaryFile(destination, &partPath);
    bool ok = false;
    if (fd >= 0) {
        if (std::FILE* out = ::fdopen(fd, "wb")) {
            ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
            ok = (std::fclose(out) == 0) && ok;
        } else {
            ::close(fd);
        }
        if (ok && SaveHook()) SaveHook()(partPath);
    }
    std::error_code error;
    if (ok) {
        fs::rename(partPath, destination, error);
        ok = !error;
    }
    if (fd >= 0 && !ok) fs::remove(partPath, error);
    if (fd >= 0) EndTemporaryFile(partPath);
    if (!ok) {
        DebugOut(StrPrintf("HiScores: could not write %s; scores are kept in memory only.", destination.c_str()));
        return false;
    }
    if (destination == sidePath) return true;
    // Written whole into the file: what the side file held is in it now,
    // and so are this copy's account changes (a save to the side file keeps
    // them until the file takes them).
    if (side == FileState::Read) fs::remove(sidePath, error);
    m_changedAccounts.clear();
    return true;
}

}  // namespace TR50
