// The shared capture area across real processes: creation, sharing, lifetime,
// the lock with its dead owners and its time-out, and crashes mid-append.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "store/capture_area.h"
#include "support/child_process.h"
#include "support/records.h"
#include "tamsel.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "platform/linux_lock_block.h"
#endif

namespace tamsel::test {
namespace {

using namespace std::chrono;
using store::gAttachment;

std::string HeaderState() {
    const store::CaptureHeader& h = *gAttachment.header;
    std::ostringstream s;
    s << int{h.enabled} << ' ' << int{h.captureCommands} << ' ' << int{h.captureDaq} << ' '
      << int{h.captureStim} << ' ' << h.recordCount << ' ' << h.freeBytes << ' ' << h.readPos << ' '
      << h.writePos << ' ' << int{h.overflowed};
    return s.str();
}

const std::string InitialState = "0 1 0 0 0 262120 0 0 0";

bool AppendChecked(std::uint16_t producer, std::uint32_t sequence, std::size_t length) {
    const auto record = MakeCheckedRecord(producer, sequence, length);
    if (!store::LockArea()) return false;
    const auto result = store::AppendRecord(store::AttachedRing(), platform::TickCount, 9, record.data(),
                                            static_cast<std::uint16_t>(record.size()));
    store::UnlockArea();
    return result == store::AppendResult::Appended;
}

// Takes everything and checks that each record is whole and that every
// producer's sequence only rises. Says "drained <records> <torn> <disorder>".
std::string DrainAndCheck() {
    std::map<std::uint16_t, std::uint32_t> lastSequence;
    int records = 0, torn = 0, disorder = 0;
    std::vector<std::uint8_t> buffer(65535);
    for (;;) {
        if (!store::LockArea()) return "drain lock failed";
        std::uint16_t length = 0;
        std::uint8_t type = 0;
        std::uint32_t tick = 0;
        const auto result = store::TakeRecord(store::AttachedRing(), 65535, buffer.data(), &length,
                                              &type, &tick);
        const bool consistent = store::RingIsConsistent(store::AttachedRing());
        store::UnlockArea();
        if (!consistent) return "drain ring inconsistent";
        if (result == store::TakeResult::Empty) break;
        if (result != store::TakeResult::Record) continue;
        ++records;
        const CheckedRecord r = ReadCheckedRecord(buffer.data(), length);
        if (!r.whole || type != 9) {
            ++torn;
            continue;
        }
        auto last = lastSequence.find(r.producer);
        if (last != lastSequence.end() && r.sequence <= last->second) ++disorder;
        lastSequence[r.producer] = r.sequence;
    }
    std::ostringstream s;
    s << "drained " << records << ' ' << torn << ' ' << disorder;
    return s.str();
}

// A process that holds the area and does what the test tells it, line by line.
TAMSEL_HELPER(Area) {
    if (!store::AttachArea()) {
        store::DetachArea();
        HelperSays("attach failed");
        return 1;
    }
    HelperSays("attached");
    for (;;) {
        std::istringstream command(HelperHears());
        std::string verb;
        command >> verb;
        if (verb.empty() || verb == "exit") {
            store::DetachArea();
            return 0;
        } else if (verb == "state") {
            HelperSays(HeaderState());
        } else if (verb == "options") {
            int e = 0, c = 0, d = 0, s = 0;
            command >> e >> c >> d >> s;
            CaptureOptions(static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(c),
                           static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(s));
            HelperSays("done");
        } else if (verb == "append") {
            int count = 0, producer = 0;
            command >> count >> producer;
            int appended = 0;
            for (int i = 0; i < count; ++i)
                appended += AppendChecked(static_cast<std::uint16_t>(producer), static_cast<std::uint32_t>(i), 40);
            HelperSays("appended " + std::to_string(appended));
        } else if (verb == "append-forever") {
            int producer = 0;
            command >> producer;
            for (std::uint32_t sequence = 0;; ++sequence) {
                AppendChecked(static_cast<std::uint16_t>(producer), sequence, 8 + sequence % 1400);
                if (sequence == 50) HelperSays("running");
            }
        } else if (verb == "drain") {
            HelperSays(DrainAndCheck());
        } else if (verb == "lock") {
            const auto start = steady_clock::now();
            const bool locked = store::LockArea();
            const auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
            HelperSays(std::string(locked ? "locked " : "not-locked ") + std::to_string(waited));
        } else if (verb == "unlock") {
            store::UnlockArea();
            HelperSays("unlocked");
#if !defined(_WIN32)
        } else if (verb == "fork") {
            // The child goes on reading the same commands; the parent leaves.
            if (fork() == 0) {
                HelperSays("child");
                continue;
            }
            store::DetachArea();
            return 0;
        } else if (verb == "fork-without-a-spare-descriptor") {
            // The fork finds no descriptor free for the child's own presence.
            // The child logs one record on the view it inherited, then lets go
            // as a process that exits (or unloads the library) does.
            std::string how;
            command >> how;
            struct rlimit saved;
            getrlimit(RLIMIT_NOFILE, &saved);
            const int lowestFree = dup(0);
            close(lowestFree);
            struct rlimit tight = saved;
            tight.rlim_cur = static_cast<rlim_t>(lowestFree);
            setrlimit(RLIMIT_NOFILE, &tight);
            const pid_t child = fork();
            if (child == 0) {
                const bool appended = AppendChecked(9, 0, 40);
                if (how == "exit") {
                    store::DetachAreaAtExit();
                } else {
                    store::DetachArea();
                }
                _exit(appended ? 0 : 3);
            }
            setrlimit(RLIMIT_NOFILE, &saved);
            int status = 0;
            waitpid(child, &status, 0);
            HelperSays("child ended " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        } else if (verb == "exec" || verb == "fork-exec") {
            // The program that runs next, as a shell or a daemon would, says
            // which descriptors it was left and lives on.
            const pid_t child = verb == "exec" ? 0 : fork();
            if (child == 0) {
                execl("/proc/self/exe", "/proc/self/exe", "--tamsel-helper=DescriptorLister", nullptr);
                _exit(127);
            }
            HelperSays("forked");
#endif
        } else {
            HelperSays("unknown command " + verb);
        }
    }
}

std::string Ask(ChildProcess& helper, const std::string& command) {
    std::string answer;
    if (!helper.WriteLine(command) || !helper.ReadLine(&answer)) return "<no answer to " + command + ">";
    return answer;
}

std::unique_ptr<ChildProcess> StartArea() {
    auto helper = ChildProcess::Spawn("Area");
    std::string line;
    EXPECT_TRUE(helper->ReadLine(&line));
    EXPECT_EQ(line, "attached");
    return helper;
}

void Leave(ChildProcess& helper) {
    helper.WriteLine("exit");
    EXPECT_EQ(helper.Wait(), 0);
}

TEST(CaptureArea, FirstAttachCreatesTheInitialState) {
    auto first = StartArea();
    EXPECT_EQ(Ask(*first, "state"), InitialState);
    Leave(*first);
}

TEST(CaptureArea, SecondAttachSeesTheFirstsOptionsAndRecords) {
    auto first = StartArea();
    EXPECT_EQ(Ask(*first, "options 1 0 1 1"), "done");
    EXPECT_EQ(Ask(*first, "append 3 7"), "appended 3");
    auto second = StartArea();
    EXPECT_EQ(Ask(*second, "state"), Ask(*first, "state"));
    EXPECT_EQ(Ask(*second, "state").substr(0, 10), "1 0 1 1 3 ");
    EXPECT_EQ(Ask(*second, "drain"), "drained 3 0 0");
    Leave(*first);
    Leave(*second);
}

TEST(CaptureArea, AreaIsGoneOnceEveryHolderLeftOrDied) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "left");
        auto a = StartArea();
        auto b = StartArea();
        EXPECT_EQ(Ask(*a, "options 1 1 1 0"), "done");
        EXPECT_EQ(Ask(*b, "append 5 1"), "appended 5");
        if (killed) {
            a->Kill();
            b->Kill();
        } else {
            Leave(*a);
            Leave(*b);
        }
        auto next = StartArea();
        EXPECT_EQ(Ask(*next, "state"), InitialState);
        Leave(*next);
    }
}

