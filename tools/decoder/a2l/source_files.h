// Where the texts of an A2L come from: the file a user names, and the files
// its /include lines name. A source that the parser is given nothing to read
// includes with (an A2L uploaded by the slave) reads no file at all.
#pragma once

#include <cstdint>
#include <string>

namespace tamsel::tools::a2l {

struct SourceText {
    std::string name;      // as messages show it: the path as given, or as resolved
    std::string identity;  // the same for every path of one file: how cycles are found
    std::string text;
};

enum class ReadOutcome {
    Read,
    Missing,  // no such file: the A2L is read without it
    Failed,   // there, but not to be read (too large, not a file, an error): the A2L is refused
};

// Reads the files that /include names.
class IncludeReader {
public:
    virtual ~IncludeReader() = default;
    // The file that `written` names in the text called `includingName`, if
    // it holds at most `mostBytes`; otherwise *problem says why not.
    virtual ReadOutcome Read(const std::string& includingName, const std::string& written, std::uint64_t mostBytes,
                             SourceText* out, std::string* problem) = 0;
};

// From the file system: a relative name is found beside the file that
// includes it. Names are UTF-8 on every system.
class FileIncludeReader : public IncludeReader {
public:
    ReadOutcome Read(const std::string& includingName, const std::string& written, std::uint64_t mostBytes,
                     SourceText* out, std::string* problem) override;
};

// A file named by the user, as the first text of an A2L.
ReadOutcome ReadSourceFile(const std::string& path, std::uint64_t mostBytes, SourceText* out, std::string* problem);

}  // namespace tamsel::tools::a2l
