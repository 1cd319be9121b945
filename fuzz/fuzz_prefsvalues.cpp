// The preferences store's values that steer it: the stored current user and
// the number of users. The first byte gives the number of users (0 to 7)
// and the user to remove, the rest (up to its first zero byte) is the text
// stored as "curuser". The store lives in memory (no user folder).
//
// Bounds: a stored current user counts only when it names an existing user.
// Oracles: the current user is -1 or an existing user; a write for the
// current user (-2) never adds users and reads back; removing a user keeps
// the current player current (or none when he was removed).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/data/prefsdb.h"
#include "fuzzsupport.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TR50Fuzz::UseMemoryPreferences();
    if (size < 1 || size > 4096) return 0;
    const int users = data[0] & 7;
    const int removed = (data[0] >> 3) & 7;
    std::string current(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

    TPrefsDB db(false);
    for (int i = 0; i < users; ++i) db.SetString("name", str(("u" + std::to_string(i)).c_str()), i, false);
    db.SetString("curuser", str(current.c_str()), -1, false);
    const int cur = db.GetCurrentUser();
    if (cur != -1 && (cur < 0 || cur >= users)) std::abort();

    db.SetString("level", "7", -2, false);
    if (db.GetNumUsers() != users) std::abort();
    if (std::strcmp(db.GetString("level", "", -2).c_str(), "7") != 0) std::abort();

    if (removed < users) {
        str name = cur >= 0 ? db.GetString("name", "", cur) : str();
        db.DeleteUser(removed);
        if (db.GetNumUsers() != users - 1) std::abort();
        const int after = db.GetCurrentUser();
        if (cur < 0 || cur == removed) {
            if (after != -1) std::abort();
        } else if (after != (cur > removed ? cur - 1 : cur) ||
                   std::strcmp(db.GetString("name", "", -2).c_str(), name.c_str()) != 0) {
            std::abort();
        }
    }
    return 0;
}
