// The local high-score store: ranking of recorded scores, medals, and the
// enciphered file (layout, checksum, round trip, damaged and odd files).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/data/stringcipher.h"
#include "core/file/path.h"
#include "core/services/hiscorestore.h"
#include "platform/process.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"

using namespace TR50;

namespace {

const char kKey[] = "HiscoreTestKey";
const char kMismatch[] = "HiScores: Checksum did not match! Ignoring saved score data.";

class HiscoreStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSettings::Clear();
        ClearFileIndex();
        SetFileSystemFolders(temp_.Path().c_str(), str(), str());
    }
    void TearDown() override {
        ClearFileIndex();
        SetFileSystemFolders(str(), str(), str());
        TSettings::Clear();
    }

    std::string FilePath() const { return temp_ / "hiscore.dat"; }
    std::vector<uint8_t> ReadFile() const {
        std::error_code error;
        std::vector<uint8_t> bytes(size_t(std::filesystem::file_size(FilePath(), error)));
        if (error) return {};
        std::ifstream in(FilePath(), std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        return bytes;
    }
    void WriteFile(const std::vector<uint8_t>& bytes) const {
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Enciphers text (raw form) as the first block of a file, with a
    // matching checksum block.
    static std::vector<uint8_t> MakeFile(const std::string& text, bool withNul) {
        TStringCipher cipher(kKey);
        int length = int(text.size()) + (withNul ? 1 : 0);
        std::vector<uint8_t> file(size_t(cipher.Encrypt(text.c_str(), length, nullptr, 0, false)));
        cipher.Encrypt(text.c_str(), length, file.data(), int(file.size()), false);
        uint32_t sum = HiscoreChecksum(file.data(), file.size());
        uint8_t sumBytes[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
        uint8_t block[8];
        cipher.Encrypt(sumBytes, 4, block, 8, false);
        file.insert(file.end(), block, block + 8);
        return file;
    }

    static std::vector<std::pair<int, int>> RanksAndScores(const THiscoreStore& store, const char* mode) {
        std::vector<std::pair<int, int>> out;
        auto found = store.Data().tables.find(mode);
        if (found == store.Data().tables.end()) return out;
        for (const THiscoreRow& row : found->second.rows) out.emplace_back(row.rank, row.score);
        return out;
    }

    // The names in the folder, sorted.
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp_.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TR50Test::TempFolder temp_{"tr50hiscore."};
    TR50Test::LogCapture log_;
};

TEST(HiscoreChecksumTest, XorsBytesIntoTheWordByPositionModFour) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40, 0xff};
    EXPECT_EQ(HiscoreChecksum(bytes, 0), 0u);
    EXPECT_EQ(HiscoreChecksum(bytes, 4), 0x04030201u);
    EXPECT_EQ(HiscoreChecksum(bytes, 9), 0x44332211u ^ 0xffu);
}

TEST_F(HiscoreStoreTest, ScoresAreRankedWithTiesAfterEqualScoresAndOneRowPerPlayer) {
    THiscoreStore store(kKey, false, "1.2");
    store.SetMode("classic");
    struct Entry {
        const char* user;
        int score;
    };
    for (Entry e : {Entry{"ann", 50}, Entry{"bob", 70}, Entry{"cat", 60}}) {
        store.SetUser(e.user);
        store.InsertLocalScore(e.score, true, "");
    }
    EXPECT_EQ(RanksAndScores(store, "classic"), (std::vector<std::pair<int, int>>{{1, 70}, {2, 60}, {3, 50}}));

    // An equal score goes after the rows it equals and shares their rank.
    store.SetUser("dan");
    store.InsertLocalScore(60, true, "late");
    const auto& rows = store.Data().tables.at("classic").rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].name, str("cat"));
    EXPECT_EQ(rows[2].name, str("dan"));
    EXPECT_EQ(RanksAndScores(store, "classic"),
              (std::vector<std::pair<int, int>>{{1, 70}, {2, 60}, {2, 60}, {4, 50}}));
    EXPECT_EQ(rows[2].version, str("1.2"));
    EXPECT_EQ(rows[2].gameData, str("late"));
    EXPECT_EQ(rows[2].guid.ByteLength(), 32);

    // One row per player: a lower score changes nothing; a higher one
    // replaces the row, keeps its guid and clears its submitted flag.
    store.SetUser("ann");
    str annGuid = rows[3].guid;
    store.MarkRowsSubmitted("classic", "ann");
    store.InsertLocalScore(40, true, "");
    EXPECT_EQ(store.Data().tables.at("classic").rows.size(), 4u);
    EXPECT_TRUE(store.Data().tables.at("classic").rows[3].submitted);
    store.InsertLocalScore(65, true, "");
    const auto& after = store.Data().tables.at("classic").rows;
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[1].name, str("ann"));
    EXPECT_EQ(after[1].guid, annGuid);
    EXPECT_FALSE(after[1].submitted);
    EXPECT_EQ(RanksAndScores(store, "classic"),
              (std::vector<std::pair<int, int>>{{1, 70}, {2, 65}, {3, 60}, {3, 60}}));

    // Without one row per player the same player gets a second row.
    store.InsertLocalScore(10, false, "");
    EXPECT_EQ(store.Data().tables.at("classic").rows.size(), 5u);
}

