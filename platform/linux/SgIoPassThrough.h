// The storage pass-through request blocks of the library, carried out on a
// Linux SCSI device node by the SG_IO request, with the fields written back
// that the Windows storage driver writes back.
#pragma once

#include <cstdint>
#include <functional>

namespace ordwen {
namespace linuxports {

// ioctl(2) with a pointer argument: the call's result, -1 with errno set.
using IoctlFunction = std::function<int(int fd, unsigned long request, void* argument)>;

// One buffered (direct = false) or direct request block on the open node fd.
//
// The header is read from input. The request carries the block's command
// bytes, its direction (none for a zero length), its time-out in
// milliseconds, its data (inside the block, or at the direct form's buffer)
// and its sense area at the sense offset of the output block. Afterwards the
// output block holds ScsiStatus, SenseInfoLength (sense bytes actually
// written), DataTransferLength (reduced by the residual count) and the sense
// bytes; everything else is the input block.
//
// Returns 1 when the request completed, with or without a check condition,
// and *bytesReturned (if not null) holds the length of output written. 0 with
// errno set when the block is malformed (EINVAL, nothing sent), the call
// fails, or the host adapter or the driver reports an error of its own (EIO);
// the output is then undefined beyond the input copied into it.
int SendPassThroughBySgIo(int fd, bool direct, void* input, uint32_t inputLength, void* output,
                          uint32_t outputLength, uint32_t* bytesReturned, const IoctlFunction& ioctl);

}  // namespace linuxports
}  // namespace ordwen
