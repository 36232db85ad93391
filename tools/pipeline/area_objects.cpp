#include "pipeline/area_objects.h"

#include <fmt/format.h>

namespace tamsel::tools {

bool Refused(const AreaInspection& inspection) {
    for (const AreaObject& object : inspection.objects) {
        if (!object.problem.empty()) return true;
    }
    return false;
}

std::string AttachReport(const AreaInspection& inspection) {
    std::string report;
    bool missing = false;
    for (const AreaObject& object : inspection.objects) {
        if (!object.exists && object.problem.empty()) {
            report += fmt::format("  {} {}: missing\n", object.role, object.name);
            missing = true;
        } else if (!object.exists) {
            report += fmt::format("  {} {}: {}\n", object.role, object.name, object.problem);
        } else {
            report += fmt::format("  {} {}: {}{}{}\n", object.role, object.name, object.details,
                                  object.problem.empty() ? "" : ": ",
                                  object.problem.empty() ? "" : "refused, " + object.problem);
        }
    }
    const std::string& advice = Refused(inspection) ? inspection.refusedAdvice
                                : missing           ? inspection.missingAdvice
                                                    : inspection.noAnswerAdvice;
    report += "  what to do: " + advice + "\n";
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
