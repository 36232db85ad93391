// The programs of either architecture that the mixed-architecture tests start.
// This test is built in a 64-bit build tree; the build makes the 32-bit tree
// inside it (win32-peers/, the same sources under the same test tag, so under
// the same object names), and each tree has its own test copy of the DLL beside
// its programs. A program is named by its path inside its tree, so a test can
// start any program of either tree the same way: the peer program here, or the
// tools' test copies (test-bin/tamsel-sim.exe, test-bin/tamsel-monitor.exe)
// wherever the trees build them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loaded_dll.h"

namespace tamsel::test {

enum class Architecture { X86, X64 };

inline const char* NameOf(Architecture architecture) {
    return architecture == Architecture::X86 ? "x86" : "x64";
}

// The architecture of this test's own build tree.
inline Architecture ThisArchitecture() { return sizeof(void*) == 8 ? Architecture::X64 : Architecture::X86; }

// PATH inside the build tree of `architecture`, '/' between its parts: this
// test's own tree, or the 32-bit tree inside a 64-bit one.
inline std::string ProgramOf(Architecture architecture, std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    // This test runs from its tree's bin\.
    const std::string tree = BesideThisProgram("..\\");
    if (architecture == ThisArchitecture()) return tree + path;
#ifdef TAMSEL_X86_TREE
    return tree + TAMSEL_X86_TREE "\\" + path;
#else
    return "(no " + std::string(NameOf(architecture)) + " tree in this build)";
#endif
}

inline std::unique_ptr<ChildProcess> SpawnPeer(Architecture architecture, const std::vector<std::string>& args) {
    return ChildProcess::SpawnProgram(ProgramOf(architecture, "bin/tamsel-mixed-peer.exe"), args);
}

}  // namespace tamsel::test
