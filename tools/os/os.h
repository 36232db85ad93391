// What tamsel-monitor, tamsel-sim, tamsel-tap and tamsel-extcap need from the
// operating system, and nothing else. Above this header the tools are the same on every
// system; below it, one source file per system, chosen by the build.
//
// Rules for every backend:
// - Text that crosses this header is UTF-8: paths, arguments, messages. A
//   backend converts to what its system speaks (UTF-16 on Windows) and back.
// - Files are bytes. Nothing written through here is translated: a file
//   written on Windows has the bytes the same run writes on Linux.
// - A failure is a result, with a message that says why in words (strerror,
//   FormatMessage); nothing here throws or exits.
// - The tick is the library's own clock, read the way the library reads it,
//   so that a tool's times and the records' times never drift apart.
// - A stop request (Ctrl-C, a terminal or console closed, a termination
//   request) only sets a flag and wakes a waiter; the tool ends the run itself.
// - Nothing a tool opens is inherited by the programs it starts, except the
//   pipe ends it hands over explicitly.
// - Standard error is unbuffered, as on Linux: a message is out once printed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::tools::os {

// --- The clock ---------------------------------------------------------------

// The capture area's clock: the machine's unsigned 32-bit millisecond tick,
// the one the library stamps records with.
std::uint32_t TickNow();

// --- The command line --------------------------------------------------------

