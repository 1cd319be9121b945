// Points the engine log at a fresh temporary folder for the life of the
// object and reads back what was written there.
#pragma once

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/log.h"
#include "support/tempfolder.h"

namespace TR50Test {

class LogCapture {
public:
    LogCapture() { TR50::SetLogFolder(m_folder.Path().c_str()); }
    ~LogCapture() { TR50::SetLogFolder(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const {
        std::ifstream in(m_folder / "logfile.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    int LineCount() const {
        std::string text = Text();
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    TempFolder m_folder{"tr50_log_"};
};

}  // namespace TR50Test
