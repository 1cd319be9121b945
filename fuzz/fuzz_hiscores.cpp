// Fuzzes the high-score file and the high-score server's answers: any bytes
// as a deciphered file text, as a whole file image and as an answer read by
// the client's CheckReply, ParseScores and ParseTables. Oracles: what a text
// parses to prints and parses back to the same collections; the file image
// of those collections decodes to them; any image either fails its checksum
// with empty collections or decodes to collections that survive the same
// round trip; an answer is accepted exactly when it has a "hiscore" element
// without "message" or "protocolError" (whose text becomes the last
// message), and the rows and categories read are those the document holds,
// in order, within their bounds. The parsed collections, as another copy of
// the game saved them, merge into a copy's own: the copy keeps the accounts
// of the players whose account it changed (it remembered ann's, with her
// password, and forgot cat's, which stays among the forgotten), gets every
// other account,
// table and award of theirs, a table that either side keeps one row per
// player holds one row per player, and a second merge of the same
// collections changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/base/settings.h"
#include "core/base/xmlparse.h"
#include "core/data/stringcipher.h"
#include "core/services/cvhiscores.h"
#include "core/services/hiscorestore.h"
#include "fuzzsupport.h"

using namespace TR50;

namespace {

void Check(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_hiscores.cpp:%d: check failed\n", line);
    std::abort();
}

// The collections print, parse and encode back to themselves.
void CheckRoundTrip(const THiscoreData& data, TStringCipher& cipher) {
    str text = BuildHiscoreText(data);
    THiscoreData again;
    ParseHiscoreText(text.c_str(), size_t(text.ByteLength()), again);
    Check(again == data);
    std::vector<uint8_t> image = EncodeHiscoreFile(data, cipher);
    Check(image.size() > 8 && image.size() % 8 == 0);
    THiscoreData decoded;
    Check(DecodeHiscoreFile(image.data(), image.size(), cipher, decoded));
    Check(decoded == data);
}

// Merges theirs into a small collection of this copy's own (see above).
void CheckMerge(const THiscoreData& theirs) {
    THiscoreData ours;
    ours.accounts["ann"] = THiscoreAccount{"ann", "AnnOnline", "secret"};
    ours.tables["easy"].name = "easy";
    ours.tables["easy"].rows = {THiscoreRow{1, 70, "ann", "", "1", true, false, "{A}"},
                                THiscoreRow{2, 20, "bob", "", "1", true, true, ""}};
    ours.tables["easy"].onePerPlayer = true;
    ours.medals["ann"] = {THiscoreMedal{"gold", "type", "easy", "", false}};
    // This copy remembered ann's account and forgot cat's.
    ours.forgotten = {"cat"};
    const THiscorePlayers changed{"ann", "cat"};
    const bool dropsCat = theirs.accounts.count("cat") == 1;
    MergeHiscoreData(ours, theirs, changed);
    Check(ours.accounts.count("cat") == 0);
    Check(ours.forgotten.size() <= size_t(kMaxForgottenAccounts));
    Check(!ours.forgotten.empty() && ours.forgotten.back() == "cat");
    Check(std::count(ours.forgotten.begin(), ours.forgotten.end(), str("ann")) == 0);
    Check(ours.accounts.count("ann") == 1 && ours.accounts.at("ann").pass == "secret");
    Check(ours.accounts.size() ==
          theirs.accounts.size() + (theirs.accounts.count("ann") ? 0 : 1) - (dropsCat ? 1 : 0));
    for (const auto& [player, account] : theirs.accounts)
        Check(player == "ann" || (player == "cat" && dropsCat) ||
              (ours.accounts.count(player) == 1 && ours.accounts.at(player).name == account.name));
    for (const auto& [name, table] : theirs.tables) {
        Check(ours.tables.count(name) == 1);
        const THiscoreTable& merged = ours.tables.at(name);
        const auto& rows = merged.rows;
        Check(rows.size() <= size_t(kMaxLocalScoreRows));
        for (size_t i = 1; i < rows.size(); ++i) Check(rows[i - 1].score >= rows[i].score);
        // A one-per-player table (either side's rule) holds one row per player.
        Check(merged.onePerPlayer == (table.onePerPlayer || name == "easy"));
        if (merged.onePerPlayer) {
            std::set<str> players;
            for (const THiscoreRow& row : rows) Check(players.insert(row.name).second);
        }
    }
    for (const auto& [player, list] : theirs.medals)
        Check(ours.medals.count(player) == 1 && (player == "ann" || ours.medals.at(player).size() <= list.size()));
    const THiscoreData once = ours;
    MergeHiscoreData(ours, theirs, changed);
    Check(ours == once);
}

const char* Text(const char* text) { return text ? text : ""; }

TCvHiscores& Client() {
    static TCvHiscores* client = [] {
        TSettings::Set("encryptionkey", "FuzzGameKey");
        TSettings::Set("cvgamehandle", "fuzzgame");
        TSettings::Set("hiscoreverbose", "1");
        auto* made = new TCvHiscores(false);
        made->SetUserField(1, "ann");
        made->SetUserField(2, "easy");
        made->SubmitLocalScore(70, true, "");
        return made;
    }();
    return *client;
}

// The answer read independently: its "hiscore" element when accepted.
const tinyxml2::XMLElement* Accepted(TXmlDocument& doc, const char* text, size_t size, str& message) {
    message = str();
    if (!ParseXmlText(doc, text, size, "fuzz")) return nullptr;
    const tinyxml2::XMLElement* hiscore = doc.FirstChildElement("hiscore");
    if (!hiscore) return nullptr;
    if (const auto* user = hiscore->FirstChildElement("message")) {
        message = str(Text(FirstChildText(user)));
        return nullptr;
    }
    if (const auto* error = hiscore->FirstChildElement("protocolError")) {
        message = str(Text(FirstChildText(error)));
        return nullptr;
    }
    return hiscore;
}

void CheckAnswer(const char* text, size_t size) {
    TCvHiscores& client = Client();
    TXmlDocument doc;
    str message;
    const tinyxml2::XMLElement* hiscore = Accepted(doc, text, size, message);

    Check(client.CheckReply(text, size) == (hiscore != nullptr));
    Check(client.GetLastMessage() == message);

    const tinyxml2::XMLElement* scores = hiscore ? hiscore->FirstChildElement("scores") : nullptr;
    Check(client.ParseScores(text, size) == (scores != nullptr));
    int expected = 0;
    int own = -1;
    for (auto* e = scores ? scores->FirstChildElement("score") : nullptr; e && expected < kMaxDownloadedScoreRows;
         e = e->NextSiblingElement("score"), ++expected) {
        str name;
        int score = 0;
        bool anonymous = false;
        Check(client.GetTableRow(false, expected, nullptr, &name, &anonymous, &score, nullptr));
        Check(name == str(Text(e->Attribute("name"))));
        Check(score == str(Text(e->Attribute("score"))).ToInt());
        Check(anonymous == (str(Text(e->Attribute("anonymous"))) == "true"));
        if (own < 0 && str(Text(e->Attribute("account"))) == "true") own = expected;
    }
    Check(client.GetTableRowCount(false) == expected);
    Check(client.GetOwnRowIndex() == own);
    Check(!client.GetTableRow(false, expected, nullptr, nullptr, nullptr, nullptr, nullptr));
    int score = 0;
    int rank = 0;
    if (own >= 0) Check(client.GetUserScore(1, &score, &rank, nullptr));
    else client.GetUserScore(1, &score, &rank, nullptr);

    const tinyxml2::XMLElement* tables = hiscore ? hiscore->FirstChildElement("tables") : nullptr;
    Check(client.ParseTables(text, size) == (tables != nullptr));
    int categories = 0;
    for (auto* e = tables ? tables->FirstChildElement("table") : nullptr; e && categories < kMaxHiscoreCategories;
         e = e->NextSiblingElement("table"), ++categories) {
        str id, name;
        Check(client.GetCategory(categories, &id, &name));
        Check(id == str(Text(e->Attribute("table"))) && name == str(Text(e->Attribute("name"))));
    }
    Check(client.GetCategoryCount() == categories);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    TR50Fuzz::SilenceLog();
    static TStringCipher cipher("FuzzGameKey");
    if (size > 1 << 16) return 0;

    THiscoreData parsed;
    ParseHiscoreText(reinterpret_cast<const char*>(bytes), size, parsed);
    for (const auto& [player, account] : parsed.accounts) Check(player == account.player);
    for (const auto& [name, table] : parsed.tables) Check(name == table.name && !table.rows.empty());
    for (const auto& [player, list] : parsed.medals) Check(player.IsNotEmpty());
    CheckRoundTrip(parsed, cipher);
    CheckMerge(parsed);

    THiscoreData decoded;
    bool ok = DecodeHiscoreFile(bytes, size, cipher, decoded);
    Check(parsed.forgotten.size() <= size_t(kMaxForgottenAccounts));
    if (!ok || size <= 8)
        Check(decoded.accounts.empty() && decoded.tables.empty() && decoded.medals.empty() && decoded.forgotten.empty());
    else CheckRoundTrip(decoded, cipher);

    CheckAnswer(reinterpret_cast<const char*>(bytes), size);
    return 0;
}
