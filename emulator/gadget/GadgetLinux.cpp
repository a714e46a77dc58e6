// The gadget on Linux: a configfs USB gadget with one FunctionFS function,
// bound to the first USB device controller. The control pipe (ep0) is served
// on the main thread together with the stop signals and the restart requests;
// the bulk pipes are served by the transport on a thread of their own.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <filesystem>
#include <mutex>
#include <thread>

#include "BotClassRequests.h"
#include "CBotTransport.h"
#include "CGadgetScsiTarget.h"
#include "EmuText.h"
#include "GadgetIdentity.h"
#include "GadgetMain.h"

namespace ordwen {
namespace emu {

namespace fs = std::filesystem;

namespace {

// These statuses are the contract stated in GadgetMain.h: 0 after a clean stop, 1 when setup or
// teardown fails, 2 on bad input.
constexpr int kExitOk = 0;
constexpr int kExitSetupFailed = 1;
constexpr int kExitBadInput = 2;

constexpr char kConfigfsRoot[] = "/sys/kernel/config";
constexpr char kGadgetRoot[] = "/sys/kernel/config/usb_gadget";
constexpr char kUdcClass[] = "/sys/class/udc";
constexpr char kConfigName[] = "c.1";
constexpr char kLanguageDir[] = "0x409";  // US English
constexpr char kConfigString[] = "Card reader";
constexpr uint16_t kBcdUsb2 = 0x0200;
constexpr int kMaxPowerMilliamps = 100;
// StartFunction opens ep1 as the bulk-in pipe and ep2 as the bulk-out pipe, so these addresses and
// those file names must stay in step.
constexpr uint8_t kBulkInAddress = 1 | USB_DIR_IN;    // ep1 of the FunctionFS mount
constexpr uint8_t kBulkOutAddress = 2 | USB_DIR_OUT;  // ep2
constexpr uint8_t kEndpointCount = 2;                 // bulk-in and bulk-out
// Three descriptors per speed (1 interface + 2 endpoints). StartFunction writes this as both the
// full-speed count and the high-speed count of the descriptor blob.
constexpr uint32_t kDescriptorsPerSpeed = 1 + kEndpointCount;  // the interface and its endpoints
// While a reader is off the bus, OnReturnStep asks the model once per interval, and each ask
// counts as one enumeration.
constexpr auto kReturnInterval = std::chrono::milliseconds(500);
// A restarting reader stays on the bus this long after the status of its
// restart command, as firmware finishes the command before it resets: the
// host must have taken the status before it sees the disconnect.
constexpr auto kRestartLinger = std::chrono::milliseconds(500);
// StopBulk resends the interrupt signal at this pace until the bulk thread reports that it has
// finished.
constexpr auto kStopRetry = std::chrono::milliseconds(10);
constexpr auto kPipeRetryPause = std::chrono::milliseconds(10);
// One read of ep0 takes at most this many events. Any further events keep ep0 readable, so the
// next poll returns at once for them.
constexpr int kEventsPerRead = 4;
constexpr int kPollForever = -1;
// Sent only to the bulk thread, so that a read or write blocked on an endpoint returns with EINTR.
// The installed handler does nothing.
constexpr int kInterruptSignal = SIGUSR1;

// Packed so the struct's bytes are the interface descriptor and its two endpoint descriptors back
// to back, with no padding between them.
struct __attribute__((packed)) InterfaceDescriptors {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio bulkIn;
    usb_endpoint_descriptor_no_audio bulkOut;
};

// The descriptor blob in the v2 layout: the header, one count for each speed flagged in it, then
// the full-speed set and the high-speed set in that order.
struct __attribute__((packed)) FunctionDescriptors {
    usb_functionfs_descs_head_v2 header;
    uint32_t fullSpeedCount;
    uint32_t highSpeedCount;
    InterfaceDescriptors fullSpeed;
    InterfaceDescriptors highSpeed;
};

// The two speeds differ only in the bulk packet size (64 at full speed, 512 at high speed). The
// multi-byte field is stored little-endian, as USB requires.
InterfaceDescriptors DescriptorsFor(uint16_t maxPacket) {
    InterfaceDescriptors d{};
    d.interface.bLength = USB_DT_INTERFACE_SIZE;
    d.interface.bDescriptorType = USB_DT_INTERFACE;
    d.interface.bNumEndpoints = kEndpointCount;
    d.interface.bInterfaceClass = kUsbClassMassStorage;
    d.interface.bInterfaceSubClass = kMassStorageSubclassScsi;
    d.interface.bInterfaceProtocol = kMassStorageProtocolBulkOnly;
    for (auto* ep : {&d.bulkIn, &d.bulkOut}) {
        ep->bLength = USB_DT_ENDPOINT_SIZE;
        ep->bDescriptorType = USB_DT_ENDPOINT;
        ep->bmAttributes = USB_ENDPOINT_XFER_BULK;
        ep->wMaxPacketSize = htole16(maxPacket);
    }
    d.bulkIn.bEndpointAddress = kBulkInAddress;
    d.bulkOut.bEndpointAddress = kBulkOutAddress;
    return d;
}

// Formats a value as the text that configfs attributes take, e.g. 0x205 -> "0x0205". The 8 bytes
// hold "0x", four digits and the terminator.
std::string Hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Reads errno at the moment of the call, so callers capture it before a later call such as close
// can overwrite it.
std::string ErrnoText() { return std::strerror(errno); }

// A handler has to exist, because SIGUSR1's default action ends the process. Its only purpose is
// to make blocked system calls return.
void IgnoreSignal(int) {}

// The bulk pipes as FunctionFS endpoint files. Reading an IN endpoint or
// writing an OUT endpoint halts it.
class CFfsPipes : public IBotPipes {
public:
    // The descriptors are borrowed: CGadgetRun opened them and closes them in TearDown.
    CFfsPipes(int inFd, int outFd) : in_(inFd), out_(outFd) {}
    int64_t ReadOut(uint8_t* data, uint32_t length) override {
        // Any failure counts as -1, including EAGAIN while the endpoint is disabled and EINTR from
        // the interrupt signal. CBotTransport sees both cases the same way.
        const ssize_t n = read(out_, data, length);
        return n < 0 ? -1 : n;
    }
    bool WriteIn(const uint8_t* data, uint32_t length) override {
        // A short write counts as a failure, the same as an error.
        return write(in_, data, length) == static_cast<ssize_t>(length);
    }
    void StallIn() override {
        uint8_t unused;
        // EBADMSG is not reported as a failure. Any other error is logged, and the call still
        // returns normally.
        if (read(in_, &unused, sizeof unused) < 0 && errno != EBADMSG) Report("stall of bulk-in");
    }
    void StallOut() override {
        const uint8_t unused = 0;
        if (write(out_, &unused, sizeof unused) < 0 && errno != EBADMSG) Report("stall of bulk-out");
    }

private:
    // Writes to stderr directly, because the pipes hold no reference to the run's error stream.
    static void Report(const char* what) { std::fprintf(stderr, "ordwen-emu gadget: %s: %s\n", what, ErrnoText().c_str()); }
    int in_;
    int out_;
};

// The target as both threads use it: commands on the bulk thread, the
// reader's return on the main thread.
class CLockedTarget : public IBotTarget {
public:
    // Each call holds the shared mutex for its whole duration, so a bulk command never overlaps
    // ReturnStep, Identity or TakeRestart on the main thread.
    CLockedTarget(CGadgetScsiTarget& target, std::mutex& mutex) : target_(target), mutex_(mutex) {}
    BotIntent Intent(const uint8_t* cdb, uint32_t cdbLength, BotDirection hostDirection, uint32_t hostLength) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return target_.Intent(cdb, cdbLength, hostDirection, hostLength);
    }
    BotCommandResult Execute(const uint8_t* cdb, uint32_t cdbLength, uint8_t lun, BotDirection direction,
                             uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return target_.Execute(cdb, cdbLength, lun, direction, data, length);
    }

private:
    CGadgetScsiTarget& target_;
    std::mutex& mutex_;
};

// Owns one gadget run: the world and its target, the configfs gadget, the FunctionFS mount, the
// descriptors and the bulk thread. Run sets everything up and then calls Loop. TearDown undoes it,
// from Loop or from the destructor.
class CGadgetRun {
public:
    // Members are built in declaration order: world_, then target_ (which uses world_), then
    // mutex_, then locked_ (which uses both). Index 3 gives the names "ordwen3",
    // usb_gadget/ordwen-emu-3 and the temp directory ordwen-emu-ffs-3.
    CGadgetRun(const fs::path& directory, int index, std::ostream& out, std::ostream& err)
        : world_(directory), target_(world_, index), locked_(target_, mutex_), index_(index), out_(out), err_(err) {
        instance_ = "ordwen" + std::to_string(index);
        gadgetDir_ = fs::path(kGadgetRoot) / ("ordwen-emu-" + std::to_string(index));
        mountPoint_ = fs::temp_directory_path() / ("ordwen-emu-ffs-" + std::to_string(index));
    }

