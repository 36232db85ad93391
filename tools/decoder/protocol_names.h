// Names of the XCP and CCP codes the decoder recognises. Each lookup returns
// nullptr for a code that has no name, so callers can show the raw value.
#pragma once

#include <cstdint>

namespace tamsel::tools {

const char* XcpCommandName(std::uint8_t code);
// Commands behind the level-1 prefix 0xC0, selected by the second byte.
const char* XcpLevel1CommandName(std::uint8_t subcode);
// TRANSPORT_LAYER_CMD sub-commands; names shared by Ethernet and CAN where they
// agree, both names where they differ.
const char* XcpTransportSubcommandName(std::uint8_t subcode);
const char* XcpErrorName(std::uint8_t code);
const char* XcpEventName(std::uint8_t code);
const char* XcpServiceName(std::uint8_t code);

const char* CcpCommandName(std::uint8_t code);
const char* CcpReturnCodeName(std::uint8_t code);

}  // namespace tamsel::tools