TEST_F(HiscoreStoreTest, AFullTableRefusesScoresNotAboveItsLastRow) {
    THiscoreStore store(kKey, false, "1");
    store.SetMode("m");
    for (int i = 0; i < kMaxLocalScoreRows; ++i) {
        store.SetUser(StrPrintf("p%d", i));
        store.InsertLocalScore(1000 - i, true, "");
    }
    const auto& rows = store.Data().tables.at("m").rows;
    ASSERT_EQ(rows.size(), size_t(kMaxLocalScoreRows));
    const int last = rows.back().score;

    struct Case {
        int score;
        bool enters;
    };
    for (Case c : {Case{last, false}, Case{last - 5, false}, Case{last + 1, true}}) {
        SCOPED_TRACE(c.score);
        store.SetUser(StrPrintf("new%d", c.score));
        int lastBefore = store.Data().tables.at("m").rows.back().score;
        store.InsertLocalScore(c.score, true, "");
        const auto& now = store.Data().tables.at("m").rows;
        ASSERT_EQ(now.size(), size_t(kMaxLocalScoreRows));
        bool present = false;
        for (const THiscoreRow& row : now) present = present || row.name == store.GetUser();
        EXPECT_EQ(present, c.enters);
        if (c.enters) {
            EXPECT_EQ(now.back().score, c.score);
            EXPECT_NE(lastBefore, now.back().score);
        }
    }
}

TEST_F(HiscoreStoreTest, MedalsAreAwardedOncePerNameTypeAndModeAndSavedOnlyWhenAdded) {
    THiscoreStore store(kKey, true, "1");
    store.SetUser("ann");
    store.SetMode("classic");
    EXPECT_EQ(store.GetMedalCount(), 0);
    EXPECT_FALSE(store.GetMedal(0, nullptr, nullptr, nullptr, nullptr));

    store.AddMedal("gold", false, "g1");
    ASSERT_TRUE(std::filesystem::exists(FilePath()));
    std::filesystem::remove(FilePath());
    store.AddMedal("gold", false, "again");
    EXPECT_FALSE(std::filesystem::exists(FilePath())) << "an existing medal must not rewrite the file";

    store.AddMedal("gold", true, "");     // a per-mode medal of the same name is another medal
    store.SetMode("timed");
    store.AddMedal("gold", true, "");     // and another one in a second mode
    store.AddMedal("gold", false, "");    // the whole-game one is held already
    EXPECT_EQ(store.GetMedalCount(), 3);
    EXPECT_EQ(store.GetUnsubmittedMedalCount(), 3);

    str name, mode, data;
    int perMode = -1;
    ASSERT_TRUE(store.GetMedal(0, &name, &perMode, &mode, &data));
    EXPECT_EQ(name, str("gold"));
    EXPECT_EQ(perMode, 0);
    EXPECT_EQ(mode, str("classic"));
    EXPECT_EQ(data, str("g1"));
    ASSERT_TRUE(store.GetMedal(2, nullptr, &perMode, &mode, nullptr));
    EXPECT_EQ(perMode, 1);
    EXPECT_EQ(mode, str("timed"));
    EXPECT_FALSE(store.GetMedal(3, &name, nullptr, nullptr, nullptr));
    EXPECT_FALSE(store.GetMedal(-1, &name, nullptr, nullptr, nullptr));

    store.MarkMedalsSubmitted("ann");
    EXPECT_EQ(store.GetUnsubmittedMedalCount(), 0);
    store.SetUser("bob");
    EXPECT_EQ(store.GetMedalCount(), 0);
}

TEST_F(HiscoreStoreTest, EverythingSavedReadsBackTheSameAndTheFileIsOwnerOnly) {
    THiscoreStore store(kKey, true, "2.0");
    store.Data().accounts["zed"] = THiscoreAccount{"zed", "Zed \"Z\" <one>", "p&ss\r\nx\ty"};
    store.Data().accounts["amy"] = THiscoreAccount{"amy", "amy1", ""};
    store.SetUser("amy");
    store.SetMode("b-mode");
    store.InsertLocalScore(10, true, "data with <tags> & \"quotes\"");
    store.SetMode("a-mode");
    store.InsertLocalScore(30, true, "");
    store.SetUser("Zoë");
    store.InsertLocalScore(30, true, "x");
    store.AddMedal("it's <gold>", true, "");
    store.MarkRowsSubmitted("a-mode", "amy");
    ASSERT_TRUE(store.SaveFile());

    THiscoreStore loaded(kKey, false, "other");
    loaded.LoadFile();
    // Everything but the passwords, which live in memory only.
    THiscoreData expected = store.Data();
    for (auto& [player, account] : expected.accounts) account.pass = str();
    EXPECT_TRUE(loaded.Data() == expected);
    EXPECT_EQ(loaded.Data().accounts.at("zed").name, str("Zed \"Z\" <one>"));
    EXPECT_EQ(loaded.Data().accounts.at("zed").pass, str());
    EXPECT_EQ(store.Data().accounts.at("zed").pass, str("p&ss\r\nx\ty"));
    EXPECT_TRUE(loaded.Data().tables.at("a-mode").rows[0].submitted);
    EXPECT_EQ(loaded.Data().medals.at("Zoë")[0].name, str("it's <gold>"));

    auto perms = std::filesystem::status(FilePath()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"hiscore.dat", "hiscore.dat.lock"}))
        << "no temporary file is left";

    // Saving disabled writes nothing.
    std::filesystem::remove(FilePath());
    loaded.SetMode("m");
    loaded.InsertLocalScore(5, true, "");
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

