// The capture area belongs to the user whose processes share it. Run as root (as
// CI does): a process of another user (nobody, 65534) can neither open the area's
// objects nor log into the area, and an object of the area's name that another
// user created beforehand, open to everyone, is never used: the library's load
// does not touch it, does not crash over it, and the planted contents never reach
// the caller. Skipped when not root: only root can start a process of another user.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "storm_support.h"
#include "store/capture_area.h"
#include "store/capture_header.h"
#include "support/child_process.h"
#include "tamsel.h"

namespace tamsel::test {
namespace {

constexpr uid_t Nobody = 65534;
constexpr std::uint16_t SecretProducer = 7;
constexpr std::uint16_t IntruderProducer = 8;
constexpr std::uint16_t PlantedProducer = 66;
constexpr std::uint16_t VictimProducer = 9;

// The shared objects of this build's area for user `uid`, as the Linux backend
// names them.
enum class AreaObject { Memory, Lock, Guard };
std::string ObjectName(AreaObject object, uid_t uid) {
    const std::string tag = TAMSEL_TEST_AREA_TAG;
    switch (object) {
        case AreaObject::Memory: return "/tamsel-" + tag + "-mem-map-file." + std::to_string(uid);
        case AreaObject::Lock: return "/Tamsel-" + tag + "-mutex." + std::to_string(uid);
        case AreaObject::Guard: return "/tamsel-" + tag + "-mem-map-file-guard." + std::to_string(uid);
    }
    return {};
}
const char* ObjectKind(AreaObject object) {
    switch (object) {
        case AreaObject::Memory: return "memory";
        case AreaObject::Lock: return "lock";
        case AreaObject::Guard: return "guard";
    }
    return "?";
}
AreaObject ParseObject(const std::string& kind) {
    if (kind == "lock") return AreaObject::Lock;
    if (kind == "guard") return AreaObject::Guard;
    return AreaObject::Memory;
}

bool BecomeNobody() {
    return setgroups(0, nullptr) == 0 && setresgid(Nobody, Nobody, Nobody) == 0 &&
           setresuid(Nobody, Nobody, Nobody) == 0 && geteuid() == Nobody;
}

void RemoveAreaObjects(uid_t uid) {
    for (AreaObject o : {AreaObject::Memory, AreaObject::Lock, AreaObject::Guard}) {
        shm_unlink(ObjectName(o, uid).c_str());
    }
}

int OpenError(const std::string& name, int flags) {
    const int fd = shm_open(name.c_str(), flags, 0);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

// As nobody: tries to open root's objects, then logs into and drains its own
// area. Says "open <kind> <errno read-only> <errno read-write>" per object, then
// "saw <records> <secret records>".
TAMSEL_HELPER(Outsider) {
    if (!BecomeNobody()) {
        HelperSays("could not become nobody");
        return 1;
    }
    for (AreaObject o : {AreaObject::Memory, AreaObject::Lock, AreaObject::Guard}) {
        const std::string name = ObjectName(o, 0);
        HelperSays(std::string("open ") + ObjectKind(o) + ' ' + std::to_string(OpenError(name, O_RDONLY)) + ' ' +
                   std::to_string(OpenError(name, O_RDWR)));
    }
    if (!store::AttachArea()) {
        HelperSays("attach failed");
        return 1;
    }
    CaptureOptions(1, 1, 1, 1);
    const auto intruder = MakeStormRecord(IntruderProducer, 0, 100);
    AddXcpCommand(intruder.data(), static_cast<std::uint16_t>(intruder.size()), StormType);
    CheckingConsumer consumer;
    consumer.DrainAll();
    HelperSays("saw " + std::to_string(consumer.records) + ' ' + std::to_string(consumer.perProducer[SecretProducer]));
    store::DetachArea();
    return 0;
}

class AccessControlTest : public AttachedAreaTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to start a process of another user";
        AttachedAreaTest::SetUp();
    }
    void TearDown() override {
        if (geteuid() != 0) return;
        AttachedAreaTest::TearDown();
        RemoveAreaObjects(Nobody);
    }
};

TEST_F(AccessControlTest, AnotherUserCanNeitherOpenTheAreaNorLogIntoIt) {
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    const auto secret = MakeStormRecord(SecretProducer, 0, 200);
    ASSERT_EQ(AddXcpCommand(secret.data(), static_cast<std::uint16_t>(secret.size()), StormType), 1);
    for (AreaObject o : {AreaObject::Memory, AreaObject::Lock, AreaObject::Guard}) {
        struct stat st;
        ASSERT_EQ(stat(("/dev/shm" + ObjectName(o, 0)).c_str(), &st), 0) << ObjectKind(o) << " not where expected";
        EXPECT_EQ(st.st_uid, 0u) << ObjectKind(o);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << ObjectKind(o);
    }

    auto outsider = ChildProcess::Spawn("Outsider");
    std::string line;
    for (AreaObject o : {AreaObject::Memory, AreaObject::Lock, AreaObject::Guard}) {
        ASSERT_TRUE(outsider->ReadLine(&line));
        const std::string eacces = std::to_string(EACCES);
        EXPECT_EQ(line, std::string("open ") + ObjectKind(o) + ' ' + eacces + ' ' + eacces);
    }
    ASSERT_TRUE(outsider->ReadLine(&line));
    EXPECT_EQ(line, "saw 1 0") << "the outsider must see its own record only";
    EXPECT_EQ(outsider->Wait(), 0);

    CheckingConsumer consumer;
    consumer.DrainAll();
    EXPECT_EQ(consumer.records, 1u);
    EXPECT_EQ(consumer.perProducer[SecretProducer], 1u);
    EXPECT_EQ(consumer.perProducer[IntruderProducer], 0u) << "the outsider logged into root's area";
}

// As nobody: creates root's object `kind` (open to everyone) before any root
// process attaches. Memory gets a header and one waiting record that a careless
// load would serve. Says "planted <inode>"; on "check" says "intact" if nothing
// changed it; ends on "quit".
TAMSEL_HELPER(Planter) {
    if (args.size() != 1 || !BecomeNobody()) {
        HelperSays("could not become nobody");
        return 1;
    }
    const AreaObject object = ParseObject(args[0]);
    const std::string name = ObjectName(object, 0);
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    const std::size_t size = object == AreaObject::Memory ? store::AreaSize : 4096;
    if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        HelperSays("could not plant: " + std::string(std::strerror(errno)));
        return 1;
    }
    auto* view = static_cast<std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (view == MAP_FAILED) return 1;
    std::memset(view, 0x5C, size);
    if (object == AreaObject::Memory) {
        auto* header = reinterpret_cast<store::CaptureHeader*>(view);
        const auto planted = MakeStormRecord(PlantedProducer, 0, 50);
        std::uint8_t* ring = view + store::HeaderSize;
        std::memset(ring, 0, 7);
        ring[4] = static_cast<std::uint8_t>(planted.size());
        ring[6] = StormType;
        std::memcpy(ring + 7, planted.data(), planted.size());
        *header = store::CaptureHeader{};
        header->enabled = 1;
        header->captureCommands = 1;
        header->recordCount = 1;
        header->writePos = static_cast<std::int32_t>(7 + planted.size());
        header->freeBytes = static_cast<std::int32_t>(store::RingCapacity - 7 - planted.size());
    }
    const std::vector<std::uint8_t> plantedBytes(view, view + size);
    struct stat st;
    fstat(fd, &st);
    HelperSays("planted " + std::to_string(st.st_ino));
    for (;;) {
        const std::string word = HelperHears();
        if (word == "check") {
            HelperSays(std::equal(plantedBytes.begin(), plantedBytes.end(), view) ? "intact" : "changed");
        } else {
            break;
        }
    }
    shm_unlink(name.c_str());  // if it is still ours
    return 0;
}

