// The statistics requests the application object makes when it is
// destroyed, against the tests' HTTP server on 127.0.0.1: the post-settings
// GET, then the exit-statistics POST with its fields in order, and the rules
// that send less or nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include "engine/application_fixture.h"
#include "core/base/settings.h"
#include "platform/framework.h"
#include "support/testhttpserver.h"

using namespace TR50;
using TR50Test::TestHttpRequest;
using TR50Test::TestHttpResponse;
using TR50Test::TestHttpServer;

namespace {

class ExitStatisticsTest : public TR50Test::ApplicationFixture {};

// One row describes a whole life of the application object: what lies on disk and in the settings
// before it, and what the server and the log must show after it. The defaulted member stands last
// so that rows without an earlier answer can leave it out.
struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    const char* metrics;          // content of "user:metrics.txt"; null: no file
    const char* answer;           // the post-settings answer
    std::vector<std::string> requests;  // "METHOD target", in order
    std::string body;             // expected POST body ("<id>" stands for the computer id)
    const char* earlier = nullptr;  // "user:postsettings.xml" left by an earlier run; null: none
};

// Only the first "<id>" is replaced. A text without the mark comes back unchanged, which the row
// with its own guid relies on.
std::string WithId(std::string text, const std::string& id) {
    size_t at = text.find("<id>");
    if (at != std::string::npos) text.replace(at, 4, id);
    return text;
}

