// The pipes an extcap is handed: the fifo that the capture goes into, and the
// two control pipes of Wireshark's interface toolbar. Wireshark makes them
// all before it starts the extcap: on Linux fifos in a folder of its own, on
// Windows named pipes (\\.\pipe\NAME) that it waits for the extcap to connect
// to. Everything the extcap asks of the operating system for them is here,
// one source file per system, chosen by the build; the rest of the extcap is
// the same on every system. The ends are descriptors of the C runtime, so that
// the capture's writer writes to the fifo as the monitor writes to a file.
#pragma once

#include <cstddef>
#include <string>

namespace tamsel::tools::extcap_pipes {

// Opens the capture fifo for writing; on Linux it waits until the reader has
// it open. -1 when it cannot, with `error` set, or with `stopped` set when a
// stop request came first.
int OpenCaptureFifo(const std::string& path, std::string* error, bool* stopped);

// For an extcap that ends before it wrote anything: opens the fifo for
// writing and closes it, so that a reader waiting for the capture's header
// sees its end, and reports the error that the extcap wrote, rather than wait
// on (tshark can hang there otherwise). Waits a few seconds at most for the
// reader to come; does nothing with a path that is not there.
void LetReaderGo(const std::string& path);

// Opens the toolbar's pipe to this extcap for reading, or this extcap's pipe
// to the toolbar for writing, without waiting for the other end: -1 with
// `notYet` set when the pipe cannot be opened yet (no reader of a fifo, no
// named pipe yet, or its one instance busy), else with `error` set when it
// cannot be opened at all.
int TryOpenControlIn(const std::string& path, bool* notYet, std::string* error);
int TryOpenControlOut(const std::string& path, bool* notYet, std::string* error);

enum class ReadOutcome { Data, Idle, Closed };
// Waits up to `timeoutMs` for bytes and appends what came. Closed when the
// writer has gone.
ReadOutcome ReadControl(int handle, int timeoutMs, std::string* bytes);
// Writes one message of at most kWholeWriteBytes whole: false when nothing
// was written. A fifo without room for it now takes nothing (Linux); a named
// pipe, which could take only a part, is waited for (Windows: Wireshark's
// 64 KiB hold many times what the toolbar is told before it reads).
bool WriteControl(int handle, const std::string& message);
// The largest message that a pipe takes in one piece.
extern const std::size_t kWholeWriteBytes;

void ClosePipe(int handle);

}  // namespace tamsel::tools::extcap_pipes
