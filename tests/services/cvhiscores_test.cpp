// The high-score client against the tests' HTTP server on 127.0.0.1: the
// forms and enciphered documents it sends, how it reads the server's answers
// (scores, categories, submissions, messages and errors), the accounts it
// remembers, the server address, and the settings it reads at start-up.
#include "core/services/cvhiscores.h"
#include "core/services/hiscorestore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/settings.h"
#include "core/base/xmlparse.h"
#include "core/data/stringcipher.h"
#include "core/file/path.h"
#include "support/hiscoreserverfixture.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"
#include "support/testhttpserver.h"

using namespace TR50;
using TR50Test::FormFields;
using TR50Test::HiscoreServerFixture;
using TR50Test::PollToEnd;

namespace {

// Adds nothing to the fixture but a suite name; the server, the log capture, the user folder and
// the canned answers come from the base class. An answer given to SetAnswer stays in force until
// the next call, so a later request in the same test gets it too, whether or not it fits.
class CvHiscoresTest : public HiscoreServerFixture {};

// One row of each sort the parser must tell apart: anonymous with data, a plain one with a guid,
// and one flagged with account="true" but without a guid. The array ends in a NUL, so callers pass
// sizeof minus 1 as the length.
const char kScoresAnswer[] =
    "<hiscore><scores>"
    "<score rank=\"1\" score=\"900\" name=\"Zed\" data=\"z\" ver=\"2\" guid=\"g-zed\" anonymous=\"true\"/>"
    "<score rank=\"2\" score=\"70\" name=\"AnnOnline\" guid=\"g-ann\"/>"
    "<score rank=\"3\" score=\"60\" name=\"Bob\" account=\"true\"/>"
    "</scores></hiscore>";

TEST_F(CvHiscoresTest, CategoryAndScoreRequestsSendTheirFieldsInOrder) {
    TCvHiscores client(false);
    // Field 2 is the game mode. It goes out as the "type" field, with its space percent-encoded:
    // "easy mode" becomes easy%20mode.
    client.SetUserField(2, "easy mode");
    SetAnswer("<hiscore><tables><table table=\"t1\" name=\"Today\"/><table table=\"t&amp;2\" name=\"All\"/>"
              "</tables></hiscore>");
    client.RequestTables();
    str message;
    ASSERT_EQ(PollToEnd(client, message), TCvHiscores::kPollDone);
    ASSERT_EQ(client.GetCategoryCount(), 2);
    str id, name;
    // The id passes through two encodings: the XML entity is decoded here to "t&2", and the score
    // request below must encode it again as t%262, or the "&" would split the form field.
    ASSERT_TRUE(client.GetCategory(1, &id, &name));
    EXPECT_EQ(id, str("t&2"));
    EXPECT_EQ(name, str("All"));

    client.RequestScores(1);
    ASSERT_EQ(PollToEnd(client, message), TCvHiscores::kPollFailed);  // the categories answer again
    // Neither -1 nor 2 is an index into the two categories. Such a request is still sent, only
    // without its "table" field, which is why both bodies are the same.
    client.RequestScores(-1);
    PollToEnd(client, message);
    client.RequestScores(2);
    PollToEnd(client, message);

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/go/hiscore");
    }
    // The bodies are compared as whole strings, so adding, renaming or reordering a field in the
    // client breaks these lines.
    EXPECT_EQ(requests[0].body, "lang=en&ver=1.0&action=tables&game=tillory");
    EXPECT_EQ(requests[1].body, "lang=en&ver=1.0&action=get&game=tillory&type=easy%20mode&table=t%262&numScores=500");
    EXPECT_EQ(requests[2].body, "lang=en&ver=1.0&action=get&game=tillory&type=easy%20mode&numScores=500");
    EXPECT_EQ(requests[3].body, requests[2].body);
}

