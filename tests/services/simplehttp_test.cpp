// TSimpleHttp and the URL encoder, against the tests' HTTP server on
// 127.0.0.1: what goes on the wire, what comes back into memory or a file,
// the status codes and the time-outs.
#include "core/services/simplehttp.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/file/path.h"
#include "platform/http.h"
#include "platform/tempfile.h"
#include "support/testhttpserver.h"
#include "support/tempfolder.h"

using namespace TR50;
using TR50Test::HttpAnswer;
using TR50Test::TestHttpRequest;
using TR50Test::TestHttpResponse;
using TR50Test::TestHttpServer;

namespace {

// Polls until the transfer has ended or the limit passed; answers the last
// status. The limit only guards against a hang: a sanitizer build on a busy
// machine with two cores moves a large answer many times slower, so it is
// far above what any request here takes.
int WaitForEnd(const TSimpleHttp& http, int limitMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (http.GetStatus() == TSimpleHttp::kStatusRunning && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return http.GetStatus();
}

// Whether the request ended done with its answer in memory; what did not
// hold is reported at the caller's row, whose loop goes on to its next row.
bool EndedWithAnswer(const TSimpleHttp& http)
{
    const int status = WaitForEnd(http);
    EXPECT_EQ(status, TSimpleHttp::kStatusDone);
    if (status != TSimpleHttp::kStatusDone)
        return false;
    EXPECT_NE(http.GetContents(), nullptr);
    return http.GetContents() != nullptr;
}

std::string ReadDiskFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Every byte value but 0, several times over, so that a lost or doubled
// piece shows.
std::string PatternBody(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(1 + (i * 7 + i / 255) % 255);
    return body;
}

class SimpleHttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Requests to the local server must never be sent to a proxy.
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }

    void SetUp() override
    {
        SetFileSystemFolders(str(m_folder.c_str()), str(), str());
        SetLogFolder(m_folder.c_str());
    }

    void TearDown() override
    {
        SetLogFolder(nullptr);
        SetFileSystemFolders(str(), str(), str());
    }

    std::string LogText() const { return ReadDiskFile(m_folder + "/logfile.txt"); }

    TR50Test::TempFolder m_temp{"simplehttp_"};
    std::string m_folder = m_temp.Path();
};

}  // namespace

TEST(UrlEncodeTest, ReservedCharactersBecomeCodesAndAllElseStays)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {" ", "%20"}, {"\"", "%22"}, {"#", "%23"}, {"$", "%24"}, {"%", "%25"}, {"&", "%26"},
        {"+", "%2B"}, {",", "%2C"}, {"/", "%2F"}, {":", "%3A"}, {";", "%3B"}, {"<", "%3C"},
        {"=", "%3D"}, {">", "%3E"}, {"?", "%3F"}, {"@", "%40"}, {"[", "%5B"}, {"\\", "%5C"},
        {"]", "%5D"}, {"^", "%5E"}, {"`", "%60"}, {"{", "%7B"}, {"|", "%7C"}, {"}", "%7D"},
        // Unreserved characters, control characters and UTF-8 pass through.
        {"AZaz09!'()*-._~", "AZaz09!'()*-._~"},
        {"\x01\t\n\x7f", "\x01\t\n\x7f"},
        {"\xC3\xBC~!", "\xC3\xBC~!"},
        {"", ""},
        {"a b%20c/d", "a%20b%2520c%2Fd"},
    };
    for (const Case& c : cases) EXPECT_STREQ(UrlEncode(str(c.in)).c_str(), c.out) << "input: " << c.in;
}