TEST_F(HiscoreStoreTest, FileLayoutIsTheTextBlockThenItsChecksumBlock) {
    THiscoreStore store(kKey, true, "1");
    store.SetUser("ann");
    store.SetMode("classic");
    store.InsertLocalScore(7, true, "");
    store.AddMedal("m", false, "");
    std::vector<uint8_t> file = ReadFile();
    ASSERT_GT(file.size(), 16u);
    ASSERT_EQ(file.size() % 8, 0u);

    TStringCipher cipher(kKey);
    size_t n = file.size() - 8;
    std::vector<uint8_t> sum(8);
    ASSERT_EQ(cipher.Decrypt(file.data() + n, 8, sum.data(), 8, false), 0);
    ASSERT_EQ(cipher.GetLastSize(), 4);
    uint32_t stored = sum[0] | sum[1] << 8 | sum[2] << 16 | uint32_t(sum[3]) << 24;
    EXPECT_EQ(stored, HiscoreChecksum(file.data(), n));

    std::vector<char> text(n);
    ASSERT_EQ(cipher.Decrypt(file.data(), int(n), text.data(), int(n), false), 0);
    text.resize(size_t(cipher.GetLastSize()));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    std::string plain(text.data());
    EXPECT_EQ(plain.rfind("<?xml version=\"1.0\"?>\n", 0), 0u);
    size_t score = plain.find("<score name=\"classic\" onePerPlayer=\"1\">");
    size_t medals = plain.find("<medals user=\"ann\">");
    ASSERT_NE(score, std::string::npos);
    ASSERT_NE(medals, std::string::npos);
    EXPECT_LT(score, medals);
    EXPECT_NE(plain.find("<row rank=\"1\" score=\"7\" submit=\"0\" guid=\""), std::string::npos);
    EXPECT_NE(plain.find("<medal medalname=\"m\" type=\"game\" mode=\"classic\" gameData=\"\" submit=\"0\"/>"),
              std::string::npos);
}

TEST_F(HiscoreStoreTest, DamagedShortOrOddFilesLoadAsStated) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<user player=\"p\" name=\"n\" pass=\"w\"/>"
        "<score name=\"empty\"/>"
        "<score name=\"m\">\n  <row rank=\"3\" score=\"abc\" submit=\"2\"/><row score=\"9\"/></score>"
        "<medals user=\"\"><medal medalname=\"lost\"/></medals>"
        "<medals user=\"p\"><medal medalname=\"x\" submit=\"-1\"/></medals>";
    std::vector<uint8_t> good = MakeFile(text, true);
    std::vector<uint8_t> flippedSum = good;
    flippedSum[flippedSum.size() - 3] ^= 0x01;
    std::vector<uint8_t> flippedText = good;
    flippedText[5] ^= 0x80;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
        bool logsMismatch;
    };
    const Case cases[] = {
        {"intact", good, true, false},
        {"without its NUL", MakeFile(text, false), true, false},
        {"checksum block changed", flippedSum, false, true},
        {"text block changed", flippedText, false, true},
        {"eight bytes", std::vector<uint8_t>(good.end() - 8, good.end()), false, false},
        {"empty", {}, false, false},
        {"not XML", MakeFile("<<not xml", true), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(c.bytes);
        FlushLog();
        int linesBefore = log_.LineCount();
        THiscoreStore store(kKey, false, "1");
        store.LoadFile();
        const THiscoreData& d = store.Data();
        if (c.loads) {
            ASSERT_EQ(d.accounts.size(), 1u);
            // A password kept by an older version is dropped, the name kept.
            EXPECT_EQ(d.accounts.at("p").name, str("n"));
            EXPECT_EQ(d.accounts.at("p").pass, str());
            ASSERT_EQ(d.tables.size(), 1u) << "a score element without rows is skipped";
            const auto& rows = d.tables.at("m").rows;
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[0].rank, 3);
            EXPECT_EQ(rows[0].score, 0);
            EXPECT_TRUE(rows[0].submitted);
            EXPECT_EQ(rows[1].rank, 0);
            EXPECT_EQ(rows[1].score, 9);
            EXPECT_FALSE(rows[1].submitted);
            ASSERT_EQ(d.medals.size(), 1u) << "a medal list without a user is skipped";
            EXPECT_FALSE(d.medals.at("p").at(0).submitted);
        } else {
            EXPECT_TRUE(d.accounts.empty() && d.tables.empty() && d.medals.empty());
        }
        FlushLog();
        bool logged = log_.Text().find(kMismatch) != std::string::npos && log_.LineCount() > linesBefore;
        if (c.logsMismatch) {
            EXPECT_TRUE(logged);
        }
    }
}