TEST_F(CvHiscoresTest, ScoreSubmissionSendsTheEncipheredRowAndMarksItWhenQualified) {
    TCvHiscores client(true);
    client.SetUserField(1, "ann");
    client.SetUserField(2, "easy");
    client.SubmitLocalScore(70, true, "lvl=3");
    client.AddMedal("gold", false, "");
    client.AddMedal("fast \"<one>\"", true, "");
    // A copy taken before the submission, so that the guid sent can be compared with the one the
    // row had when it was stored.
    const THiscoreRow row = client.Store().Data().tables.at("easy").rows[0];

    // The empty "score" element is what makes the submission count as qualified; a bare "hiscore"
    // answer is also a success, but leaves the flag false.
    SetAnswer("<hiscore><score/></hiscore>");
    // With both bits set, the medals travel inside the score document, so a single request covers
    // both.
    ASSERT_TRUE(client.Submit("AnnOnline", "s3cret", true, TCvHiscores::kSubmitScore | TCvHiscores::kSubmitMedals));
    str message;
    bool qualified = false;
    ASSERT_EQ(PollToEnd(client, message, &qualified), TCvHiscores::kPollDone);
    EXPECT_TRUE(qualified);

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    auto fields = FormFields(requests[0].body);
    ASSERT_EQ(fields.size(), 5u);
    // rfind with position 0 can only match at the very start, so this is a "starts with" test. The
    // rest of the body is enciphered and is checked after deciphering.
    EXPECT_EQ(requests[0].body.rfind("lang=en&ver=1.0&game=tillory&action=submit&score=", 0), 0u);
    // The fields are lang, ver, game, action and score in that order, so index 4 is the enciphered
    // document.
    std::string document = Decipher(fields[4].second);
    ASSERT_EQ(document.rfind("<?xml version=\"1.0\"?>\n", 0), 0u) << document;
    TXmlDocument doc;
    ASSERT_TRUE(ParseXmlText(doc, document.data(), document.size(), "test"));
    const auto* score = doc.FirstChildElement("score");
    ASSERT_NE(score, nullptr);
    std::vector<std::string> names;
    for (const auto* a = score->FirstAttribute(); a; a = a->Next()) names.push_back(a->Name());
    // The order of the attributes is part of the check, not only their presence.
    EXPECT_EQ(names, (std::vector<std::string>{"guid", "name", "password", "type", "game", "score", "data", "ver"}));
    EXPECT_STREQ(score->Attribute("guid"), row.guid.c_str());
    EXPECT_STREQ(score->Attribute("name"), "AnnOnline");
    EXPECT_STREQ(score->Attribute("password"), "s3cret");
    EXPECT_STREQ(score->Attribute("score"), "70");
    EXPECT_STREQ(score->Attribute("data"), "lvl=3");
    // The score's own version, which differs from the ver=1.0 in the form around it.
    EXPECT_STREQ(score->Attribute("ver"), "1.5");
    // The medals go along without their modes; a quote and "<" arrive intact.
    const auto* medal = score->FirstChildElement("medal");
    ASSERT_NE(medal, nullptr);
    EXPECT_STREQ(medal->Attribute("name"), "gold");
    EXPECT_STREQ(medal->Attribute("per"), "game");
    medal = medal->NextSiblingElement("medal");
    ASSERT_NE(medal, nullptr);
    EXPECT_STREQ(medal->Attribute("name"), "fast \"<one>\"");
    // A medal added with true is reported per "type", one added with false per "game".
    EXPECT_STREQ(medal->Attribute("per"), "type");
    EXPECT_EQ(medal->Attribute("type"), nullptr);

    // The row and the medals are marked, the account remembered, and all of
    // it is in the file.
    EXPECT_EQ(client.GetUnsubmittedMedalCount(), 0);
    str account, password;
    ASSERT_TRUE(client.GetAccount(&account, &password));
    EXPECT_EQ(account, str("AnnOnline"));
    EXPECT_EQ(password, str("s3cret"));
    // A second store reads the file from disk, so these checks show what was saved, not what the
    // client holds in memory.
    THiscoreStore reloaded(kKey, false, "");
    reloaded.LoadFile();
    EXPECT_TRUE(reloaded.Data().tables.at("easy").rows[0].submitted);
    EXPECT_TRUE(reloaded.Data().medals.at("ann")[1].submitted);
    EXPECT_EQ(reloaded.Data().accounts.at("ann").name, str("AnnOnline"));
    // The file has the account name with an empty password, although GetAccount just returned
    // "s3cret" from the running session.
    EXPECT_EQ(reloaded.Data().accounts.at("ann").pass, str());
    EXPECT_FALSE(log_.Contains("s3cret"));

    // A later score request names the account.
    client.RequestScores(-1);
    // The server still gives the submission's answer, which is no score table. The outcome is
    // therefore not checked; only the body that was sent matters.
    PollToEnd(client, message);
    ASSERT_EQ(server_.Requests().size(), 2u);
    EXPECT_EQ(server_.Requests()[1].body,
              "lang=en&ver=1.0&action=get&game=tillory&type=easy&numScores=500&username=AnnOnline");
    // Choosing the player again forgets the account name the requests carry.
    client.SetUserField(1, "ann");
    client.RequestScores(-1);
    PollToEnd(client, message);
    ASSERT_EQ(server_.Requests().size(), 3u);
    EXPECT_EQ(server_.Requests()[2].body.find("username"), std::string::npos);
}