// As root: loads the shared library as a program would, and uses it. Says
// "loaded <CaptureOptions> <AddXcpCommand> <records taken> <planted records taken>
// <untouched|written>", the last word telling whether the GetXcpCommand that
// found nothing left its places alone; then stays loaded until "quit".
TAMSEL_HELPER(Loader) {
    void* library = dlopen(TAMSEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        HelperSays(std::string("dlopen failed: ") + dlerror());
        return 1;
    }
    auto captureOptions = reinterpret_cast<decltype(&::CaptureOptions)>(dlsym(library, "CaptureOptions"));
    auto addXcpCommand = reinterpret_cast<decltype(&::AddXcpCommand)>(dlsym(library, "AddXcpCommand"));
    auto getXcpCommand = reinterpret_cast<decltype(&::GetXcpCommand)>(dlsym(library, "GetXcpCommand"));
    if (!captureOptions || !addXcpCommand || !getXcpCommand) {
        HelperSays("missing exports");
        return 1;
    }
    const int started = captureOptions(1, 1, 1, 1);
    const auto victim = MakeStormRecord(VictimProducer, 0, 80);
    const int logged = addXcpCommand(victim.data(), static_cast<std::uint16_t>(victim.size()), StormType);
    int records = 0, planted = 0;
    bool untouched = false;  // whether the call that found nothing wrote nothing
    std::uint8_t payload[MaxStormRecord + 7];
    for (;;) {
        std::uint16_t length = 0xBEEF;
        std::uint8_t type = 0x5A;
        std::uint32_t timestamp = 0xDEADBEEF;
        const std::int32_t n = getXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
        if (n == 0) {
            untouched = length == 0xBEEF && type == 0x5A && timestamp == 0xDEADBEEF;
            break;
        }
        if (n < 0) continue;
        ++records;
        const StormRecord r = ReadStormRecord(payload, length);
        if (r.whole && r.producer == PlantedProducer) ++planted;
    }
    std::ostringstream said;
    said << "loaded " << started << ' ' << logged << ' ' << records << ' ' << planted << ' '
         << (untouched ? "untouched" : "written");
    HelperSays(said.str());
    HelperHears();
    dlclose(library);
    return 0;
}

