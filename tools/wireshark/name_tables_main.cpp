// Writes the Wireshark dissector: its template with the decoder's tables of
// names put in where the template says, so that Wireshark shows exactly the
// names that the monitor shows.
//
//   tamsel-wireshark-names TEMPLATE OUTPUT
//
// The output is written beside OUTPUT and renamed into place, so a failed run
// never leaves half a dissector behind.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "decoder/protocol_names.h"

namespace {

using tamsel::tools::CcpCommandName;
using tamsel::tools::CcpReturnCodeName;
using tamsel::tools::XcpCommandName;
using tamsel::tools::XcpErrorName;
using tamsel::tools::XcpEventName;
using tamsel::tools::XcpLevel1CommandName;
using tamsel::tools::XcpServiceName;
using tamsel::tools::XcpTransportSubcommandName;

constexpr const char* kMarker = "-- @TAMSEL_NAME_TABLES@";

// A Lua string literal that reads back as the same bytes in Lua 5.1 to 5.4:
// decimal escapes (5.1 knows no \x) of three digits, so that a digit after
// one never joins it.
std::string LuaString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') {
            out += fmt::format("\\{:03d}", b);
        } else {
            out += static_cast<char>(b);
        }
    }
    return out + "\"";
}

std::string Table(const char* luaName, const char* (*lookup)(std::uint8_t)) {
    std::string out = fmt::format("local {} = {{\n", luaName);
    for (int code = 0; code < 256; ++code) {
        const char* name = lookup(static_cast<std::uint8_t>(code));
        if (name != nullptr) out += fmt::format("    [0x{:02X}] = {},\n", code, LuaString(name));
    }
    return out + "}\n";
}

std::string Tables() {
    return "-- The decoder's names (tools/decoder/protocol_names.cpp), put in at build time.\n" +
           Table("XCP_COMMANDS", XcpCommandName) +
           Table("XCP_LEVEL1_COMMANDS", XcpLevel1CommandName) +
           Table("XCP_TRANSPORT_SUBCOMMANDS", XcpTransportSubcommandName) +
           Table("XCP_ERRORS", XcpErrorName) + Table("XCP_EVENTS", XcpEventName) +
           Table("XCP_SERVICES", XcpServiceName) + Table("CCP_COMMANDS", CcpCommandName) +
           Table("CCP_RETURN_CODES", CcpReturnCodeName);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "tamsel-wireshark-names: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tamsel-wireshark-names TEMPLATE OUTPUT\n");
        return 2;
    }
    const std::string templatePath = argv[1], outputPath = argv[2];
    std::ifstream in(templatePath, std::ios::binary);
    if (!in) return Fail("cannot read " + templatePath);
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();

    const std::size_t at = text.find(std::string("\n") + kMarker + "\n");
    if (at == std::string::npos) return Fail(templatePath + " has no line " + kMarker);
    text.replace(at + 1, std::string(kMarker).size() + 1, Tables());

    const std::string partial = outputPath + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << "-- Generated from tools/wireshark/tamsel.lua.in by tamsel-wireshark-names: edit those.\n"
            << text;
        if (!out.flush()) return Fail("cannot write " + partial);
    }
    // std::rename keeps an existing OUTPUT on Windows; this replaces it there too.
    std::error_code renamed;
    std::filesystem::rename(partial, outputPath, renamed);
    if (renamed) return Fail("cannot write " + outputPath + ": " + renamed.message());
    return 0;
}
