// The far side of the two system calls the Linux backend makes: open(2) on the
// fixture's /dev files, and an SG_IO handler with scripted disks behind it.
// Every SG_IO request is recorded as the backend handed it over, together with
// the request block around its sense pointer, so tests can check each field.
#pragma once

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LinuxDevicePort.h"
#include "ScsiOpcodes.h"
#include "ScsiPassThrough.h"

namespace ordwen {
namespace test {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint16_t kHostTimeOut = 0x03;     // DID_TIME_OUT
constexpr uint16_t kDriverError = 0x04;     // DRIVER_ERROR
constexpr uint16_t kDriverSenseFlag = 0x08; // DRIVER_SENSE
constexpr uint32_t kBlockBytes = 512;
constexpr size_t kFixedSenseBytes = 18;
constexpr uint8_t kDataPattern = 0xA5;

// Fixed-format sense data: key, additional sense code and qualifier.
inline std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
    std::vector<uint8_t> sense(kFixedSenseBytes, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = kFixedSenseBytes - 8;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

// INQUIRY data with the given marker bytes and revision.
inline std::array<uint8_t, 36> InquiryData(uint8_t byte1, uint8_t byte5, const char* revision) {
    std::array<uint8_t, 36> data{};
    data[1] = byte1;
    data[5] = byte5;
    std::memcpy(&data[8], "Generic ", 8);
    std::memcpy(&data[16], "Storage Device  ", 16);
    std::memcpy(&data[32], revision, 4);
    return data;
}

// An SG_IO handler that allocates nothing and records nothing: every disk
// answers as the maker's reader (INQUIRY with the markers, zeros for anything
// else read, all of it moved). For counting allocations and for benchmarks.
inline int AnswerEveryDiskAsReader(int, unsigned long, void* argument) {
    auto& h = *static_cast<sg_io_hdr_t*>(argument);
    if (h.dxfer_direction == SG_DXFER_FROM_DEV) {
        std::memset(h.dxferp, 0, h.dxfer_len);
        if (h.cmdp[0] == kOpInquiry) {
            const auto inquiry = InquiryData(0x8D, 0x10, "1.00");
            std::memcpy(h.dxferp, inquiry.data(), std::min<size_t>(inquiry.size(), h.dxfer_len));
        }
    }
    h.resid = 0;
    h.status = kStatusGood;
    return 0;
}

// What one request came back with, in place of the disk's own answer.
struct SgAnswer {
    int result = 0;  // the ioctl's return value; -1 with error as errno
    int error = 0;
    uint8_t status = kStatusGood;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    std::vector<uint8_t> sense;
    int resid = 0;
};

// One SG_IO request as the backend made it.
struct SgCall {
    std::string node;
    sg_io_hdr_t header;
    std::array<uint8_t, kCdbLength> cdb;
    std::vector<uint8_t> dataOut;   // the bytes a data-out request carried
    ScsiPassThroughHeader block;    // the request block the sense pointer lies in
    int descriptorFlags;            // F_GETFL of the descriptor at the time
};

// A disk answering the standard commands, and the vendor status read when it
// is a reader.
struct ScriptedDisk {
    std::array<uint8_t, 36> inquiry{};
    bool reader = false;
    std::vector<uint8_t> blocks = std::vector<uint8_t>(kBlockBytes * 8, 0);

    static uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

    static void Check(sg_io_hdr_t& h, const std::vector<uint8_t>& sense) {
        h.status = kStatusCheckCondition;
        h.masked_status = kStatusCheckCondition >> 1;
        h.driver_status = kDriverSenseFlag;
        h.sb_len_wr = static_cast<uint8_t>(std::min<size_t>(sense.size(), h.mx_sb_len));
        std::memcpy(h.sbp, sense.data(), h.sb_len_wr);
        h.resid = static_cast<int>(h.dxfer_len);
    }

    static void DataIn(sg_io_hdr_t& h, const uint8_t* data, size_t length) {
        const size_t moved = std::min<size_t>(length, h.dxfer_len);
        std::memcpy(h.dxferp, data, moved);
        h.resid = static_cast<int>(h.dxfer_len - moved);
    }

    void Execute(sg_io_hdr_t& h) {
        const uint8_t* cdb = h.cmdp;
        auto* data = static_cast<uint8_t*>(h.dxferp);
        const uint32_t blockCount = static_cast<uint32_t>(blocks.size() / kBlockBytes);
        switch (cdb[0]) {
            case kOpTestUnitReady: return;
            case kOpInquiry: return DataIn(h, inquiry.data(), inquiry.size());
            case kOpReadCapacity10: {
                const uint8_t answer[8] = {0, 0, 0, uint8_t(blockCount - 1), 0, 0, uint8_t(kBlockBytes >> 8), 0};
                return DataIn(h, answer, sizeof answer);
            }
            case kOpRead10:
            case kOpWrite10: {
                const uint32_t lba = Be32(cdb + 2);
                const uint32_t count = uint32_t(cdb[7]) << 8 | cdb[8];
                if (uint64_t(lba) + count > blockCount) return Check(h, FixedSense(0x05, 0x21, 0x00));
                const size_t bytes = std::min<size_t>(size_t(count) * kBlockBytes, h.dxfer_len);
                if (cdb[0] == kOpRead10) return DataIn(h, &blocks[lba * kBlockBytes], bytes);
                std::memcpy(&blocks[lba * kBlockBytes], data, bytes);
                h.resid = static_cast<int>(h.dxfer_len - bytes);
                return;
            }
            case kOpVendor:
                if (reader) {
                    if (h.dxfer_direction == SG_DXFER_FROM_DEV) {
                        std::vector<uint8_t> answer(h.dxfer_len, 0);
                        return DataIn(h, answer.data(), answer.size());
                    }
                    return;
                }
                break;
            default: break;
        }
        Check(h, FixedSense(0x05, 0x20, 0x00));
    }
};

class CSgWorld {
public:
    std::map<std::string, ScriptedDisk> disks;      // by /dev path
    std::map<std::string, int> openErrors;          // /dev path -> errno of its open
    std::set<uint8_t> refusedOperations;            // answered EPERM, as without CAP_SYS_RAWIO
    std::deque<SgAnswer> script;                    // answers for the next requests, in order
    std::vector<SgCall> calls;
    std::vector<int> openFlags;                     // the flags of every open
    std::vector<int> descriptors;                   // every descriptor handed out
    int otherRequests = 0;                          // ioctl requests other than SG_IO

    linuxports::LinuxDeviceCalls Calls() {
        linuxports::LinuxDeviceCalls calls;
        calls.open = [this](const char* path, int flags) { return Open(path, flags); };
        calls.ioctl = [this](int fd, unsigned long request, void* argument) { return Ioctl(fd, request, argument); };
        return calls;
    }

    // Descriptors handed out and still open.
    int OpenDescriptors() const {
        int count = 0;
        for (int fd : descriptors) count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
        return count;
    }

private:
    int Open(const char* path, int flags) {
        openFlags.push_back(flags);
        auto error = openErrors.find(path);
        if (error != openErrors.end()) {
            errno = error->second;
            return -1;
        }
        const int fd = ::open(path, flags);
        if (fd >= 0) {
            m_nodes[fd] = path;
            descriptors.push_back(fd);
        }
        return fd;
    }

    int Ioctl(int fd, unsigned long request, void* argument) {
        if (request != SG_IO) {
            ++otherRequests;
            errno = ENOTTY;
            return -1;
        }
        auto node = m_nodes.find(fd);
        if (node == m_nodes.end() || ::fcntl(fd, F_GETFD) == -1) {
            errno = EBADF;
            return -1;
        }
        auto& h = *static_cast<sg_io_hdr_t*>(argument);
        SgCall call{};
        call.node = node->second;
        call.header = h;
        std::memcpy(call.cdb.data(), h.cmdp, std::min<size_t>(h.cmd_len, kCdbLength));
        if (h.dxfer_direction == SG_DXFER_TO_DEV && h.dxferp != nullptr) {
            const auto* out = static_cast<const uint8_t*>(h.dxferp);
            call.dataOut.assign(out, out + h.dxfer_len);
        }
        if (h.sbp != nullptr) std::memcpy(&call.block, h.sbp - kSenseOffset, sizeof call.block);
        call.descriptorFlags = ::fcntl(fd, F_GETFL);
        calls.push_back(call);

        if (refusedOperations.count(call.cdb[0]) != 0) {
            errno = EPERM;
            return -1;
        }
        if (!script.empty()) {
            const SgAnswer answer = script.front();
            script.pop_front();
            return Answer(h, answer);
        }
        auto disk = disks.find(node->second);
        if (disk == disks.end()) {
            errno = ENOTTY;
            return -1;
        }
        disk->second.Execute(h);
        return 0;
    }

    static int Answer(sg_io_hdr_t& h, const SgAnswer& answer) {
        if (answer.result < 0) {
            errno = answer.error;
            return answer.result;
        }
        h.status = answer.status;
        h.host_status = answer.hostStatus;
        h.driver_status = answer.driverStatus;
        h.resid = answer.resid;
        h.sb_len_wr = static_cast<uint8_t>(std::min<size_t>(answer.sense.size(), h.mx_sb_len));
        if (h.sb_len_wr != 0) std::memcpy(h.sbp, answer.sense.data(), h.sb_len_wr);
        if (h.dxfer_direction == SG_DXFER_FROM_DEV && answer.resid >= 0 && uint32_t(answer.resid) <= h.dxfer_len) {
            std::memset(h.dxferp, kDataPattern, h.dxfer_len - answer.resid);
        }
        return answer.result;
    }

    std::map<int, std::string> m_nodes;
};

}  // namespace test
}  // namespace ordwen
