// The local high-score store: ranking of recorded scores, medals, and the
// enciphered file (layout, checksum, round trip, damaged and odd files).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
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
        EXPECT_EQ(now.size(), size_t(kMaxLocalScoreRows));
        if (now.size() != size_t(kMaxLocalScoreRows))
            continue;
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
            EXPECT_EQ(d.accounts.size(), 1u);
            if (d.accounts.size() != 1u)
                continue;
            // A password kept by an older version is dropped, the name kept.
            EXPECT_EQ(d.accounts.at("p").name, str("n"));
            EXPECT_EQ(d.accounts.at("p").pass, str());
            EXPECT_EQ(d.tables.size(), 1u) << "a score element without rows is skipped";
            if (d.tables.size() != 1u)
                continue;
            const auto& rows = d.tables.at("m").rows;
            EXPECT_EQ(rows.size(), 2u);
            if (rows.size() != 2u)
                continue;
            EXPECT_EQ(rows[0].rank, 3);
            EXPECT_EQ(rows[0].score, 0);
            EXPECT_TRUE(rows[0].submitted);
            EXPECT_EQ(rows[1].rank, 0);
            EXPECT_EQ(rows[1].score, 9);
            EXPECT_FALSE(rows[1].submitted);
            EXPECT_EQ(d.medals.size(), 1u) << "a medal list without a user is skipped";
            if (d.medals.size() != 1u)
                continue;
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
        EXPECT_EQ(store.Data().accounts.size(), 2u);
        if (store.Data().accounts.size() != 2u)
            continue;
        EXPECT_EQ(store.Data().accounts.at("bob").name, str("Bobby"));
        EXPECT_EQ(store.Data().accounts.at("bob").pass, str());

        // Deciphered, the file is the old text without the passwords.
        std::vector<uint8_t> now = ReadFile();
        EXPECT_GT(now.size(), 8u);
        if (now.size() <= 8u)
            continue;
        TStringCipher cipher(kKey);
        std::vector<char> plain(now.size());
        const auto deciphered = cipher.Decrypt(now.data(), int(now.size() - 8), plain.data(), int(plain.size()), false);
        EXPECT_EQ(deciphered, 0);
        if (deciphered != 0)
            continue;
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
        EXPECT_EQ(again.Data().tables.at("easy").rows.size(), 2u);
        if (again.Data().tables.at("easy").rows.size() != 2u)
            continue;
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
    a.ForgetAccount("ann");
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
    MergeHiscoreData(ours, theirs, {});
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
    ~HookReset() {
        THiscoreStore::SetSaveHook(nullptr);
        THiscoreStore::SetSaveFailedReporter(nullptr);
    }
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
            // Without a child process no round can run.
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
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        THiscoreStore fresh(kKey, false, "1");
        fresh.LoadFile();
        EXPECT_EQ(fresh.Data().tables.count("m"), 1u);
        if (fresh.Data().tables.count("m") != 1u)
            continue;
        EXPECT_EQ(fresh.Data().tables.at("m").rows.size(), size_t(kChildren * kSaves));
        EXPECT_EQ(fresh.Data().medals.size(), size_t(kChildren * kSaves));
        EXPECT_EQ(FolderNames(), (std::vector<std::string>{"hiscore.dat", "hiscore.dat.lock", "run"}));
    }
    EXPECT_FALSE(log_.Contains("Checksum"));
}

namespace {

// A child process that saves one score and, holding the lock between its
// write and its rename, tells the parent through a pipe and waits for a
// byte on another before it renames (or is killed there).
struct PausedSaver {
    pid_t pid = -1;
    int paused = -1;   // read end: one byte once the child holds its lock, written
    int release = -1;  // write end: one byte lets the child rename