#if !defined(_WIN32)
std::string ObjectPath(const char* prefix, const char* suffix) {
    return std::string("/dev/shm/") + prefix + TAMSEL_TEST_AREA_TAG + suffix + std::to_string(geteuid());
}

// The area, its lock and its guard: each this user's alone while held, and
// nothing of them left once the last holder has left.
TEST(CaptureArea, ObjectsAreThisUsersAloneAndRemovedByTheLast) {
    const std::vector<std::string> paths = {ObjectPath("tamsel-", "-mem-map-file."),
                                            ObjectPath("Tamsel-", "-mutex."),
                                            ObjectPath("tamsel-", "-mem-map-file-guard.")};
    auto first = StartArea();
    auto last = StartArea();
    Leave(*first);
    struct stat st;
    for (const std::string& path : paths) {
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path << " while a holder is left";
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        EXPECT_EQ(st.st_uid, geteuid()) << path;
    }
    ASSERT_EQ(stat(paths[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 262144);
    Leave(*last);
    for (const std::string& path : paths) EXPECT_NE(stat(path.c_str(), &st), 0) << path << " is left behind";
}

TEST(CaptureArea, ForkedChildHoldsTheAreaOnItsOwn) {
    auto parent = StartArea();
    EXPECT_EQ(Ask(*parent, "append 2 4"), "appended 2");
    EXPECT_EQ(Ask(*parent, "fork"), "child");
    // The forked child now answers alone; its parent has left.
    EXPECT_EQ(Ask(*parent, "append 1 5"), "appended 1");
    auto later = StartArea();
    EXPECT_EQ(Ask(*later, "state").substr(0, 10), "0 1 0 0 3 ") << "the child kept the area alive";
    Leave(*parent);  // the child leaves
    Leave(*later);
    auto fresh = StartArea();
    EXPECT_EQ(Ask(*fresh, "state"), InitialState);
    Leave(*fresh);
}

// A fork that cannot open a descriptor for the child (the descriptor limit
// reached, the system's table full) leaves the child without a presence of its
// own: it must neither remove the objects nor keep the gate when it ends, and
// what its parent holds must not change.
TEST(CaptureArea, ChildForkedWithoutASpareDescriptorLeavesTheAreaAlone) {
    for (const std::string how : {"exit", "detach"}) {
        SCOPED_TRACE(how);
        auto parent = StartArea();
        EXPECT_EQ(Ask(*parent, "append 2 4"), "appended 2");
        EXPECT_EQ(Ask(*parent, "fork-without-a-spare-descriptor " + how), "child ended 0");
        auto newcomer = StartArea();  // with the gate kept, its load gives up
        EXPECT_EQ(Ask(*newcomer, "state").substr(0, 10), "0 1 0 0 3 ") << "the parent's area and the child's record";
        EXPECT_EQ(Ask(*parent, "append 1 5"), "appended 1");
        EXPECT_EQ(Ask(*newcomer, "drain"), "drained 4 0 0");
        Leave(*newcomer);
        Leave(*parent);
        auto fresh = StartArea();
        EXPECT_EQ(Ask(*fresh, "state"), InitialState) << "the parent, the last holder, removed the area";
        Leave(*fresh);
    }
}

// Sets the file-size limit to its argument, then attaches. Says what came of it,
// whether SIGXFSZ still has its default action, and whether one is pending.
TAMSEL_HELPER(AttachUnderFileSizeLimit) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(std::stoull(args.at(0)));
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        HelperSays("cannot set the limit");
        return 1;
    }
    const bool attached = store::AttachArea();
    if (!attached) store::DetachArea();
    struct sigaction action;
    sigaction(SIGXFSZ, nullptr, &action);
    sigset_t pending;
    sigpending(&pending);
    HelperSays(std::string(attached ? "attached" : "attach failed") +
               (action.sa_handler == SIG_DFL ? " default" : " changed") +
               (sigismember(&pending, SIGXFSZ) ? " pending" : " none"));
    HelperHears();
    if (attached) store::DetachArea();
    return 0;
}

