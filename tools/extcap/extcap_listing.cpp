#include "extcap/extcap_listing.h"

#include <fmt/format.h>

#include "extcap/extcap_request.h"

namespace tamsel::tools {
namespace {

// Link type of the interface as Wireshark lists it. The capture itself is a
// pcapng with an interface block per kind of frame (Ethernet, SocketCAN,
// USER0), which is what Wireshark dissects.
constexpr int kListedLinkType = 1;

std::string Control(ToolbarControl control, const std::string& rest) {
    return fmt::format("control {{number={}}}{}\n", static_cast<int>(control), rest);
}

}  // namespace

std::string VersionListing(const std::string& version, const std::string& help) {
    const std::string helpField = help.empty() ? "" : fmt::format("{{help={}}}", help);
    return fmt::format("extcap {{version={}}}{}{{display=Tamsel capture area}}\n", version, helpField);
}

std::string InterfacesListing(const std::string& version, const std::string& help) {
    return VersionListing(version, help) +
           fmt::format("interface {{value={}}}{{display=Tamsel capture area (CCP/XCP)}}\n", kExtcapInterface) +
           Control(ToolbarControl::CommentText,
                   "{type=string}{display=Comment}"
                   "{tooltip=Text to log into the capture area (80 characters at most): Enter, then Log comment}"
                   "{placeholder=a note for this moment}") +
           Control(ToolbarControl::LogComment,
                   "{type=button}{display=Log comment}"
                   "{tooltip=Logs the comment with AddComment: it comes among the records, where it was logged}") +
           Control(ToolbarControl::ClearRing,
                   "{type=button}{display=Clear ring}"
                   "{tooltip=Drops the records waiting in the ring and switches capture on afresh}") +
           Control(ToolbarControl::MessageLog,
                   "{type=button}{role=logger}{display=Log}{tooltip=What tamsel-extcap has to say}");
}

std::string DltsListing() {
    return fmt::format("dlt {{number={}}}{{name=EN10MB}}"
                       "{{display=XCP on UDP, with CCP on SocketCAN and comments as USER0}}\n",
                       kListedLinkType);
}

std::string ConfigListing() {
    return "arg {number=0}{call=--commands}{display=Commands and responses}"
           "{tooltip=XCP commands, responses, errors, events and service requests; CCP commands and return "
           "messages}{type=boolean}{default=true}{group=Capture}\n"
           "arg {number=1}{call=--daq}{display=DAQ}{tooltip=DAQ data sent by the slave}"
           "{type=boolean}{default=true}{group=Capture}\n"
           "arg {number=2}{call=--stim}{display=STIM}{tooltip=STIM data sent by the master}"
           "{type=boolean}{default=true}{group=Capture}\n"
           "arg {number=3}{call=--clear}{display=Clear the ring at start}"
           "{tooltip=Drop records left in the ring from before and switch capture on afresh, also when another "
           "consumer has it on}{type=boolflag}{default=false}{group=Capture}\n"
           "arg {number=4}{call=--ccp-ids}{display=CCP CAN identifiers}"
           "{tooltip=MASTER,SLAVE: CAN identifiers of the CCP frames, decimal or 0x hex, 29 bits at most}"
           "{type=string}{default=0x7E0,0x7E1}"
           "{validation=^(0[xX][0-9A-Fa-f]+|[0-9]+),(0[xX][0-9A-Fa-f]+|[0-9]+)$}{group=Output}\n"
           "arg {number=5}{call=--buffer}{display=Drain buffer}"
           "{tooltip=Room for records taken but not yet written: K, M or G, at least 2M}"
           "{type=string}{default=64M}{validation=^[0-9]+([KkMmGg]([iI][bB])?|[bB])?$}{group=Output}\n"
           "arg {number=6}{call=--daq-id}{display=DAQ identification field}"
           "{tooltip=How DAQ packets name their list and ODT where the capture does not say "
           "(GET_DAQ_PROCESSOR_INFO)}{type=selector}{group=DAQ}\n"
           "value {arg=6}{value=capture}{display=As the capture says (else absolute, noted)}{default=true}\n"
           "value {arg=6}{value=absolute}{display=Absolute ODT number}{default=false}\n"
           "value {arg=6}{value=byte}{display=Relative ODT, DAQ list as a byte}{default=false}\n"
           "value {arg=6}{value=word}{display=Relative ODT, DAQ list as a word}{default=false}\n"
           "value {arg=6}{value=aligned}{display=Relative ODT, DAQ list as an aligned word}{default=false}\n"
           "arg {number=7}{call=--daq-timestamp}{display=DAQ timestamp}"
           "{tooltip=SIZE[,UNIT] of DAQ timestamps where the capture does not say (GET_DAQ_RESOLUTION_INFO): "
           "SIZE 1, 2 or 4; UNIT 1ns to 1s, or 1ps to 100ps; empty: as the capture says}"
           "{type=string}{default=}{validation=^([124](,[0-9]+[pnum]?s)?)?$}{group=DAQ}\n"
           "arg {number=8}{call=--byte-order}{display=Byte order}"
           "{tooltip=The slave's byte order where the capture does not say (CONNECT; CCP never does)}"
           "{type=selector}{group=DAQ}\n"
           "value {arg=8}{value=capture}{display=As the capture says (else Intel, noted)}{default=true}\n"
           "value {arg=8}{value=intel}{display=Intel (little-endian)}{default=false}\n"
           "value {arg=8}{value=motorola}{display=Motorola (big-endian)}{default=false}\n";
}

std::string CaptureFilterVerdict(const std::string& filter) {
    if (filter.empty()) return "";
    return "tamsel-extcap takes no capture filter: choose commands, DAQ and STIM in the interface's options\n";
}

}  // namespace tamsel::tools
