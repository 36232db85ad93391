#include "generated_a2l.h"

#include <cstdio>

namespace tamsel::bench {
namespace {

constexpr int kConversions = 200;
const char* const kTypes[] = {"UBYTE", "SBYTE", "UWORD", "SWORD", "ULONG", "SLONG", "FLOAT32_IEEE", "A_UINT64"};
const int kSizes[] = {1, 1, 2, 2, 4, 4, 4, 8};

void AppendConversions(std::string& out) {
    char line[512];
    for (int i = 0; i < kConversions; ++i) {
        switch (i % 4) {
            case 0:
                std::snprintf(line, sizeof line,
                              "    /begin COMPU_METHOD CM_%03d \"linear %d\" LINEAR \"%%8.3\" \"unit%d\"\n"
                              "      COEFFS_LINEAR %g %d\n    /end COMPU_METHOD\n",
                              i, i, i, 0.001 * (i + 1), i - 100);
                break;
            case 1:
                std::snprintf(line, sizeof line,
                              "    /begin COMPU_METHOD CM_%03d \"rational %d\" RAT_FUNC \"%%6.2\" \"unit%d\"\n"
                              "      COEFFS 0 %d %d 0 0 1\n    /end COMPU_METHOD\n",
                              i, i, i, i + 1, i);
                break;
            case 2:
                std::snprintf(line, sizeof line,
                              "    /begin COMPU_METHOD CM_%03d \"states %d\" TAB_VERB \"%%d\" \"\" COMPU_TAB_REF VT_%03d "
                              "/end COMPU_METHOD\n"
                              "    /begin COMPU_VTAB VT_%03d \"\" TAB_VERB 4 0 \"off\" 1 \"on\" 2 \"fault\" 3 \"\\\"unknown\\\"\"\n"
                              "      DEFAULT_VALUE \"invalid\"\n    /end COMPU_VTAB\n",
                              i, i, i, i);
                break;
            default:
                std::snprintf(line, sizeof line,
                              "    /begin COMPU_METHOD CM_%03d \"table %d\" TAB_INTP \"%%6.1\" \"unit%d\" COMPU_TAB_REF "
                              "T_%03d /end COMPU_METHOD\n"
                              "    /begin COMPU_TAB T_%03d \"\" TAB_INTP 5 0 0 10 1.5 20 4 40 9 80 20 /end COMPU_TAB\n",
                              i, i, i, i, i);
        }
        out += line;
    }
}

}  // namespace

GeneratedA2l GenerateA2l(std::size_t bytes) {
    GeneratedA2l generated;
    std::string& out = generated.text;
    out.reserve(bytes + 4096);
    out += "ASAP2_VERSION 1 71\n"
           "/* Generated for tamsel-a2l-bench: the shape of a real ECU's description. */\n"
           "/begin PROJECT Bench \"A generated ECU\"\n"
           "  /begin HEADER \"\" VERSION \"1.0\" /end HEADER\n"
           "  /begin MODULE Ecu \"\"\n"
           "    /begin MOD_COMMON \"\" BYTE_ORDER MSB_LAST ALIGNMENT_BYTE 1 ALIGNMENT_WORD 1 /end MOD_COMMON\n"
           "    /begin IF_DATA XCP\n"
           "      /begin PROTOCOL_LAYER 0x0104 1000 2000 0 0 0 0 0 248 1472 BYTE_ORDER_MSB_LAST "
           "ADDRESS_GRANULARITY_BYTE /end PROTOCOL_LAYER\n"
           "      /begin DAQ DYNAMIC 0 4 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE "
           "IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE 0xF8 OVERLOAD_INDICATION_PID\n"
           "        /begin TIMESTAMP_SUPPORTED 0x1 SIZE_DWORD UNIT_1US TIMESTAMP_FIXED /end TIMESTAMP_SUPPORTED\n"
           "      /end DAQ\n"
           "    /end IF_DATA\n";
    AppendConversions(out);
    for (int i = 0; i < 8; ++i) {
        out += "    /begin RECORD_LAYOUT RL_" + std::string(kTypes[i]) + " FNC_VALUES 1 " + kTypes[i] +
               " ROW_DIR DIRECT /end RECORD_LAYOUT\n";
    }
    char block[1024];
    std::size_t address = 0x10000;
    std::size_t n = 0;
    while (out.size() < bytes) {
        const int type = static_cast<int>(n % 8);
        const int conversion = static_cast<int>(n % kConversions);
        if (n % 10 == 9) {
            std::snprintf(block, sizeof block,
                          "    /begin CHARACTERISTIC Param_%07zu \"Calibration value %zu\"\n"
                          "      VALUE 0x%08zX RL_%s 0 CM_%03d -1e9 1e9\n"
                          "      ECU_ADDRESS_EXTENSION 0 FORMAT \"%%8.3\" /* calibrated on the bench */\n"
                          "    /end CHARACTERISTIC\n",
                          n, n, address, kTypes[type], conversion);
            ++generated.characteristics;
        } else {
            std::snprintf(block, sizeof block,
                          "    /begin MEASUREMENT Signal_%07zu \"Signal %zu of the engine model, in its own units\"\n"
                          "      %s CM_%03d 0 0 -1e9 1e9\n"
                          "      ECU_ADDRESS 0x%08zX\n"
                          "      ECU_ADDRESS_EXTENSION 0\n"
                          "      FORMAT \"%%8.3\"%s\n"
                          "      /begin IF_DATA XCP /begin DAQ_EVENT VARIABLE /begin DEFAULT_EVENT_LIST EVENT 0x%04zX "
                          "/end DEFAULT_EVENT_LIST /end DAQ_EVENT /end IF_DATA\n"
                          "    /end MEASUREMENT\n",
                          n, n, kTypes[type], conversion, address, n % 7 == 0 ? " BIT_MASK 0x0F // low nibble" : "",
                          n % 4);
            ++generated.measurements;
        }
        out += block;
        address += kSizes[type];
        ++n;
    }
    out += "    /begin GROUP All \"every signal\" ROOT /begin REF_MEASUREMENT Signal_0000000 /end REF_MEASUREMENT "
           "/end GROUP\n"
           "  /end MODULE\n"
           "/end PROJECT\n";
    return generated;
}

}  // namespace tamsel::bench
