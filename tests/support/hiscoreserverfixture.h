// A fixture for tests of the high-score client against the tests' HTTP
// server: the settings the client reads (key, game, version, the server's
// loopback address), the user folder for "user:hiscore.dat", an asset folder
// for "settings.xml", the answer the server gives, and helpers that read
// the forms and the enciphered documents the client sent.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/settings.h"
#include "core/data/stringcipher.h"
#include "core/file/path.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"
#include "support/testhttpserver.h"

namespace TR50Test {

inline constexpr char kHiscoreTestKey[] = "HiscoreClientKey";

// The fields of a URL-encoded form, in order, their values decoded.
inline std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string field = body.substr(start, end - start);
        size_t equals = field.find('=');
        std::string value;
        std::string raw = equals == std::string::npos ? std::string() : field.substr(equals + 1);
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size()) {
                value += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += raw[i];
            }
        }
        fields.emplace_back(field.substr(0, equals), value);
        start = end + 1;
    }
    return fields;
}

// Calls poll until it answers anything but 1 (running). The limit only
// guards against a hang; a request to the loopback server ends long before.
template <typename Poll>
int PollUntilEnd(Poll poll) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int result = poll();
    while (result == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = poll();
    }
    return result;
}

template <typename Client>
int PollToEnd(Client& client, TR50::str& message, bool* qualified = nullptr) {
    return PollUntilEnd([&] { return client.Poll(message, qualified); });
}

// Enters a folder for the life of the object.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) {
        char buffer[4096];
        if (!getcwd(buffer, sizeof(buffer)) || chdir(folder.c_str()) != 0)
            throw std::runtime_error("cannot enter " + folder);
        m_saved = buffer;
    }
    ~CurrentFolder() {
        if (chdir(m_saved.c_str()) != 0) ADD_FAILURE() << "cannot return to " << m_saved;
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::string m_saved;
};

// The tests' HTTP server answering every request with the same body, which
// a test may change between requests (the server's thread reads it).
class CannedAnswerServer {
public:
    void SetAnswer(const std::string& answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }

private:
    std::mutex m_mutex;
    std::string m_answer = "<hiscore/>";

public:
    TestHttpServer server{[this](const TestHttpRequest&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        TestHttpResponse response;
        response.body = m_answer;
        return response;
    }};
};

class HiscoreServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(server_.Port(), 0);
        TR50::TSettings::Clear();
        TR50::TSettings::Set("encryptionkey", kHiscoreTestKey);
        TR50::TSettings::Set("cvgamehandle", "tillory");
        TR50::TSettings::Set("version", "1.5");
        TR50::TSettings::Set("hiscoreurl", server_.Url("/go/hiscore").c_str());
        m_savedAssets = TR50::GetAssetFolder();
        TR50::ClearFileIndex();
        TR50::SetFileSystemFolders(user_.Path().c_str(), TR50::str(), TR50::str());
        TR50::SetAssetFolder(assets_.Path().c_str());
    }
    void TearDown() override {
        TR50::ClearFileIndex();
        TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str());
        TR50::SetAssetFolder(m_savedAssets);
        TR50::TSettings::Clear();
    }

    void SetAnswer(const std::string& answer) { canned_.SetAnswer(answer); }
    // Writes a file into the asset folder and indexes the folder again.
    void WriteAsset(const std::string& name, const std::string& text) {
        {
            std::ofstream out(assets_ / name, std::ios::binary | std::ios::trunc);
            out << text;
        }
        TR50::ClearFileIndex();
        TR50::IndexFolder(assets_.Path().c_str(), TR50::str());
    }
    static std::string Decipher(const std::string& text) {
        TR50::TStringCipher cipher(kHiscoreTestKey);
        return cipher.DecryptString(text.c_str()).c_str();
    }

    static constexpr const char* kKey = kHiscoreTestKey;
    TempFolder user_{"tr50hiscoreuser."};
    TempFolder assets_{"tr50hiscoreassets."};
    LogCapture log_;
    CannedAnswerServer canned_;
    TestHttpServer& server_ = canned_.server;

private:
    TR50::str m_savedAssets;
};

}  // namespace TR50Test