// A file written by the version that still remembered passwords: the first
// load takes them out of the file itself, not only out of memory, and keeps
// everything else. The bytes are those that version's writer made (the
// account element's attributes player, name, pass), so the rewrite must
// print exactly this text without the pass attributes.
TEST_F(HiscoreStoreTest, AnOldFileWithPasswordsIsRewrittenWithoutThemAtItsFirstLoad) {
    const char* const passwords[] = {"old-secret", "p&amp;w&#13;2"};
    // The passwords a file image's deciphered text holds, as the file
    // writes them or as they read: the whole text block, past any NUL.
    auto passwordsIn = [](const std::vector<uint8_t>& image) {
        std::vector<std::string> found;
        if (image.size() <= 8) return found;
        TStringCipher cipher(kKey);
        std::vector<char> plain(image.size());
        if (cipher.Decrypt(image.data(), int(image.size() - 8), plain.data(), int(plain.size()), false) != 0)
            return found;
        const std::string text(plain.data(), size_t(cipher.GetLastSize()));
        for (const char* password : {"old-secret", "p&amp;w&#13;2", "p&w\r2"})
            if (text.find(password) != std::string::npos) found.push_back(password);
        return found;
    };
    auto oldText = [&](bool withPasswords) {
        auto pass = [&](int i) {
            return withPasswords ? std::string(" pass=\"") + passwords[i] + "\"" : std::string();
        };
        return "<?xml version=\"1.0\"?>\n"
               "<user player=\"ann\" name=\"AnnOnline\"" + pass(0) + "/>\n"
               "<user player=\"bob\" name=\"Bobby\"" + pass(1) + "/>\n"
               "<score name=\"easy\">\n"
               "    <row rank=\"1\" score=\"70\" submit=\"1\" guid=\"{0A1B}\" name=\"ann\" gameData=\"g\" "
               "version=\"1.0\"/>\n"
               "    <row rank=\"2\" score=\"20\" submit=\"0\" name=\"bob\" version=\"1.0\"/>\n"
               "</score>\n"
               "<medals user=\"ann\">\n"
               "    <medal medalname=\"gold\" type=\"type\" mode=\"easy\" gameData=\"\" submit=\"1\"/>\n"
               "</medals>\n";
    };
    const std::vector<uint8_t> old = MakeFile(oldText(true), true);
    for (bool saveEnabled : {true, false}) {
        SCOPED_TRACE(saveEnabled ? "saving enabled" : "saving disabled");
        WriteFile(old);
        THiscoreStore store(kKey, saveEnabled, "2.0");
        store.LoadFile();
        ASSERT_EQ(store.Data().accounts.size(), 2u);
        EXPECT_EQ(store.Data().accounts.at("bob").name, str("Bobby"));
        EXPECT_EQ(store.Data().accounts.at("bob").pass, str());

        // Deciphered, the file is the old text without the passwords.
        std::vector<uint8_t> now = ReadFile();
        ASSERT_GT(now.size(), 8u);
        TStringCipher cipher(kKey);
        std::vector<char> plain(now.size());
        ASSERT_EQ(cipher.Decrypt(now.data(), int(now.size() - 8), plain.data(), int(plain.size()), false), 0);
        std::string text(plain.data());
        EXPECT_EQ(text, oldText(false));
        EXPECT_EQ(text.find("pass"), std::string::npos);

        // Raw, it is exactly the image of the password-free collections,
        // so no block of the enciphered passwords is left; and its whole
        // deciphered text holds no password, as written or as read (the
        // same search finds both in the old file).
        EXPECT_EQ(now, MakeFile(oldText(false), true));
        EXPECT_EQ(passwordsIn(old), (std::vector<std::string>{"old-secret", "p&amp;w&#13;2"}))
            << "the search must see the passwords where they are";
        EXPECT_EQ(passwordsIn(now), std::vector<std::string>{});

        // Everything else reads back as it was.
        THiscoreStore again(kKey, false, "2.0");
        again.LoadFile();
        EXPECT_TRUE(again.Data() == store.Data());
        ASSERT_EQ(again.Data().tables.at("easy").rows.size(), 2u);
        EXPECT_EQ(again.Data().tables.at("easy").rows[0].guid, str("{0A1B}"));
        EXPECT_TRUE(again.Data().medals.at("ann").at(0).submitted);
    }

    // A file without passwords is left as it is.
    const std::vector<uint8_t> clean = MakeFile(oldText(false), true);
    WriteFile(clean);
    auto before = std::filesystem::last_write_time(FilePath());
    std::filesystem::last_write_time(FilePath(), before - std::chrono::hours(1));
    THiscoreStore store(kKey, true, "2.0");
    store.LoadFile();
    EXPECT_EQ(std::filesystem::last_write_time(FilePath()), before - std::chrono::hours(1));
}

TEST_F(HiscoreStoreTest, ARecordedScoreRewritesTheFileEvenWhenTheTableIsUnchanged) {
    THiscoreStore store(kKey, true, "1");
    store.SetUser("ann");
    store.SetMode("m");
    store.SubmitLocalScore(45, true, "");
    std::vector<uint8_t> before = ReadFile();
    std::filesystem::remove(FilePath());
    store.SubmitLocalScore(40, true, "");
    EXPECT_EQ(ReadFile(), before) << "the unchanged table is written again";
}

TEST_F(HiscoreStoreTest, AFailedSaveKeepsTheOldFileAndTheChangeInMemory) {
    THiscoreStore store(kKey, true, "1");
    store.SetUser("ann");
    store.SetMode("m");
    store.InsertLocalScore(1, true, "");
    std::vector<uint8_t> before = ReadFile();
    ASSERT_FALSE(before.empty());

    // A folder in place of the temporary file makes the rename fail.
    THiscoreStore::SetSaveHook([](const std::string& temp) {
        std::filesystem::remove(temp);
        std::filesystem::create_directory(temp);
    });
    store.InsertLocalScore(2, true, "");
    THiscoreStore::SetSaveHook(nullptr);
    EXPECT_EQ(ReadFile(), before);
    EXPECT_EQ(store.Data().tables.at("m").rows[0].score, 2);
    EXPECT_TRUE(log_.Contains("HiScores: could not write"));
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"hiscore.dat", "hiscore.dat.lock"}));
}

}  // namespace

