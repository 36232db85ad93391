// Linux backend of the tools' system services: POSIX descriptors, signals,
// /dev/shm, posix_spawn and BSD sockets.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "os/os.h"

extern char** environ;

namespace tamsel::tools::os {
namespace {

constexpr off_t kAreaSize = 262144;
constexpr std::size_t kHeaderSize = 24;
// A producer's pipe ends sit at these descriptors and up in the child; every
// other descriptor of the launcher is close-on-exec.
constexpr int kFirstHandedFd = 3;

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
// Written to from the signal handler, read by WaitForStopRequest.
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    gStopRequested.store(true, std::memory_order_relaxed);
    const int saved = errno;
    const char wake = 1;
    if (gStopPipe[1] >= 0) (void)!::write(gStopPipe[1], &wake, 1);
    errno = saved;
}

// Moved above the descriptors a child gets, so that placing them never collides.
bool HighDescriptor(int* fd) {
    const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10);
    ::close(*fd);
    *fd = moved;
    return moved >= 0;
}

std::string UserName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char text[1024];
    if (getpwuid_r(uid, &entry, text, sizeof text, &found) == 0 && found != nullptr) return found->pw_name;
    return "";
}

std::string OwnerText(uid_t owner, uid_t user) {
    const std::string name = UserName(owner);
    std::string text = fmt::format("uid {}", owner);
    if (!name.empty()) text += " (" + name + ")";
    if (owner == user) text += ", you";
    return text;
}

AreaObject Look(const std::string& role, const std::string& path, uid_t user, std::optional<off_t> size) {
    AreaObject object;
    object.role = role;
    object.name = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) object.problem = fmt::format("cannot be looked at: {}", std::strerror(errno));
        return object;
    }
    object.exists = true;
    const mode_t mode = info.st_mode & 07777;
    object.details = fmt::format("owner uid {}, mode {:04o}, {} bytes", info.st_uid, mode, info.st_size);
    if (!S_ISREG(info.st_mode)) {
        object.problem = "is not a plain file";
    } else if (info.st_uid != user) {
        object.problem = fmt::format("belongs to {}, not to you", OwnerText(info.st_uid, user));
    } else if ((mode & 077) != 0) {
        object.problem = fmt::format("mode {:04o} lets others open it", mode);
    } else if (size && info.st_size != *size) {
        object.problem = fmt::format("is {} bytes, not the area's {}", info.st_size, *size);
    }
    return object;
}

std::optional<AreaOptions> ReadOptions(const AreaObject& area) {
    if (!area.exists || !area.problem.empty()) return std::nullopt;
    const int fd = ::open(area.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    unsigned char header[kHeaderSize];
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!read) return std::nullopt;
    AreaOptions options;
    options.enabled = header[0] != 0;
    options.commands = header[1] != 0;
    options.daq = header[2] != 0;
    options.stim = header[3] != 0;
    std::memcpy(&options.recordCount, header + 4, sizeof options.recordCount);  // little-endian, as this machine
    return options;
}

std::string HostPortText(const std::string& host, std::uint16_t port) {
    return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd waiting{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

std::uint32_t TickNow() {
    // The library's tick: CLOCK_BOOTTIME counts time suspended, as Windows' tick does.
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

Arguments::Arguments(int argc, char** argv) : texts_(argv, argv + argc) {
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

std::string ThisProgramPath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path ? std::string(path, static_cast<std::size_t>(length))
                                                                         : std::string();
}

void CatchStopRequests() {
    if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) gStopPipe[0] = gStopPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A closed terminal (SIGHUP) ends the run as Ctrl-C does.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

const std::atomic<bool>& StopFlag() { return gStopRequested; }

void WaitForStopRequest() {
    while (!gStopRequested.load(std::memory_order_relaxed)) {
        if (gStopPipe[0] < 0) {
            ::usleep(10000);
            continue;
        }
        WaitReadable(gStopPipe[0], std::chrono::milliseconds(1000));
    }
}

void RequestStop() { OnStopSignal(0); }

void ReportWriteFailuresAsErrors() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int CreateOutputFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) *error = std::strerror(errno);
    return fd;
}

int OpenAppendFile(const std::string& path, std::string* error) {
    // With O_APPEND each write lands whole at the end, whoever else appends.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) *error = std::strerror(errno);
    return fd;
}

bool AppendToFile(int fd, const void* bytes, std::size_t size) {
    // One write on an O_APPEND descriptor lands whole at the end.
    ssize_t n;
    do {
        n = ::write(fd, bytes, size);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

void UseBinaryStandardOutput() {}

int OpenInputFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) *error = std::strerror(errno);
    return fd;
}

void UseBinaryStandardInput() {}

long ReadSome(int fd, void* bytes, std::size_t size, std::string* error) {
    while (true) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        *error = std::strerror(errno);
        return -1;
    }
}

