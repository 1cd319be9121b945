// The metrics handler inside a whole run through EngineMain, with the
// statistics service at the tests' HTTP server: the rows a session wrote,
// including those the handler writes at shutdown, reach the metrics file in
// the user folder and the exit statistics post them after the post-settings
// request; the handler keeps its commands from the handlers after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/enginemain.h"
#include "core/script/gamestate.h"
#include "core/base/settings.h"
#include "platform/nulldisplay.h"
#include "support/enginerun.h"
#include "support/testhttpserver.h"

using namespace TR50;
using TR50Test::AcceptAllEvents;
using TR50Test::DoNothing;
using TR50Test::NoStep;
using TR50Test::TestHttpRequest;
using TR50Test::TestHttpResponse;
using TR50Test::TestHttpServer;

namespace {

// What reaches a handler placed after the metrics handler.
std::vector<std::string>* g_seen = nullptr;

struct Follower : public TGameStateHandler {
    bool OnSetState(const char* name, const char*) override {
        if (g_seen) g_seen->push_back(name);
        return false;
    }
};

bool PlayASession(const char*) {
    TGameState* board = TGameState::Get();
    if (!board) return false;
    AddGameStateHandler(new Follower);
    const char* keys[][2] = {{"begin-session", "Run"},  {"add-state", "level"}, {"end-session", ""},
                             {"level", "3"},            {"begin-status", "Scene"}, {"add-value", "Lobby"},
                             {"add-value", "a&b=c"},     {"end-status", ""}};
    for (auto& kv : keys) board->SetState(kv[0], kv[1]);
    return false;  // straight to shutdown
}

std::string UrlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MetricsJoinTest, SessionRowsArePostedByTheExitStatistics) {
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.body = "<settings/>";
        return response;
    });
    ASSERT_NE(server.Port(), 0);
    std::vector<std::string> seen;
    g_seen = &seen;
    TR50Test::EngineRun run("metricsjoin", std::make_unique<TNullDisplay>());
    TSettings::Set("postmetrics", "1");
    TSettings::Set("site", ("127.0.0.1:" + std::to_string(server.Port())).c_str());

    EXPECT_EQ(EngineMain(nullptr, nullptr, "--multiple", 1, PlayASession, AcceptAllEvents, DoNothing, NoStep, DoNothing,
                         false),
              1);
    g_seen = nullptr;

    // Of what the session set, only the ordinary state passed the metrics
    // handler.
    EXPECT_EQ(seen, (std::vector<std::string>{"level"}));

    const std::string metrics = ReadAll(run.UserFolder() + "/metrics.txt");
    ASSERT_NE(metrics.find("Scene,"), std::string::npos) << metrics;
    // The session row is written at shutdown, after the status row.
    size_t session = metrics.find("Run,");
    ASSERT_NE(session, std::string::npos) << metrics;
    EXPECT_GT(session, metrics.find("Scene,"));
    EXPECT_NE(metrics.find(",\"Lobby\",\"a&b=c\"\r\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find(",3\r\n", session), std::string::npos) << metrics;
    // Last, the machine description the platform reported.
    EXPECT_GT(metrics.find("ComputerSpecFields,"), session);
    EXPECT_NE(metrics.find("ComputerSpecs,"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(run.UserFolder() + "/time.dat"), 4u);

    std::vector<TestHttpRequest> got = server.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method + " " + got[0].target.substr(0, 21), "GET /servlet/postSettings");
    EXPECT_EQ(got[1].method + " " + got[1].target, "POST /servlet/exitStats");
    size_t at = got[1].body.find("&game_data=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(UrlDecode(got[1].body.substr(at + 11)), metrics);
}

}  // namespace