// Two copies of the game on one user folder (--multiple): two stores over one
// file, each loaded once. Each save merges what the other saved since, so no
// copy's scores, medals or account changes are lost to the other's save.
TEST_F(HiscoreStoreTest, TwoStoresOnOneFileKeepWhatTheOtherSaved) {
    // Both start from the same file: one row and one medal of ann's, and
    // two remembered accounts.
    {
        THiscoreStore first(kKey, true, "1");
        first.Data().accounts["ann"] = THiscoreAccount{"ann", "AnnOnline", ""};
        first.Data().accounts["bob"] = THiscoreAccount{"bob", "Bobby", ""};
        first.SetUser("ann");
        first.SetMode("classic");
        first.InsertLocalScore(40, false, "start");
        first.AddMedal("bronze", false, "");
    }
    THiscoreStore a(kKey, true, "1"), b(kKey, true, "1");
    a.LoadFile();
    b.LoadFile();
    a.SetUser("ann");
    b.SetUser("bob");
    a.SetMode("classic");
    b.SetMode("classic");

    a.InsertLocalScore(50, false, "a1");
    b.InsertLocalScore(70, false, "b1");
    b.AddMedal("gold", false, "");
    b.Data().accounts["bob"].pass = "bob's secret";  // remembered this session
    b.SetMode("timed");
    b.InsertLocalScore(5, false, "");
    // A medal of ann's earned in b and accepted by the server there ...
    b.SetUser("ann");
    b.SetMode("classic");
    b.AddMedal("silver", true, "");
    b.MarkMedalsSubmitted("ann");
    ASSERT_TRUE(b.SaveFile());
    b.SetUser("bob");
    // ... is earned in a too: it is held once, and stays accepted.
    a.AddMedal("silver", true, "");
    // ann tells copy a to forget her account; bob's stays as b saved it.
    a.Data().accounts.erase("ann");
    a.InsertLocalScore(60, false, "a2");
    a.AddMedal("copper", false, "");

    THiscoreStore fresh(kKey, false, "1");
    fresh.LoadFile();
    const THiscoreData& d = fresh.Data();
    EXPECT_EQ(RanksAndScores(fresh, "classic"),
              (std::vector<std::pair<int, int>>{{1, 70}, {2, 60}, {3, 50}, {4, 40}}));
    EXPECT_EQ(RanksAndScores(fresh, "timed"), (std::vector<std::pair<int, int>>{{1, 5}}));
    auto medalsOf = [&](const char* player) {
        std::vector<std::pair<std::string, bool>> out;
        auto found = d.medals.find(player);
        if (found != d.medals.end())
            for (const THiscoreMedal& m : found->second) out.emplace_back(m.name.c_str(), m.submitted);
        return out;
    };
    EXPECT_EQ(medalsOf("ann"), (std::vector<std::pair<std::string, bool>>{
                                   {"bronze", true}, {"silver", true}, {"copper", false}}));
    EXPECT_EQ(medalsOf("bob"), (std::vector<std::pair<std::string, bool>>{{"gold", false}}));
    EXPECT_EQ(d.accounts.count("ann"), 0u);
    ASSERT_EQ(d.accounts.count("bob"), 1u);
    EXPECT_EQ(d.accounts.at("bob").name, str("Bobby"));

    // The last saver holds the merged collections too; b's password for
    // bob stays in b's memory only.
    EXPECT_TRUE(a.Data() == fresh.Data());
    b.SaveFile();
    EXPECT_EQ(b.Data().accounts.at("bob").pass, str("bob's secret"));
    EXPECT_EQ(b.Data().accounts.count("ann"), 0u);
    EXPECT_EQ(RanksAndScores(b, "classic"), RanksAndScores(fresh, "classic"));
}

// A row both copies know is one row: accepted by the server in one copy,
// improved in the other (one row per player keeps its guid), recorded
// twice for one player in a one-per-player table; and a save over a damaged
// file keeps this copy's collections as they are.
TEST_F(HiscoreStoreTest, MergedRowsAreOneRowPerRecordAndPerPlayerWhereTheModeSaysSo) {
    THiscoreStore a(kKey, true, "1"), b(kKey, true, "1");
    a.SetUser("ann");
    a.SetMode("best");
    a.InsertLocalScore(30, true, "");
    b.LoadFile();
    b.SetUser("bob");
    b.SetMode("best");
    b.InsertLocalScore(10, true, "");
    // a improves ann's row (same guid), b has it accepted by the server.
    a.InsertLocalScore(35, true, "");
    b.MarkRowsSubmitted("best", "ann");
    b.MarkRowsSubmitted("best", "bob");
    b.SaveFile();
    // ann's better score is a new record, not yet accepted.
    const auto& rows = b.Data().tables.at("best").rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, str("ann"));
    EXPECT_EQ(rows[0].score, 35);
    EXPECT_FALSE(rows[0].submitted);
    EXPECT_TRUE(rows[1].submitted);

    // Both copies record for carl, each unaware of the other's row: the
    // table keeps his best one.
    a.LoadFile();
    b.SetUser("carl");
    a.SetUser("carl");
    b.InsertLocalScore(20, true, "");
    a.InsertLocalScore(25, true, "");
    THiscoreStore fresh(kKey, false, "1");
    fresh.LoadFile();
    EXPECT_EQ(RanksAndScores(fresh, "best"), (std::vector<std::pair<int, int>>{{1, 35}, {2, 25}, {3, 10}}));

    // A damaged file merges nothing and is kept: the save goes to the side
    // file, which the loader reads in its place.
    std::vector<uint8_t> damaged = ReadFile();
    damaged[3] ^= 0x40;
    WriteFile(damaged);
    b.SetMode("other");
    b.InsertLocalScore(1, false, "");
    EXPECT_EQ(ReadFile(), damaged);
    fresh.LoadFile();
    EXPECT_TRUE(fresh.Data() == b.Data());
    EXPECT_EQ(RanksAndScores(fresh, "best"), (std::vector<std::pair<int, int>>{{1, 35}, {2, 20}, {3, 10}}));
}