    // env: variables set (a null value unsets) in the child only.
    void Start(const std::string& user, int score,
               const std::vector<std::pair<const char*, const char*>>& env = {}) {
        int toParent[2], toChild[2];
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(toChild), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(toParent[0]);
            close(toChild[1]);
            for (const auto& [name, value] : env) {
                if (value) setenv(name, value, 1);
                else unsetenv(name);
            }
            THiscoreStore::SetSaveHook([&](const std::string&) {
                char byte = 1;
                if (write(toParent[1], &byte, 1) != 1) _exit(3);
                if (read(toChild[0], &byte, 1) != 1) _exit(4);
            });
            THiscoreStore store(kKey, true, "1");
            store.LoadFile();
            store.SetUser(user.c_str());
            store.SetMode("m");
            store.InsertLocalScore(score, false, "");
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        paused = toParent[0];
        release = toChild[1];
    }
    // True once the child holds its lock with its temporary file written.
    bool WaitPaused() const {
        char byte = 0;
        return read(paused, &byte, 1) == 1;
    }
    void Release() const {
        char byte = 1;
        EXPECT_EQ(write(release, &byte, 1), 1);
    }
    // The exit status (-1 when killed or not waited for).
    int Wait() {
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        if (pid > 0) kill(pid, SIGKILL);
        Wait();
    }
    ~PausedSaver() {
        if (pid > 0) Kill();
        if (paused >= 0) close(paused);
        if (release >= 0) close(release);
    }
};

// Whether /proc/locks shows process `pid` waiting for a lock.
bool WaitsForALock(pid_t pid) {
    std::ifstream in("/proc/locks");
    std::string line;
    const std::string mark = " " + std::to_string(pid) + " ";
    while (std::getline(in, line))
        if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
    return false;
}

// The names in the folder that are temporary files.
std::vector<std::string> PartNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".part-") != std::string::npos) names.push_back(name);
    }
    return names;
}

}  // namespace

// Saves killed between the write of their temporary file and its rename
// leave that file behind; the next save, under the lock, removes every one
// whose process is gone, and leaves a running process's.
TEST_F(HiscoreStoreTest, TemporaryFilesOfKilledSavesAreRemovedByTheNextSave) {
    // Each killed save leaves its own file, named after its process; the
    // next save (in the next round's child) removed the one before.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        PausedSaver child;
        // A saver that could not be started (no pipe or process) leaves no round to run.
        ASSERT_NO_FATAL_FAILURE(child.Start("kid", 10 + round));
        const bool paused = child.WaitPaused();
        EXPECT_TRUE(paused);
        if (!paused)
            continue;
        const std::string prefix = "hiscore.dat.part-" + std::to_string(child.pid) + "-";
        child.Kill();
        const std::vector<std::string> left = PartNames(temp_.Path());
        EXPECT_EQ(left.size(), 1u);
        if (left.size() != 1u)
            continue;
        EXPECT_EQ(left[0].rfind(prefix, 0), 0u) << left[0];
        EXPECT_EQ(left[0].size(), prefix.size() + 6);
    }
    // A running process's temporary file (this one's) is not touched.
    const std::string running = "hiscore.dat.part-" + std::to_string(getpid()) + "-abcdef";
    std::ofstream(temp_ / running) << "being written";

    THiscoreStore store(kKey, true, "1");
    store.SetUser("ann");
    store.SetMode("m");
    store.InsertLocalScore(5, false, "");
    EXPECT_EQ(PartNames(temp_.Path()), std::vector<std::string>{running});
    EXPECT_EQ(RanksAndScores(store, "m"), (std::vector<std::pair<int, int>>{{1, 5}}));
}

