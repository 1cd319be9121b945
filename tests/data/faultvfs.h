// A VFS over the default one that fails the store's reads and writes on
// demand (the preferences tests: a read error or a full disk at any step).
#pragma once

#include <sqlite3.h>

namespace TR50Test {

// A VFS over the default one that fails, on the store's files (the file and
// its journal), the n-th read from when it is armed with an I/O error, and
// every write from the m-th on with a full disk. It records which came
// first.
class StoreFaultVfs {
public:
    enum class Fault { kNone, kRead, kFull };
    StoreFaultVfs() {
        s_real = sqlite3_vfs_find(nullptr);
        m_vfs = *s_real;
        m_vfs.zName = "tr50-faults";
        m_vfs.szOsFile = int(sizeof(File)) + s_real->szOsFile;
        m_vfs.xOpen = &Open;
        sqlite3_vfs_register(&m_vfs, 1);
        Disarm();
    }
    ~StoreFaultVfs() {
        Disarm();
        sqlite3_vfs_unregister(&m_vfs);
    }
    StoreFaultVfs(const StoreFaultVfs&) = delete;
    StoreFaultVfs& operator=(const StoreFaultVfs&) = delete;
    // -1: never.
    void Arm(int failRead, int fullFrom) {
        s_reads = s_writes = 0;
        s_failRead = failRead;
        s_fullFrom = fullFrom;
        s_first = Fault::kNone;
    }
    void Disarm() { s_failRead = s_fullFrom = -1; }
    Fault First() const { return s_first; }
    int Reads() const { return s_reads; }
    int Writes() const { return s_writes; }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    static void Note(Fault fault) {
        if (s_first == Fault::kNone) s_first = fault;
    }
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        File* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->base.pMethods = nullptr;
        const int rc = s_real->xOpen(s_real, name, file->real, flags, outFlags);
        if (rc != SQLITE_OK || !file->real->pMethods) return rc;
        s_methods = *file->real->pMethods;
        s_methods.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
        s_methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            if (s_failRead >= 0 && s_reads++ == s_failRead) {
                Note(Fault::kRead);
                return SQLITE_IOERR_READ;
            }
            return Real(f)->pMethods->xRead(Real(f), b, n, o);
        };
        s_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            if (s_fullFrom >= 0 && s_writes++ >= s_fullFrom) {
                Note(Fault::kFull);
                return SQLITE_FULL;
            }
            return Real(f)->pMethods->xWrite(Real(f), b, n, o);
        };
        s_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); };
        s_methods.xSync = [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
        s_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
            return Real(f)->pMethods->xFileSize(Real(f), n);
        };
        s_methods.xLock = [](sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); };
        s_methods.xUnlock = [](sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); };
        s_methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
        };
        s_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return Real(f)->pMethods->xFileControl(Real(f), op, arg);
        };
        s_methods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
        s_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
            return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
        };
        // No shared memory or memory mapping: rollback journal only.
        s_methods.iVersion = 1;
        file->base.pMethods = &s_methods;
        return rc;
    }

    sqlite3_vfs m_vfs{};
    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_io_methods s_methods{};
    static inline int s_reads = 0, s_writes = 0, s_failRead = -1, s_fullFrom = -1;
    static inline Fault s_first = Fault::kNone;
};


}  // namespace TR50Test