// The merge keeps the best kMaxLocalScoreRows of the union, ranked as
// recording ranks them (equal scores share a rank, ours first among them).
TEST(HiscoreMergeTest, TheUnionOfTwoFullTablesKeepsTheBestRows) {
    THiscoreData ours, theirs;
    for (int i = 0; i < kMaxLocalScoreRows; ++i) {
        ours.tables["m"].rows.push_back(THiscoreRow{0, 2 * i, "o", "", "1", true, false, StrFormat("o%d", i)});
        theirs.tables["m"].rows.push_back(THiscoreRow{0, 2 * i + 1, "t", "", "1", true, false, StrFormat("t%d", i)});
    }
    theirs.tables["m"].rows.push_back(THiscoreRow{0, 998, "t", "", "1", true, false, "tie"});
    for (THiscoreData* d : {&ours, &theirs})
        std::sort(d->tables["m"].rows.begin(), d->tables["m"].rows.end(),
                  [](const THiscoreRow& x, const THiscoreRow& y) { return x.score > y.score; });
    MergeHiscoreData(ours, theirs, "o", {});
    const auto& rows = ours.tables.at("m").rows;
    ASSERT_EQ(rows.size(), size_t(kMaxLocalScoreRows));
    EXPECT_EQ(rows[0].score, 999);
    EXPECT_EQ(rows[1].guid, str("o499"));  // 998 twice: ours first, one rank
    EXPECT_EQ(rows[2].guid, str("tie"));
    EXPECT_EQ(rows[1].rank, 2);
    EXPECT_EQ(rows[2].rank, 2);
    EXPECT_EQ(rows[3].rank, 4);
    EXPECT_EQ(rows.back().score, 999 - kMaxLocalScoreRows + 2);
}

namespace {

// Sets an environment variable (or unsets it, for null) for the life of the
// object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// Clears the save hook when the test ends, however it ends.
struct HookReset {
    ~HookReset() { THiscoreStore::SetSaveHook(nullptr); }
};

}  // namespace

// The lock file beside the data cannot be opened (here: a folder stands in
// its place, as good as a file left by a start through sudo): the saves of
// several processes at once still take turns through the lock in the
// runtime folder, and every score and medal of every process is in the
// file at the end, whole.
TEST_F(HiscoreStoreTest, ConcurrentSavesWithoutTheLockFileBesideKeepEverything) {
    const std::string runtime = temp_ / "run";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
    std::filesystem::create_directory(FilePath() + ".lock");

    // While a save writes, the runtime folder's lock is held.
    HookReset reset;
    TInstanceLock::Result seen = TInstanceLock::Result::Acquired;
    THiscoreStore::SetSaveHook([&](const std::string&) {
        TInstanceLock probe;
        seen = probe.Acquire(runtime, RuntimeLockName("hiscore", FilePath()));
    });
    {
        THiscoreStore store(kKey, true, "1");
        store.SetUser("first");
        store.SetMode("m");
        store.InsertLocalScore(1, true, "");
    }
    EXPECT_EQ(seen, TInstanceLock::Result::HeldElsewhere);
    THiscoreStore::SetSaveHook(nullptr);

    constexpr int kChildren = 4;
    constexpr int kSaves = 6;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(FilePath());
        std::vector<pid_t> children;
        for (int child = 0; child < kChildren; ++child) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                bool ok = true;
                {
                    THiscoreStore store(kKey, true, "1");
                    store.LoadFile();
                    store.SetMode("m");
                    for (int i = 0; i < kSaves; ++i) {
                        store.SetUser(StrPrintf("c%d-%d", child, i));
                        store.InsertLocalScore(100 * child + i, true, "");
                        store.AddMedal(StrPrintf("medal%d", i), false, "");
                    }
                    ok = store.SaveFile();
                }
                _exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        THiscoreStore fresh(kKey, false, "1");
        fresh.LoadFile();
        ASSERT_EQ(fresh.Data().tables.count("m"), 1u);
        EXPECT_EQ(fresh.Data().tables.at("m").rows.size(), size_t(kChildren * kSaves));
        EXPECT_EQ(fresh.Data().medals.size(), size_t(kChildren * kSaves));
        EXPECT_EQ(FolderNames(), (std::vector<std::string>{"hiscore.dat", "hiscore.dat.lock", "run"}));
    }
    EXPECT_FALSE(log_.Contains("Checksum"));
}

