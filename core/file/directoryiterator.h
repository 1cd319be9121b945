// TDirectoryIterator: lists the entries of one folder, skipping "." and
// "..". Used when the file index is built.
#pragma once

#include "core/base/str.h"

namespace TR50 {

class TDirectoryIterator {
public:
    TDirectoryIterator() = default;
    ~TDirectoryIterator() { Close(); }
    TDirectoryIterator(const TDirectoryIterator&) = delete;
    TDirectoryIterator& operator=(const TDirectoryIterator&) = delete;

    // Closes an open search and starts one on folder (either separator, a
    // trailing one optional). An empty folder opens nothing. False when
    // nothing could be opened.
    bool Open(const str& folder);
    // The next entry's name. Without isFolder, folder entries are skipped;
    // with it, *isFolder tells whether the entry is a folder (a link to a
    // folder counts as one). False when no search is open or nothing is left
    // (the search is then closed).
    bool Next(str& name, bool* isFolder = nullptr);
    // Ends the search; safe to repeat.
    void Close();
    bool IsOpen() const { return m_dir != nullptr; }

private:
    void* m_dir = nullptr;  // DIR*
};

}  // namespace TR50