bool IsSameFile(int fd, const std::string& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

bool IsRegularFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

long WriteSome(int fd, const void* bytes, std::size_t size, WriteFailure* failure) {
    while (true) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno == EINTR) continue;
        failure->readerGone = n < 0 && errno == EPIPE;
        failure->error = n < 0 ? std::strerror(errno) : "write returned no progress";
        return -1;
    }
}

bool CutOffLast(int fd, std::uint64_t bytes, std::string* error) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    const auto cut = static_cast<off_t>(bytes);
    if (end >= cut && ::ftruncate(fd, end - cut) == 0) return true;
    *error = std::strerror(errno);
    return false;
}

bool WriteAt(int fd, std::uint64_t offset, const void* bytes, std::size_t size, WriteFailure* failure) {
    const auto* from = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, from, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure->error = n < 0 ? std::strerror(errno) : "write returned no progress";
            return false;
        }
        from += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CloseFile(int fd, std::string* error) {
    if (::close(fd) == 0) return true;
    *error = std::strerror(errno);
    return false;
}

bool IsTerminal(int fd) { return ::isatty(fd) != 0; }

bool PrepareTerminal(int fd) { return IsTerminal(fd); }

int TerminalColumns(int fd) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
    return 80;
}

Napper::Napper() {
    // This thread's naps as short as asked for, not rounded up to the default 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
}

Napper::~Napper() = default;

void Napper::Nap(std::chrono::nanoseconds length) {
    const struct timespec pause = {static_cast<time_t>(length.count() / 1000000000),
                                   static_cast<long>(length.count() % 1000000000)};
    nanosleep(&pause, nullptr);
}

void* ReserveMemory(std::size_t bytes) {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Huge pages where the system gives them (fewer TLB misses), and every
    // page touched now, so that no first write waits for one.
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    std::memset(memory, 0, bytes);
    return memory;
}

void ReleaseMemory(void* memory, std::size_t bytes) {
    if (memory != nullptr) ::munmap(memory, bytes);
}

std::uint64_t PhysicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

AreaInspection InspectArea(const std::string& tag) {
    const uid_t user = ::geteuid();
    const std::string memory = tag.empty() ? "tamsel-mem-map-file" : "tamsel-" + tag + "-mem-map-file";
    const std::string lock = tag.empty() ? "Tamsel-mutex" : "Tamsel-" + tag + "-mutex";
    const auto path = [&](const std::string& name, const char* suffix) {
        return fmt::format("/dev/shm/{}{}.{}", name, suffix, user);
    };
    AreaInspection inspection;
    inspection.objects.push_back(Look("capture area", path(memory, ""), user, kAreaSize));
    inspection.objects.push_back(Look("lock", path(lock, ""), user, std::nullopt));
    inspection.objects.push_back(Look("guard", path(memory, "-guard"), user, std::nullopt));
    inspection.options = ReadOptions(inspection.objects[0]);
    inspection.refusedAdvice =
        "the library trusts only objects that you alone can open. Once no Tamsel process runs, remove the refused "
        "object (rm PATH), or have its owner or root remove it; then start again.";
    inspection.missingAdvice =
        "the library could not make the missing objects; check that /dev/shm is mounted and writable, then start "
        "again.";
    inspection.noAnswerAdvice =
        "the lock did not answer within 500 ms, or the library gave up attaching (another process's load or unload "
        "took over 2 s). A process may hold the lock and not let go (stopped in a debugger?): find it with fuser on "
        "the paths above, then start again.";
    return inspection;
}

