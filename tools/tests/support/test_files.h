// Scratch files for the tool tests.
#pragma once

#include <string>

namespace tamsel::tools::test {

// A fresh directory under the system's scratch directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);  // empty when missing
// Writes `bytes` as the whole file (its folders made); false when it cannot.
bool WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
std::string HexOf(const std::string& bytes);    // lowercase, no separators
std::string BytesOfHex(const std::string& hex);

}  // namespace tamsel::tools::test
