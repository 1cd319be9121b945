/*
 * Runs one high-score exchange at a time: a request method fills a form, hands the job to the
 * local score-server library if loaded or else to the HTTP client, and records the request's kind.
 * Poll then watches the transfer and uses that kind to choose how the answer is read. The readers
 * share one check for error elements, after which they replace the downloaded rows or categories,
 * or mark stored rows and medals as submitted. A second request started before Poll finishes
 * overwrites the recorded kind. The key, game name and server URL are read in the constructor, so
 * those settings must exist beforehand.
 */
#include "core/services/cvhiscores.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/utf8cut.h"
#include "core/base/xmlparse.h"
#include "core/data/stringcipher.h"
#include "core/file/file.h"
#include "core/services/scoreserverlibrary.h"
#include "core/services/simplehttp.h"
#include "platform/http.h"

namespace TR50 {

namespace {

const char kXmlHeader[] = "<?xml version=\"1.0\"?>\n";
const char kConnectFailed[] = "Unable to connect to server. Please try again later.";
// Poll searches the raw answer for this text and for kMissingType, so both must match the server's
// wording byte for byte. The other texts go to the player or the log and can be reworded freely.
const char kInvalidAccount[] = "hiscore.error.invalidUsernameOrPassword";
const char kMissingType[] = "Missing required parameter: type";
const char kBadModeMessage[] = "Score request failed because game mode is not valid";
const char kNoCategoriesMessage[] = "Score request failed because no category information has been received yet";
const char kParsedIncorrectly[] = "HiScores parsed incorrectly";
// Largest "settings.xml" read for the high-score language and error text.
const int kMaxSettingsFileBytes = 1 << 20;

// An empty name passes. The cast is needed where char is signed: a UTF-8 lead byte such as 0xC3
// would otherwise be negative and slip under the 0x80 test.
bool IsPlainAscii(const str& text) {
    for (const char* p = text.c_str(); *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

// A missing attribute and an empty one both come back as an empty text, so callers cannot tell
// them apart.
str AttributeText(const tinyxml2::XMLElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return str(value ? value : "");
}

str ElementText(const tinyxml2::XMLElement* element) {
    const char* text = FirstChildText(element);
    return str(text ? text : "");
}

// Leaves the attribute out altogether when the value is empty, so the server sees it as absent
// rather than blank.
void SetIfNotEmpty(tinyxml2::XMLElement* element, const char* name, const str& value) {
    if (value.IsNotEmpty()) element->SetAttribute(name, value.c_str());
}

// One "medal" element per medal, in list order, under parent; the mode only
// for per-mode medals and only when asked.
void AddMedalElements(tinyxml2::XMLElement* parent, const std::vector<THiscoreMedal>& medals, bool withMode) {
    for (const THiscoreMedal& medal : medals) {
        tinyxml2::XMLElement* element = parent->InsertNewChildElement("medal");
        element->SetAttribute("name", medal.name.c_str());
        element->SetAttribute("per", medal.type.c_str());
        if (withMode && medal.type == "type") element->SetAttribute("type", medal.mode.c_str());
    }
}

// The medal elements as one text, without separators (what the local
// score-server library receives).
str BuildMedalText(const std::vector<THiscoreMedal>& medals, bool withMode) {
    tinyxml2::XMLDocument doc;
    // The holder exists only to give the medals a parent. Its children are printed one by one
    // below, so the holder's own tag does not appear in the result.
    tinyxml2::XMLElement* holder = doc.NewElement("medals");
    doc.InsertEndChild(holder);
    AddMedalElements(holder, medals, withMode);
    std::string text;
    for (auto* e = holder->FirstChildElement(); e; e = e->NextSiblingElement()) {
        // A fresh printer for each medal, in compact mode, so that no line breaks or indentation
        // end up between or inside the elements.
        tinyxml2::XMLPrinter printer(nullptr, true);
        e->Accept(&printer);
        text += printer.CStr();
    }
    return str(text.c_str());
}

str PrintDocument(const tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // The document is built without a declaration node, so the XML header is put in front by hand.
    std::string text = kXmlHeader;
    text += printer.CStr();
    return str(text.c_str());
}

// The server URL if it is safe to send a player's login to: https (whose
// certificate the HTTP client always verifies), or plain http to this
// machine only (a local test server). The scheme and host are those of the
// parsed URL, as the transfer will read them, so text before an "@" cannot
// pass for the host. Else empty, with a log line.
str CheckServerUrl(const str& url) {
    std::string text = url.c_str();
    if (text.empty()) {
        DebugOut("HiScores: no server address (setting hiscoreurl); high-score requests will fail.");
        return str();
    }
    std::string scheme, host;
    if (!HttpUrlSchemeAndHost(text, &scheme, &host)) {
        DebugOut("HiScores: the server address is not a valid URL; high-score requests will fail.");
        return str();
    }
    // Makes the loopback test ignore case, so "LocalHost" is accepted over plain http. The cast is
    // required because tolower is undefined for negative char values.
    for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https") return url;
    // The whole host must match: a longer name that merely begins with "localhost" is refused, and
    // so is another loopback address such as 127.0.0.2.
    if (scheme == "http" && (host == "127.0.0.1" || host == "localhost")) return url;
    DebugOut("HiScores: the server address is not an https URL; high-score requests will fail.");
    return str();
}

// The first line of "hiscoreserver.txt" in the current folder, at most
// kMaxHiscoreServerLine bytes (cut between UTF-8 characters), without its
// line end; false when there is no such file.
bool ReadServerOverride(str& url) {
    std::FILE* file = std::fopen("hiscoreserver.txt", "r");
    if (!file) return false;
    // One byte more than is kept, to see whether the cut splits a character.
    char line[kMaxHiscoreServerLine + 2] = {};
    // An empty file still counts as an override: it replaces the configured address with an empty
    // one, and requests then fail at their first poll.
    if (!std::fgets(line, sizeof(line), file)) line[0] = 0;
    std::fclose(file);
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
    // With a limit of 511, fgets can deliver 512 bytes, so a 511-byte address followed by its
    // newline is kept whole. A line of 512 or more bytes is cut to 511 or slightly fewer,
    // depending on where a character ends.
    line[Utf8CutBytes(line, length, size_t(kMaxHiscoreServerLine))] = 0;
    url = str(line);
    return true;
}

// Reads prefix1, prefix2 and so on until the first empty value, so the numbering must have no gap:
// with 1, 2 and 4 set, the result holds two values and number 4 is not seen.
std::vector<str> NumberedSettings(const char* prefix) {
    std::vector<str> values;
    for (int i = 1;; ++i) {
        str value = TSettings::Get(StrPrintf("%s%d", prefix, i));
        if (value.IsEmpty()) break;
        values.push_back(value);
    }
    return values;
}

// The "hiscore" element of an answer, or null.
const tinyxml2::XMLElement* ParseAnswer(TXmlDocument& doc, const char* text, size_t size) {
    if (!text || !ParseXmlText(doc, text, size, "high-score answer")) return nullptr;
    return doc.FirstChildElement("hiscore");
}

}  // namespace

// Members are initialised in the order the header declares them, not in the order written here.
// The cipher is built from m_keyText, so m_keyText must stay declared before m_cipher.
TCvHiscores::TCvHiscores(bool saveEnabled)
    : m_keyText(TSettings::Get("encryptionkey")),
      m_version(TSettings::Get("version")),
      m_http(std::make_unique<TSimpleHttp>()),
      m_store(TSettings::Get("encryptionkey"), saveEnabled, TSettings::Get("version")),
      m_cipher(std::make_unique<TStringCipher>(m_keyText)),
      m_library(std::make_unique<TScoreServerLibrary>()) {
    if (m_keyText.IsEmpty()) DebugOut("ERROR: No encryption key set before TCvHiscores construction!");
    str gameHandle = TSettings::Get("cvgamehandle");
    // The handle wins over the plain game name. The result is the "game" value in each request.
    m_game = gameHandle.IsNotEmpty() ? gameHandle : TSettings::Get("gamename");

    m_store.LoadFile();

    m_library->Load(TSettings::Get("programdir"), gameHandle, m_keyText, NumberedSettings("cvgamemodename"),
                    NumberedSettings("cvgamemedalname"));

    TFile settings;
    if (settings.Open("settings.xml", 0)) {
        settings.Seek(0, 2);
        int length = settings.Tell();
        settings.Seek(0, 1);
        // Checked before the buffer is allocated, so an oversized file costs no memory. An
        // oversized, empty, partly read or malformed file leaves the language at "en" and the
        // default error empty.
        if (length > kMaxSettingsFileBytes) {
            DebugOut(StrPrintf("HiScores: settings.xml is larger than %d bytes; ignored.", kMaxSettingsFileBytes));
        } else if (length > 0) {
            std::vector<char> text(size_t(length), 0);
            TXmlDocument doc;
            if (settings.Read(text.data(), length) == length &&
                ParseXmlText(doc, text.data(), text.size(), "settings.xml")) {
                if (const auto* root = doc.FirstChildElement("settings")) {
                    if (const auto* language = root->FirstChildElement("hiscorelanguage")) {
                        m_language = ElementText(language);
                        // From here on SetUserField ignores language changes, even if the element
                        // was present but empty.
                        m_languageLocked = true;
                    }
                    if (const auto* error = root->FirstChildElement("hiscoredefaulterror"))
                        m_defaultError = ElementText(error);
                }
            }
        }
    }

    str url = TSettings::Get("hiscoreurl");
    // Replaces the address before the check below, so a developer override has to meet the same
    // https-or-loopback rule as the setting. Without the file, url keeps the configured value.
    if (TSettings::GetBool("cheatmode")) ReadServerOverride(url);
    m_serverUrl = CheckServerUrl(url);
}

// Defined here and not in the header because unique_ptr needs the complete types of the HTTP
// client, cipher and library to delete them, and the header only declares those names.
TCvHiscores::~TCvHiscores() = default;

bool TCvHiscores::IsLocalServerLoaded() const { return m_library->IsLoaded(); }

void TCvHiscores::SetUserField(int kind, const str& value) {
    switch (kind) {
    case 0:
        if (!m_languageLocked) m_language = value;
        break;
    case 1:
        m_store.SetUser(value);
        // The name belongs to the previous player's login. If it were kept, the next score request
        // would send it as "username" for the new player.
        m_lastAccountName = str();
        break;
    case 2:
        m_store.SetMode(value);
        break;
    default:
        break;
    }
}

bool TCvHiscores::GetCategory(int index, str* id, str* name) const {
    if (index < 0 || size_t(index) >= m_categories.size()) return false;
    if (id) *id = m_categories[size_t(index)].id;
    if (name) *name = m_categories[size_t(index)].name;
    return true;
}

void TCvHiscores::BeginRequest() {
    m_http->SetRequest(m_serverUrl, true, str());
    // Bounds the HTTP answer at 1048576 bytes. Answers from the local library do not pass through
    // here, so Poll applies the same limit to them.
    m_http->SetAnswerLimit(int64_t(kMaxHiscoreAnswerBytes));
    // A redirect would send the login and the score to wherever the answer
    // names; it fails the request instead.
    m_http->SetFollowRedirects(false);
    m_http->AddField("lang", m_language);
    m_http->AddField("ver", str("1.0"));
}

// A submission sends "game" before "action"; its document element is made
// in doc.
tinyxml2::XMLElement* TCvHiscores::BeginSubmission(tinyxml2::XMLDocument& doc, const char* action,
                                                   const char* element) {
    // The form is begun first, then the document's root is made. The caller adds attributes to the
    // returned root, prints doc and adds the enciphered text as the last field; doc owns the root
    // and must live until then.
    BeginRequest();
    m_http->AddField("game", m_game);
    m_http->AddField("action", str(action));
    tinyxml2::XMLElement* root = doc.NewElement(element);
    doc.InsertEndChild(root);
    return root;
}

// Without a usable server URL nothing is started: the first poll reports
// the transport failure.
void TCvHiscores::StartRequest() {
    if (m_serverUrl.IsNotEmpty()) m_http->Start(0);
}

// The form is filled in even when the library is loaded, but then it is not sent: the library
// receives its arguments directly.
void TCvHiscores::RequestTables() {
    BeginRequest();
    m_http->AddField("action", str("tables"));
    m_http->AddField("game", m_game);
    if (m_library->IsLoaded()) m_library->RequestCategories(m_game);
    else StartRequest();
    // Setting the kind after the start is harmless, because Poll is called on this same thread and
    // cannot run in between.
    m_requestKind = kRequestTables;
}

void TCvHiscores::RequestScores(int categoryIndex) {
    BeginRequest();
    m_http->AddField("action", str("get"));
    m_http->AddField("game", m_game);
    m_http->AddField("type", m_store.GetMode());
    const str* category = nullptr;
    // The sign is tested first, since a negative index cast to size_t would become a huge number.
    // With three categories, indexes 0 to 2 send a "table" field, while -1 and 3 send none and
    // leave the library's category pointer null.
    if (categoryIndex >= 0 && size_t(categoryIndex) < m_categories.size()) {
        category = &m_categories[size_t(categoryIndex)].id;
        m_http->AddField("table", *category);
    }
    m_http->AddField("numScores", kMaxLocalScoreRows);
    // Set after a login was used in a submission, and empty after an anonymous one or a change of
    // player. An empty name sends no "username" at all.
    const str* user = m_lastAccountName.IsNotEmpty() ? &m_lastAccountName : nullptr;
    if (user) m_http->AddField("username", *user);
    if (m_library->IsLoaded()) m_library->RequestScores(m_game, m_store.GetMode(), category, user);
    else StartRequest();
    m_requestKind = kRequestScores;
}

// Local tables are keyed by game mode. The pointer leads into the store, so it should not be held
// across calls that may change the tables; null means nothing is stored for the mode.
const THiscoreTable* TCvHiscores::CurrentLocalTable() const {
    auto found = m_store.Data().tables.find(m_store.GetMode());
    return found == m_store.Data().tables.end() ? nullptr : &found->second;
}

// Medals are keyed by player, not by mode, so one list covers all of a player's modes.
const std::vector<THiscoreMedal>* TCvHiscores::CurrentMedals() const {
    auto found = m_store.Data().medals.find(m_store.GetUser());
    return found == m_store.Data().medals.end() ? nullptr : &found->second;
}

bool TCvHiscores::Submit(const str& name, const str& password, bool remember, int what) {
    if (!IsPlainAscii(name)) {
        DebugOut(StrPrintf("ERROR -------- ERROR -------- Invalid User name %s", name.c_str()));
        return false;
    }
    // A score takes priority and carries the medals with it: what = 3 goes to SubmitScore with
    // medals, 2 sends medals alone, and 0 sends nothing and returns false.
    if (what & kSubmitScore) return SubmitScore(name, password, remember, (what & kSubmitMedals) != 0);
    if (what & kSubmitMedals) {
        const std::vector<THiscoreMedal>* medals = CurrentMedals();
        if (!medals || medals->empty()) return false;
        // A medals-only answer must not mark the rows of an earlier score
        // submission.
        m_hasSubmitTable = false;
        m_hasPendingMedals = true;
        // Remembered now because the current player may change before the answer arrives; Poll
        // marks this player's medals.
        m_pendingMedalsPlayer = m_store.GetUser();
        return SubmitMedals(name, password, remember);
    }
    return false;
}

// Sends the current player's first row in the current mode's table. Without such a row it falls
// back to a medals-only submission if medals were asked for and exist, and otherwise returns false
// with nothing started.
bool TCvHiscores::SubmitScore(const str& name, const str& password, bool remember, bool withMedals) {
    m_hasPendingMedals = false;
    const THiscoreTable* table = CurrentLocalTable();
    m_hasSubmitTable = table != nullptr;
    // Kept so that the answer marks rows in the table that was sent, even if the mode is switched
    // while the request is running.
    m_submitTable = m_store.GetMode();
    const THiscoreRow* found = nullptr;
    if (table) {
        for (const THiscoreRow& row : table->rows) {
            if (row.name == m_store.GetUser()) {
                found = &row;
                break;
            }
        }
    }
    const std::vector<THiscoreMedal>* medals = CurrentMedals();
    if (!found) {
        if (!withMedals || !medals || medals->empty()) return false;
        m_hasPendingMedals = true;
        m_pendingMedalsPlayer = m_store.GetUser();
        return SubmitMedals(name, password, remember);
    }
    // A copy, so the values sent do not depend on the row staying in place inside the store.
    const THiscoreRow row = *found;

    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* score = BeginSubmission(doc, "submit", "score");
    score->SetAttribute("guid", row.guid.c_str());
    score->SetAttribute("name", name.c_str());
    // An empty password means an anonymous score: the password attribute is omitted, medals are
    // held back, and the last account name is cleared so that later score requests carry no
    // "username".
    const bool anonymous = password.IsEmpty();
    if (!anonymous) score->SetAttribute("password", password.c_str());
    score->SetAttribute("type", m_store.GetMode().c_str());
    SetIfNotEmpty(score, "game", m_game);
    score->SetAttribute("score", row.score);
    SetIfNotEmpty(score, "data", row.gameData);
    SetIfNotEmpty(score, "ver", row.version);
    m_lastAccountName = anonymous ? str() : name;
    if (withMedals && !anonymous && medals && !medals->empty()) {
        AddMedalElements(score, *medals, false);
        // Set only when medals were really attached. It tells Poll to mark them on success, and
        // decides below whether the library gets a medal text.
        m_hasPendingMedals = true;
        m_pendingMedalsPlayer = m_store.GetUser();
    }
    m_http->AddField("score", Encipher(PrintDocument(doc)));

    if (m_library->IsLoaded()) {
        str medalText = m_hasPendingMedals ? BuildMedalText(*medals, false) : str();
        m_library->SubmitScore(m_game, m_store.GetMode(), name, password, row.guid, row.version, row.gameData,
                               row.score, m_keyText, medalText);
    } else {
        StartRequest();
    }
    m_requestKind = kRequestSubmit;
    // Runs after the last use of medals, which still points into the store. The account is updated
    // once the request is handed over, without waiting for the server to accept the login.
    ApplyAccountRule(name, password, remember);
    return true;
}

bool TCvHiscores::SubmitMedals(const str& name, const str& password, bool remember) {
    if (!IsPlainAscii(name)) {
        DebugOut(StrPrintf("ERROR -------- ERROR -------- Invalid User name %s", name.c_str()));
        return false;
    }
    const std::vector<THiscoreMedal>* medals = CurrentMedals();
    if (!medals) return false;

    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* element = BeginSubmission(doc, "medals", "medals");
    element->SetAttribute("name", name.c_str());
    element->SetAttribute("password", password.c_str());
    SetIfNotEmpty(element, "game", m_game);
    // Unlike a score submission, which already names its mode, this one asks for the mode on each
    // per-mode medal.
    AddMedalElements(element, *medals, true);
    m_lastAccountName = name;
    m_http->AddField("medals", Encipher(PrintDocument(doc)));

    if (m_library->IsLoaded())
        m_library->SubmitMedals(m_game, m_store.GetMode(), name, password, BuildMedalText(*medals, true), m_keyText);
    else
        StartRequest();
    m_requestKind = kRequestSubmit;
    ApplyAccountRule(name, password, remember);
    return true;
}

void TCvHiscores::ApplyAccountRule(const str& name, const str& password, bool remember) {
    if (remember) m_store.RememberAccount(m_store.GetUser(), name, password);
    else m_store.ForgetAccount(m_store.GetUser());
}

// Calls Encrypt twice: without a buffer it returns the size needed, and with one it returns 0 for
// success. Either failure gives an empty text, which the callers still add as the field's value.
str TCvHiscores::Encipher(const str& text) {
    const int length = text.ByteLength();
    int need = m_cipher->Encrypt(text.c_str(), length, nullptr, 0, true);
    if (need <= 0) return str();
    // The extra zero byte ends the text whether or not Encrypt writes a terminator of its own.
    std::vector<char> out(size_t(need) + 1, 0);
    if (m_cipher->Encrypt(text.c_str(), length, out.data(), need, true) != 0) return str();
    return str(out.data());
}

// Picks the most specific text available: the message from the last answer, then the default from
// "settings.xml", then the built-in one.
void TCvHiscores::ReportFailure(str& message) const {
    if (m_lastMessage.IsNotEmpty()) message = m_lastMessage;
    else if (m_defaultError.IsNotEmpty()) message = m_defaultError;
    else message = str(kConnectFailed);
}

int TCvHiscores::Poll(str& message, bool* qualified) {
    const bool local = m_library->IsLoaded();
    // The library reports its progress with the same status values as the HTTP client, so the
    // tests below serve both.
    int status = local ? m_library->GetStatus() : m_http->GetStatus();
    if (status == TSimpleHttp::kStatusRunning) return kPollRunning;
    if (status == TSimpleHttp::kStatusDone) {
        if (local) {
            bool tooLong = false;
            m_lastReply = m_library->GetContents(kMaxHiscoreAnswerBytes, &tooLong);
            if (tooLong) {
                DebugOut(StrPrintf("HiScores: the local score server's answer is longer than %d bytes.",
                                   int(kMaxHiscoreAnswerBytes)));
                // Turns a finished request into a failed one, which the next status test then
                // handles. That test must therefore stay separate from the branch above.
                status = TSimpleHttp::kStatusFailed;
            }
        } else {
            const char* contents = m_http->GetContents();
            m_lastReply = str(contents ? contents : "");
        }
    }
    if (status != TSimpleHttp::kStatusDone) {
        // Does not use the last message, because no answer was read this time and that text would
        // belong to an earlier request.
        message = m_defaultError.IsNotEmpty() ? m_defaultError : str(kConnectFailed);
        return kPollFailed;
    }
    const char* text = m_lastReply.c_str();
    const size_t size = size_t(m_lastReply.ByteLength());
    switch (m_requestKind) {
    case kRequestScores:
        if (ParseScores(text, size)) return kPollDone;
        // The raw text is searched, so this works even when the answer was not valid XML. Either
        // case here replaces a message the server sent; if neither applies, the server's own text
        // is reported.
        if (std::strstr(text, kMissingType)) m_lastMessage = str(kBadModeMessage);
        else if (m_categories.empty()) m_lastMessage = str(kNoCategoriesMessage);
        ReportFailure(message);
        return kPollFailed;
    case kRequestTables:
        if (ParseTables(text, size)) return kPollDone;
        ReportFailure(message);
        return kPollFailed;
    case kRequestSubmit: {
        TXmlDocument doc;
        const tinyxml2::XMLElement* hiscore = CheckReplyDocument(doc, text, size);
        if (!hiscore) {
            ReportFailure(message);
            if (std::strstr(text, kInvalidAccount)) m_store.ForgetAccount(m_store.GetUser());
            return kPollFailed;
        }
        bool madeTable = false;
        // A "medals" element marks the answer to a medals-only submission. Such an answer leaves
        // the score rows unmarked and reports qualified as false.
        if (!hiscore->FirstChildElement("medals")) {
            if (m_hasSubmitTable) m_store.MarkRowsSubmitted(m_submitTable, m_store.GetUser());
            m_store.SaveFile();
            madeTable = hiscore->FirstChildElement("score") != nullptr;
        }
        if (qualified) *qualified = madeTable;
        // Reached for both kinds of submission. After a failed poll the flag stays set and the
        // medals stay unmarked, so they can be sent again.
        if (m_hasPendingMedals) {
            m_store.MarkMedalsSubmitted(m_pendingMedalsPlayer);
            m_hasPendingMedals = false;
            m_store.SaveFile();
        }
        return kPollDone;
    }
    default:
        return kPollDone;
    }
}

const tinyxml2::XMLElement* TCvHiscores::CheckReplyDocument(TXmlDocument& doc, const char* text, size_t size) {
    // Cleared before parsing, so that a malformed answer cannot show the player an error from an
    // earlier request.
    m_lastMessage = str();
    const tinyxml2::XMLElement* hiscore = ParseAnswer(doc, text, size);
    if (!hiscore) {
        DebugOut("HiScore XML parsing error!");
        return nullptr;
    }
    // Tested before "protocolError", so the player's message wins if both are present. An empty
    // message element still refuses the answer, and the caller then reports the default text.
    if (const auto* userMessage = hiscore->FirstChildElement("message")) {
        m_lastMessage = ElementText(userMessage);
        DebugOut(StrPrintf("HiScore User Message: %s", m_lastMessage.c_str()));
        return nullptr;
    }
    if (const auto* protocolError = hiscore->FirstChildElement("protocolError")) {
        str errorText = ElementText(protocolError);
        DebugOut(StrPrintf("HiScore Protocol Error: %s", errorText.c_str()));
        // Protocol details go to the log in either case; the player sees them only with this
        // setting at "1", and otherwise gets the default error.
        if (TSettings::Get("hiscoreverbose") == "1" && errorText.IsNotEmpty()) m_lastMessage = errorText;
        return nullptr;
    }
    return hiscore;
}

bool TCvHiscores::CheckReply(const char* text, size_t size) {
    TXmlDocument doc;
    return CheckReplyDocument(doc, text, size) != nullptr;
}

bool TCvHiscores::ParseScores(const char* text, size_t size) {
    // Emptied before the check, so a refused answer leaves no old rows and no own-row index
    // pointing into them.
    m_downloaded.clear();
    m_ownRow = -1;
    TXmlDocument doc;
    const tinyxml2::XMLElement* hiscore = CheckReplyDocument(doc, text, size);
    const tinyxml2::XMLElement* scores = hiscore ? hiscore->FirstChildElement("scores") : nullptr;
    if (!scores) {
        DebugOut(kParsedIncorrectly);
        return false;
    }
    for (auto* e = scores->FirstChildElement("score"); e; e = e->NextSiblingElement("score")) {
        if (m_downloaded.size() >= size_t(kMaxDownloadedScoreRows)) {
            DebugOut(StrPrintf("HiScores: only the first %d downloaded scores are kept.", kMaxDownloadedScoreRows));
            break;
        }
        THiscoreRow row;
        row.rank = AttributeText(e, "rank").ToInt();
        row.score = AttributeText(e, "score").ToInt();
        row.name = AttributeText(e, "name");
        row.gameData = AttributeText(e, "data");
        row.version = AttributeText(e, "ver");
        row.guid = AttributeText(e, "guid");
        row.flag = AttributeText(e, "anonymous") == "true";
        // The size before the row is added is the index it will get: with two rows already kept,
        // an account row becomes index 2. The first such row wins, and one beyond the row limit is
        // not considered.
        if (m_ownRow < 0 && AttributeText(e, "account") == "true") m_ownRow = int(m_downloaded.size());
        m_downloaded.push_back(std::move(row));
    }
    return true;
}

bool TCvHiscores::ParseTables(const char* text, size_t size) {
    m_categories.clear();
    TXmlDocument doc;
    const tinyxml2::XMLElement* hiscore = CheckReplyDocument(doc, text, size);
    const tinyxml2::XMLElement* tables = hiscore ? hiscore->FirstChildElement("tables") : nullptr;
    // An answer without "tables" fails, but an empty "tables" element succeeds with zero
    // categories. A later failed score request is then explained as having no category
    // information, unless the missing-type text is found.
    if (!tables) return false;
    for (auto* e = tables->FirstChildElement("table"); e; e = e->NextSiblingElement("table")) {
        if (m_categories.size() >= size_t(kMaxHiscoreCategories)) {
            DebugOut(StrPrintf("HiScores: only the first %d score categories are kept.", kMaxHiscoreCategories));
            break;
        }
        m_categories.push_back(Category{AttributeText(e, "table"), AttributeText(e, "name")});
    }
    return true;
}

// Accounts are keyed by the local player name, while the stored name is the one used on the
// server; the two can differ.
bool TCvHiscores::GetAccount(str* name, str* password) const {
    auto found = m_store.Data().accounts.find(m_store.GetUser());
    if (found == m_store.Data().accounts.end()) return false;
    if (name) *name = found->second.name;
    if (password) *password = found->second.pass;
    return true;
}

int TCvHiscores::GetTableRowCount(bool local) const {
    if (!local) return int(m_downloaded.size());
    const THiscoreTable* table = CurrentLocalTable();
    return table ? int(table->rows.size()) : 0;
}

bool TCvHiscores::GetTableRow(bool local, int index, int* rank, str* name, bool* flag, int* score,
                              str* gameData) const {
    const THiscoreTable* table = local ? CurrentLocalTable() : nullptr;
    // Null when the mode has no local table, which the range test below treats like an index
    // outside the table.
    const std::vector<THiscoreRow>* rows = local ? (table ? &table->rows : nullptr) : &m_downloaded;
    if (!rows || index < 0 || size_t(index) >= rows->size()) return false;
    const THiscoreRow& row = (*rows)[size_t(index)];
    if (rank) *rank = row.rank;
    if (name) *name = row.name;
    // Local rows always report true; only downloaded rows have a flag taken from the server's
    // "anonymous" attribute.
    if (flag) *flag = local ? true : row.flag;
    if (score) *score = row.score;
    if (gameData) *gameData = row.gameData;
    return true;
}

// The local kinds take the player's first matching row in the current mode's table. The downloaded
// kind prefers the row the server marked as the account's own and otherwise searches by name and
// guid. The outs are written only when a row is found.
bool TCvHiscores::GetUserScore(int kind, int* score, int* rank, str* gameData) const {
    const THiscoreTable* table = CurrentLocalTable();
    const str& user = m_store.GetUser();
    const THiscoreRow* found = nullptr;
    if (kind == kUserScoreUnsubmitted || kind == kUserScoreLocal) {
        if (table) {
            for (const THiscoreRow& row : table->rows) {
                if (row.name == user && (kind == kUserScoreLocal || !row.submitted)) {
                    found = &row;
                    break;
                }
            }
        }
    } else if (kind == kUserScoreDownloaded) {
        if (m_ownRow >= 0 && size_t(m_ownRow) < m_downloaded.size()) {
            found = &m_downloaded[size_t(m_ownRow)];
        } else {
            str serverName = user;
            str accountName;
            // The name to look for on the server is the remembered account's, then the last one
            // submitted with, then the local player's own.
            if (GetAccount(&accountName, nullptr) && accountName.IsNotEmpty()) serverName = accountName;
            else if (m_lastAccountName.IsNotEmpty()) serverName = m_lastAccountName;
            // The first downloaded row of that name whose guid is one of
            // the local rows that score at least as much.
            for (const THiscoreRow& row : m_downloaded) {
                // Without a local table there is no guid to compare, so no downloaded row can
                // match.
                if (!(row.name == serverName) || !table) continue;
                for (const THiscoreRow& mine : table->rows) {
                    // Stopping here relies on local rows being sorted from high to low. For a
                    // downloaded score of 500 and local scores 900, 500 and 300, the guids of the
                    // first two are compared and the loop ends at 300.
                    if (mine.score < row.score) break;
                    if (mine.guid == row.guid) {
                        found = &row;
                        break;
                    }
                }
                // The inner break leaves only the local loop, so this one is needed to keep the
                // first match from being replaced by a later row.
                if (found) break;
            }
        }
    }
    if (!found) return false;
    if (score) *score = found->score;
    if (rank) *rank = found->rank;
    if (gameData) *gameData = found->gameData;
    return true;
}

}  // namespace TR50
