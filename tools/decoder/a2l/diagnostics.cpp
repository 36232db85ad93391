#include "decoder/a2l/diagnostics.h"

#include <utility>

namespace tamsel::tools::a2l {

std::string Diagnostic::Text() const {
    // Line 0: about the file as a whole (it cannot be read).
    if (line == 0) return file + ": " + message;
    return file + ":" + std::to_string(line) + ": " + message;
}

void Diagnostics::Fail(Diagnostic error) {
    if (!error_) error_ = std::move(error);
}

void Diagnostics::Warn(Diagnostic warning) {
    if (warnings_.size() < kMostWarnings) {
        warnings_.push_back(std::move(warning));
    } else {
        ++warningsLeftOut_;
    }
}

}  // namespace tamsel::tools::a2l
