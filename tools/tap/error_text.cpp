#include "tap/error_text.h"

#include "os/os.h"

namespace tamsel::tap {

std::string ErrorText(const asio::error_code& error) {
    if (error.category() == asio::system_category()) return tools::os::SystemErrorText(error.value());
    return error.message();
}

}  // namespace tamsel::tap