    // tornDown_ makes this call a no-op after Loop has already torn down. It also cleans up a Run
    // that returned early from a failed step.
    ~CGadgetRun() { TearDown(); }

    // Signals are blocked before any thread starts, and the bulk thread starts only once
    // transport_ exists. An absent reader is created but not bound, so the main loop brings it
    // onto the bus later.
    int Run() {
        std::string error;
        // A world that cannot be loaded counts as bad input (status 2), not as a setup failure.
        if (!world_.Load(error)) return Fail(kExitBadInput, error);
        CEmuReader* reader = target_.Reader();
        if (reader == nullptr) return Fail(kExitBadInput, "no reader with index " + std::to_string(index_));
        if (!reader->OnUsb()) return Fail(kExitBadInput, "reader " + std::to_string(index_) + " is not a USB reader");
        if (!BlockSignals() || !FindController() || !CreateGadget() || !StartFunction()) return kExitSetupFailed;
        const bool present = reader->Present(world_.DriverInstalled());
        if (present && !Bind()) return kExitSetupFailed;
        if (!present) StartAbsence();
        dataThread_ = std::thread([this] { ServeBulk(); });
        return Loop();
    }

private:
    // Logs the message and passes the status through unchanged, so callers can return its result
    // directly.
    int Fail(int status, const std::string& message) {
        err_ << "ordwen-emu gadget: " << message << "\n";
        return status;
    }
    bool SetupFailed(const std::string& message) {
        Fail(kExitSetupFailed, message);
        return false;
    }