TEST(SimpleHttpFieldsTest, FieldsGoToTheUrlOfAGetAndTheFormOfAPost)
{
    for (bool post : {false, true}) {
        TSimpleHttp http;
        http.SetRequest("http://127.0.0.1:1/path", post, str());
        http.AddField("a", "x y");
        http.AddField("b", "1&2");
        http.AddField("n m", -42);  // the name is not encoded
        const char* fields = "a=x%20y&b=1%262&n m=-42";
        if (post) {
            EXPECT_STREQ(http.GetUrl().c_str(), "http://127.0.0.1:1/path");
            EXPECT_STREQ(http.GetForm().c_str(), fields);
        } else {
            EXPECT_STREQ(http.GetUrl().c_str(), (std::string("http://127.0.0.1:1/path?") + fields).c_str());
            EXPECT_STREQ(http.GetForm().c_str(), "");
        }

        // A new request starts with an empty form and a fresh first field.
        http.SetRequest("http://127.0.0.1:1/next", post, str());
        http.AddField("c", "d");
        EXPECT_STREQ((post ? http.GetForm() : http.GetUrl()).c_str(), post ? "c=d" : "http://127.0.0.1:1/next?c=d");
    }
}

TEST(SimpleHttpFieldsTest, NothingStartedMeansFailedAndNoContents)
{
    TSimpleHttp http;
    EXPECT_EQ(http.GetStatus(), TSimpleHttp::kStatusFailed);
    EXPECT_EQ(http.GetContents(), nullptr);
    http.SetRequest("http://127.0.0.1:1/", false, str());
    EXPECT_EQ(http.GetStatus(), TSimpleHttp::kStatusFailed);
}

TEST_F(SimpleHttpTest, GetAndPostSendExactBytesAndReceiveExactAnswers)
{
    const std::string answer = "first line\r\nsecond \xC3\xBC line\n\x01\x7f\xff end";
    TestHttpServer server([&](const TestHttpRequest&) { return HttpAnswer(200, answer); });
    ASSERT_NE(server.Port(), 0);

    for (bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        TSimpleHttp http;
        http.SetRequest(str(server.Url("/servlet/test").c_str()), post, str());
        http.AddField("a", "x y");
        http.AddField("b", "1&2");
        http.AddField("u", "\xC3\xBC~!");
        http.Start(1);
        if (!EndedWithAnswer(http))
            continue;
        EXPECT_EQ(std::string(http.GetContents()), answer);
        EXPECT_EQ(http.GetBytesReceived(), static_cast<int64_t>(answer.size()));

        std::vector<TestHttpRequest> requests = server.Requests();
        EXPECT_FALSE(requests.empty());
        if (requests.empty())
            continue;
        const TestHttpRequest& request = requests.back();
        const std::string fields = "a=x%20y&b=1%262&u=\xC3\xBC~!";
        EXPECT_EQ(request.headers.at("user-agent"), "cvlib");
        if (post) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.target, "/servlet/test");
            EXPECT_EQ(request.body, fields);
            EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
        } else {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.target, "/servlet/test?" + fields);
            EXPECT_EQ(request.body, "");
        }
    }
}

TEST_F(SimpleHttpTest, EmptyAnswerIsDoneWithAnEmptyString)
{
    TestHttpServer server([](const TestHttpRequest&) { return HttpAnswer(200, ""); });
    TSimpleHttp http;
    http.SetRequest(str(server.Url("/empty").c_str()), true, str());
    http.Start(1);
    ASSERT_EQ(WaitForEnd(http), TSimpleHttp::kStatusDone);
    ASSERT_NE(http.GetContents(), nullptr);
    EXPECT_STREQ(http.GetContents(), "");
}

TEST_F(SimpleHttpTest, LargeAnswersArriveWholeInMemoryAndInAFile)
{
    for (size_t size : {size_t(100000), size_t(3000000)}) {
        SCOPED_TRACE(size);
        const std::string body = PatternBody(size);
        TestHttpServer server([&](const TestHttpRequest&) { return HttpAnswer(200, body); });

        TSimpleHttp memory;
        memory.SetRequest(str(server.Url("/big").c_str()), false, str());
        memory.Start(1);
        if (!EndedWithAnswer(memory))
            continue;
        EXPECT_EQ(memory.GetContents()[size], '\0');
        EXPECT_TRUE(std::string(memory.GetContents()) == body);

        // Into a file through the engine's file layer, below a folder that
        // does not exist yet.
        TSimpleHttp file;
        file.SetRequest(str(server.Url("/big").c_str()), false, "user:answers/big.bin");
        file.Start(1);
        EXPECT_EQ(WaitForEnd(file), TSimpleHttp::kStatusDone);
        EXPECT_EQ(file.GetContents(), nullptr);
        EXPECT_TRUE(ReadDiskFile(m_folder + "/answers/big.bin") == body);
    }
}