// The first process to attach grows the area to its size; under a file-size
// limit too small for that, the load fails as any failure to create the area
// does, leaves nothing behind, and the process lives on unchanged.
TEST(CaptureArea, FileSizeLimitBelowTheAreaFailsTheFirstLoadAndNothingElse) {
    const std::string area =
        "/dev/shm/tamsel-" TAMSEL_TEST_AREA_TAG "-mem-map-file." + std::to_string(geteuid());
    struct Case {
        std::uint64_t limit;
        bool areaHeld;  // another process holds the area already: nothing is grown
        const char* said;
    };
    for (const Case c : {Case{255 * 1024, false, "attach failed default none"},
                         Case{0, false, "attach failed default none"},
                         Case{262143, false, "attach failed default none"},
                         Case{262144, false, "attached default none"},
                         Case{255 * 1024, true, "attached default none"}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.areaHeld ? ", area held" : ""));
        std::unique_ptr<ChildProcess> holder;
        if (c.areaHeld) holder = StartArea();
        auto limited = ChildProcess::Spawn("AttachUnderFileSizeLimit", {std::to_string(c.limit)});
        std::string said;
        EXPECT_TRUE(limited->ReadLine(&said));
        EXPECT_EQ(said, c.said);
        struct stat st;
        if (!c.areaHeld && said.rfind("attach failed", 0) == 0) {
            EXPECT_NE(stat(area.c_str(), &st), 0) << "a failed load left the area behind";
        }
        limited->WriteLine("exit");
        EXPECT_EQ(limited->Wait(), 0) << "killed by a signal?";
        if (holder) Leave(*holder);
    }
    auto next = StartArea();
    EXPECT_EQ(Ask(*next, "state"), InitialState);
    Leave(*next);
}

