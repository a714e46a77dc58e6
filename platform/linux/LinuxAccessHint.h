// The hint tarvolin gives on Linux when no reader could be opened because this
// process may not use it. The library's failure does not say why, so the
// reason is looked up again here: a reader is a whole SCSI disk below a USB
// device with the maker's vendor ID; it needs read-write access to its node
// and, for the vendor commands, CAP_SYS_RAWIO.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "IToolPorts.h"
#include "SysfsTree.h"

namespace ordwen {
namespace linuxports {

// The system calls of the look-up, replaceable so tests can script them.
struct AccessProbeCalls {
    // open(2): a file descriptor, or -1 with errno set.
    std::function<int(const char* path, int flags)> open;
    // True when CAP_SYS_RAWIO is in this process's effective set.
    std::function<bool()> hasRawIo;
};

// open(2), and the capability as /proc/self/status reports it.
AccessProbeCalls NativeAccessProbeCalls();

// One line naming the first reader this process may not use and why; empty
// when every reader present can be used, or there is none.
std::string ReaderAccessHint(const CSysfsTree& tree, const AccessProbeCalls& calls);

class CLinuxAccessHintPort final : public IAccessHintPort {
public:
    // The hint goes to out (standard error for the shipped tool).
    CLinuxAccessHintPort(CSysfsTree tree, AccessProbeCalls calls, std::FILE* out);

    // Looks for a reader this process may not use and tells once. Readers
    // taken from the emulator (ORDWEN_EMULATOR set) need no permission.
    void ExplainNoReader() override;

private:
    CSysfsTree m_tree;
    AccessProbeCalls m_calls;
    std::FILE* m_out;
    std::mutex m_mutex;
    bool m_told = false;
};

}  // namespace linuxports
}  // namespace ordwen