TEST_F(SimpleHttpTest, EmptyAnswerToAFileCreatesAnEmptyFile)
{
    TestHttpServer server([](const TestHttpRequest&) { return HttpAnswer(200, ""); });
    std::ofstream(m_folder + "/postsettings.xml") << "old content";
    TSimpleHttp http;
    http.SetRequest(str(server.Url("/p").c_str()), false, "user:postsettings.xml");
    http.Start(1);
    ASSERT_EQ(WaitForEnd(http), TSimpleHttp::kStatusDone);
    EXPECT_EQ(ReadDiskFile(m_folder + "/postsettings.xml"), "");
}

TEST_F(SimpleHttpTest, UnwritableDestinationGivesStatusThree)
{
    // A plain file where a folder is needed: nobody, not even root, can
    // create the destination.
    std::ofstream(m_folder + "/blocker") << "x";
    for (const char* body : {"", "some answer"}) {
        TestHttpServer one([&](const TestHttpRequest&) { return HttpAnswer(200, body); });
        TSimpleHttp http;
        http.SetRequest(str(one.Url("/x").c_str()), false, "user:blocker/answer.xml");
        http.Start(1);
        EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusFileError) << "answer: '" << body << "'";
        EXPECT_EQ(http.GetContents(), nullptr);
        EXPECT_EQ(http.GetBytesReceived(), 0);
    }
}

TEST_F(SimpleHttpTest, UnreachableServerFailsWithOneLogLinePerKind)
{
    const int port = TestHttpServer::UnusedPort();
    ASSERT_NE(port, 0);
    struct Case {
        const char* scheme;
        bool post;
        const char* line;
    };
    const Case cases[] = {
        {"http", false, "Error creating connection (InternetOpenUrl) "},
        {"http", true, "Error creating connection (POST) "},
        {"https", false, "Error creating connection (HTTPS) "},
        {"https", true, "Error creating connection (HTTPS) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(m_folder + "/answer.xml") << "kept";
        TSimpleHttp http;
        std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port) + "/x";
        http.SetRequest(str(url.c_str()), c.post, "user:answer.xml");
        http.AddField("f", "v");
        http.Start(1);
        EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusFailed);
        // No answer came, so an existing destination is left as it was.
        EXPECT_EQ(ReadDiskFile(m_folder + "/answer.xml"), "kept");
        const std::string log = LogText();
        const size_t at = log.find(c.line);
        EXPECT_NE(at, std::string::npos) << log;
        if (at != std::string::npos) {
            const int code = std::atoi(log.c_str() + at + std::strlen(c.line));
            EXPECT_NE(code, 0);
            EXPECT_EQ(log.find(c.line, at + 1), std::string::npos) << "logged twice";
        }
        SetLogFolder(m_folder.c_str());  // starts a fresh log for the next case
    }
}

TEST_F(SimpleHttpTest, BadUrlFailsWithoutHanging)
{
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/hostname"}) {
        TSimpleHttp http;
        http.SetRequest(url, false, str());
        http.Start(1);
        EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusFailed) << url;
        EXPECT_EQ(http.GetContents(), nullptr);
    }
}

// A transport that throws (no memory for the answer) fails the request with
// a log line instead of ending the program from the request's thread.
TEST_F(SimpleHttpTest, ATransportThatThrowsFailsTheRequestWithALogLine)
{
    struct ThrowingTransport : HttpTransport {
        HttpResult Perform(const HttpRequest&, HttpSink&) override { throw std::bad_alloc(); }
    } transport;
    SetHttpTransport(&transport);
    TSimpleHttp http;
    http.SetRequest("http://127.0.0.1:1/scores", false, str());
    http.Start(1);
    const int status = WaitForEnd(http);
    SetHttpTransport(nullptr);
    EXPECT_EQ(status, TSimpleHttp::kStatusFailed);
    EXPECT_EQ(http.GetContents(), nullptr);
    FlushLog();
    EXPECT_NE(LogText().find("Request to http://127.0.0.1:1/scores failed"), std::string::npos) << LogText();
}

