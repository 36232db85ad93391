#include "decoder/a2l/source_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tamsel::tools::a2l {
namespace {

namespace fs = std::filesystem;

bool ReadPath(const fs::path& path, std::uint64_t mostBytes, SourceText* out, std::string* problem) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        *problem = error.message();
        return false;
    }
    if (fs::is_directory(status)) {
        *problem = "is a directory";
        return false;
    }
    // Only a regular file has a size to check before reading it; a pipe or a
    // device could go on for ever.
    if (!fs::is_regular_file(status)) {
        *problem = "is not a regular file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        *problem = error.message();
        return false;
    }
    if (size > mostBytes) {
        *problem = "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(mostBytes) +
                   " an A2L may have in all";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *problem = std::strerror(errno);
        return false;
    }
    out->text.resize(static_cast<std::size_t>(size));
    in.read(out->text.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        *problem = "could not be read whole";
        return false;
    }
    const fs::path canonical = fs::weakly_canonical(path, error);
    out->identity = (error ? path : canonical).generic_u8string();
    return true;
}

}  // namespace

bool FileIncludeReader::Read(const std::string& includingName, const std::string& written, std::uint64_t mostBytes,
                             SourceText* out, std::string* problem) {
    // An absolute name stays as it is; a relative one is beside the includer.
    const fs::path path = fs::u8path(includingName).parent_path() / fs::u8path(written);
    out->name = path.generic_u8string();
    return ReadPath(path, mostBytes, out, problem);
}

bool ReadSourceFile(const std::string& path, std::uint64_t mostBytes, SourceText* out, std::string* problem) {
    out->name = path;
    return ReadPath(fs::u8path(path), mostBytes, out, problem);
}

}  // namespace tamsel::tools::a2l