// A take that waits for the lock leaves a note that holds watching appends back
// for a moment. The note's 32-bit microsecond stamps come round every 71.6
// minutes: a note is fresh only within that moment of now, either side.
TEST(CaptureArea, TakeNoteIsFreshOnlyForAMomentWhereverTheStampsStand) {
    using platform::TakeNoteIsFresh;
    constexpr std::uint32_t Max = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint32_t since, now;
        bool fresh;
    };
    for (const Case c : {Case{1001, 1001, true}, Case{1001, 1200, true}, Case{1001, 1201, false},
                         Case{1101, 1001, true},  // noted just after the clock was read
                         Case{1001, 1001 + (1u << 31) + 1000, false}, Case{1001, 1001 + (3u << 30), false},
                         Case{1001, 1001 + Max - 1000, false}, Case{Max - 99, 5, true},
                         Case{Max - 99, 5 + (1u << 31), false}, Case{0, 0, false}, Case{0, 100, false}}) {
        EXPECT_EQ(TakeNoteIsFresh(c.since, c.now), c.fresh) << "since " << c.since << " now " << c.now;
    }
}

// A take killed while waiting leaves its note for good. Appends into a nearly
// full ring, which heed the note, must not wait for it, however old it is, and
// the first that sees it clears it.
TEST(CaptureArea, StaleTakeNoteHoldsNoAppendBack) {
    ASSERT_TRUE(store::AttachArea());
    ClearBuffer();
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    // Less than 4 KB beyond a record: appends watch the lock, and heed the note.
    const std::vector<std::uint8_t> big(1400, 0x42);
    while (gAttachment.header->freeBytes > 3500) ASSERT_EQ(AddXcpCommand(big.data(), 1400, 9), 1);
    auto* block = static_cast<platform::LockBlock*>(gAttachment.mutex);
    const std::uint8_t small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const std::uint32_t age : {1000u, (1u << 31) + 1000u, 3u << 30}) {
        SCOPED_TRACE("note " + std::to_string(age) + " us old");
        // A call that heeds the note sleeps at least 5 ms before it gives up on
        // it; one that does not takes microseconds. The fastest of several
        // tells them apart on the busiest machine.
        microseconds fastest = hours(1);
        for (int i = 0; i < 20; ++i) {
            __atomic_store_n(&block->takeWaitingSinceUs, platform::TakeNoteClockUs() - age, __ATOMIC_RELAXED);
            const auto start = steady_clock::now();
            ASSERT_EQ(AddXcpCommand(small, sizeof small, 9), 1);
            fastest = std::min(fastest, duration_cast<microseconds>(steady_clock::now() - start));
        }
        EXPECT_LT(fastest.count(), 2000) << "appends waited for a take that is long gone";
        EXPECT_EQ(__atomic_load_n(&block->takeWaitingSinceUs, __ATOMIC_RELAXED), 0u) << "the stale note stays";
    }
    ClearBuffer();
    store::DetachArea();
}

// Says "descriptors <pid>" and the shared-memory objects its descriptors lead to,
// then lets go of its output and lives on until killed (a minute at most).
TAMSEL_HELPER(DescriptorLister) {
    std::string said = "descriptors " + std::to_string(getpid());
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            if (std::string(target).rfind("/dev/shm/", 0) == 0) said += std::string(" ") + target;
        }
        closedir(fds);
    }
    HelperSays(said);
    close(0);
    close(1);
    sleep(60);
    return 0;
}

