// A fresh folder under the system's temporary folder, made from a name
// prefix and removed with its contents when the object goes away.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace TR50Test {

class TempFolder {
public:
    // The folder is named prefix followed by six random characters. Throws
    // when it cannot be made, so the test fails before it uses the folder.
    explicit TempFolder(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (!mkdtemp(buffer.data()))
            throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
        path_ = buffer.data();
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// How many files beside path are its temporary files ("<name>.part..."),
// left behind by a save that did not finish cleanly.
inline int TemporaryFilesBeside(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".part";
    std::error_code error;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    return count;
}

}  // namespace TR50Test