// Each row starts its own server, prepares settings and files, builds the application and destroys
// it, then compares the recorded requests, the stored answer and the log.
TEST_F(ExitStatisticsTest, ShutdownSendsPostSettingsThenExitStatistics) {
    // There is no gamename here, so the loop's "apptest" stays in force. That makes the two
    // requests name the game differently: the GET asks with game=apptest, while the POST sends
    // cvgamehandle as game=tillory.
    const std::vector<std::pair<const char*, const char*>> base = {
        {"postmetrics", "1"}, {"cvgamehandle", "tillory"}, {"portalname", "Big Portal"}};
    // The bodies show the escaping: "level=3&score=12\nend" is sent as level%3D3%26score%3D12
    // followed by a raw line break, so '=' and '&' are escaped and the newline is not. A POST is
    // expected only when the metrics file exists and has content, postmetrics is "1", and neither
    // the earlier nor the new answer disables it for now.
    const Case cases[] = {
        {"both requests, fields in order",
         base,
         "level=3&score=12\nend",
         "<settings/>",
         {"GET /servlet/postSettings?game=apptest", "POST /servlet/exitStats"},
         "game=tillory&game_version=" TILLORY_VERSION
         "&game_variant=windows&portalname=Big%20Portal&guid=<id>&game_data=level%3D3%26score%3D12\nend"},
        {"a title with a space",
         {{"postmetrics", "1"}, {"gamename", "Til lory"}},
         nullptr,
         "<settings/>",
         {"GET /servlet/postSettings?game=Til%20lory"},
         ""},
        {"own guid and query",
         {{"postmetrics", "1"}, {"postmetricsid", "player/7"}, {"postsettingsparam", "?x=1"}},
         "m",
         "<settings/>",
         {"GET /servlet/postSettings?x=1", "POST /servlet/exitStats"},
         "game=&game_version=" TILLORY_VERSION "&game_variant=windows&portalname=&guid=player%2F7&game_data=m"},
        {"answer disables the statistics",
         base,
         "m",
         "<settings><disablepostmetrics until=\"-1\"/></settings>",
         {"GET /servlet/postSettings?game=apptest"},
         ""},
        {"answer disables until a past day", base, "m",
         "<settings><disablepostmetrics until=\"20100101\"/></settings>",
         {"GET /servlet/postSettings?game=apptest", "POST /servlet/exitStats"},
         "game=tillory&game_version=" TILLORY_VERSION
         "&game_variant=windows&portalname=Big%20Portal&guid=<id>&game_data=m"},
        {"answer disables until a day to come", base, "m",
         "<settings><disablepostmetrics until=\"29991231\"/></settings>",
         {"GET /servlet/postSettings?game=apptest"},
         ""},
        {"unreadable answer leaves them allowed", base, "m", "<settings><disablepostmetrics until=",
         {"GET /servlet/postSettings?game=apptest", "POST /servlet/exitStats"},
         "game=tillory&game_version=" TILLORY_VERSION
         "&game_variant=windows&portalname=Big%20Portal&guid=<id>&game_data=m"},
        {"an earlier answer disabled them for good", base, "m", "<settings/>", {}, "",
         "<settings><disablepostmetrics until=\"-1\"/></settings>"},
        {"an earlier answer is replaced", base, "m", "<settings/>",
         {"GET /servlet/postSettings?game=apptest", "POST /servlet/exitStats"},
         "game=tillory&game_version=" TILLORY_VERSION
         "&game_variant=windows&portalname=Big%20Portal&guid=<id>&game_data=m",
         "<settings><disablepostmetrics until=\"20100101\"/></settings>"},
        {"no metrics file", base, nullptr, "<settings/>", {"GET /servlet/postSettings?game=apptest"}, ""},
        {"empty metrics file", base, "", "<settings/>", {"GET /servlet/postSettings?game=apptest"}, ""},
        {"statistics not allowed", {{"postmetrics", "0"}}, "m", "<settings/>", {}, ""},
        {"statistics not set", {}, "m", "<settings/>", {}, ""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's handler captures this string by reference. It is declared before the server
        // so that it is destroyed after it.
        std::string answer = c.answer;
        TestHttpServer server([&](const TestHttpRequest&) {
            TestHttpResponse response;
            response.body = answer;
            return response;
        });
        // Without a server no row can run.
        ASSERT_NE(server.Port(), 0);

        // The shutdown at the end of a row clears the settings store, so the common settings have
        // to be written again for each row.
        TSettings::Set("programdir", (root + "/prog/").c_str());
        TSettings::Set("gamename", "apptest");
        TSettings::Set("site", ("127.0.0.1:" + std::to_string(server.Port())).c_str());
        // The row's own settings come after the common ones so that they can replace them, as
        // gamename "Til lory" does.
        for (auto& kv : c.settings) TSettings::Set(kv.first, kv.second);
        // Files of the previous row must go first. The row whose answer says until="-1" leaves
        // that answer on disk, and the next row, which expects both requests, would then send
        // none.
        std::filesystem::remove(UserFolder() + "/postsettings.xml");
        std::filesystem::remove(UserFolder() + "/metrics.txt");
        if (c.metrics) WriteFile(UserFolder() + "/metrics.txt", c.metrics);
        if (c.earlier) WriteFile(UserFolder() + "/postsettings.xml", c.earlier);
        SetLogFolder((root + "/log").c_str());

        Build();
        // The id has to be read while the application lives, because its destruction empties the
        // settings store.
        std::string id = TSettings::Get("computerid").c_str();
        app.reset();  // runs the shutdown requests and waits for them

        std::vector<TestHttpRequest> got = server.Requests();
        std::vector<std::string> seen;
        for (const TestHttpRequest& r : got) seen.push_back(r.method + " " + r.target);
        EXPECT_EQ(seen, c.requests);
        // A row that expects a request also expects the answer on disk byte for byte, even the one
        // that cannot be parsed. When nothing is sent, the earlier file must be untouched.
        if (!c.requests.empty()) {
            EXPECT_EQ(ReadFile(UserFolder() + "/postsettings.xml"), answer);
        } else if (c.earlier) {
            EXPECT_EQ(ReadFile(UserFolder() + "/postsettings.xml"), c.earlier);
        }
        // The guard keeps got[1] within range. A wrong number of requests has already been
        // reported by the comparison of the request list.
        if (got.size() == 2) {
            EXPECT_EQ(got[1].body, WithId(c.body, id));
            EXPECT_EQ(got[1].headers["content-type"], "application/x-www-form-urlencoded");
        }
        // The log line belongs to the POST alone: a row with two expected requests must have it, a
        // row with one or none must not.
        bool posted = c.requests.size() == 2;
        EXPECT_EQ(ReadLog().find("PostMetrics{") != std::string::npos, posted);
    }
}

// The POST carries six fields and the log line names five, leaving out game_data, the content of
// the metrics file.
TEST_F(ExitStatisticsTest, LogLineNamesTheFirstFiveFields) {
    TestHttpServer server([](const TestHttpRequest&) { return TestHttpResponse{}; });
    ASSERT_NE(server.Port(), 0);
    TSettings::Set("site", ("127.0.0.1:" + std::to_string(server.Port())).c_str());
    TSettings::Set("postmetrics", "1");
    TSettings::Set("cvgamehandle", "tillory");
    TSettings::Set("portalname", "P");
    WriteFile(UserFolder() + "/metrics.txt", "secret-free data");
    Build();
    std::string id = TSettings::Get("computerid").c_str();
    app.reset();
    std::string expected = "PostMetrics{ game = 'tillory', game_version = '" TILLORY_VERSION
                           "', game_variant = 'windows', portalname = 'P', guid = '" + id + "' }\n";
    // The match runs from the separator before "PostMetrics" to the line break after the closing
    // brace, so a further field after guid would make it fail.
    EXPECT_NE(ReadLog().find(": " + expected), std::string::npos) << ReadLog();
}

// A statistics host that cannot be reached makes both requests fail fast:
// the shutdown goes on, and the statistics stay allowed because no answer
// disabled them.
TEST_F(ExitStatisticsTest, UnreachableHostDoesNotHoldUpTheShutdown) {
    int port = TestHttpServer::UnusedPort();
    ASSERT_NE(port, 0);
    TSettings::Set("site", ("127.0.0.1:" + std::to_string(port)).c_str());
    TSettings::Set("postmetrics", "1");
    WriteFile(UserFolder() + "/metrics.txt", "m");
    Build();
    // The clock starts after Build, so only the destruction is measured.
    auto start = std::chrono::steady_clock::now();
    app.reset();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 20);
    EXPECT_EQ(ReadFile(UserFolder() + "/postsettings.xml"), "");  // missing or empty
    // The line is logged although the POST cannot arrive. It tells of an attempt, not of a
    // delivery.
    EXPECT_NE(ReadLog().find("PostMetrics{"), std::string::npos) << ReadLog();
}