// A process attached to the area execs another program, itself or in a forked
// child: that program holds none of the library's descriptors, and so does not
// keep the area alive once the holder is gone.
TEST(CaptureArea, ProgramsExecedByAHolderHoldNothing) {
    for (const std::string how : {"exec", "fork-exec"}) {
        SCOPED_TRACE(how);
        auto holder = StartArea();
        EXPECT_EQ(Ask(*holder, "append 2 4"), "appended 2");
        ASSERT_TRUE(holder->WriteLine(how));
        // The holder's word and the program's come in either order.
        std::string line, descriptors;
        bool forked = how == "exec";
        while ((descriptors.empty() || !forked) && holder->ReadLine(&line)) {
            if (line.rfind("descriptors ", 0) == 0) descriptors = line;
            if (line == "forked") forked = true;
        }
        ASSERT_FALSE(descriptors.empty());
        std::istringstream said(descriptors.substr(12));
        int program = 0;
        said >> program;
        std::string object;
        while (said >> object) EXPECT_EQ(object.find(TAMSEL_TEST_AREA_TAG), std::string::npos) << object;

        if (how == "exec") {
            // The holder is that program now; it never detached.
            auto next = StartArea();
            EXPECT_EQ(Ask(*next, "state"), InitialState) << "the program kept the area alive";
            Leave(*next);
            holder->Kill();
        } else {
            Leave(*holder);
            auto next = StartArea();
            EXPECT_EQ(Ask(*next, "state"), InitialState) << "the program kept the area alive";
            Leave(*next);
            kill(program, SIGKILL);
        }
    }
}

// Holds the gate that attach and detach take, as a process frozen in the middle
// of one would.
TAMSEL_HELPER(GateHolder) {
    const std::string guard =
        "/dev/shm/tamsel-" TAMSEL_TEST_AREA_TAG "-mem-map-file-guard." + std::to_string(geteuid());
    const int fd = open(guard.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock gate = {};
    gate.l_type = F_WRLCK;
    gate.l_whence = SEEK_SET;
    gate.l_start = 0;
    gate.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &gate) != 0) {
        HelperSays("cannot hold the gate");
        return 1;
    }
    HelperSays("holding");
    HelperHears();
    return 0;
}

TEST(CaptureArea, FrozenAttachOrDetachDelaysOthersButNeverHangsThem) {
    auto leaver = StartArea();
    auto holder = ChildProcess::Spawn("GateHolder");
    ASSERT_TRUE(holder->WaitFor("holding"));

    auto newcomer = ChildProcess::Spawn("Area");
    EXPECT_TRUE(newcomer->WaitFor("attach failed")) << "the load gives up instead of hanging";
    EXPECT_EQ(newcomer->Wait(), 1);
    leaver->WriteLine("exit");
    EXPECT_EQ(leaver->Wait(), 0) << "the exit gives up instead of hanging";

    holder->WriteLine("release");
    EXPECT_EQ(holder->Wait(), 0);
    auto next = StartArea();
    EXPECT_EQ(Ask(*next, "state"), InitialState) << "what the ungated leaver left is discarded";
    Leave(*next);
}

// In a helper that arms it, the library's shm_unlink pauses twice in the last
// holder's detach (which holds the gate throughout): before the first object is
// removed, and right after the guard is.
std::atomic<bool> gPauseInDetach{false};

}  // namespace
}  // namespace tamsel::test

extern "C" int __real_shm_unlink(const char* name);
extern "C" int __wrap_shm_unlink(const char* name) {
    using tamsel::test::gPauseInDetach;
    if (!gPauseInDetach) return __real_shm_unlink(name);
    static bool paused = false;
    if (!paused) {
        paused = true;
        tamsel::test::HelperSays("detaching");
        tamsel::test::HelperHears();
    }
    const int result = __real_shm_unlink(name);
    if (std::string(name).find("-guard.") != std::string::npos) {
        tamsel::test::HelperSays("guard removed");
        tamsel::test::HelperHears();
    }
    return result;
}

namespace tamsel::test {
namespace {

TAMSEL_HELPER(LastToLeaveSlowly) {
    if (!store::AttachArea()) return 1;
    HelperSays("attached");
    HelperHears();
    gPauseInDetach = true;
    store::DetachArea();
    return 0;
}

bool HoldsOpen(int pid, const std::string& path) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(fds)) {
        char target[512];
        const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = true;
    }
    closedir(fds);
    return found;
}