// With no lock in either place (no runtime folder either), two saves that
// run into each other still each write a file of their own: the one that
// started first is not truncated or taken away by the other, and the file
// is whole.
TEST_F(HiscoreStoreTest, SavesWithoutAnyLockWriteTemporaryFilesOfTheirOwn) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    const std::string tmp = temp_ / "tmp";
    std::filesystem::create_directory(tmp);
    std::ofstream(tmp + "/tr50-" + std::to_string(geteuid())) << "not a folder";
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    ASSERT_EQ(GetRuntimeFolder(), "");
    std::filesystem::create_directory(FilePath() + ".lock");

    THiscoreStore a(kKey, true, "1"), b(kKey, true, "1");
    a.SetMode("m");
    b.SetMode("m");
    a.SetUser("ann");
    b.SetUser("bob");
    HookReset reset;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        bool inside = false;
        std::vector<uint8_t> bSaved;
        // Between a's write and a's rename, b saves whole.
        THiscoreStore::SetSaveHook([&](const std::string& temp) {
            if (inside) return;
            inside = true;
            ASSERT_TRUE(std::filesystem::exists(temp));
            b.InsertLocalScore(2 * round + 1, false, "");
            bSaved = ReadFile();
        });
        a.InsertLocalScore(2 * round, false, "");
        THiscoreStore::SetSaveHook(nullptr);
        ASSERT_TRUE(inside);
        ASSERT_FALSE(bSaved.empty());
        EXPECT_NE(ReadFile(), bSaved) << "a's own file replaced b's";
        THiscoreStore fresh(kKey, false, "1");
        fresh.LoadFile();
        EXPECT_TRUE(fresh.Data() == a.Data());
        const auto& rows = fresh.Data().tables.at("m").rows;
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const THiscoreRow& row) { return row.name == "ann"; }),
                  round + 1);
        EXPECT_EQ(FolderNames(), (std::vector<std::string>{"hiscore.dat", "hiscore.dat.lock", "tmp"}));
    }
    EXPECT_FALSE(log_.Contains("could not write"));
    EXPECT_FALSE(log_.Contains("Checksum"));
    EXPECT_TRUE(log_.Contains("no lock can be taken"));
}

// A file that is there but cannot be read is never replaced: it stays as it
// is, with a log line, and the scores go to the side file, which the next
// load reads. Once the file can be read again, the next save takes the side
// file's scores and accounts into it and removes the side file.
TEST_F(HiscoreStoreTest, AFileThatCannotBeReadIsKeptAndScoresGoToTheSideFile) {
    std::vector<uint8_t> good;
    {
        THiscoreStore store(kKey, true, "1");
        store.SetUser("old");
        store.SetMode("m");
        store.RememberAccount("old", "OldOnline", "");
        store.InsertLocalScore(50, true, "");
        good = ReadFile();
    }
    std::vector<uint8_t> damaged = good;
    damaged[damaged.size() - 12] ^= 0x01;
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* why;
    };
    const std::string path = FilePath();
    const Case cases[] = {
        {"damaged", [&] { WriteFile(damaged); }, "(damaged)"},
        {"a folder", [&] { std::filesystem::create_directory(path); }, "(not a file)"},
        {"too large",
         [&] {
             std::vector<uint8_t> big = good;
             big.resize(size_t(kMaxHiscoreFileBytes) + 1);
             WriteFile(big);
         },
         "(larger than"},
    };
    const std::string side = path + ".side";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(side);
        c.make();
        const auto kept = [&] {
            return std::filesystem::is_directory(path) ? std::vector<uint8_t>{1} : ReadFile();
        };
        const std::vector<uint8_t> before = kept();
        const int linesBefore = log_.LineCount();
        {
            THiscoreStore store(kKey, true, "1");
            store.LoadFile();
            EXPECT_TRUE(store.Data() == THiscoreData());
            store.SetUser("ann");
            store.SetMode("m");
            store.RememberAccount("ann", "AnnOnline", "");
            store.InsertLocalScore(5, true, "");
            store.AddMedal("gold", false, "");
            EXPECT_TRUE(store.SaveFile());
        }
        EXPECT_EQ(kept(), before);
        const std::string log = log_.Text();
        EXPECT_NE(log.find(std::string(path) + " cannot be read " + c.why), std::string::npos);
        EXPECT_NE(log.find("it is kept as it is, and scores are saved in " + side), std::string::npos);
        EXPECT_GT(log_.LineCount(), linesBefore);
        {
            THiscoreStore reload(kKey, true, "1");
            reload.LoadFile();
            EXPECT_EQ(RanksAndScores(reload, "m"), (std::vector<std::pair<int, int>>{{1, 5}}));
            EXPECT_EQ(reload.Data().accounts.count("ann"), 1u);
            // A second session saves to the side file too.
            reload.SetUser("bob");
            reload.SetMode("m");
            reload.InsertLocalScore(7, true, "");
        }
        EXPECT_EQ(kept(), before);

        // The file is readable again: the side file's scores and accounts
        // move in beside the file's.
        std::filesystem::remove_all(path);
        WriteFile(good);
        {
            THiscoreStore reload(kKey, false, "1");
            reload.LoadFile();
            EXPECT_EQ(RanksAndScores(reload, "m"), (std::vector<std::pair<int, int>>{{1, 50}, {2, 7}, {3, 5}}));
            EXPECT_EQ(reload.Data().accounts.size(), 2u);
        }
        {
            THiscoreStore store(kKey, true, "1");
            store.LoadFile();
            store.SetUser("cat");
            store.SetMode("m");
            store.InsertLocalScore(6, true, "");
        }
        EXPECT_FALSE(std::filesystem::exists(side));
        THiscoreStore fresh(kKey, false, "1");
        fresh.LoadFile();
        EXPECT_EQ(RanksAndScores(fresh, "m"),
                  (std::vector<std::pair<int, int>>{{1, 50}, {2, 7}, {3, 6}, {4, 5}}));
        EXPECT_EQ(fresh.Data().medals.count("ann"), 1u);
        EXPECT_EQ(fresh.Data().accounts.count("old"), 1u);
        EXPECT_EQ(fresh.Data().accounts.count("ann"), 1u);
    }

    // When the side file cannot be read either, the save writes nothing.
    WriteFile(damaged);
    std::filesystem::create_directory(side);
    THiscoreStore store(kKey, true, "1");
    store.SetUser("ann");
    store.SetMode("m");
    EXPECT_FALSE(store.SaveFile());
    EXPECT_EQ(ReadFile(), damaged);
    EXPECT_TRUE(std::filesystem::is_directory(side));
    EXPECT_TRUE(log_.Contains(side + " cannot be read either (not a file); scores are kept in memory only."));
}

