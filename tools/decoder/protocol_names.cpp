#include "decoder/protocol_names.h"

namespace tamsel::tools {
namespace {

struct CodeName {
    std::uint8_t code;
    const char* name;
};

template <std::size_t N>
const char* Find(const CodeName (&table)[N], std::uint8_t code) {
    for (const CodeName& entry : table) {
        if (entry.code == code) return entry.name;
    }
    return nullptr;
}

const CodeName kXcpCommands[] = {
    {0xFF, "CONNECT"},
    {0xFE, "DISCONNECT"},
    {0xFD, "GET_STATUS"},
    {0xFC, "SYNCH"},
    {0xFB, "GET_COMM_MODE_INFO"},
    {0xFA, "GET_ID"},
    {0xF9, "SET_REQUEST"},
    {0xF8, "GET_SEED"},
    {0xF7, "UNLOCK"},
    {0xF6, "SET_MTA"},
    {0xF5, "UPLOAD"},
    {0xF4, "SHORT_UPLOAD"},
    {0xF3, "BUILD_CHECKSUM"},
    {0xF2, "TRANSPORT_LAYER_CMD"},
    {0xF1, "USER_CMD"},
    {0xF0, "DOWNLOAD"},
    {0xEF, "DOWNLOAD_NEXT"},
    {0xEE, "DOWNLOAD_MAX"},
    {0xED, "SHORT_DOWNLOAD"},
    {0xEC, "MODIFY_BITS"},
    {0xEB, "SET_CAL_PAGE"},
    {0xEA, "GET_CAL_PAGE"},
    {0xE9, "GET_PAG_PROCESSOR_INFO"},
    {0xE8, "GET_SEGMENT_INFO"},
    {0xE7, "GET_PAGE_INFO"},
    {0xE6, "SET_SEGMENT_MODE"},
    {0xE5, "GET_SEGMENT_MODE"},
    {0xE4, "COPY_CAL_PAGE"},
    {0xE3, "CLEAR_DAQ_LIST"},
    {0xE2, "SET_DAQ_PTR"},
    {0xE1, "WRITE_DAQ"},
    {0xE0, "SET_DAQ_LIST_MODE"},
    {0xDF, "GET_DAQ_LIST_MODE"},
    {0xDE, "START_STOP_DAQ_LIST"},
    {0xDD, "START_STOP_SYNCH"},
    {0xDC, "GET_DAQ_CLOCK"},
    {0xDB, "READ_DAQ"},
    {0xDA, "GET_DAQ_PROCESSOR_INFO"},
    {0xD9, "GET_DAQ_RESOLUTION_INFO"},
    {0xD8, "GET_DAQ_LIST_INFO"},
    {0xD7, "GET_DAQ_EVENT_INFO"},
    {0xD6, "FREE_DAQ"},
    {0xD5, "ALLOC_DAQ"},
    {0xD4, "ALLOC_ODT"},
    {0xD3, "ALLOC_ODT_ENTRY"},
    {0xD2, "PROGRAM_START"},
    {0xD1, "PROGRAM_CLEAR"},
    {0xD0, "PROGRAM"},
    {0xCF, "PROGRAM_RESET"},
    {0xCE, "GET_PGM_PROCESSOR_INFO"},
    {0xCD, "GET_SECTOR_INFO"},
    {0xCC, "PROGRAM_PREPARE"},
    {0xCB, "PROGRAM_FORMAT"},
    {0xCA, "PROGRAM_NEXT"},
    {0xC9, "PROGRAM_MAX"},
    {0xC8, "PROGRAM_VERIFY"},
    {0xC7, "WRITE_DAQ_MULTIPLE"},
    {0xC6, "TIME_CORRELATION_PROPERTIES"},
    {0xC5, "DTO_CTR_PROPERTIES"},
};

const CodeName kXcpLevel1Commands[] = {
    {0x00, "GET_VERSION"},
    {0x01, "SET_DAQ_PACKED_MODE"},
    {0x02, "GET_DAQ_PACKED_MODE"},
    {0xFC, "SOFTWARE_DEBUG"},
    {0xFD, "POD"},
};

const CodeName kXcpTransportSubcommands[] = {
    {0xFF, "GET_SLAVE_ID"},
    {0xFE, "GET_DAQ_ID"},
    {0xFD, "GET_SLAVE_ID_EXTENDED/SET_DAQ_ID"},
    {0xFC, "GET_SLAVE_IP_ADDRESS"},
    {0xFA, "GET_DAQ_CLOCK_MULTICAST"},
};

const CodeName kXcpErrors[] = {
    {0x00, "ERR_CMD_SYNCH"},
    {0x10, "ERR_CMD_BUSY"},
    {0x11, "ERR_DAQ_ACTIVE"},
    {0x12, "ERR_PGM_ACTIVE"},
    {0x20, "ERR_CMD_UNKNOWN"},
    {0x21, "ERR_CMD_SYNTAX"},
    {0x22, "ERR_OUT_OF_RANGE"},
    {0x23, "ERR_WRITE_PROTECTED"},
    {0x24, "ERR_ACCESS_DENIED"},
    {0x25, "ERR_ACCESS_LOCKED"},
    {0x26, "ERR_PAGE_NOT_VALID"},
    {0x27, "ERR_MODE_NOT_VALID"},
    {0x28, "ERR_SEGMENT_NOT_VALID"},
    {0x29, "ERR_SEQUENCE"},
    {0x2A, "ERR_DAQ_CONFIG"},
    {0x30, "ERR_MEMORY_OVERFLOW"},
    {0x31, "ERR_GENERIC"},
    {0x32, "ERR_VERIFY"},
    {0x33, "ERR_RESOURCE_TEMPORARY_NOT_ACCESSIBLE"},
    {0x34, "ERR_SUBCMD_UNKNOWN"},
    {0x35, "ERR_TIMECORR_STATE_CHANGE"},
};

const CodeName kXcpEvents[] = {
    {0x00, "EV_RESUME_MODE"},
    {0x01, "EV_CLEAR_DAQ"},
    {0x02, "EV_STORE_DAQ"},
    {0x03, "EV_STORE_CAL"},
    {0x05, "EV_CMD_PENDING"},
    {0x06, "EV_DAQ_OVERLOAD"},
    {0x07, "EV_SESSION_TERMINATED"},
    {0x08, "EV_TIME_SYNC"},
    {0x09, "EV_STIM_TIMEOUT"},
    {0x0A, "EV_SLEEP"},
    {0x0B, "EV_WAKE_UP"},
    {0x0C, "EV_ECU_STATE"},
    {0xFE, "EV_USER"},
    {0xFF, "EV_TRANSPORT"},
};

const CodeName kXcpServices[] = {
    {0x00, "SERV_RESET"},
    {0x01, "SERV_TEXT"},
};

const CodeName kCcpCommands[] = {
    {0x01, "CONNECT"},
    {0x02, "SET_MTA"},
    {0x03, "DNLOAD"},
    {0x04, "UPLOAD"},
    {0x05, "TEST"},
    {0x06, "START_STOP"},
    {0x07, "DISCONNECT"},
    {0x08, "START_STOP_ALL"},
    {0x09, "GET_ACTIVE_CAL_PAGE"},
    {0x0C, "SET_S_STATUS"},
    {0x0D, "GET_S_STATUS"},
    {0x0E, "BUILD_CHKSUM"},
    {0x0F, "SHORT_UP"},
    {0x10, "CLEAR_MEMORY"},
    {0x11, "SELECT_CAL_PAGE"},
    {0x12, "GET_SEED"},
    {0x13, "UNLOCK"},
    {0x14, "GET_DAQ_SIZE"},
    {0x15, "SET_DAQ_PTR"},
    {0x16, "WRITE_DAQ"},
    {0x17, "EXCHANGE_ID"},
    {0x18, "PROGRAM"},
    {0x19, "MOVE"},
    {0x1B, "GET_CCP_VERSION"},
    {0x20, "DIAG_SERVICE"},
    {0x21, "ACTION_SERVICE"},
    {0x22, "PROGRAM_6"},
    {0x23, "DNLOAD_6"},
};

const CodeName kCcpReturnCodes[] = {
    {0x00, "acknowledge"},
    {0x01, "DAQ processor overload"},
    {0x10, "command processor busy"},
    {0x11, "DAQ processor busy"},
    {0x12, "internal timeout"},
    {0x18, "key request"},
    {0x19, "session status request"},
    {0x20, "cold start request"},
    {0x21, "cal data init request"},
    {0x22, "DAQ list init request"},
    {0x23, "code update request"},
    {0x30, "unknown command"},
    {0x31, "command syntax"},
    {0x32, "parameter(s) out of range"},
    {0x33, "access denied"},
    {0x34, "overload"},
    {0x35, "access locked"},
    {0x36, "resource/function not available"},
};

}  // namespace

const char* XcpCommandName(std::uint8_t code) { return Find(kXcpCommands, code); }
const char* XcpLevel1CommandName(std::uint8_t subcode) { return Find(kXcpLevel1Commands, subcode); }
const char* XcpTransportSubcommandName(std::uint8_t subcode) {
    return Find(kXcpTransportSubcommands, subcode);
}
const char* XcpErrorName(std::uint8_t code) { return Find(kXcpErrors, code); }
const char* XcpEventName(std::uint8_t code) { return Find(kXcpEvents, code); }
const char* XcpServiceName(std::uint8_t code) { return Find(kXcpServices, code); }
const char* CcpCommandName(std::uint8_t code) { return Find(kCcpCommands, code); }
const char* CcpReturnCodeName(std::uint8_t code) { return Find(kCcpReturnCodes, code); }

}  // namespace tamsel::tools