// The arguments as UTF-8, whatever the system's code page; argv[0] first.
// Made first thing in main: it also leaves standard error unbuffered.
class Arguments {
public:
    Arguments(int argc, char** argv);
    int Count() const { return static_cast<int>(pointers_.size()) - 1; }
    char** Vector() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// This program's own file as an absolute path, links resolved; empty when it
// cannot be had.
std::string ThisProgramPath();

// --- Stopping ----------------------------------------------------------------

// From now on a stop request sets StopFlag() and wakes WaitForStopRequest():
// SIGINT, SIGTERM and SIGHUP on Linux; Ctrl-C, Ctrl-Break, the console closed,
// logoff and shutdown on Windows (where the system then waits for the tool to
// end by itself, rather than ending it at once). On Linux the handlers do not
// restart an interrupted call: a stop ends a blocking open or wait at once.
void CatchStopRequests();
const std::atomic<bool>& StopFlag();
// Blocks until a stop was requested (also before this call).
void WaitForStopRequest();
// As if a stop was requested: for a tool that ends by itself and must wake
// its waiter.
void RequestStop();
// A write to a pipe whose reader went away, or past a file size limit, fails
// with an error instead of ending the process.
void ReportWriteFailuresAsErrors();

// --- Files -------------------------------------------------------------------

// An output file, created or emptied, opened for writing bytes; -1 with *error.
int CreateOutputFile(const std::string& path, std::string* error);
// A log file that several processes append whole lines to; -1 with *error.
int OpenAppendFile(const std::string& path, std::string* error);
// Appends the bytes to such a file in one piece, never mixed with another
// process's; false when it could not.
bool AppendToFile(int fd, const void* bytes, std::size_t size);
// Standard output (descriptor 1) takes bytes as they are.
void UseBinaryStandardOutput();
// A file opened for reading bytes; -1 with *error.
int OpenInputFile(const std::string& path, std::string* error);
// Standard input (descriptor 0) gives bytes as they are.
void UseBinaryStandardInput();
// Reads some bytes: how many, 0 at the end, or -1 with *error.
long ReadSome(int fd, void* bytes, std::size_t size, std::string* error);
// Whether `path` names the file open as `fd` (false when it names none).
bool IsSameFile(int fd, const std::string& path);
bool IsRegularFile(int fd);
bool RemoveFile(const std::string& path);

struct WriteFailure {
    std::string error;
    bool readerGone = false;  // the reader of a pipe went away: an end, not a fault
};
// Writes some of the bytes: how many, or -1 with *failure.
long WriteSome(int fd, const void* bytes, std::size_t size, WriteFailure* failure);
// Writes all of the bytes at `offset` of a regular file, leaving the place
// where writing goes on as it was; false with *failure.
bool WriteAt(int fd, std::uint64_t offset, const void* bytes, std::size_t size, WriteFailure* failure);
// Cuts the last `bytes` written off a regular file, which is then written up to here.
bool CutOffLast(int fd, std::uint64_t bytes, std::string* error);
bool CloseFile(int fd, std::string* error);

// --- The console -------------------------------------------------------------

// A terminal (a Windows console), not a file, a pipe or a device.
bool IsTerminal(int fd);
// Makes a terminal show escape sequences (colour, the status line) and UTF-8
// text; false when it cannot. Called once per descriptor, before writing.
bool PrepareTerminal(int fd);
// The terminal's width in columns; 80 when it cannot be had.
int TerminalColumns(int fd);

// --- Naps --------------------------------------------------------------------

// Naps as short as asked for, not rounded up to the system's timer period
// (15.6 ms by default on Windows). One per thread, made on that thread.
class Napper {
public:
    Napper();
    ~Napper();
    Napper(const Napper&) = delete;
    Napper& operator=(const Napper&) = delete;
    void Nap(std::chrono::nanoseconds length);

private:
    void* timer_ = nullptr;
    bool raisedResolution_ = false;
};

// --- Memory ------------------------------------------------------------------

// Zeroed memory of its own, every page touched; nullptr when it cannot be had.
void* ReserveMemory(std::size_t bytes);
void ReleaseMemory(void* memory, std::size_t bytes);
// The machine's physical memory in bytes; 0 when unknown.
std::uint64_t PhysicalMemoryBytes();

// --- The capture area, as the monitor finds it --------------------------------

// The five calls cannot say why the library is not attached to the area (it
// then answers every call as if the lock were not acquired), so the monitor
// looks at the objects itself, under the library's names and by its rules for
// trusting one. It also reads the option bytes of the area's header, without
// the lock and without changing anything, to tell whether capture is on.
struct AreaObject {
    std::string role;     // "capture area", "lock", "guard"
    std::string name;     // its path, or its name among the system's objects
    bool exists = false;
    std::string details;  // what was found, e.g. "owner uid 1000, mode 0600, 262144 bytes"
    std::string problem;  // why the library would refuse it; empty when it would not
};

struct AreaOptions {
    bool enabled = false;
    bool commands = false;
    bool daq = false;
    bool stim = false;
    std::int32_t recordCount = 0;
};

struct AreaInspection {
    std::vector<AreaObject> objects;
    // The option bytes and the record count, when the area could be read.
    std::optional<AreaOptions> options;
    // What to do, one sentence for each way of failing.
    std::string refusedAdvice;
    std::string missingAdvice;
    std::string noAnswerAdvice;
};

// `tag`: the tag in the object names of the library copy the tool links;
// empty for the real names.
AreaInspection InspectArea(const std::string& tag);

// --- Pipes and processes (tamsel-sim's producers) -----------------------------

// A pipe end: a descriptor on Linux, a handle on Windows; kNoPipe for none.
using PipeEnd = std::intptr_t;
inline constexpr PipeEnd kNoPipe = -1;

// ends[0] reads, ends[1] writes; neither is inherited.
bool MakePipe(PipeEnd ends[2], std::string* error);
void ClosePipe(PipeEnd end);
// All of the bytes, or false.
bool WriteToPipe(PipeEnd end, const void* bytes, std::size_t size);
// Waits at most `timeout` for bytes or the writer's close, then reads: the
// count (> 0), 0 once the writer closed, -1 when nothing came in time.
long ReadFromPipe(PipeEnd end, void* bytes, std::size_t size, std::chrono::milliseconds timeout);

// This program started again with `args` (after its own path) and the pipe
// ends `handed`, which it finds as HandedPipe(i, handed[i]); nullopt with
// *error when it cannot start.
using Process = std::intptr_t;
std::optional<Process> StartThisProgram(const std::vector<std::string>& args, const std::vector<PipeEnd>& handed,
                                        std::string* error);
PipeEnd HandedPipe(std::size_t index, PipeEnd end);
// Its exit code once it ended; 1 when it did not exit normally.
int WaitForExit(Process process);

// --- Sockets (tamsel-sim's XCP on Ethernet) ------------------------------------

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

struct PeerAddress {
    std::uint8_t bytes[128] = {};
    std::uint32_t length = 0;  // 0: none
};

// UDP or TCP at host:port, bound (and for TCP listening) when `listen`, else
// connected; kNoSocket with *error.
Socket OpenSocket(bool udp, const std::string& host, std::uint16_t port, bool listen, std::string* error);
// The next connection on a listening socket, with Nagle off; kNoSocket if none.
Socket AcceptConnection(Socket listening);
// A stream: every byte, or false. A connected datagram socket: one datagram.
bool SendAll(Socket socket, const void* bytes, std::size_t size);
bool SendDatagram(Socket socket, const void* bytes, std::size_t size, const PeerAddress& to);
// One datagram and who sent it; -1 when none could be had (a refusal, say).
long ReceiveDatagram(Socket socket, void* bytes, std::size_t size, PeerAddress* from);
// Bytes from a stream; 0 once it ended or failed.
long ReceiveStream(Socket socket, void* bytes, std::size_t size);
void ShutdownOutput(Socket socket);
void CloseSocket(Socket socket);
// Waits at most `timeout` for the socket, or the pipe, to have something to
// read (or to have closed): bit 1 for the socket, bit 2 for the pipe.
inline constexpr int kSocketReady = 1;
inline constexpr int kPipeReady = 2;
int WaitForInput(Socket socket, PipeEnd pipe, std::chrono::milliseconds timeout);

}  // namespace tamsel::tools::os