    bool BlockSignals() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGINT);
        // Blocked here before the bulk thread starts, so only the signal file sees them.
        if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return SetupFailed("cannot block SIGTERM");
        // SIGTERM and SIGINT now arrive as readable data on this descriptor, which Loop polls.
        // They no longer interrupt the process.
        signalFd_ = signalfd(-1, &stop, SFD_CLOEXEC);
        if (signalFd_ < 0) return SetupFailed("signalfd: " + ErrnoText());
        // No SA_RESTART: the interrupt signal ends a blocked endpoint read or write.
        struct sigaction action{};
        action.sa_handler = IgnoreSignal;
        sigemptyset(&action.sa_mask);
        if (sigaction(kInterruptSignal, &action, nullptr) != 0) return SetupFailed("sigaction: " + ErrnoText());
        // A counter used between threads: the bulk thread adds 1 for each restart, and OnRestart's
        // read takes the count and resets it to zero.
        restartFd_ = eventfd(0, EFD_CLOEXEC);
        if (restartFd_ < 0) return SetupFailed("eventfd: " + ErrnoText());
        return true;
    }

    // Sorting makes "first" mean alphabetically first. If the directory cannot be listed, the
    // error lands in ec and leaves names empty, which is reported the same way as no controller.
    bool FindController() {
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(kUdcClass, ec)) names.push_back(entry.path().filename().string());
        if (names.empty())
            return SetupFailed("no USB device controller in /sys/class/udc (modprobe dummy_hcd)");
        std::sort(names.begin(), names.end());
        udc_ = names.front();
        return true;
    }

    bool WriteAttribute(const fs::path& path, const std::string& value) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        // The error text is taken before close, which could otherwise change errno. It is used
        // only when the open or the write failed.
        bool ok = fd >= 0 && write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        const std::string why = ErrnoText();
        if (fd >= 0) close(fd);
        if (!ok) SetupFailed("cannot write " + path.string() + ": " + why);
        return ok;
    }

    bool MakeDir(const fs::path& path) {
        // Mode 0755. An existing directory counts as a failure, the same as any other error.
        if (mkdir(path.c_str(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) == 0) return true;
        return SetupFailed("cannot create " + path.string() + ": " + ErrnoText());
    }

    bool CreateGadget() {
        std::error_code ec;
        if (!fs::is_directory(kGadgetRoot, ec)) {
            // configfs may be present but not mounted.
            mount("none", kConfigfsRoot, "configfs", 0, nullptr);
            if (!fs::is_directory(kGadgetRoot, ec))
                return SetupFailed(std::string(kGadgetRoot) + " is missing (modprobe libcomposite; mount configfs)");
        }
        // Refusing an existing directory keeps two runs of one index apart. createdGadget_ is set
        // only after this run's own mkdir, so TearDown never removes another run's gadget.
        if (fs::exists(gadgetDir_, ec))
            return SetupFailed(gadgetDir_.string() + " exists already: is another gadget of this reader running?");
        if (!MakeDir(gadgetDir_)) return false;
        createdGadget_ = true;
        const GadgetIdentity id = Identity();
        const fs::path strings = gadgetDir_ / "strings" / kLanguageDir;
        const fs::path config = gadgetDir_ / "configs" / kConfigName;
        const fs::path function = gadgetDir_ / "functions" / ("ffs." + instance_);
        // The || chain stops at the first failed step, and that step has already logged its own
        // message.
        if (!WriteAttribute(gadgetDir_ / "idVendor", Hex16(id.vendorId)) ||
            !WriteAttribute(gadgetDir_ / "idProduct", Hex16(id.productId)) ||
            !WriteAttribute(gadgetDir_ / "bcdDevice", Hex16(id.deviceRelease)) ||
            !WriteAttribute(gadgetDir_ / "bcdUSB", Hex16(kBcdUsb2)) || !MakeDir(strings) ||
            !WriteAttribute(strings / "manufacturer", id.manufacturer) ||
            !WriteAttribute(strings / "product", id.product) || !WriteAttribute(strings / "serialnumber", id.serial) ||
            !MakeDir(config) || !WriteAttribute(config / "MaxPower", std::to_string(kMaxPowerMilliamps)) ||
            !MakeDir(config / "strings" / kLanguageDir) ||
            !WriteAttribute(config / "strings" / kLanguageDir / "configuration", kConfigString))
            return false;
        // The part after "ffs." is the device name that StartFunction passes to the FunctionFS
        // mount, so the two must match.
        if (mkdir(function.c_str(), S_IRWXU) != 0)
            return SetupFailed("cannot create the FunctionFS function (modprobe usb_f_fs): " + ErrnoText());
        // The link is what puts the function into configuration c.1. Without it the gadget would
        // have no interface to offer.
        if (symlink(function.c_str(), (config / ("ffs." + instance_)).c_str()) != 0)
            return SetupFailed("cannot link the function into the configuration: " + ErrnoText());
        return true;
    }

    // Takes the mutex because Reader() may re-read the world while the bulk thread uses the
    // target. If the index is gone, it returns an all-zero identity.
    GadgetIdentity Identity() {
        std::lock_guard<std::mutex> lock(mutex_);
        CEmuReader* reader = target_.Reader();
        return reader ? IdentityOf(*reader) : GadgetIdentity{};
    }

    bool StartFunction() {
        std::error_code ec;
        fs::create_directories(mountPoint_, ec);
        // The mount source is instance_, the same name as the function directory that CreateGadget
        // made.
        if (mount(instance_.c_str(), mountPoint_.c_str(), "functionfs", 0, nullptr) != 0)
            return SetupFailed("cannot mount FunctionFS on " + mountPoint_.string() + ": " + ErrnoText());
        mounted_ = true;
        ep0_ = open((mountPoint_ / "ep0").c_str(), O_RDWR | O_CLOEXEC);
        if (ep0_ < 0) return SetupFailed("cannot open ep0: " + ErrnoText());

        // The descriptors must go to ep0 before the strings. The header length is the size of the
        // whole packed struct.
        FunctionDescriptors d{};
        d.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
        d.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
        d.header.length = htole32(sizeof d);
        d.fullSpeedCount = htole32(kDescriptorsPerSpeed);
        d.highSpeedCount = htole32(kDescriptorsPerSpeed);
        d.fullSpeed = DescriptorsFor(kFullSpeedBulkPacket);
        d.highSpeed = DescriptorsFor(kHighSpeedBulkPacket);
        if (write(ep0_, &d, sizeof d) != static_cast<ssize_t>(sizeof d))
            return SetupFailed("FunctionFS refused the descriptors: " + ErrnoText());
        // The strings blob is only a header, with no languages.
        usb_functionfs_strings_head strings{};
        strings.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
        strings.length = htole32(sizeof strings);
        if (write(ep0_, &strings, sizeof strings) != static_cast<ssize_t>(sizeof strings))
            return SetupFailed("FunctionFS refused the strings: " + ErrnoText());
        // Non-blocking only while the endpoints are disabled: I/O then fails at
        // once instead of waiting for the next configuration and sending a
        // stale answer into it. Transfers on an enabled endpoint still block.
        bulkIn_ = open((mountPoint_ / "ep1").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        bulkOut_ = open((mountPoint_ / "ep2").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (bulkIn_ < 0 || bulkOut_ < 0) return SetupFailed("cannot open the bulk endpoints: " + ErrnoText());
        // transport_ holds references to pipes_ and locked_, and ServeBulk dereferences it, so the
        // bulk thread may start only after this point.
        pipes_ = std::make_unique<CFfsPipes>(bulkIn_, bulkOut_);
        transport_ = std::make_unique<CBotTransport>(*pipes_, locked_);
        return true;
    }

    // idProduct and bcdDevice are written again because a restart may have changed the reader's
    // mode. The UDC write comes last, since it is what puts the gadget on the bus.
    bool Bind() {
        const GadgetIdentity id = Identity();
        if (!WriteAttribute(gadgetDir_ / "idProduct", Hex16(id.productId)) ||
            !WriteAttribute(gadgetDir_ / "bcdDevice", Hex16(id.deviceRelease)) ||
            !WriteAttribute(gadgetDir_ / "UDC", udc_))
            return false;
        bound_ = true;
        out_ << "gadget: reader " << index_ << " on " << udc_ << " as " << HexWord(id.vendorId) << ":"
             << HexWord(id.productId) << std::endl;
        return true;
    }

    // Disabling first stops the bulk thread from serving before the host loses the device. Writing
    // a newline to UDC takes the gadget off the bus. Without a bind this does nothing, so TearDown
    // can always call it.
    void Unbind() {
        if (!bound_) return;
        SetEnabled(false);
        WriteAttribute(gadgetDir_ / "UDC", "\n");
        bound_ = false;
    }

    // The first return step is due one interval from now, not at once.
    void StartAbsence() {
        absent_ = true;
        nextReturnStep_ = std::chrono::steady_clock::now() + kReturnInterval;
    }

    // The host has configured the function: the bulk pipes may be served.
    void SetEnabled(bool enabled) {
        {
            std::lock_guard<std::mutex> lock(enabledMutex_);
            enabled_ = enabled;
        }
        // Every waiter is woken after the lock is released, so ServeBulk rechecks enabled_ and
        // stop_ as soon as it wakes.
        enabledChanged_.notify_all();
    }

    // Runs on dataThread_. It waits until the host has configured the function, serves one
    // command, then checks whether that command restarted the reader.
    void ServeBulk() {
        while (!stop_) {
            {
                std::unique_lock<std::mutex> lock(enabledMutex_);
                enabledChanged_.wait(lock, [this] { return enabled_ || stop_; });
            }
            if (stop_) break;
            // PipeFailed covers EAGAIN on a disabled endpoint and EINTR from InterruptBulk. The
            // pause keeps this from becoming a busy loop.
            if (transport_->ServeOne() == CBotTransport::Served::PipeFailed) {
                // Disabled, unbound or interrupted: wait for the host again.
                if (!stop_) std::this_thread::sleep_for(kPipeRetryPause);
                continue;
            }
            bool restart;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // TakeRestart clears the flag, so a restart is reported once. It runs under the
                // mutex because the main thread also uses the target.
                restart = target_.TakeRestart();
            }
            if (restart) {
                // A restarted reader answers nothing more on this connection.
                SetEnabled(false);
                const uint64_t one = 1;
                // Wakes Loop through restartFd_. OnRestart then schedules the departure after
                // kRestartLinger.
                if (write(restartFd_, &one, sizeof one) != sizeof one) std::perror("ordwen-emu gadget: eventfd");
            }
        }
        // Set only after the loop has exited; StopBulk watches it to know when to stop signalling.
        bulkDone_ = true;
    }

    // A signal that arrives while the thread is not blocked in a system call has no lasting
    // effect. This is why StopBulk repeats it.
    void InterruptBulk() {
        if (dataThread_.joinable()) pthread_kill(dataThread_.native_handle(), kInterruptSignal);
    }

    // The setup fields arrive little-endian and are converted to host order before
    // AnswerClassRequest decides the answer.
    void OnSetup(const usb_ctrlrequest& request) {
        SetupPacket setup;
        setup.requestType = request.bRequestType;
        setup.request = request.bRequest;
        setup.value = le16toh(request.wValue);
        setup.index = le16toh(request.wIndex);
        setup.length = le16toh(request.wLength);
        uint8_t byte = 0;
        switch (AnswerClassRequest(setup)) {
        case BotControlAnswer::Reset:
            // The reset is passed to the transport, and the bulk thread is interrupted so that a
            // blocked transfer ends. A zero-length read of ep0 then completes the request.
            transport_->RequestReset();
            InterruptBulk();
            if (read(ep0_, &byte, 0) < 0) std::perror("ordwen-emu gadget: reset status");
            return;
        case BotControlAnswer::MaxLun:
            // The answer is one byte, 0, because there is a single logical unit.
            byte = kBotMaxLun;
            if (write(ep0_, &byte, 1) != 1) std::perror("ordwen-emu gadget: max LUN");
            return;
        default:
            // Reading against an IN request (writing against an OUT one) makes
            // FunctionFS stall the control pipe.
            if (setup.requestType & USB_DIR_IN) {
                // EL2HLT is not reported; any other error here is logged.
                if (read(ep0_, &byte, 0) < 0 && errno != EL2HLT) std::perror("ordwen-emu gadget: stall");
            } else if (write(ep0_, &byte, 0) < 0 && errno != EL2HLT) {
                std::perror("ordwen-emu gadget: stall");
            }
            return;
        }
    }

    void OnControlEvents() {
        usb_functionfs_event events[kEventsPerRead];
        const ssize_t n = read(ep0_, events, sizeof events);
        if (n <= 0) return;
        // Only whole events are handled: n equal to twice the event size gives two events, and a
        // partial tail is ignored.
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_SETUP:
                OnSetup(events[i].u.setup);
                break;
            case FUNCTIONFS_ENABLE:
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND:
                // A new configuration or none: no command survives it.
                transport_->RequestReset();
                // The pipes are enabled only for ENABLE while bound, so an ENABLE that arrives
                // after Unbind cannot restart serving.
                SetEnabled(events[i].type == FUNCTIONFS_ENABLE && bound_);
                // DISABLE and UNBIND interrupt the bulk thread so that a transfer blocked on a
                // disabled endpoint ends.
                if (events[i].type != FUNCTIONFS_ENABLE) InterruptBulk();
                break;
            default:
                break;
            }
        }
    }

    // One restart: off the bus shortly, back when the model says so, with
    // the product ID of the new mode.
    void OnRestart() {
        uint64_t count = 0;
        // The read resets the counter, so several restarts signalled before this point merge into
        // one departure.
        if (read(restartFd_, &count, sizeof count) != sizeof count) return;
        // Loop keeps the gadget bound until leaveAt_ so the host can take the restart command's
        // status, and PollTimeout wakes the loop at that time.
        leaving_ = true;
        leaveAt_ = std::chrono::steady_clock::now() + kRestartLinger;
    }

    // Called on every pass through Loop while leaving_ is set, and does nothing until leaveAt_ has
    // passed.
    void OnLeave() {
        if (std::chrono::steady_clock::now() < leaveAt_) return;
        leaving_ = false;
        Unbind();
        out_ << "gadget: reader " << index_ << " restarted, off the bus" << std::endl;
        StartAbsence();
    }

    // Milliseconds until a pending departure or return step is due.
    int PollTimeout() const {
        // For example, a departure 120 ms away gives 120, an overdue one gives 0 so poll returns
        // at once, and nothing pending gives -1. A departure takes precedence over a return step.
        if (!leaving_ && !absent_) return kPollForever;
        const auto due = leaving_ ? leaveAt_ : nextReturnStep_;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    }

    // Rate-limited to one step per kReturnInterval. The next step is scheduled before the model is
    // asked, so if Bind fails, absent_ stays set and the model is asked again one interval later.
    void OnReturnStep() {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextReturnStep_) return;
        nextReturnStep_ = now + kReturnInterval;
        bool back;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            back = target_.ReturnStep();
        }
        if (back && Bind()) absent_ = false;
    }

    // The only ways out are a stop signal or a poll error. After any wake-up the pending departure
    // and the return step are checked, whatever woke poll.
    int Loop() {
        pollfd fds[] = {{signalFd_, POLLIN, 0}, {restartFd_, POLLIN, 0}, {ep0_, POLLIN, 0}};
        constexpr int kSignal = 0, kRestart = 1, kControl = 2;
        for (;;) {
            const int ready = poll(fds, sizeof fds / sizeof fds[0], PollTimeout());
            // This early return skips TearDown here; the destructor does it instead.
            if (ready < 0 && errno != EINTR) return Fail(kExitSetupFailed, "poll: " + ErrnoText());
            // The stop signal is handled before any other ready descriptor. It is left unread,
            // since the loop ends.
            if (fds[kSignal].revents & POLLIN) break;
            if (fds[kRestart].revents & POLLIN) OnRestart();
            if (fds[kControl].revents & POLLIN) OnControlEvents();
            if (leaving_) OnLeave();
            if (absent_) OnReturnStep();
        }
        out_ << "gadget: stopped" << std::endl;
        TearDown();
        // Status 1 when an unmount or a removal failed during teardown.
        return teardownOk_ ? kExitOk : kExitSetupFailed;
    }

    // stop_ is set before SetEnabled wakes the thread, so the wait predicate lets it out. If the
    // thread never started, joinable is false and the loop and join are skipped.
    void StopBulk() {
        stop_ = true;
        SetEnabled(false);
        while (dataThread_.joinable() && !bulkDone_) {
            InterruptBulk();
            std::this_thread::sleep_for(kStopRetry);
        }
        if (dataThread_.joinable()) dataThread_.join();
    }

    // Leaves the bus and removes everything the run created, in reverse order.
    void TearDown() {
        if (tornDown_) return;
        tornDown_ = true;
        // The order is: leave the bus, stop the thread that uses the endpoints, close the
        // descriptors, then unmount. An endpoint file still open would keep the FunctionFS mount
        // busy.
        Unbind();
        StopBulk();
        for (int* fd : {&bulkIn_, &bulkOut_, &ep0_, &restartFd_, &signalFd_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        if (mounted_ && umount(mountPoint_.c_str()) != 0) {
            teardownOk_ = false;
            err_ << "ordwen-emu gadget: cannot unmount " << mountPoint_.string() << ": " << ErrnoText() << "\n";
        }
        std::error_code ec;
        fs::remove(mountPoint_, ec);
        // When the gadget directory was not made by this run, its configfs nodes are left alone.
        if (!createdGadget_) return;
        const fs::path config = gadgetDir_ / "configs" / kConfigName;
        // Children come before their parents. The link into the configuration comes before the
        // function it points to.
        const fs::path paths[] = {config / ("ffs." + instance_), config / "strings" / kLanguageDir, config,
                                  gadgetDir_ / "functions" / ("ffs." + instance_), gadgetDir_ / "strings" / kLanguageDir,
                                  gadgetDir_};
        for (const fs::path& p : paths) {
            // configfs removes attributes with their directory; the link is unlinked.
            const int r = fs::is_symlink(p, ec) ? unlink(p.c_str()) : rmdir(p.c_str());
            // ENOENT is accepted, because a setup that failed partway never made the later paths.
            if (r != 0 && errno != ENOENT) {
                teardownOk_ = false;
                err_ << "ordwen-emu gadget: cannot remove " << p.string() << ": " << ErrnoText() << "\n";
            }
        }
    }

    CEmuWorld world_;
    CGadgetScsiTarget target_;
    // Guards target_ between the bulk thread (through locked_ and TakeRestart) and the main thread
    // (Identity, ReturnStep).
    std::mutex mutex_;
    CLockedTarget locked_;
    int index_;
    std::ostream& out_;
    std::ostream& err_;
    std::string instance_;
    std::string udc_;
    fs::path gadgetDir_;
    fs::path mountPoint_;
    int signalFd_ = -1;
    int restartFd_ = -1;
    int ep0_ = -1;
    int bulkIn_ = -1;
    int bulkOut_ = -1;
    bool createdGadget_ = false;
    bool mounted_ = false;
    bool bound_ = false;
    // absent_, leaving_ and their time points are used only on the main thread, so they need no
    // lock.
    bool absent_ = false;
    bool leaving_ = false;
    std::chrono::steady_clock::time_point leaveAt_;
    bool tornDown_ = false;
    bool teardownOk_ = true;
    std::chrono::steady_clock::time_point nextReturnStep_;
    std::unique_ptr<CFfsPipes> pipes_;
    std::unique_ptr<CBotTransport> transport_;
    std::thread dataThread_;
    std::atomic<bool> stop_{false};
    // Guards enabled_. ServeBulk waits on enabledChanged_ until enabled_ or stop_ is set.
    std::mutex enabledMutex_;
    std::condition_variable enabledChanged_;
    bool enabled_ = false;
    std::atomic<bool> bulkDone_{false};
};

}  // namespace

// Any index text containing 'x' is refused. The root check comes after the input checks, so bad
// input gives status 2 even without privileges.
int RunGadgetCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    uint64_t index = 0;
    if (args.size() != 2 || args[0].empty() || !ParseUnsigned(args[1], index) ||
        args[1].find('x') != std::string::npos) {
        err << "ordwen-emu: usage: gadget DIR INDEX\n";
        return kExitBadInput;
    }
    std::error_code ec;
    // The directory argument is read as UTF-8.
    const fs::path dir = fs::u8path(args[0]);
    if (!fs::is_directory(dir, ec)) {
        err << "ordwen-emu: no such directory: " << args[0] << "\n";
        return kExitBadInput;
    }
    if (geteuid() != 0) {
        err << "ordwen-emu: gadget needs root (configfs and FunctionFS)\n";
        return kExitSetupFailed;
    }
    CGadgetRun run(dir, static_cast<int>(index), out, err);
    return run.Run();
}

}  // namespace emu
}  // namespace ordwen