// The file holds 65536 + 4 bytes, and the body must end exactly before "TAIL". The letter 'a'
// needs no escaping, so the length in the body equals the length taken from the file.
TEST_F(ExitStatisticsTest, MetricsFileIsCutAt64KiB) {
    TestHttpServer server([](const TestHttpRequest&) { return TestHttpResponse{}; });
    ASSERT_NE(server.Port(), 0);
    TSettings::Set("site", ("127.0.0.1:" + std::to_string(server.Port())).c_str());
    TSettings::Set("postmetrics", "1");
    WriteFile(UserFolder() + "/metrics.txt", std::string(65536, 'a') + "TAIL");
    Build();
    app.reset();
    std::vector<TestHttpRequest> got = server.Requests();
    // The fatal check is needed because got[1] is used next; index 0 is the post-settings GET.
    ASSERT_EQ(got.size(), 2u);
    const std::string& body = got[1].body;
    size_t at = body.find("&game_data=");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of "&game_data=". The field is the last one, so the rest of the body is its
    // value.
    EXPECT_EQ(body.substr(at + 11), std::string(65536, 'a'));
}

}  // namespace

namespace {

// A statistics server that misbehaves cannot hold the shutdown longer than
// its network budget (10 s for both requests together), and a huge answer
// is neither kept nor allowed to replace the earlier one.
TEST_F(ExitStatisticsTest, AMisbehavingServerCannotHoldUpTheShutdown) {
    struct Case {
        const char* name;
        TestHttpResponse response;
    };
    TestHttpResponse huge;
    // 2 to the power of 40 bytes is a tebibyte, far more than can arrive within the time allowed,
    // so only a limit on the size or the time can end this answer.
    huge.streamBytes = 1LL << 40;
    TestHttpResponse trickle;
    trickle.body = std::string(1000, ' ');
    trickle.trickleMs = 1500;
    TestHttpResponse silent;
    silent.hang = true;
    const Case cases[] = {{"huge answer", huge}, {"trickles", trickle}, {"never answers", silent}};
    // The date has passed, so this earlier answer still lets the requests go out. With until="-1"
    // nothing would be sent and the server could not misbehave at all.
    const std::string earlier = "<settings><disablepostmetrics until=\"20100101\"/></settings>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statistics POST keeps nothing and reads whatever comes until
        // its deadline; only the settings answer misbehaves here, so that
        // the huge case ends as soon as its limit is passed.
        TestHttpServer server([&](const TestHttpRequest& request) {
            // A streamBytes of 0 marks the trickling and the silent case, where both requests get
            // the bad answer. In the huge case the POST gets a default answer.
            return request.method == "GET" || c.response.streamBytes == 0 ? c.response : TestHttpResponse{};
        });
        // Without a server no row can run.
        ASSERT_NE(server.Port(), 0);
        TSettings::Set("site", ("127.0.0.1:" + std::to_string(server.Port())).c_str());
        TSettings::Set("postmetrics", "1");
        WriteFile(UserFolder() + "/metrics.txt", "m");
        WriteFile(UserFolder() + "/postsettings.xml", earlier);
        Build();
        auto start = std::chrono::steady_clock::now();
        app.reset();
        auto took = std::chrono::steady_clock::now() - start;
        // The bound covers both requests together, so a full 10 seconds for each of them would
        // fail here.
        EXPECT_LT(took, std::chrono::milliseconds(10000));
        EXPECT_EQ(ReadFile(UserFolder() + "/postsettings.xml"), earlier);
    }
    EXPECT_NE(ReadLog().find("bytes; request failed"), std::string::npos) << ReadLog();
}

