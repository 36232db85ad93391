// What reading an A2L found wrong: the one error that refused it, or the
// warnings about what it read around. Each says where, as FILE:LINE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::tools::a2l {

struct Diagnostic {
    std::string file;
    std::uint32_t line = 0;
    std::string message;

    std::string Text() const;  // FILE:LINE: message
};

class Diagnostics {
public:
    // A file with problems everywhere says so a hundred times, not a million.
    static constexpr std::size_t kMostWarnings = 100;

    // The first error wins; what follows from it is not news.
    void Fail(Diagnostic error);
    void Warn(Diagnostic warning);

    bool Failed() const { return error_.has_value(); }
    const std::optional<Diagnostic>& Error() const { return error_; }
    const std::vector<Diagnostic>& Warnings() const { return warnings_; }
    std::size_t WarningsLeftOut() const { return warningsLeftOut_; }

private:
    std::optional<Diagnostic> error_;
    std::vector<Diagnostic> warnings_;
    std::size_t warningsLeftOut_ = 0;
};

}  // namespace tamsel::tools::a2l