// A submission without a password: the medal added beforehand stays out of the document and
// remains unsubmitted, while the score row is sent and marked.
TEST_F(CvHiscoresTest, AnonymousSubmissionSendsNoPasswordNoMedalsAndForgetsTheAccount) {
    TCvHiscores client(false);
    client.SetUserField(1, "ann");
    client.SetUserField(2, "easy");
    client.SubmitLocalScore(30, true, "");
    client.AddMedal("gold", false, "");
    SetAnswer("<hiscore/>");
    ASSERT_TRUE(client.Submit("Guest", "", false, 3));
    str message;
    // Starts as true so that the check for false proves the poll really wrote the flag.
    bool qualified = true;
    ASSERT_EQ(PollToEnd(client, message, &qualified), TCvHiscores::kPollDone);
    EXPECT_FALSE(qualified);
    // Not in the table, but the row was sent: it is marked all the same.
    EXPECT_TRUE(client.Store().Data().tables.at("easy").rows[0].submitted);
    EXPECT_EQ(client.GetUnsubmittedMedalCount(), 1);
    // Both outputs may be null; the call then only tells whether an account is remembered.
    EXPECT_FALSE(client.GetAccount(nullptr, nullptr));

    auto fields = FormFields(server_.Requests()[0].body);
    std::string document = Decipher(fields.back().second);
    EXPECT_EQ(document.find("password"), std::string::npos);
    EXPECT_EQ(document.find("medal"), std::string::npos);
    EXPECT_NE(document.find("name=\"Guest\""), std::string::npos);

    // With no account remembered, the score request must not carry a "username" field.
    client.RequestScores(-1);
    PollToEnd(client, message);
    EXPECT_EQ(server_.Requests()[1].body.find("username"), std::string::npos);
}

// Medals sent without a score use their own action and a "medals" root that carries the login.
// Here each medal has to state its mode itself, unlike medals nested in a score.
TEST_F(CvHiscoresTest, MedalSubmissionSendsModesAndMarksTheMedals) {
    TCvHiscores client(false);
    client.SetUserField(1, "ann");
    client.SetUserField(2, "hard");
    client.AddMedal("a&b", true, "");
    client.AddMedal("whole", false, "");
    // No row and no medal bit: nothing to send.
    EXPECT_FALSE(client.Submit("Ann", "pw", false, TCvHiscores::kSubmitScore));
    EXPECT_TRUE(server_.Requests().empty());
    SetAnswer("<hiscore><medals/></hiscore>");
    // The same call as above but with the medal bit; the refused one sent nothing and left the
    // medals unsubmitted.
    ASSERT_TRUE(client.Submit("Ann", "pw", false, TCvHiscores::kSubmitMedals));
    str message;
    bool qualified = true;
    ASSERT_EQ(PollToEnd(client, message, &qualified), TCvHiscores::kPollDone);
    EXPECT_FALSE(qualified);
    EXPECT_EQ(client.GetUnsubmittedMedalCount(), 0);

    const std::string body = server_.Requests()[0].body;
    EXPECT_EQ(body.rfind("lang=en&ver=1.0&game=tillory&action=medals&medals=", 0), 0u);
    std::string document = Decipher(FormFields(body).back().second);
    TXmlDocument doc;
    ASSERT_TRUE(ParseXmlText(doc, document.data(), document.size(), "test"));
    const auto* medals = doc.FirstChildElement("medals");
    ASSERT_NE(medals, nullptr);
    EXPECT_STREQ(medals->Attribute("name"), "Ann");
    EXPECT_STREQ(medals->Attribute("password"), "pw");
    EXPECT_STREQ(medals->Attribute("game"), "tillory");
    const auto* first = medals->FirstChildElement("medal");
    ASSERT_NE(first, nullptr);
    // The "&" in the name must be escaped in the document, or the parse above would fail or change
    // the name.
    EXPECT_STREQ(first->Attribute("name"), "a&b");
    // Only the medal added with true carries a mode, here "hard"; the other has no "type"
    // attribute at all, rather than an empty one.
    EXPECT_STREQ(first->Attribute("type"), "hard");
    const auto* second = first->NextSiblingElement("medal");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Attribute("type"), nullptr);
}