bool MakePipe(PipeEnd ends[2], std::string* error) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0 || !HighDescriptor(&raw[0]) || !HighDescriptor(&raw[1])) {
        *error = std::strerror(errno);
        return false;
    }
    ends[0] = raw[0];
    ends[1] = raw[1];
    return true;
}

void ClosePipe(PipeEnd end) {
    if (end >= 0) ::close(static_cast<int>(end));
}

bool WriteToPipe(PipeEnd end, const void* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(static_cast<int>(end), static_cast<const char*>(bytes) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

long ReadFromPipe(PipeEnd end, void* bytes, std::size_t size, std::chrono::milliseconds timeout) {
    if (!WaitReadable(static_cast<int>(end), timeout)) return -1;
    while (true) {
        const ssize_t n = ::read(static_cast<int>(end), bytes, size);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : static_cast<long>(n);
    }
}

std::optional<Process> StartThisProgram(const std::vector<std::string>& args, const std::vector<PipeEnd>& handed,
                                        std::string* error) {
    std::vector<std::string> copy = {"/proc/self/exe"};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (std::size_t i = 0; i < handed.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, static_cast<int>(handed[i]), kFirstHandedFd + static_cast<int>(i));
    }
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        *error = std::strerror(failed);
        return std::nullopt;
    }
    return pid;
}

PipeEnd HandedPipe(std::size_t index, PipeEnd) { return kFirstHandedFd + static_cast<PipeEnd>(index); }

int WaitForExit(Process process) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process), &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

Socket OpenSocket(bool udp, const std::string& host, std::uint16_t port, bool listen, std::string* error) {
    addrinfo hints{};
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (listen ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    if (const int failed = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found)) {
        *error = fmt::format("cannot resolve {}: {}", host, ::gai_strerror(failed));
        return kNoSocket;
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0;
    const int on = 1;
    if (ok && listen) {
        if (!udp) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && (udp || ::listen(fd, 4) == 0);
    } else if (ok) {
        ok = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    }
    const int savedErrno = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        *error = fmt::format("cannot {} {}: {}", listen ? "listen at" : "reach", HostPortText(host, port),
                             std::strerror(savedErrno));
        if (fd >= 0) ::close(fd);
        return kNoSocket;
    }
    if (!udp && !listen) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

Socket AcceptConnection(Socket listening) {
    const int fd = ::accept4(static_cast<int>(listening), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return kNoSocket;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool SendAll(Socket socket, const void* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::send(static_cast<int>(socket), static_cast<const char*>(bytes) + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SendDatagram(Socket socket, const void* bytes, std::size_t size, const PeerAddress& to) {
    return ::sendto(static_cast<int>(socket), bytes, size, 0, reinterpret_cast<const sockaddr*>(to.bytes),
                    to.length) == static_cast<ssize_t>(size);
}

long ReceiveDatagram(Socket socket, void* bytes, std::size_t size, PeerAddress* from) {
    static_assert(sizeof from->bytes >= sizeof(sockaddr_storage), "any address fits");
    socklen_t length = sizeof from->bytes;
    const ssize_t n =
        ::recvfrom(static_cast<int>(socket), bytes, size, 0, reinterpret_cast<sockaddr*>(from->bytes), &length);
    if (n < 0) return -1;
    from->length = length;
    return static_cast<long>(n);
}

long ReceiveStream(Socket socket, void* bytes, std::size_t size) {
    while (true) {
        const ssize_t n = ::recv(static_cast<int>(socket), bytes, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : static_cast<long>(n);
    }
}

void ShutdownOutput(Socket socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

void CloseSocket(Socket socket) {
    if (socket >= 0) ::close(static_cast<int>(socket));
}

int WaitForInput(Socket socket, PipeEnd pipe, std::chrono::milliseconds timeout) {
    pollfd waiting[2] = {{static_cast<int>(socket), POLLIN, 0}, {static_cast<int>(pipe), POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(waiting, 2, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return 0;
    return (waiting[0].revents != 0 ? kSocketReady : 0) | (waiting[1].revents != 0 ? kPipeReady : 0);
}

}  // namespace tamsel::tools::os