TEST_F(SimpleHttpTest, SilentServerEndsWithinTheTimeOut)
{
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.hang = true;
        return response;
    });
    TSimpleHttp http;
    http.SetTimeouts(1000, 1000);
    http.SetRequest(str(server.Url("/silent").c_str()), true, str());
    http.AddField("game", "x");
    const auto start = std::chrono::steady_clock::now();
    http.Start(1);
    EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusFailed);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
    EXPECT_NE(LogText().find("Error creating connection (POST) "), std::string::npos);
    EXPECT_TRUE(server.WaitForClientClose(2000));
}

TEST_F(SimpleHttpTest, BrokenOffAnswerFails)
{
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.body = PatternBody(70000);
        response.truncateAt = 40000;
        return response;
    });
    TSimpleHttp http;
    http.SetRequest(str(server.Url("/broken").c_str()), false, str());
    http.Start(1);
    EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusFailed);
    EXPECT_EQ(http.GetContents(), nullptr);
    EXPECT_EQ(http.GetBytesReceived(), 40000);
}

TEST_F(SimpleHttpTest, LettingGoEndsTheRunningTransferAtOnce)
{
    TestHttpServer server([](const TestHttpRequest& request) {
        TestHttpResponse response;
        response.body = "second";
        response.hang = request.target == "/hang";
        return response;
    });

    // Destroying the owner: the thread ends the transfer long before the
    // 10-second stall limit.
    {
        auto http = std::make_unique<TSimpleHttp>();
        http->SetTimeouts(10000, 10000);
        http->SetRequest(str(server.Url("/hang").c_str()), false, str());
        http->Start(1);
        ASSERT_TRUE(server.WaitForRequests(1, 3000));
        EXPECT_EQ(http->GetStatus(), TSimpleHttp::kStatusRunning);
        http.reset();
        EXPECT_TRUE(server.WaitForClientClose(1000));
    }

    // Starting another request on the same object lets go of the first; the
    // status then belongs to the new transfer.
    TestHttpServer other([](const TestHttpRequest& request) {
        TestHttpResponse response;
        response.body = "second";
        response.hang = request.target == "/hang";
        return response;
    });
    TSimpleHttp http;
    http.SetTimeouts(10000, 10000);
    http.SetRequest(str(other.Url("/hang").c_str()), false, str());
    http.Start(1);
    ASSERT_TRUE(other.WaitForRequests(1, 3000));
    http.SetRequest(str(other.Url("/next").c_str()), false, str());
    http.Start(1);
    ASSERT_EQ(WaitForEnd(http), TSimpleHttp::kStatusDone);
    EXPECT_STREQ(http.GetContents(), "second");
    EXPECT_TRUE(other.WaitForClientClose(0));
}

TEST_F(SimpleHttpTest, SeveralObjectsRunTransfersAtTheSameTime)
{
    // Each object talks to a server of its own and gets a different answer,
    // half into memory and half into files; nothing may be shared or mixed up.
    constexpr int kCount = 4;
    std::vector<std::string> bodies;
    bodies.reserve(kCount);  // the servers keep references to these
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    for (int i = 0; i < kCount; ++i) {
        bodies.push_back(std::to_string(i) + PatternBody(50000 + 20000 * static_cast<size_t>(i)));
        const std::string& body = bodies.back();
        servers.push_back(std::make_unique<TestHttpServer>(
            [&body](const TestHttpRequest&) { return HttpAnswer(200, body); }));
        ASSERT_NE(servers.back()->Port(), 0);
    }
    std::vector<std::unique_ptr<TSimpleHttp>> clients;
    for (int i = 0; i < kCount; ++i) {
        clients.push_back(std::make_unique<TSimpleHttp>());
        const std::string destination = i % 2 ? "user:answer" + std::to_string(i) + ".bin" : std::string();
        clients.back()->SetRequest(str(servers[i]->Url("/c").c_str()), i % 2 == 0, str(destination.c_str()));
        clients.back()->AddField("n", i);
    }
    for (auto& client : clients) client->Start(1);
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const auto status = WaitForEnd(*clients[i]);
        EXPECT_EQ(status, TSimpleHttp::kStatusDone);
        if (status != TSimpleHttp::kStatusDone)
            continue;
        if (i % 2) {
            EXPECT_EQ(clients[i]->GetContents(), nullptr);
            EXPECT_TRUE(ReadDiskFile(m_folder + "/answer" + std::to_string(i) + ".bin") == bodies[i]);
        } else {
            EXPECT_NE(clients[i]->GetContents(), nullptr);
            if (!clients[i]->GetContents())
                continue;
            EXPECT_TRUE(std::string(clients[i]->GetContents()) == bodies[i]);
        }
        const std::vector<TestHttpRequest> requests = servers[i]->Requests();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.size() != 1u)
            continue;
        const std::string field = "n=" + std::to_string(i);
        if (i % 2) {
            EXPECT_EQ(requests[0].target, "/c?" + field);
        } else {
            EXPECT_EQ(requests[0].body, field);
        }
    }
}