TEST_F(CvHiscoresTest, NonAsciiNameSendsNothing) {
    TCvHiscores client(false);
    client.SetUserField(1, "ann");
    client.SetUserField(2, "easy");
    client.SubmitLocalScore(30, true, "");
    client.AddMedal("gold", false, "");
    // The name ends in "é" as two UTF-8 bytes. It is refused for every combination of parts,
    // before anything is sent and before the account is remembered, even though remembering was
    // asked for.
    for (int what : {1, 2, 3}) EXPECT_FALSE(client.Submit("Ann\xc3\xa9", "pw", true, what)) << what;
    EXPECT_TRUE(log_.Contains("ERROR -------- ERROR -------- Invalid User name Ann\xc3\xa9"));
    EXPECT_FALSE(client.GetAccount(nullptr, nullptr));
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CvHiscoresTest, FailedAnswersGiveTheirMessages) {
    // One failed exchange: what is asked, what the server answers, and what the player and the log
    // then get. A null logLine means the log is not checked for that case.
    struct Case {
        const char* name;
        int request;  // 0 submission, 1 scores, 2 categories
        const char* answer;
        bool verbose;
        const char* message;
        const char* logLine;
    };
    const char* kUnable = "Unable to connect to server. Please try again later.";
    // A server message reaches the player as it is for a submission, but a score request replaces
    // it with its own text and leaves the original to the log: "Try later" becomes the "no
    // category information" message. Protocol errors show the general text unless verbose is on.
    const Case cases[] = {
        {"message", 0, "<hiscore><message>Name taken</message></hiscore>", false, "Name taken",
         "HiScore User Message: Name taken"},
        {"protocol error", 0, "<hiscore><protocolError>bad form</protocolError></hiscore>", false, kUnable,
         "HiScore Protocol Error: bad form"},
        {"protocol error, verbose", 0, "<hiscore><protocolError>bad form</protocolError></hiscore>", true,
         "bad form", "HiScore Protocol Error: bad form"},
        {"not xml", 0, "<html>oops", false, kUnable, "HiScore XML parsing error!"},
        {"no hiscore", 2, "<other/>", false, kUnable, "HiScore XML parsing error!"},
        {"categories without tables", 2, "<hiscore/>", false, kUnable, nullptr},
        {"missing type", 1,
         "<hiscore><message>Missing required parameter: type</message></hiscore>", false,
         "Score request failed because game mode is not valid", nullptr},
        {"no categories yet", 1, "<hiscore><message>Try later</message></hiscore>", false,
         "Score request failed because no category information has been received yet",
         "HiScore User Message: Try later"},
        {"scores without scores", 1, "<hiscore><tables/></hiscore>", false,
         "Score request failed because no category information has been received yet",
         "HiScores parsed incorrectly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for every case, "0" included, because the setting would otherwise carry over
        // from the verbose case to those after it. It is set before the client is built.
        TSettings::Set("hiscoreverbose", c.verbose ? "1" : "0");
        TCvHiscores client(false);
        client.SetUserField(1, "ann");
        client.SetUserField(2, "easy");
        // Gives the submission cases a row to send; without one, Submit would return false and no
        // answer would be read.
        client.SubmitLocalScore(10, true, "");
        SetAnswer(c.answer);
        // The braces keep the if/else inside the EXPECT macro from pairing with this if.
        if (c.request == 0) { EXPECT_TRUE(client.Submit("Ann", "pw", true, 1)); }
        if (c.request == 1) client.RequestScores(0);
        if (c.request == 2) client.RequestTables();
        str message;
        bool qualified = true;
        EXPECT_EQ(PollToEnd(client, message, &qualified), TCvHiscores::kPollFailed);
        EXPECT_EQ(message, str(c.message));
        if (c.logLine) { EXPECT_TRUE(log_.Contains(c.logLine)); }
        // A refused submission must leave the row unmarked, so that it still counts as not yet
        // sent.
        if (c.request == 0) { EXPECT_FALSE(client.Store().Data().tables.at("easy").rows[0].submitted); }
    }
}

TEST_F(CvHiscoresTest, InvalidAccountDropsTheRememberedLoginEvenWithAMessage) {
    TCvHiscores client(false);
    client.SetUserField(1, "ann");
    client.SetUserField(2, "easy");
    client.SubmitLocalScore(10, true, "");
    SetAnswer("<hiscore><message>hiscore.error.invalidUsernameOrPassword</message></hiscore>");
    ASSERT_TRUE(client.Submit("Ann", "wrong", true, 1));
    // Submit remembers the account at once, before the server has judged it. Reading the answer is
    // what removes it again, while the message itself is still handed to the caller.
    EXPECT_TRUE(client.GetAccount(nullptr, nullptr));
    str message;
    EXPECT_EQ(PollToEnd(client, message), TCvHiscores::kPollFailed);
    EXPECT_EQ(message, str("hiscore.error.invalidUsernameOrPassword"));
    EXPECT_FALSE(client.GetAccount(nullptr, nullptr));
}

// "Remember me" unticked at a submission that the server then refuses: the
// account is gone from the file, and after a change of player the next
// save (which takes the other players' accounts from the file) does not
// bring it back, nor does the next start.
TEST_F(CvHiscoresTest, AnAccountThePlayerAskedToForgetStaysForgotten) {
    {
        // The block ends this client's life before the file is read again below, so the later
        // checks depend only on what was saved.
        TCvHiscores client(true);
        client.SetUserField(1, "ann");
        client.SetUserField(2, "easy");
        client.SubmitLocalScore(30, true, "");
        SetAnswer("<hiscore/>");
        ASSERT_TRUE(client.Submit("AnnOnline", "pw", true, TCvHiscores::kSubmitScore));
        str message;
        ASSERT_EQ(PollToEnd(client, message), TCvHiscores::kPollDone);
        THiscoreStore saved(kKey, false, "");
        saved.LoadFile();
        ASSERT_EQ(saved.Data().accounts.count("ann"), 1u);

        SetAnswer("<hiscore><message>Try again later</message></hiscore>");
        // The same account name, now with remember set to false. The server refuses the
        // submission, yet the wish to forget must hold: it does not wait for a successful answer.
        ASSERT_TRUE(client.Submit("AnnOnline", "", false, TCvHiscores::kSubmitScore));
        EXPECT_EQ(PollToEnd(client, message), TCvHiscores::kPollFailed);
        EXPECT_FALSE(client.GetAccount(nullptr, nullptr));

        // Bob's score causes a save while ann is not the current player, the moment at which her
        // old account could be merged back in from the file.
        client.SetUserField(1, "bob");
        client.SubmitLocalScore(20, true, "");
        client.SetUserField(1, "ann");
        EXPECT_FALSE(client.GetAccount(nullptr, nullptr));
    }
    THiscoreStore reloaded(kKey, false, "");
    reloaded.LoadFile();
    EXPECT_EQ(reloaded.Data().accounts.count("ann"), 0u);
    // Both players' rows are there, which proves the file was written after bob's score and the
    // missing account is not just an older state.
    EXPECT_EQ(reloaded.Data().tables.at("easy").rows.size(), 2u);
    TCvHiscores next(false);
    next.SetUserField(1, "ann");
    EXPECT_FALSE(next.GetAccount(nullptr, nullptr));
}

TEST_F(CvHiscoresTest, TransportFailuresGiveTheDefaultOrFallbackText) {
    // A closed port, then a server address that is not https.
    TSettings::Set("hiscoreurl", StrPrintf("http://127.0.0.1:%d/go/hiscore", TR50Test::TestHttpServer::UnusedPort()));
    {
        TCvHiscores client(false);
        client.RequestTables();
        str message;
        EXPECT_EQ(PollToEnd(client, message), TCvHiscores::kPollFailed);
        EXPECT_EQ(message, str("Unable to connect to server. Please try again later."));
    }
    // Plain http to another machine is refused when the client is built: its address stays empty,
    // and the request fails without going out.
    TSettings::Set("hiscoreurl", "http://scores.example.com/go/hiscore");
    // The text from settings.xml replaces the built-in "Unable to connect" message. It is written
    // before the client is built.
    WriteAsset("settings.xml", "<settings><hiscoredefaulterror>No scores today</hiscoredefaulterror></settings>");
    {
        TCvHiscores client(false);
        EXPECT_EQ(client.GetServerUrl(), str());
        EXPECT_TRUE(log_.Contains("not an https URL"));
        client.RequestTables();
        str message;
        // One Poll is enough here, since with no address there is no transfer to wait for.
        EXPECT_EQ(client.Poll(message, nullptr), TCvHiscores::kPollFailed);
        EXPECT_EQ(message, str("No scores today"));
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CvHiscoresTest, DownloadedScoresAndTheUsersOwnRow) {
    TCvHiscores client(false);
    client.SetUserField(1, "ann");
    client.SetUserField(2, "easy");
    client.SubmitLocalScore(70, true, "mine");
    // Fed straight to the parser, so this test needs no exchange with the server.
    ASSERT_TRUE(client.ParseScores(kScoresAnswer, sizeof(kScoresAnswer) - 1));
    ASSERT_EQ(client.GetTableRowCount(false), 3);
    // Index 2 is Bob's row, the one flagged account="true". The flag alone decides, although the
    // current player is "ann".
    EXPECT_EQ(client.GetOwnRowIndex(), 2);
    // Values no row contains, so that the failing calls below can be shown to leave their outputs
    // untouched.
    int rank = -5, score = -5;
    str name = "unchanged";
    bool flag = false;
    str data;
    ASSERT_TRUE(client.GetTableRow(false, 0, &rank, &name, &flag, &score, &data));
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(score, 900);
    EXPECT_EQ(name, str("Zed"));
    EXPECT_TRUE(flag);
    EXPECT_EQ(data, str("z"));
    // Any output may be null. This row has no "anonymous" attribute, which reads as false.
    ASSERT_TRUE(client.GetTableRow(false, 1, nullptr, nullptr, &flag, nullptr, nullptr));
    EXPECT_FALSE(flag);
    rank = -5;
    name = "unchanged";
    // Valid indexes are 0 to 2 for the three downloaded rows and only 0 for the single local one,
    // so both calls fail just past the end.
    EXPECT_FALSE(client.GetTableRow(false, 3, &rank, &name, nullptr, nullptr, nullptr));
    EXPECT_FALSE(client.GetTableRow(true, 1, &rank, &name, nullptr, nullptr, nullptr));
    EXPECT_EQ(rank, -5);
    EXPECT_EQ(name, str("unchanged"));
    ASSERT_TRUE(client.GetTableRow(true, 0, nullptr, nullptr, &flag, &score, nullptr));
    EXPECT_TRUE(flag);
    EXPECT_EQ(score, 70);

    // Kind 1: the row the server flagged as the caller's.
    ASSERT_TRUE(client.GetUserScore(1, &score, &rank, nullptr));
    EXPECT_EQ(score, 60);
    EXPECT_EQ(rank, 3);
    // Kinds 0 and 2: the local row, unsubmitted or any.
    ASSERT_TRUE(client.GetUserScore(2, &score, nullptr, &data));
    EXPECT_EQ(score, 70);
    EXPECT_EQ(data, str("mine"));
    // Kind 0 finds the row only until it is marked as submitted; kind 2 finds it before and after.
    // A kind that does not exist, such as 3, gives false.
    ASSERT_TRUE(client.GetUserScore(0, &score, nullptr, nullptr));
    client.Store().MarkRowsSubmitted("easy", "ann");
    EXPECT_FALSE(client.GetUserScore(0, &score, nullptr, nullptr));
    EXPECT_TRUE(client.GetUserScore(2, &score, nullptr, nullptr));
    EXPECT_FALSE(client.GetUserScore(3, &score, nullptr, nullptr));

    // Without a flagged row: the row under the account name whose guid is
    // one of the local rows.
    const str guid = client.Store().Data().tables.at("easy").rows[0].guid;
    // Puts the account straight into the store, since no submission has been made that would
    // remember it.
    client.Store().Data().accounts["ann"] = THiscoreAccount{"ann", "AnnOnline", "pw"};
    // Both rows have the same name and score, so only the guid can tell them apart: the first has
    // a foreign one, and the answer must be rank 5.
    std::string answer = "<hiscore><scores><score rank=\"4\" score=\"70\" name=\"AnnOnline\" guid=\"other\"/>"
                         "<score rank=\"5\" score=\"70\" name=\"AnnOnline\" guid=\"" +
                         std::string(guid.c_str()) + "\"/></scores></hiscore>";
    ASSERT_TRUE(client.ParseScores(answer.data(), answer.size()));
    // The index reports flagged rows only; it stays -1 even though GetUserScore finds the row by
    // its guid.
    EXPECT_EQ(client.GetOwnRowIndex(), -1);
    ASSERT_TRUE(client.GetUserScore(1, &score, &rank, nullptr));
    EXPECT_EQ(rank, 5);

    // An empty "scores" gives an empty table; a refused answer empties it.
    const char kEmpty[] = "<hiscore><scores/></hiscore>";
    EXPECT_TRUE(client.ParseScores(kEmpty, sizeof(kEmpty) - 1));
    EXPECT_EQ(client.GetTableRowCount(false), 0);
    EXPECT_FALSE(client.GetUserScore(1, &score, nullptr, nullptr));
}

TEST_F(CvHiscoresTest, ConstructionReadsKeyGameLanguageAndDefaultError) {
    WriteAsset("settings.xml",
               "<settings><hiscorelanguage>de</hiscorelanguage><hiscoredefaulterror>Kaputt</hiscoredefaulterror>"
               "</settings>");
    // With an empty handle, the game's name is sent instead, encoded as tilly%20game.
    TSettings::Set("cvgamehandle", "");
    TSettings::Set("gamename", "tilly game");
    {
        TCvHiscores client(false);
        client.SetUserField(0, "fr");  // locked by settings.xml
        client.RequestTables();
        str message;
        PollToEnd(client, message);
    }
    EXPECT_EQ(server_.Requests()[0].body, "lang=de&ver=1.0&action=tables&game=tilly%20game");
    // Must be checked before the second half, which logs this very message into the same capture.
    EXPECT_FALSE(log_.Contains("No encryption key"));

    // Without a language in settings.xml, field 0 is no longer locked, so "fr" takes effect this
    // time.
    WriteAsset("settings.xml", "<settings/>");
    // The missing key is only logged; the client is still built and its request still goes out.
    // The handle set next wins over the game name, which is still set from above.
    TSettings::Set("encryptionkey", "");
    TSettings::Set("cvgamehandle", "handle");
    {
        TCvHiscores client(false);
        client.SetUserField(0, "fr");
        client.RequestTables();
        str message;
        PollToEnd(client, message);
    }
    EXPECT_TRUE(log_.Contains("ERROR: No encryption key set before TCvHiscores construction!"));
    EXPECT_EQ(server_.Requests()[1].body, "lang=fr&ver=1.0&action=tables&game=handle");
}

TEST_F(CvHiscoresTest, ServerFileReplacesTheAddressOnlyInDeveloperMode) {
    TR50Test::TempFolder work("tr50hiscorecwd.");
    // hiscoreserver.txt is looked up in the current folder, so the test moves into a folder of its
    // own for its duration.
    TR50Test::CurrentFolder enter(work.Path());
    const std::string local = server_.Url("/dev/scores");
    {
        std::ofstream out(work / "hiscoreserver.txt", std::ios::binary);
        // A CR LF ending and a second line: the address must come out without the CR and without
        // the rest of the file.
        out << local << "\r\nsecond line\r\n";
    }
    TSettings::Set("cheatmode", "0");
    // The file is already in place here, so getting the normal address shows that it is ignored
    // while cheatmode is "0".
    EXPECT_EQ(TCvHiscores(false).GetServerUrl(), str(server_.Url("/go/hiscore").c_str()));
    TSettings::Set("cheatmode", "1");
    {
        TCvHiscores client(false);
        EXPECT_EQ(client.GetServerUrl(), str(local.c_str()));
        client.RequestTables();
        str message;
        PollToEnd(client, message);
        ASSERT_EQ(server_.Requests().size(), 1u);
        EXPECT_EQ(server_.Requests()[0].target, "/dev/scores");
    }
    // A first line is cut at 511 bytes.
    {
        std::ofstream out(work / "hiscoreserver.txt", std::ios::binary);
        out << "https://" << std::string(600, 'a') << "\n";
    }
    EXPECT_EQ(TCvHiscores(false).GetServerUrl().ByteLength(), kMaxHiscoreServerLine);
    // ... between characters: an "é" on bytes 511 and 512 is left out whole.
    {
        std::ofstream out(work / "hiscoreserver.txt", std::ios::binary);
        // 8 + 502 = 510 bytes come before the "é", whose two bytes are 511 and 512. A plain cut at
        // 511 would keep half a character, so the result ends at 510.
        out << "https://" << std::string(502, 'a') << "\xC3\xA9/x\n";
    }
    EXPECT_EQ(TCvHiscores(false).GetServerUrl(), str(("https://" + std::string(502, 'a')).c_str()));
}

// A server that answers a submission with a redirect gets a failed request:
// nothing goes to the place it names, the rows and medals stay unsubmitted.
TEST_F(CvHiscoresTest, RedirectAnswersFailAndNothingFollowsThem) {
    // Answers like a successful submission, so a client that followed the redirect would report
    // success and the checks below would fail.
    TR50Test::CannedAnswerServer elsewhere;
    elsewhere.SetAnswer("<hiscore><score/></hiscore>");
    // By the HTTP standard, 307 and 308 repeat the method and body at the new address, so
    // following them would pass the login on. The others are commonly followed with a GET.
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        // Captures by reference; both status and elsewhere are declared before this server and so
        // outlive it.
        TR50Test::TestHttpServer redirecting([&](const TR50Test::TestHttpRequest&) {
            TR50Test::TestHttpResponse response;
            response.status = status;
            response.location = elsewhere.server.Url("/stolen");
            // The redirect itself also carries a success document, so a client that read the body
            // without looking at the status would mark the row.
            response.body = "<hiscore><score/></hiscore>";
            return response;
        });
        TSettings::Set("hiscoreurl", redirecting.Url("/go/hiscore").c_str());
        TCvHiscores client(true);
        client.SetUserField(1, "ann");
        client.SetUserField(2, "easy");
        client.SubmitLocalScore(40, true, "");
        client.AddMedal("gold", false, "");
        EXPECT_TRUE(client.Submit("AnnOnline", "s3cret", true, TCvHiscores::kSubmitScore | TCvHiscores::kSubmitMedals));
        str message;
        EXPECT_EQ(PollToEnd(client, message), TCvHiscores::kPollFailed);
        // Exactly one request: the redirect is not retried either.
        EXPECT_EQ(redirecting.Requests().size(), 1u);
        EXPECT_FALSE(client.Store().Data().tables.at("easy").rows[0].submitted);
        EXPECT_EQ(client.GetUnsubmittedMedalCount(), 1);
        client.RequestTables();
        EXPECT_EQ(PollToEnd(client, message), TCvHiscores::kPollFailed);
        EXPECT_EQ(client.GetCategoryCount(), 0);
    }
    // Checked after the loop, so it covers all five statuses, for the submissions as well as the
    // category requests.
    EXPECT_TRUE(elsewhere.server.Requests().empty());
    EXPECT_TRUE(log_.Contains("is a redirect"));
    EXPECT_FALSE(log_.Contains("s3cret"));
}

// Plain http is for this machine only, judged by the host the request
// would really go to.
TEST_F(CvHiscoresTest, PlainHttpIsAcceptedOnlyForAHostOnThisMachine) {
    const int port = server_.Port();
    struct Case {
        std::string url;
        bool accepted;
    } cases[] = {
        {StrPrintf("http://127.0.0.1:%d/go", port).c_str(), true},
        {StrPrintf("HTTP://LocalHost:%d/go", port).c_str(), true},
        {"http://localhost/go", true},
        {"https://scores.example.com/go", true},
        {StrPrintf("http://127.0.0.1:1@127.0.0.2:%d/go", port).c_str(), false},
        {StrPrintf("http://localhost:x@scores.example.com:%d/go", port).c_str(), false},
        {"http://127.0.0.1.example.com/go", false},
        {"http://localhost.example.com/go", false},
        {"http://scores.example.com/go?127.0.0.1", false},
        {"ftp://127.0.0.1/go", false},
        {"not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TSettings::Set("hiscoreurl", c.url.c_str());
        TCvHiscores client(false);
        // An accepted address is kept exactly as written, capitals included; a refused one leaves
        // the address empty.
        EXPECT_EQ(client.GetServerUrl(), c.accepted ? str(c.url.c_str()) : str());
    }
}

// A remembered account keeps its name in the file, never its password: a
// new session knows the name and asks for the password again.
TEST_F(CvHiscoresTest, RememberedPasswordsAreNeverStoredAndOldOnesAreDropped) {
    {
        // Accounts that hold passwords in memory are saved through the store itself, to show that
        // saving leaves the passwords out.
        THiscoreStore old(kKey, true, "1.0");
        old.Data().accounts["ann"] = THiscoreAccount{"ann", "AnnOnline", "old-secret"};
        old.Data().accounts["bob"] = THiscoreAccount{"bob", "Bobby", "pw2"};
        ASSERT_TRUE(old.SaveFile());
    }
    const std::string file = (user_ / "hiscore.dat");
    // Reads the file afresh at each call, so it can be used before and after the submission. The
    // last 8 bytes are not deciphered. The buffer is one byte longer than the file and
    // zero-filled, so the text always ends in a NUL.
    auto plainText = [&] {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TStringCipher cipher(kKey);
        std::vector<char> text(bytes.size() + 1, 0);
        cipher.Decrypt(bytes.data(), int(bytes.size()) - 8, text.data(), int(bytes.size()), false);
        return std::string(text.data());
    };
    EXPECT_EQ(plainText().find("pass"), std::string::npos);

    TCvHiscores client(true);
    client.SetUserField(1, "ann");
    client.SetUserField(2, "easy");
    str name, password;
    // The account is found by its name from the file, with an empty password: the player is known
    // but has to give it again.
    ASSERT_TRUE(client.GetAccount(&name, &password));
    EXPECT_EQ(name, str("AnnOnline"));
    EXPECT_EQ(password, str());

    // Given again this session, the password is used for the session only.
    client.SubmitLocalScore(40, true, "");
    SetAnswer("<hiscore><score/></hiscore>");
    ASSERT_TRUE(client.Submit("AnnOnline", "new-secret", true, TCvHiscores::kSubmitScore));
    str message;
    ASSERT_EQ(PollToEnd(client, message), TCvHiscores::kPollDone);
    ASSERT_TRUE(client.GetAccount(&name, &password));
    EXPECT_EQ(password, str("new-secret"));
    const std::string saved = plainText();
    EXPECT_NE(saved.find("AnnOnline"), std::string::npos);
    // "secret" is part of both the old and the new password, so this one search rules out either.
    EXPECT_EQ(saved.find("secret"), std::string::npos);
    EXPECT_EQ(saved.find("pass"), std::string::npos);
}

}  // namespace