// The last holder removes the guard with the rest. A newcomer that opened the
// guard before it went waits for that gate, and must then join the area of the
// newcomer that made a new guard meanwhile, not start a second area of its own.
TEST(CaptureArea, ANewcomerThatOpenedTheGuardBeforeTheLastHolderRemovedItJoinsTheNextArea) {
    auto leaver = ChildProcess::Spawn("LastToLeaveSlowly");
    ASSERT_TRUE(leaver->WaitFor("attached"));
    ASSERT_TRUE(leaver->WriteLine("leave"));
    ASSERT_TRUE(leaver->WaitFor("detaching"));  // the gate held, nothing removed yet

    auto early = ChildProcess::Spawn("Area");
    const std::string guard = ObjectPath("tamsel-", "-mem-map-file-guard.");
    const auto deadline = steady_clock::now() + EventTimeout;
    while (!HoldsOpen(early->Pid(), guard) && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(HoldsOpen(early->Pid(), guard)) << "the newcomer never opened the guard";

    ASSERT_TRUE(leaver->WriteLine("go"));
    ASSERT_TRUE(leaver->WaitFor("guard removed"));  // area, lock and guard gone; the gate still held
    auto late = StartArea();                         // the first of the next area, under a new guard
    ASSERT_TRUE(leaver->WriteLine("go"));
    EXPECT_EQ(leaver->Wait(), 0);

    std::string said;
    ASSERT_TRUE(early->ReadLine(&said));
    ASSERT_EQ(said, "attached");
    EXPECT_EQ(Ask(*late, "append 3 7"), "appended 3");
    EXPECT_EQ(Ask(*early, "drain"), "drained 3 0 0") << "the two newcomers hold one area";
    Leave(*early);
    Leave(*late);
    struct stat st;
    EXPECT_NE(stat(guard.c_str(), &st), 0) << "the guard is left behind";
}

#endif

TEST(CaptureArea, LockOfADeadHolderIsTakenAtOnce) {
    auto survivor = StartArea();
    auto doomed = StartArea();
    EXPECT_EQ(Ask(*doomed, "append 4 2"), "appended 4");
    EXPECT_EQ(Ask(*doomed, "lock").substr(0, 7), "locked ");
    doomed->Kill();
    const std::string answer = Ask(*survivor, "lock");
    EXPECT_EQ(answer.substr(0, 7), "locked ") << answer;
    EXPECT_EQ(Ask(*survivor, "unlock"), "unlocked");
    EXPECT_EQ(Ask(*survivor, "drain"), "drained 4 0 0") << "the dead holder's records survive";
    Leave(*survivor);
}

TEST(CaptureArea, LockHeldElsewhereFailsAfterAboutHalfASecond) {
    auto holder = StartArea();
    auto waiter = StartArea();
    EXPECT_EQ(Ask(*holder, "lock").substr(0, 7), "locked ");
    const std::string answer = Ask(*waiter, "lock");
    ASSERT_EQ(answer.substr(0, 11), "not-locked ") << answer;
    const int waited = std::stoi(answer.substr(11));
    EXPECT_GE(waited, 450);
    // The bound, and what a noisy machine with two cores adds to it.
    EXPECT_LT(waited, 750);
    EXPECT_EQ(Ask(*holder, "unlock"), "unlocked");
    EXPECT_EQ(Ask(*waiter, "lock").substr(0, 7), "locked ");
    EXPECT_EQ(Ask(*waiter, "unlock"), "unlocked");
    Leave(*holder);
    Leave(*waiter);
}

TEST(CaptureArea, ProducersKilledMidAppendLeaveAReadableStream) {
    auto consumer = StartArea();
    for (int round = 1; round <= 25; ++round) {
        auto producer = StartArea();
        ASSERT_TRUE(producer->WriteLine("append-forever " + std::to_string(round)));
        ASSERT_TRUE(producer->WaitFor("running"));
        producer->Kill();
        if (round % 5 == 0) {
            const std::string drained = Ask(*consumer, "drain");
            EXPECT_EQ(drained.substr(drained.size() - 4), " 0 0") << drained << " (torn, out of order)";
        }
    }
    Leave(*consumer);
}

}  // namespace
}  // namespace tamsel::test