TEST_F(SimpleHttpTest, TransportHandsTheAnswerOverInBoundedPieces)
{
    struct RecordingSink : HttpSink {
        std::string data;
        size_t largest = 0;
        bool Write(const char* bytes, size_t count) override
        {
            largest = std::max(largest, count);
            data.append(bytes, count);
            return true;
        }
        bool Abandoned() const override { return false; }
    };
    const std::string body = PatternBody(1000000);
    TestHttpServer server([&](const TestHttpRequest&) { return HttpAnswer(404, body); });
    HttpRequest request;
    request.url = server.Url("/pieces");
    RecordingSink sink;
    const HttpResult result = GetHttpTransport().Perform(request, sink);
    EXPECT_EQ(result.outcome, HttpOutcome::Done);
    EXPECT_EQ(result.httpStatus, 404);  // an error page is still an answer
    EXPECT_LE(sink.largest, HttpMaxPiece);
    EXPECT_TRUE(sink.data == body);
}

// ---------------------------------------------------------------------------
// Bounds on what a server can make the client keep or wait for

TEST_F(SimpleHttpTest, AnswersLongerThanTheLimitFailAndLeaveTheFileAsItWas)
{
    struct Case {
        const char* name;
        bool toFile;
        int64_t limit;
        std::string body;        // sent whole
        long long streamBytes;   // or this many bytes made on the fly
    };
    const Case cases[] = {
        {"memory, just over", false, 1000, PatternBody(1001), 0},
        {"file, just over", true, 1000, PatternBody(1001), 0},
        {"file, endless", true, 65536, "", 1LL << 40},
        {"memory, endless", false, 65536, "", 1LL << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](const TestHttpRequest&) {
            TestHttpResponse response;
            response.body = c.body;
            response.streamBytes = c.streamBytes;
            return response;
        });
        const std::string path = m_folder + "/answer.xml";
        { std::ofstream(path, std::ios::binary) << "earlier"; }
        TSimpleHttp http;
        http.SetAnswerLimit(c.limit);
        http.SetRequest(str(server.Url("/big").c_str()), false, c.toFile ? str("user:answer.xml") : str());
        http.Start(0);
        EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusFailed);
        EXPECT_EQ(http.GetContents(), nullptr);
        EXPECT_LE(http.GetBytesReceived(), c.limit);
        EXPECT_EQ(ReadDiskFile(path), "earlier");
        EXPECT_EQ(TR50Test::TemporaryFilesBeside(path), 0);
        EXPECT_NE(LogText().find("bytes; request failed"), std::string::npos) << LogText();
    }
    // At the limit the answer is whole.
    TestHttpServer server([](const TestHttpRequest&) { return HttpAnswer(200, PatternBody(1000)); });
    TSimpleHttp http;
    http.SetAnswerLimit(1000);
    http.SetRequest(str(server.Url("/exact").c_str()), false, str("user:answer.xml"));
    http.Start(0);
    EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusDone);
    EXPECT_EQ(ReadDiskFile(m_folder + "/answer.xml"), PatternBody(1000));
}

