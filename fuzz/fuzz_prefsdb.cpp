// The preferences store opening a file it finds: the input is written as
// "user:prefsdb.dat" in this process's temporary folder, the store opened
// over it (a file that is no store of ours is moved aside and the store
// starts empty), its users and values read, a value written and committed,
// and the store opened again.
//
// Bounds: inputs up to 1 MB; at most 16 users and 4 values each are read
// (whatever the file holds), byte values up to 64 KB.
// Oracles: the current user is -1 or an existing user; a value read answers
// within the size it states, and as GetValue says it found it; a load
// reads whole or nothing; a change that says it saved leaves a file that
// opens as a store holding the committed value (read singly and in a
// load); nothing crashes or leaks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/data/prefsdb.h"
#include "core/file/path.h"
#include "fuzzsupport.h"
#include "fuzztempdir.h"

using namespace TR50;

namespace {

constexpr size_t kMaxInput = 1 << 20;

// Empties the folder: the last input's store, its journal and what was
// moved aside.
void EmptyFolder(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        std::filesystem::remove_all(it->path(), error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        TR50Fuzz::SilenceLog();
        const std::string& made = TR50Fuzz::FuzzTempFolder("fuzz_prefsdb");
        SetFileSystemFolders(made.c_str(), made.c_str(), str());
        TSettings::Set("encryptionkey", "FuzzKey");
        return made;
    }();
    if (size > kMaxInput) return 0;
    EmptyFolder(folder);
    {
        std::ofstream out(folder + "/prefsdb.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }

    bool saved = false;
    {
        TPrefsDB db(true);
        const int users = db.GetNumUsers();
        FUZZ_CHECK(users >= 0);
        const int current = db.GetCurrentUser();
        FUZZ_CHECK(current == -1 || (current >= 0 && current < users));
        std::vector<uint8_t> bytes(65536);
        for (int user = -1; user < users && user < 16; ++user) {
            (void)db.GetString("name", "", user);
            (void)db.GetInt("level", 0, user);
            const int need = db.GetBytes("blob", nullptr, 0, user);
            FUZZ_CHECK(need >= -1);
            if (need > 0 && size_t(need) <= bytes.size())
                FUZZ_CHECK(db.GetBytes("blob", bytes.data(), need, user) == 0);
        }
        // A read says what it found: the default only for absent or
        // unreadable values.
        const TPrefsDB::Value name = db.GetValue("name", -1);
        FUZZ_CHECK(std::strcmp(db.GetString("name", "\x01", -1).c_str(), name.Text("\x01").c_str()) == 0);
        const TPrefsDB::ValueSet globals = db.LoadValues(-1);
        FUZZ_CHECK(globals.IsRead() || globals.values.empty());
        TPrefsDB::Change change(db);
        change.SetString("fuzzed", "yes", -1);
        change.SetInt("level", 3, -2);
        saved = change.Commit();
    }
    if (saved) {
        TPrefsDB again(false);
        FUZZ_CHECK(std::strcmp(again.GetString("fuzzed", "", -1).c_str(), "yes") == 0);
        FUZZ_CHECK(again.LoadValues(-1).GetString("fuzzed", "") == str("yes"));
        FUZZ_CHECK(again.GetFilePath().IsNotEmpty());
    }
    return 0;
}
