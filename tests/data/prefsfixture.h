// The fixture the players' file tests share: a user folder of their own in
// a temporary folder, the settings and the file index emptied before and
// after each test, and the store's process-wide lock wait and hooks put
// back, so that the tests pass in any order and twice in one process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "core/file/path.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"

namespace TR50Test {

class PrefsFileFixture : public ::testing::Test {
protected:
    explicit PrefsFileFixture(const char* tempPrefix) : temp_(tempPrefix) {}
    void SetUp() override {
        Reset();
        TR50::TSettings::Set("encryptionkey", "TestGameKey");
        TR50::SetFileSystemFolders(UserFolder().c_str(), TR50::str(), TR50::str());
    }
    void TearDown() override {
        TR50::TPrefsDB::SetLockWaitMs(TR50::TPrefsDB::kLockWaitMs);
        TR50::TPrefsDB::SetReadHook(nullptr);
        TR50::TPrefsDB::SetBusyHook(nullptr);
        Reset();
    }
    static void Reset() {
        TR50::ClearFileIndex();
        TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str());
        TR50::TSettings::Clear();
    }
    std::string UserFolder() const { return temp_ / "user"; }
    std::string DbPath() const { return temp_ / "user/prefsdb.dat"; }
    std::unique_ptr<TR50::TPrefsDB> Open() { return std::make_unique<TR50::TPrefsDB>(true); }

    TempFolder temp_;
    LogCapture log_;
};

}  // namespace TR50Test