// Copies whose runtime folders differ ($XDG_RUNTIME_DIR set in one, another
// $TMPDIR in the other) and that cannot open hiscore.dat.lock (a link to
// nowhere, or a folder in its place) still take turns: the second waits
// while the first holds the lock, and neither's score is lost.
TEST_F(HiscoreStoreTest, CopiesWithDifferentRuntimeFoldersTakeTurns) {
    const std::string runA = temp_ / "runA", tmpB = temp_ / "tmpB";
    for (const std::string& folder : {runA, tmpB}) {
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    const std::string lockPath = FilePath() + ".lock";
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a link to nowhere", [&] { ASSERT_EQ(symlink((temp_ / "nowhere").c_str(), lockPath.c_str()), 0); }},
        {"a folder", [&] { std::filesystem::create_directory(lockPath); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(FilePath());
        std::filesystem::remove_all(lockPath);
        c.make();
        PausedSaver first, second;
        // Savers that could not be started (no pipe or process) leave no row to run.
        ASSERT_NO_FATAL_FAILURE(first.Start("first", 1, {{"XDG_RUNTIME_DIR", runA.c_str()}}));
        const bool firstPaused = first.WaitPaused();
        EXPECT_TRUE(firstPaused);
        if (!firstPaused)
            continue;
        ASSERT_NO_FATAL_FAILURE(
            second.Start("second", 2, {{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", tmpB.c_str()}}));
        // The second copy either reaches its rename at once (it holds a lock
        // of its own only) or is seen waiting for the first's lock; the
        // check ends as soon as either shows (or after a minute).
        bool waits = false, passed = false;
        for (int i = 0; i < 6000 && !waits && !passed; ++i) {
            pollfd ready{second.paused, POLLIN, 0};
            passed = poll(&ready, 1, 10) == 1;
            waits = !passed && WaitsForALock(second.pid);
        }
        EXPECT_TRUE(waits) << "the second copy saved while the first held the lock";
        first.Release();
        EXPECT_EQ(first.Wait(), 0);
        const bool secondPaused = passed || second.WaitPaused();
        EXPECT_TRUE(secondPaused);
        if (!secondPaused)
            continue;
        second.Release();
        EXPECT_EQ(second.Wait(), 0);
        THiscoreStore fresh(kKey, false, "1");
        fresh.LoadFile();
        EXPECT_EQ(RanksAndScores(fresh, "m"), (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}}));
    }
}

// Stress, not in the default run (a few seconds; run it with
// --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Stress*'):
// several processes save into one file at once, half with a runtime folder
// of their own and half with another, and hiscore.dat.lock unusable, so
// that only the folder's lock joins them; two of them are killed (SIGKILL)
// part-way. Each process reports through its pipe every save that
// returned true; every score and medal reported is in the final file, and
// the next save leaves no temporary file behind.
TEST_F(HiscoreStoreTest, DISABLED_StressEverySaveReportedIsKept) {
    constexpr int kChildren = 8, kSaves = 80, kKillAfter = 25;
    const std::string runA = temp_ / "runA", tmpB = temp_ / "tmpB";
    for (const std::string& folder : {runA, tmpB}) {
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    ASSERT_EQ(symlink((temp_ / "nowhere").c_str(), (FilePath() + ".lock").c_str()), 0);
    std::vector<pid_t> pids(kChildren, -1);
    std::vector<int> reads(kChildren, -1);
    for (int c = 0; c < kChildren; ++c) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pids[c] = fork();
        ASSERT_GE(pids[c], 0);
        if (pids[c] == 0) {
            close(fds[0]);
            if (c % 2) {
                unsetenv("XDG_RUNTIME_DIR");
                setenv("TMPDIR", tmpB.c_str(), 1);
            } else {
                setenv("XDG_RUNTIME_DIR", runA.c_str(), 1);
            }
            THiscoreStore store(kKey, true, "1");
            store.LoadFile();
            store.SetMode(StrPrintf("c%d", c));
            store.SetUser(StrPrintf("u%d", c));
            for (int i = 0; i < kSaves; ++i) {
                store.InsertLocalScore(1000 * c + i, false, "");
                store.AddMedal(StrPrintf("m%d", i), false, "");
                if (store.SaveFile() && write(fds[1], &i, sizeof i) != sizeof i) _exit(2);
            }
            _exit(0);
        }
        close(fds[1]);
        reads[c] = fds[0];
    }
    std::vector<std::vector<int>> reported(kChildren);
    int live = kChildren;
    while (live > 0) {
        std::vector<pollfd> fds;
        for (int c = 0; c < kChildren; ++c)
            if (reads[c] >= 0) fds.push_back(pollfd{reads[c], POLLIN, 0});
        ASSERT_GT(poll(fds.data(), fds.size(), -1), 0);
        for (const pollfd& ready : fds) {
            if (!ready.revents) continue;
            const int c = int(std::find(reads.begin(), reads.end(), ready.fd) - reads.begin());
            int i = 0;
            if (read(ready.fd, &i, sizeof i) != sizeof i) {
                close(ready.fd);
                reads[c] = -1;
                --live;
                continue;
            }
            reported[c].push_back(i);
            if (c % 4 == 1 && int(reported[c].size()) == kKillAfter) kill(pids[c], SIGKILL);
        }
    }
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);

    THiscoreStore last(kKey, true, "1");
    last.LoadFile();
    size_t total = 0;
    for (int c = 0; c < kChildren; ++c) {
        SCOPED_TRACE(c);
        total += reported[c].size();
        const auto table = last.Data().tables.find(StrPrintf("c%d", c));
        const auto medals = last.Data().medals.find(StrPrintf("u%d", c));
        EXPECT_NE(table, last.Data().tables.end());
        if (table == last.Data().tables.end())
            continue;
        EXPECT_NE(medals, last.Data().medals.end());
        if (medals == last.Data().medals.end())
            continue;
        for (int i : reported[c]) {
            const int score = 1000 * c + i;
            EXPECT_TRUE(std::any_of(table->second.rows.begin(), table->second.rows.end(),
                                    [&](const THiscoreRow& row) { return row.score == score; }))
                << "score " << score;
            EXPECT_TRUE(std::any_of(medals->second.begin(), medals->second.end(),
                                    [&](const THiscoreMedal& medal) { return medal.name == StrPrintf("m%d", i); }))
                << "medal m" << i;
        }
    }
    EXPECT_GT(total, size_t(kChildren / 2 * kSaves));
    EXPECT_TRUE(last.SaveFile());
    EXPECT_TRUE(PartNames(temp_.Path()).empty());
    EXPECT_FALSE(log_.Contains("Checksum"));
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

}

// A side file that cannot be read (damaged, or a folder in its place) is
// kept under a name of its own, named in the log, and this copy's merged
// data takes its place: in the side file while the file cannot be read
// either, in the file (and no side file left) when it can. An earlier kept
// side file is not replaced.
TEST_F(HiscoreStoreTest, ASideFileThatCannotBeReadIsKeptAsideAndReplaced) {
    std::vector<uint8_t> good;
    {
        THiscoreStore store(kKey, true, "1");
        store.SetUser("old");
        store.SetMode("m");
        store.InsertLocalScore(50, false, "");
        good = ReadFile();
    }
    std::vector<uint8_t> damaged = good;
    damaged[damaged.size() - 12] ^= 0x01;
    const std::string path = FilePath(), side = path + ".side";
    auto readBytes = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const struct {
        const char* what;
        bool fileReadable;
        bool sideIsFolder;
    } cases[] = {
        {"damaged side file, damaged file", false, false},
        {"side folder, damaged file", false, true},
        {"damaged side file, readable file", true, false},
    };
    int kept = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(side);
        WriteFile(c.fileReadable ? good : damaged);
        if (c.sideIsFolder) {
            std::filesystem::create_directories(side + "/inside");
        } else {
            std::ofstream(side, std::ios::binary) << "not a side file at all";
        }
        const std::vector<uint8_t> sideBefore = c.sideIsFolder ? std::vector<uint8_t>() : readBytes(side);
        THiscoreStore store(kKey, true, "1");
        store.LoadFile();
        EXPECT_TRUE(log_.Contains(side + " cannot be read ("));
        store.SetUser("ann");
        store.SetMode("m");
        store.InsertLocalScore(7, false, "");
        store.AddMedal("gold", false, "");
        EXPECT_TRUE(store.SaveFile());

        const std::string keptName = side + ".damaged-" + std::to_string(++kept);
        EXPECT_TRUE(log_.Contains(side + " cannot be read (" + (c.sideIsFolder ? "not a file" : "damaged") +
                                  "); it is kept as " + keptName));
        if (c.sideIsFolder) EXPECT_TRUE(std::filesystem::is_directory(keptName + "/inside"));
        else EXPECT_EQ(readBytes(keptName), sideBefore);
        // Earlier kept side files stay as they were.
        for (int n = 1; n < kept; ++n) EXPECT_TRUE(std::filesystem::exists(side + ".damaged-" + std::to_string(n)));
        if (!c.fileReadable) {
            EXPECT_EQ(ReadFile(), damaged);
        }
        EXPECT_EQ(std::filesystem::exists(side), !c.fileReadable);

        THiscoreStore fresh(kKey, false, "1");
        fresh.LoadFile();
        EXPECT_EQ(RanksAndScores(fresh, "m"), c.fileReadable
                                                  ? (std::vector<std::pair<int, int>>{{1, 50}, {2, 7}})
                                                  : (std::vector<std::pair<int, int>>{{1, 7}}));
        EXPECT_EQ(fresh.Data().medals.count("ann"), 1u);
    }
}

// Every save that wrote nothing (a score, a medal, a forget) is reported
// with the file's path, so that the game can tell the player; a save that
// was kept is not.
TEST_F(HiscoreStoreTest, ASaveThatKeptNothingIsReportedWithItsFile) {
    HookReset reset;
    std::vector<std::string> reported;
    THiscoreStore::SetSaveFailedReporter([&](const str& file) { reported.push_back(file.c_str()); });
    THiscoreStore store(kKey, true, "1");
    store.SetUser("ann");
    store.SetMode("m");
    store.InsertLocalScore(5, false, "");
    EXPECT_TRUE(reported.empty());
    THiscoreStore::SetSaveHook([](const std::string& temp) {
        std::filesystem::remove(temp);
        std::filesystem::create_directory(temp);
    });
    store.InsertLocalScore(7, false, "");
    store.AddMedal("first", false, "");
    store.ForgetAccount("ann");
    EXPECT_EQ(reported, std::vector<std::string>(3, FilePath()));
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

// A forgotten account stays forgotten along every path between copies: a
// copy in which that player is current saves what it loaded; the account
// is forgotten in a copy that never held it; the forget goes to the side
// file (the file cannot be read) and the file reads again, in the same run
// or after a restart. In each case a copy that loaded the account before
// the forget, with that player current, saves last. An account remembered
// again after the forget, in another copy, is kept.
TEST_F(HiscoreStoreTest, AForgottenAccountStaysForgottenInEveryCopy) {
    const std::string side = FilePath() + ".side";
    std::vector<uint8_t> seeded;
    // The file remembers ann's and bob's accounts.
    auto seed = [&] {
        THiscoreStore store(kKey, true, "1");
        store.LoadFile();
        store.SetUser("bob");
        store.RememberAccount("ann", "AnnOnline", "");
        store.RememberAccount("bob", "Bobby", "");
        EXPECT_TRUE(store.SaveFile());
        seeded = ReadFile();
    };
    auto damage = [&] {
        std::vector<uint8_t> bytes = seeded;
        bytes[bytes.size() - 12] ^= 0x01;
        WriteFile(bytes);
    };
    auto copy = [] {
        auto store = std::make_unique<THiscoreStore>(kKey, true, "1");
        store->LoadFile();
        store->SetUser("bob");
        store->SetMode("m");
        return store;
    };
    const struct {
        const char* what;
        // Runs the case; `late` is loaded once the file holds ann's account.
        std::function<void(std::unique_ptr<THiscoreStore>& late)> run;
        const char* expected;  // ann's account name at the end, "" for none
        bool bobKept = true;   // bob's account, which only the file holds, at the end
    } cases[] = {
        {"a copy with ann current saves what it loaded",
         [&](std::unique_ptr<THiscoreStore>& late) {
             seed();
             late = copy();
             auto a = copy(), b = copy();
             b->SetUser("ann");
             a->ForgetAccount("ann");
             b->InsertLocalScore(1, false, "");
         },
         ""},
        {"forgotten in a copy that never held it",
         [&](std::unique_ptr<THiscoreStore>& late) {
             auto a = copy();
             seed();
             late = copy();
             EXPECT_EQ(a->Data().accounts.count("ann"), 0u);
             a->ForgetAccount("ann");
         },
         ""},
        {"forgotten into the side file, the file reads again in the same run",
         [&](std::unique_ptr<THiscoreStore>& late) {
             seed();
             late = copy();
             auto a = copy();
             damage();
             a->ForgetAccount("ann");
             EXPECT_TRUE(std::filesystem::exists(side));
             WriteFile(seeded);
             a->InsertLocalScore(2, false, "");
         },
         ""},
        {"forgotten into the side file, the file reads again after a restart",
         [&](std::unique_ptr<THiscoreStore>& late) {
             seed();
             late = copy();
             copy().reset();
             damage();
             copy()->ForgetAccount("ann");
             WriteFile(seeded);
             auto restarted = copy();
             EXPECT_EQ(restarted->Data().accounts.count("ann"), 0u);
             restarted->InsertLocalScore(3, false, "");
         },
         ""},
        // The side file keeps the last kMaxForgottenAccounts forgets: past
        // them it cannot tell a forget it dropped, so it brings back none of
        // the file's accounts it lacks (bob types his again).
        {"forgotten into the side file past the forgets it keeps, the file reads again after a restart",
         [&](std::unique_ptr<THiscoreStore>& late) {
             seed();
             late = copy();
             damage();
             copy()->ForgetAccount("ann");
             for (int i = 0; i < kMaxForgottenAccounts; ++i)
                 copy()->ForgetAccount(str(("player" + std::to_string(i)).c_str()));
             WriteFile(seeded);
             auto restarted = copy();
             EXPECT_EQ(restarted->Data().accounts.count("ann"), 0u);
             restarted->InsertLocalScore(3, false, "");
         },
         "", false},
        {"remembered again in another copy after the forget",
         [&](std::unique_ptr<THiscoreStore>& late) {
             seed();
             late = copy();
             auto a = copy(), b = copy();
             a->ForgetAccount("ann");
             b->RememberAccount("ann", "AnnAgain", "");
             b->InsertLocalScore(4, false, "");
         },
         "AnnAgain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(FilePath());
        std::filesystem::remove_all(side);
        std::unique_ptr<THiscoreStore> late;
        c.run(late);
        EXPECT_TRUE(late);
        if (!late)
            continue;
        auto annIn = [](const THiscoreData& data) {
            auto found = data.accounts.find("ann");
            return found == data.accounts.end() ? std::string() : std::string(found->second.name.c_str());
        };
        {
            THiscoreStore fresh(kKey, false, "1");
            fresh.LoadFile();
            EXPECT_EQ(annIn(fresh.Data()), c.expected) << "before the late copy saves";
        }
        // The copy that loaded the account before the forget saves last,
        // with ann as its current player.
        late->SetUser("ann");
        late->InsertLocalScore(9, false, "");
        EXPECT_FALSE(std::filesystem::exists(side));
        THiscoreStore fresh(kKey, false, "1");
        fresh.LoadFile();
        const THiscoreData* const seen[] = {&fresh.Data(), &late->Data()};
        for (const THiscoreData* data : seen) {
            EXPECT_EQ(annIn(*data), c.expected) << "after the late copy saved";
            EXPECT_EQ(data->accounts.count("bob"), c.bobKept ? 1u : 0u);
        }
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