struct PlantedCase {
    const char* object;
    const char* loaded;  // what the load of the library then does
};

void PrintTo(const PlantedCase& c, std::ostream* out) { *out << c.object; }

class PreCreatedObjectTest : public ::testing::TestWithParam<PlantedCase> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to start a process of another user";
        // No process of this build holds the area (the tests that use it run one
        // at a time), so what is left of it can go: the planter must be first.
        RemoveAreaObjects(0);
    }
    void TearDown() override {
        if (geteuid() == 0) RemoveAreaObjects(0);
    }
};

TEST_P(PreCreatedObjectTest, IsNeverUsedAndDoesNotCrashTheLoad) {
    const PlantedCase& c = GetParam();
    auto planter = ChildProcess::Spawn("Planter", {c.object});
    std::string line;
    ASSERT_TRUE(planter->ReadLine(&line));
    ASSERT_EQ(line.rfind("planted ", 0), 0u) << line;
    const std::string plantedInode = line.substr(8);

    auto loader = ChildProcess::Spawn("Loader");
    ASSERT_TRUE(loader->ReadLine(&line)) << "the load crashed";
    EXPECT_EQ(line, c.loaded);

    // While the loader holds whatever it attached: none of it is the planted
    // object, and each is root's alone.
    for (AreaObject o : {AreaObject::Memory, AreaObject::Lock, AreaObject::Guard}) {
        struct stat st;
        if (stat(("/dev/shm" + ObjectName(o, 0)).c_str(), &st) != 0) continue;
        if (std::to_string(st.st_ino) == plantedInode) {
            EXPECT_EQ(ObjectKind(o), std::string(c.object)) << "the planted object moved";
            continue;
        }
        EXPECT_EQ(st.st_uid, 0u) << ObjectKind(o);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << ObjectKind(o);
    }
    ASSERT_TRUE(planter->WriteLine("check"));
    ASSERT_TRUE(planter->ReadLine(&line));
    EXPECT_EQ(line, "intact") << "the load wrote into the planted object";

    ASSERT_TRUE(loader->WriteLine("quit"));
    EXPECT_EQ(loader->Wait(), 0) << "the load or its calls crashed";
    ASSERT_TRUE(planter->WriteLine("quit"));
    EXPECT_EQ(planter->Wait(), 0);
}

// Root, when it is the first to attach, removes what no attached process holds
// and creates its own: the area works, without the planted record. A planted
// guard cannot be removed that way (it decides who is first): the load then
// refuses the area, and every call takes its "lock not acquired" outcome.
INSTANTIATE_TEST_SUITE_P(
    AnotherUsersObject, PreCreatedObjectTest,
    ::testing::Values(PlantedCase{"memory", "loaded 1 1 1 0 written"},
                      PlantedCase{"lock", "loaded 1 1 1 0 written"},
                      PlantedCase{"guard", "loaded 0 1 0 0 untouched"}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.object); });

}  // namespace
}  // namespace tamsel::test
