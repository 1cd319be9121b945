// A preferences store in a fresh scratch folder, for the saved-game tests,
// the saved-game benchmark and anything else that needs a real store file:
// the encryption key is set and the engine's user folder points into the
// scratch folder until the object goes away.
#pragma once

#include <memory>
#include <string>

#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "core/file/path.h"
#include "tests/support/tempfolder.h"

namespace TR50Test {

class ScratchPrefs {
public:
    explicit ScratchPrefs(const std::string& prefix = "tr50save.") : m_folder(prefix)
    {
        TR50::TSettings::Set("encryptionkey", "TestGameKey");
        TR50::SetFileSystemFolders(TR50::str(UserFolder().c_str()), TR50::str(), TR50::str());
    }
    ~ScratchPrefs() { TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str()); }
    ScratchPrefs(const ScratchPrefs&) = delete;
    ScratchPrefs& operator=(const ScratchPrefs&) = delete;

    std::string UserFolder() const { return m_folder / "user"; }
    std::string DbPath() const { return m_folder / "user/prefsdb.dat"; }
    // A store on the scratch file with commits on.
    std::unique_ptr<TR50::TPrefsDB> Open() const { return std::make_unique<TR50::TPrefsDB>(true); }

private:
    TempFolder m_folder;
};

}  // namespace TR50Test
