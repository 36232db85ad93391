#include "monitor/area_objects.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tamsel::tools {
namespace {

constexpr off_t kAreaSize = 262144;
constexpr std::size_t kHeaderSize = 24;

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
    object.path = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) object.problem = fmt::format("cannot be looked at: {}", std::strerror(errno));
        return object;
    }
    object.exists = true;
    object.regular = S_ISREG(info.st_mode);
    object.owner = info.st_uid;
    object.mode = info.st_mode & 07777;
    object.size = info.st_size;
    if (!object.regular) {
        object.problem = "is not a plain file";
    } else if (object.owner != user) {
        object.problem = fmt::format("belongs to {}, not to you", OwnerText(object.owner, user));
    } else if ((object.mode & 077) != 0) {
        object.problem = fmt::format("mode {:04o} lets others open it", object.mode);
    } else if (size && object.size != *size) {
        object.problem = fmt::format("is {} bytes, not the area's {}", object.size, *size);
    }
    return object;
}

std::optional<AreaOptions> ReadOptions(const AreaObject& area) {
    if (!area.exists || !area.problem.empty()) return std::nullopt;
    const int fd = ::open(area.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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

}  // namespace

bool AreaInspection::Refused() const {
    for (const AreaObject& object : objects) {
        if (!object.problem.empty()) return true;
    }
    return false;
}

AreaInspection InspectArea(const std::string& tag, uid_t user) {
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
    return inspection;
}

std::string AttachReport(const AreaInspection& inspection) {
    std::string report;
    bool missing = false;
    for (const AreaObject& object : inspection.objects) {
        if (!object.exists && object.problem.empty()) {
            report += fmt::format("  {} {}: missing\n", object.role, object.path);
            missing = true;
        } else if (!object.exists) {
            report += fmt::format("  {} {}: {}\n", object.role, object.path, object.problem);
        } else {
            report += fmt::format("  {} {}: owner uid {}, mode {:04o}, {} bytes{}{}\n", object.role, object.path,
                                  object.owner, object.mode, object.size, object.problem.empty() ? "" : ": ",
                                  object.problem.empty() ? "" : "refused, it " + object.problem);
        }
    }
    if (inspection.Refused()) {
        report += "  what to do: the library trusts only objects that you alone can open. Once no Tamsel process "
                  "runs, remove the refused object (rm PATH), or have its owner or root remove it; then start "
                  "again.\n";
    } else if (missing) {
        report += "  what to do: the library could not make the missing objects; check that /dev/shm is mounted "
                  "and writable, then start again.\n";
    } else {
        report += "  what to do: the lock did not answer within 500 ms, or the library gave up attaching "
                  "(another process's load or unload took over 2 s). A process may hold the lock and not let "
                  "go (stopped in a debugger?): find it with fuser on the paths above, then start again.\n";
    }
    return report;
}

std::string KindsOf(bool commands, bool daq, bool stim) {
    std::string kinds;
    const auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!kinds.empty()) kinds += ", ";
        kinds += name;
    };
    add(commands, "commands");
    add(daq, "DAQ");
    add(stim, "STIM");
    return kinds.empty() ? "nothing but comments and other types" : kinds;
}

}  // namespace tamsel::tools