// A player who asks to forget the remembered account: it leaves the file
// at once; and when that save fails, no later save (after a change of
// player, when the merge takes the file's accounts of other players) brings
// it back.
TEST_F(HiscoreStoreTest, AForgottenAccountStaysOutOfTheFile) {
    HookReset reset;
    for (bool firstSaveFails : {false, true}) {
        SCOPED_TRACE(firstSaveFails);
        std::filesystem::remove(FilePath());
        THiscoreStore store(kKey, true, "1");
        store.SetUser("ann");
        store.SetMode("m");
        store.RememberAccount("ann", "AnnOnline", "pw");
        store.RememberAccount("bob", "Bobby", "");
        if (!store.SaveFile()) {
            ADD_FAILURE() << "the first save failed";
            continue;
        }
        if (firstSaveFails) {
            THiscoreStore::SetSaveHook([](const std::string& temp) {
                std::filesystem::remove(temp);
                std::filesystem::create_directory(temp);
            });
        }
        store.ForgetAccount("ann");
        THiscoreStore::SetSaveHook(nullptr);
        EXPECT_EQ(store.GetChangedAccounts().count("ann"), firstSaveFails ? 1u : 0u);
        EXPECT_EQ(store.Data().accounts.count("ann"), 0u);

        store.SetUser("bob");
        store.InsertLocalScore(3, true, "");
        EXPECT_EQ(store.Data().accounts.count("ann"), 0u);
        EXPECT_TRUE(store.GetChangedAccounts().empty());
        THiscoreStore fresh(kKey, false, "1");
        fresh.LoadFile();
        EXPECT_EQ(fresh.Data().accounts.count("ann"), 0u);
        EXPECT_EQ(fresh.Data().accounts.count("bob"), 1u);

        // Remembered again, the account is saved again, also when the first
        // save comes after a change of player.
        store.SetUser("ann");
        store.RememberAccount("ann", "AnnOnline2", "pw");
        store.SetUser("bob");
        EXPECT_TRUE(store.SaveFile());
        fresh.LoadFile();
        auto ann = fresh.Data().accounts.find("ann");
        if (ann == fresh.Data().accounts.end()) {
            ADD_FAILURE() << "the account remembered again is not in the file";
            continue;
        }
        EXPECT_EQ(ann->second.name, str("AnnOnline2"));
    }
}

// A copy restarted on a file whose table keeps one row per player, and that
// records nothing in that mode itself, still keeps one row per player when
// its save merges another copy's better score.
TEST_F(HiscoreStoreTest, ARestartedCopyKeepsOneRowPerPlayer) {
    THiscoreStore other(kKey, true, "1");
    other.LoadFile();  // before anything was saved
    {
        THiscoreStore first(kKey, true, "1");
        first.SetUser("ann");
        first.SetMode("best");
        first.InsertLocalScore(100, true, "");
    }
    THiscoreStore restarted(kKey, true, "1");
    restarted.LoadFile();
    restarted.SetUser("ann");
    restarted.SetMode("best");

    // The other copy records a better score for ann under a guid of its own.
    other.SetUser("ann");
    other.SetMode("best");
    other.InsertLocalScore(200, true, "");
    // The restarted copy saves a medal.
    restarted.AddMedal("gold", false, "");

    THiscoreStore fresh(kKey, false, "1");
    fresh.LoadFile();
    EXPECT_EQ(RanksAndScores(fresh, "best"), (std::vector<std::pair<int, int>>{{1, 200}}));
    EXPECT_TRUE(fresh.Data().tables.at("best").onePerPlayer);
    EXPECT_EQ(RanksAndScores(restarted, "best"), (std::vector<std::pair<int, int>>{{1, 200}}));

    // A table recorded with several rows per player keeps them.
    restarted.SetMode("many");
    restarted.InsertLocalScore(1, false, "");
    restarted.InsertLocalScore(2, false, "");
    other.SetMode("many");
    other.InsertLocalScore(3, false, "");
    fresh.LoadFile();
    EXPECT_EQ(RanksAndScores(fresh, "many"), (std::vector<std::pair<int, int>>{{1, 3}, {2, 2}, {3, 1}}));
}
