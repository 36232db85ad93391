// The pipes an extcap is handed: the fifo that the capture goes into, and the
// two control pipes of Wireshark's interface toolbar. Everything the extcap
// asks of the operating system for them is here, behind plain handles; the
// rest of the extcap is the same on every system.
#pragma once

#include <cstddef>
#include <string>

namespace tamsel::tools::extcap_pipes {

// Opens the capture fifo for writing; it waits until the reader has it open.
// -1 when it cannot, with `error` set, or with `stopped` set when a stop
// signal came first.
int OpenCaptureFifo(const std::string& path, std::string* error, bool* stopped);

// For an extcap that ends before it wrote anything: opens the fifo for
// writing and closes it, so that a reader waiting for the capture's header
// sees its end, and reports the error that the extcap wrote, rather than wait
// on (tshark can hang there otherwise). Waits a few seconds at most for the
// reader to come; does nothing with a path that is not there.
void LetReaderGo(const std::string& path);

// Opens the toolbar's pipe to this extcap for reading, without waiting for
// its writer. -1 with `error` set when it cannot.
int OpenControlIn(const std::string& path, std::string* error);
// Opens this extcap's pipe to the toolbar, if the toolbar has its end open
// yet: -1 with `notYet` set when not, or with `error` set when it cannot.
int TryOpenControlOut(const std::string& path, bool* notYet, std::string* error);

enum class ReadOutcome { Data, Idle, Closed };
// Waits up to `timeoutMs` for bytes and appends what came. Closed when the
// writer has gone.
ReadOutcome ReadControl(int handle, int timeoutMs, std::string* bytes);
// Writes one message of at most kWholeWriteBytes whole, or nothing when the
// pipe has no room for it now. False when nothing was written.
bool WriteControl(int handle, const std::string& message);
// The largest message that a pipe takes in one piece.
extern const std::size_t kWholeWriteBytes;

void ClosePipe(int handle);

}  // namespace tamsel::tools::extcap_pipes
