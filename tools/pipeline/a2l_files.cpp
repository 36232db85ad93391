#include "pipeline/a2l_files.h"

#include <utility>

#include "decoder/a2l/parser.h"
#include "os/os.h"

namespace tamsel::tools {

std::shared_ptr<const a2l::Model> LoadA2l(const std::string& path, std::string* error,
                                          std::vector<std::string>* warnings) {
    a2l::ParseResult result = a2l::ParseA2lFile(path);
    for (const a2l::Diagnostic& warning : result.warnings) warnings->push_back(warning.Text());
    if (result.warningsLeftOut > 0) {
        warnings->push_back(std::to_string(result.warningsLeftOut) + " warnings more");
    }
    if (!result.Ok()) {
        *error = result.error ? result.error->Text() : path + ": refused";
        return nullptr;
    }
    return std::make_shared<const a2l::Model>(std::move(*result.model));
}

bool SaveA2l(const std::string& path, const std::string& text, std::string* error) {
    const int fd = os::CreateOutputFile(path, error);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        os::WriteFailure failure;
        const long wrote = os::WriteSome(fd, text.data() + written, text.size() - written, &failure);
        if (wrote < 0) {
            *error = failure.error;
            std::string ignored;
            os::CloseFile(fd, &ignored);
            return false;
        }
        written += static_cast<std::size_t>(wrote);
    }
    return os::CloseFile(fd, error);
}

}  // namespace tamsel::tools