// A server that never answers keeps the shutdown waiting, and a second thread raises SIGINT in the
// middle of that wait.
TEST_F(ExitStatisticsTest, ATerminationSignalDuringTheWaitAbandonsTheRequests) {
    TestHttpResponse silent;
    silent.hang = true;
    TestHttpServer server([&](const TestHttpRequest&) { return silent; });
    ASSERT_NE(server.Port(), 0);
    TSettings::Set("site", ("127.0.0.1:" + std::to_string(server.Port())).c_str());
    TSettings::Set("postmetrics", "1");
    WriteFile(UserFolder() + "/metrics.txt", "m");
    Build();
    // Catching has to be on before the thread can raise, since the default action of SIGINT would
    // end the whole test program.
    TFramework::Get().CatchTerminationSignals(true);
    std::thread signaller([&] {
        // Waiting for the first request makes sure the signal falls into the wait for its answer
        // and not before the shutdown has begun.
        server.WaitForRequests(1, 5000);
        raise(SIGINT);
    });
    auto start = std::chrono::steady_clock::now();
    app.reset();
    auto took = std::chrono::steady_clock::now() - start;
    // The join comes before catching is switched off, so that a late SIGINT still meets the
    // handler. It also keeps the captured server alive for as long as the thread uses it.
    signaller.join();
    TFramework::Get().CatchTerminationSignals(false);
    // The limit lies far below the 10 second budget, so a request that merely ran out of time
    // cannot pass for an abandoned one.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_NE(ReadLog().find("postSettings request abandoned: termination requested"), std::string::npos) << ReadLog();
    // The rest of the shutdown ran: the store was cleared.
    EXPECT_FALSE(TSettings::Has("postmetrics"));
}

}  // namespace
