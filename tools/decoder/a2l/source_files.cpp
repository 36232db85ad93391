#include "decoder/a2l/source_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tamsel::tools::a2l {
namespace {

namespace fs = std::filesystem;

ReadOutcome ReadPath(const fs::path& path, std::uint64_t mostBytes, SourceText* out, std::string* problem) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        *problem = "does not exist";
        return ReadOutcome::Missing;
    }
    if (error) {
        *problem = "cannot be read (" + error.message() + ")";
        return ReadOutcome::Failed;
    }
    if (fs::is_directory(status)) {
        *problem = "is a directory";
        return ReadOutcome::Failed;
    }
    // Only a regular file has a size to check before reading it; a pipe or a
    // device could go on for ever.
    if (!fs::is_regular_file(status)) {
        *problem = "is not a regular file";
        return ReadOutcome::Failed;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        *problem = "cannot be read (" + error.message() + ")";
        return ReadOutcome::Failed;
    }
    if (size > mostBytes) {
        *problem = "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(mostBytes) +
                   " that an A2L with its includes may still take";
        return ReadOutcome::Failed;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return ReadOutcome::Failed;
    }
    out->text.resize(static_cast<std::size_t>(size));
    in.read(out->text.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        *problem = "could not be read whole";
        return ReadOutcome::Failed;
    }
    const fs::path canonical = fs::weakly_canonical(path, error);
    out->identity = (error ? path : canonical).generic_u8string();
    return ReadOutcome::Read;
}

}  // namespace

ReadOutcome FileIncludeReader::Read(const std::string& includingName, const std::string& written,
                                    std::uint64_t mostBytes, SourceText* out, std::string* problem) {
    // An absolute name stays as it is; a relative one is beside the includer.
    const fs::path path = fs::u8path(includingName).parent_path() / fs::u8path(written);
    out->name = path.generic_u8string();
    return ReadPath(path, mostBytes, out, problem);
}

ReadOutcome ReadSourceFile(const std::string& path, std::uint64_t mostBytes, SourceText* out, std::string* problem) {
    out->name = path;
    return ReadPath(fs::u8path(path), mostBytes, out, problem);
}

}  // namespace tamsel::tools::a2l
