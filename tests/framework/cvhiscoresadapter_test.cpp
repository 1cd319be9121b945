// The game's high-score object over the engine's client, against the tests'
// HTTP server: local scores and medals, categories and downloaded rows, a
// score and a medal submission, a refused one and a poll without request.
#include "game/framework/cvhiscoresadapter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hiscoreserverfixture.h"

using namespace TR50;
using TR50Test::HiscoreServerFixture;
using TR50Test::PollUntilEnd;

namespace {

// Each test sets the server's next answer first, starts one request and then polls it to its end,
// so one answer serves one exchange.
class CvHiscoresAdapterTest : public HiscoreServerFixture {
protected:
    // Repeats the adapter's own poll until PollUntilEnd sees a final result. The tests below read
    // 0 as finished well and 2 as failed. Both output pointers may be null, and qualified is
    // written only for callers that pass it.
    int PollSubmit(TGameHiscores& hiscores, str* error, bool* qualified = nullptr) {
        return PollUntilEnd([&] { return hiscores.PollSubmit(error, qualified); });
    }
};

TEST_F(CvHiscoresAdapterTest, LocalScoresAndMedalsReachTheClient) {
    std::unique_ptr<TGameHiscores> hiscores = CreateCvHiscoresAdapter(false);
    hiscores->SetUserField(1, "ann");
    hiscores->SetUserField(2, "easy");
    hiscores->SubmitLocalScore(40, true, "a");
    hiscores->SetUserField(1, "bob");
    hiscores->SubmitLocalScore(50, true, "b");
    // The same medal added twice counts once, so the count of unsubmitted medals is 1 and not 2.
    hiscores->AddMedal("gold", false, "");
    hiscores->AddMedal("gold", false, "");
    EXPECT_EQ(hiscores->CountUnsubmittedMedals(), 1);

    int score = 0;
    str rank, data;
    // Source 2 looks up the current user's row among the local scores. Field 1 is "bob" at this
    // point, whose 50 beats ann's 40, hence rank "1".
    ASSERT_TRUE(hiscores->GetUserScore(2, &score, &rank, &data));
    EXPECT_EQ(score, 50);
    EXPECT_EQ(rank, str("1"));
    EXPECT_EQ(data, str("b"));
    // Switching field 1 back selects ann's row without any new score: 40 stands behind 50, so the
    // rank becomes "2". The null outputs are skipped.
    hiscores->SetUserField(1, "ann");
    ASSERT_TRUE(hiscores->GetUserScore(2, nullptr, &rank, nullptr));
    EXPECT_EQ(rank, str("2"));
    // Source 1 reads the downloaded scores, and nothing has been requested in this test, so there
    // is no row to find.
    EXPECT_FALSE(hiscores->GetUserScore(1, &score, &rank, nullptr));

    ASSERT_EQ(hiscores->GetLocalCount(true), 2);
    int flag = 0;
    str name;
    // Rows are ordered by score from index 0, so index 1 is ann's 40. Index 2 equals the count and
    // is refused below.
    ASSERT_TRUE(hiscores->GetLocalEntry(true, 1, nullptr, &name, &flag, &score, nullptr));
    EXPECT_EQ(name, str("ann"));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(score, 40);
    EXPECT_FALSE(hiscores->GetLocalEntry(true, 2, nullptr, &name, &flag, &score, nullptr));
    EXPECT_EQ(hiscores->GetLocalCount(false), 0);
}

TEST_F(CvHiscoresAdapterTest, CategoriesScoresAndSubmissionsGoToTheServer) {
    std::unique_ptr<TGameHiscores> hiscores = CreateCvHiscoresAdapter(false);
    hiscores->SetUserField(1, "ann");
    hiscores->SetUserField(2, "easy");
    hiscores->SubmitLocalScore(70, true, "");
    hiscores->AddMedal("gold", false, "");

    str error;
    EXPECT_EQ(hiscores->PollSubmit(&error, nullptr), 2);  // nothing requested yet
    EXPECT_EQ(error, str("Unable to connect to server. Please try again later."));

    // The answer has to be in place before the request starts, because the server replies with
    // whatever was set last.
    SetAnswer("<hiscore><tables><table table=\"t1\" name=\"Today\"/></tables></hiscore>");
    hiscores->RequestTables();
    ASSERT_EQ(PollSubmit(*hiscores, nullptr), 0);
    EXPECT_EQ(hiscores->GetCategoryCount(), 1);

    SetAnswer("<hiscore><scores><score rank=\"1\" score=\"99\" name=\"Zed\" data=\"z\"/>"
              "<score rank=\"2\" score=\"70\" name=\"Ann\" account=\"true\"/></scores></hiscore>");
    // The argument is an index into the categories just downloaded. With one table in the list, 0
    // is the only index that sends a request.
    hiscores->RequestScores(0);
    ASSERT_EQ(PollSubmit(*hiscores, &error), 0);
    // The downloaded scores are the table read with local false.
    ASSERT_EQ(hiscores->GetLocalCount(false), 2);
    str name, data;
    int score = 0, rank = 0, flag = 0;
    ASSERT_TRUE(hiscores->GetLocalEntry(false, 0, &rank, &name, &flag, &score, &data));
    EXPECT_EQ(name, str("Zed"));
    EXPECT_EQ(score, 99);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(data, str("z"));
    EXPECT_EQ(flag, 0);
    // Two rows were downloaded, so index 2 is the first one past the end.
    EXPECT_FALSE(hiscores->GetLocalEntry(false, 2, nullptr, &name, nullptr, nullptr, nullptr));
    // The score rows are the player's medal rows: "gold", for the game (0),
    // recorded in the mode "easy".
    ASSERT_EQ(hiscores->GetScoreCount(), 1);
    // Starting from -1 proves that the 0 expected below was written by the call and is not left
    // over.
    score = -1;
    ASSERT_TRUE(hiscores->GetScoreEntry(0, &name, &score, &rank, &data));
    EXPECT_EQ(name, str("gold"));
    EXPECT_EQ(score, 0);
    EXPECT_EQ(hiscores->GetScoreRankText(0), str("easy"));
    EXPECT_FALSE(hiscores->GetScoreEntry(1, &name, nullptr, nullptr, nullptr));
    // An index past the last medal row gives an empty text and no failure.
    EXPECT_EQ(hiscores->GetScoreRankText(1), str(""));
    str rankText;
    // The local table holds only ann's 70, which would rank first there. Rank "2" therefore shows
    // that source 1 took the downloaded row.
    ASSERT_TRUE(hiscores->GetUserScore(1, &score, &rankText, nullptr));
    EXPECT_EQ(rankText, str("2"));

    // Mode -1 sends the score alone, mode 2 the medals.
    SetAnswer("<hiscore><score/></hiscore>");
    ASSERT_TRUE(hiscores->SubmitScore("Ann", "pw", true, -1));
    bool qualified = false;
    ASSERT_EQ(PollSubmit(*hiscores, &error, &qualified), 0);
    EXPECT_TRUE(qualified);
    // The score went alone, so the medal is still waiting to be sent.
    EXPECT_EQ(hiscores->CountUnsubmittedMedals(), 1);
    SetAnswer("<hiscore><medals/></hiscore>");
    ASSERT_TRUE(hiscores->SubmitScore("Ann", "pw", true, 2));
    ASSERT_EQ(PollSubmit(*hiscores, &error, &qualified), 0);
    // The variable still holds true from the score submission, so this also checks that a medal
    // submission overwrites it.
    EXPECT_FALSE(qualified);
    EXPECT_EQ(hiscores->CountUnsubmittedMedals(), 0);
    str account, password;
    // The name and password of the accepted submissions are kept and can be read back.
    ASSERT_TRUE(hiscores->GetSavedAccount(&account, &password));
    EXPECT_EQ(account, str("Ann"));
    EXPECT_EQ(password, str("pw"));

    // Categories outside the list start nothing.
    hiscores->RequestScores(-1);
    hiscores->RequestScores(1);

    auto requests = server_.Requests();
    // The four are tables, scores, score and medals, in that order. The two requests with a bad
    // category would have raised the count.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[2].body.find("&action=submit&score="), std::string::npos);
    // The last form field carries the enciphered content. Deciphering it shows that the waiting
    // medal did not travel along with the score.
    EXPECT_EQ(Decipher(TR50Test::FormFields(requests[2].body).back().second).find("medal"), std::string::npos);
    EXPECT_NE(requests[3].body.find("&action=medals&medals="), std::string::npos);

    // A refused submission gives the server's text and forgets the login.
    SetAnswer("<hiscore><message>hiscore.error.invalidUsernameOrPassword</message></hiscore>");
    ASSERT_TRUE(hiscores->SubmitScore("Ann", "bad", true, -1));
    ASSERT_EQ(PollSubmit(*hiscores, &error), 2);
    EXPECT_EQ(error, str("hiscore.error.invalidUsernameOrPassword"));
    // The login saved by the earlier accepted submissions is gone too, not just the refused
    // password.
    EXPECT_FALSE(hiscores->GetSavedAccount(nullptr, nullptr));
    // The name starts with the UTF-8 bytes of a letter outside ASCII. SubmitScore turns it down at
    // once, so there is nothing to poll.
    EXPECT_FALSE(hiscores->SubmitScore("\xc3\x84nn", "pw", true, -1));
}

}  // namespace