TEST_F(SimpleHttpTest, ADiscardedAnswerIsReadWhateverItsLength)
{
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.streamBytes = 3 << 20;
        return response;
    });
    TSimpleHttp http;
    http.SetAnswerLimit(1000);
    http.SetDiscardAnswer(true);
    http.SetRequest(str(server.Url("/stats").c_str()), true, str());
    http.Start(0);
    EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusDone);
    EXPECT_STREQ(http.GetContents(), "");
    EXPECT_EQ(http.GetBytesReceived(), 3 << 20);
}

TEST_F(SimpleHttpTest, ATricklingServerIsCutOffAtTheTotalDeadline)
{
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.body = std::string(100, 'a');
        response.trickleMs = 100;
        return response;
    });
    TSimpleHttp http;
    // Bytes keep coming, so only the total deadline can end it.
    http.SetTimeouts(1000, 1000, 1200);
    http.SetRequest(str(server.Url("/slow").c_str()), false, str());
    const auto start = std::chrono::steady_clock::now();
    http.Start(0);
    EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusFailed);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The server would take 10 s to send it all; the bound only has to stay
    // below that, however slowly a sanitizer build on a busy machine runs.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1100));
    EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
    EXPECT_NE(LogText().find("timed out"), std::string::npos) << LogText();
}

TEST_F(SimpleHttpTest, AFileThatCannotBeStoredGivesStatusThreeAndIsRemoved)
{
    // The answer is written beside its destination; that file is a link to a
    // device that takes writes into its buffer but fails them at the flush,
    // as a full disk does.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TestHttpServer server([](const TestHttpRequest&) { return HttpAnswer(200, "hello"); });
    const std::string path = m_folder + "/full.bin";
    { std::ofstream(path, std::ios::binary) << "earlier"; }
    // The temporary file the request takes is a link to that device.
    const std::string part = path + ".part-full";
    ASSERT_EQ(symlink("/dev/full", part.c_str()), 0);
    SetTemporaryFileSeam([&](const std::string& target, std::string* name) {
        if (target != path) return -1;
        *name = part;
        return open(part.c_str(), O_WRONLY | O_CLOEXEC);
    });
    struct SeamReset {
        ~SeamReset() { SetTemporaryFileSeam(nullptr); }
    } seamReset;
    TSimpleHttp http;
    http.SetRequest(str(server.Url("/x").c_str()), false, str("user:full.bin"));
    http.Start(0);
    EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusFileError);
    EXPECT_EQ(ReadDiskFile(path), "earlier");
    EXPECT_FALSE(std::filesystem::is_symlink(part));
    EXPECT_NE(LogText().find("Could not store the answer in user:full.bin"), std::string::npos) << LogText();
}

TEST_F(SimpleHttpTest, TheDestinationIsTheOneNamedWhenTheRequestStarted)
{
    // The answer is held back until the engine's user folder has moved on;
    // the file still goes where "user:" named when the request started, and
    // nothing lands in the new folder.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    TestHttpServer server([&](const TestHttpRequest&) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return release; });
        return HttpAnswer(200, "answer");
    });
    auto letServerAnswer = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
    };
    TR50Test::TempFolder later{"simplehttp_later_"};
    for (const char* name : {"user:late.bin", "user:sub/late.bin"}) {
        SCOPED_TRACE(name);
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = false;
        }
        SetFileSystemFolders(str(m_folder.c_str()), str(), str());
        TSimpleHttp http;
        http.SetRequest(str(server.Url("/late").c_str()), false, str(name));
        http.Start(0);
        SetFileSystemFolders(str(later.Path().c_str()), str(), str());
        letServerAnswer();
        EXPECT_EQ(WaitForEnd(http), TSimpleHttp::kStatusDone);
        const std::string rest = name + 5;
        EXPECT_EQ(ReadDiskFile(m_folder + "/" + rest), "answer");
        EXPECT_FALSE(std::filesystem::exists(later.Path() + "/" + rest));
    }
}
