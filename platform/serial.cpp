// The serial port over what a caller is really on: a serial device, an
// inherited connection (the BBS's telnet socket or a terminal) or standard
// input and output. It buffers output as a FOSSIL driver does, so writing a
// screen costs a few system calls, and answers the status word mostly from
// what it last learned, so that asking before every byte stays cheap.
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/charset.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/telnet.h"

namespace plat {
namespace {

// A FOSSIL driver's transmit buffer; a full one is written in one call, and
// the door hands it a long screen in sends of up to this much.
constexpr size_t kOutCapacity = 128 * 1024;
// A text at least this long with nothing buffered before it is written from
// where it lies; what the line does not take now is buffered.
constexpr size_t kWriteInPlace = 4096;
constexpr size_t kReadBlock = 4096;
// Keys waiting for the kit; the kernel keeps the rest until the kit reads.
constexpr size_t kInCapacity = 16 * 1024;
// A caller that takes no byte for this long while we must send is treated
// as gone, so a stuck connection cannot hold the node for ever.
constexpr int64_t kStallMs = 120000;
// The stall time of this run: kStallMs, or for the tests that watch a
// stalled caller being dropped a shorter time from MIVO_TEST_STALL_MS (no
// sysop's setting).
int64_t StallMs() {
    const char* v = std::getenv("MIVO_TEST_STALL_MS");
    if (v == nullptr) return kStallMs;
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    return end != v && *end == '\0' && ms > 0 ? ms : kStallMs;
}
// A telnet client sends a command whole: its rest comes in the same read or
// the next one at once, or, when a packet was lost, after the shortest time
// in which a connection sends it again (200 ms); a command is never still
// unfinished this long after its first bytes came. (A command cut by a
// packet lost for longer would leave a few key bytes; that is the price of
// never swallowing a caller's keys behind line noise.)
constexpr int64_t kCommandRestMs = 500;
// While output streams, the status is looked up again at most this often.
constexpr int64_t kStatusMaxAgeMs = 2;
constexpr unsigned kClockEvery = 64;
// What the door's wait saw on the line stands for the line's state this
// long after the wake; the first look after it comes right behind it.
constexpr int kWakeMaxAgeMs = 10;

bool Retry(ssize_t r) { return r < 0 && errno == EINTR; }

enum class Source { Device, Inherited, Stdio };
enum class Kind { Device, Socket, Terminal, Stream };

class StreamPort final : public SerialPort {
public:
    StreamPort(Source source, std::string path, int fd, std::optional<HandleKind> expect = std::nullopt)
        : source_(source), path_(std::move(path)), inheritedFd_(fd), expect_(expect), stallMs_(StallMs()) {}
    ~StreamPort() override { Deinit(); }

    bool Init() override;
    void Deinit() override;
    uint16_t Status() override { return StatusBits(0xFFFF); }
    // While output streams or keys wait, the kit asks before every piece it
    // sends and every key it takes; the answer of a moment ago is given
    // from quick_ without looking at anything else, up to the call that
    // looks at the clock again.
    uint16_t StatusBits(uint16_t bits) override {
        if (quickOk_ && (bits & kStatusTransmitEmpty) == 0 && waitsSeen_ == WaitsEnded()) {
            if (++cachedCalls_ % kClockEvery != 0) return quick_ & bits;
            return FullStatus(bits, true);
        }
        return FullStatus(bits, false);
    }
    void Send(const uint8_t* data, size_t size) override;
    size_t SendRoom() const override {
        if (!open_ || gone_) return 0;
        const size_t room = kOutCapacity - std::min(kOutCapacity, Pending());
        // A UTF-8 line gets up to three bytes for one of the door's.
        return charset_.Transcodes() ? room / 3 : room;
    }
    int ReadByte() override;
    void SetDtr(bool on) override;
    void PurgeOutput() override;
    void Break(bool on) override;
    bool WaitDrained(int timeoutMs) override;
    void Flush() override;
    int Fd() const override { return open_ && !gone_ ? inFd_ : -1; }
    SerialCounters Counters() const override { return counters_; }
    void SetCharset(CallerCharset charset, bool avatarCommands) override {
        charset_.SetCharset(charset);
        charset_.SetAvatarCommands(avatarCommands);
    }

private:
    size_t Pending() const { return outBuf_.size() - outHead_; }
    // The status as the port works it out; `counted`: this call is counted
    // in cachedCalls_ already.
    uint16_t FullStatus(uint16_t bits, bool counted);
    // Works out quick_ again after anything that can change the status; every
    // operation of the port ends with it (SettleOnExit).
    void Settle();
    // The status word from what the port knows now, asking nothing.
    uint16_t StatusWord() const;
    struct SettleOnExit {
        StreamPort* port;
        ~SettleOnExit() { port->Settle(); }
    };
    void Refresh();
    // Asks the line itself what has come: input, or its end.
    void LookAtLine();
    // Takes in what the descriptor has: the bytes read, 0 at the end of the
    // connection (or when it broke), -1 when nothing is there or the buffer
    // is full.
    ssize_t ReadBlock();
    // One write of what is buffered; false when nothing could be written now.
    bool WriteOnce();
    // One write of n bytes from p: the bytes the line took, 0 when it took
    // none now, -1 when the caller is gone.
    ssize_t WriteSome(const uint8_t* p, size_t n);
    // Writes until at most `keep` bytes are left or the caller is gone.
    void WriteDown(size_t keep, int64_t limitMs);
    bool WaitWritable(int ms);
    size_t KernelQueue();
    void Lost() { gone_ = true; carrier_ = false; }
    // Drops what waits to be sent, counted as dropped.
    void DropOutput() {
        counters_.dropped += Pending();
        outBuf_.clear();
        outHead_ = 0;
    }
    // Bytes as they go on the line, after the character set.
    void SendLine(const uint8_t* data, size_t size);
    // Keys as they came off the line, telnet taken out, before the
    // character set.
    void TakeKeys(const char* data, size_t size);
    // The caller's end went away (he closed the connection, it broke, the
    // line hung up on his side): the keys he sent before are still his, so
    // what the kernel holds is taken in first, and the carrier stays until
    // the kit has read them. A modem's line is different: after its carrier
    // drops, what comes in is the modem's, not the caller's.
    void CallerEnded();
    // Takes in what the kernel holds, as far as the buffer has room.
    void DrainInput();
    void AppendRaw(const std::string& bytes);
    void NoteWritten(const uint8_t* p, size_t n);
    void RestoreModes();
    bool Configure();

    Source source_;
    std::string path_;
    int inheritedFd_;
    // A handle from a drop file must be of the kind the file says.
    std::optional<HandleKind> expect_;
    int64_t stallMs_;
    // Since when our buffer has held bytes that the line would not take
    // (0: it took some since the last look, or there were none).
    int64_t stallSince_ = 0;
    // True once bytes have waited in our buffer, unmoved, for the stall
    // time: the caller takes nothing, and the line counts as gone. Counted
    // from the first look that finds them waiting.
    bool StalledAt(int64_t nowMs);

    int inFd_ = -1, outFd_ = -1;
    bool open_ = false;
    bool ownsFd_ = false;
    Kind kind_ = Kind::Stream;
    bool outIsSocket_ = false, outIsFifo_ = false, outIsTty_ = false;
    bool telnet_ = false;
    bool modemLines_ = false;

    // What was learned at the last look at the descriptor.
    bool gone_ = false;
    bool carrier_ = false;
    // The caller's end went away while keys of his were unread: the
    // carrier stays until they are read.
    bool callerEnded_ = false;
    bool draining_ = false;
    bool kernelEmpty_ = true;
    bool sentSinceRefresh_ = false;
    // The kernel's send queue has been looked at since the last refresh.
    bool queueLooked_ = false;
    unsigned cachedCalls_ = 0;
    // The status word as the last look left it, good for a quick answer
    // while quickOk_: the port is open, the caller not gone, and output was
    // sent since the last refresh or keys wait.
    bool quickOk_ = false;
    uint16_t quick_ = 0;
    int64_t refreshedAtMs_ = 0;
    uint64_t waitsSeen_ = 0;   // WaitsEnded() at the last look

    std::string outBuf_;
    size_t outHead_ = 0;
    std::string inBuf_;
    size_t inHead_ = 0;
    std::string reply_;

    TelnetCodec telnetCodec_;
    CharsetCodec charset_;
    std::string encoded_;   // room for the door's bytes in the caller's character set
    std::string keys_;      // the caller's keys before the character set
    int64_t commandSinceMs_ = 0;   // when the unfinished command's first bytes were read
    // Where the bytes already written leave the client's telnet parser: 0
    // between commands, 1 after an IAC, 2 waiting for an option byte. A
    // purge must not cut a command in half.
    int writtenIacState_ = 0;
    // The buffer may hold an IAC: what goes out of it is looked through for
    // commands only then (or while a command is cut).
    bool mayHoldIac_ = false;

    // Modes put back at the end.
    struct Saved {
        int fd = -1;
        bool haveTermios = false;
        termios tio{};
        bool haveFlags = false;
        int flags = 0;
    } saved_[2];

    SerialCounters counters_;
};

bool ParseFd(const std::string& text, int* fd) {
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *fd = v;
    return true;
}

void MakeRaw(termios& t) {
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool StreamPort::Configure() {
    // A socket is never a terminal, and a line that is one descriptor both
    // ways is looked at once.
    struct stat st{};
    if (fstat(inFd_, &st) != 0) return false;
    const bool inIsTty = !S_ISSOCK(st.st_mode) && isatty(inFd_) != 0;
    if (S_ISSOCK(st.st_mode)) kind_ = Kind::Socket;
    else if (inIsTty) kind_ = Kind::Terminal;
    else kind_ = Kind::Stream;
    struct stat ost = st;
    if (outFd_ != inFd_ && fstat(outFd_, &ost) != 0) return false;
    outIsSocket_ = S_ISSOCK(ost.st_mode);
    outIsFifo_ = S_ISFIFO(ost.st_mode);
    outIsTty_ = outFd_ == inFd_ ? inIsTty : !outIsSocket_ && isatty(outFd_) != 0;
    if (source_ == Source::Device) kind_ = Kind::Device;
    telnet_ = kind_ == Kind::Socket;
    if (outIsSocket_) {
        // The door gathers its text itself: on a TCP line each send goes at
        // once, and the end of a screen does not wait for the caller's
        // acknowledgement of the part before it. (A socket of another kind
        // refuses it, which changes nothing.)
        const int noDelay = 1;
        setsockopt(outFd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    }

    // A terminal and a serial line run raw and 8-bit clean for the whole
    // call; every descriptor that is not a socket is switched to
    // non-blocking, since a socket gets that per call instead.
    int fds[2] = {inFd_, outFd_};
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && outFd_ == inFd_) break;
        Saved& s = saved_[i];
        s.fd = fds[i];
        termios t{};
        const bool isSocket = i == 0 ? kind_ == Kind::Socket : outIsSocket_;
        if (!isSocket && tcgetattr(fds[i], &t) == 0) {
            s.haveTermios = true;
            s.tio = t;
            MakeRaw(t);
            if (kind_ == Kind::Device) {
                // 8N1 at the speed the BBS set; the modem lines are read
                // through TIOCMGET rather than left to end our reads.
                t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
                t.c_cflag |= CS8 | CREAD | CLOCAL;
            }
            if (tcsetattr(fds[i], TCSANOW, &t) != 0) return false;
        } else if (kind_ == Kind::Device) {
            return false;
        }
        if (!isSocket && !(kind_ == Kind::Device)) {
            int fl = fcntl(fds[i], F_GETFL);
            if (fl < 0) return false;
            s.haveFlags = true;
            s.flags = fl;
            if (fcntl(fds[i], F_SETFL, fl | O_NONBLOCK) != 0) return false;
        }
    }
    if (kind_ == Kind::Device) {
        int bits = 0;
        modemLines_ = ioctl(inFd_, TIOCMGET, &bits) == 0;
    }
    if (!outIsSocket_) {
        // A write to a pipe whose reader is gone must be a lost carrier,
        // never the end of the door.
        struct sigaction sa{};
        if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) {
            signal(SIGPIPE, SIG_IGN);
        }
    }
    return true;
}

bool StreamPort::Init() {
    SettleOnExit settle{this};
    if (open_) return true;
    gone_ = false;
    callerEnded_ = false;
    outBuf_.clear();
    outHead_ = 0;
    inBuf_.clear();
    inHead_ = 0;
    writtenIacState_ = 0;
    stallSince_ = 0;
    switch (source_) {
    case Source::Device: {
        int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        inFd_ = outFd_ = fd;
        ownsFd_ = true;
        break;
    }
    case Source::Inherited:
        if (inheritedFd_ < 0 || fcntl(inheritedFd_, F_GETFL) < 0) return false;
        if (expect_) {
            if (CheckInheritedHandle(inheritedFd_, *expect_) != HandleCheck::Ok) return false;
            // A handle that passed is the caller's line, which a program the
            // door starts may use as well.
            NoteCallerLine(inheritedFd_);
            if (expect_ == HandleKind::Terminal) ReleaseTerminalForCaller(inheritedFd_);
        }
        inFd_ = outFd_ = inheritedFd_;
        break;
    case Source::Stdio:
        if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) return false;
        inFd_ = 0;
        outFd_ = 1;
        break;
    }
    if (!Configure()) {
        RestoreModes();
        if (ownsFd_) close(inFd_);
        ownsFd_ = false;
        inFd_ = outFd_ = -1;
        return false;
    }
    open_ = true;
    carrier_ = true;
    kernelEmpty_ = true;
    sentSinceRefresh_ = false;
    // A wake before the port was opened was not for it.
    waitsSeen_ = WaitsEnded();
    if (telnet_) {
        std::string offer;
        telnetCodec_.Offer(offer);
        AppendRaw(offer);
        WriteOnce();
    }
    return true;
}

void StreamPort::RestoreModes() {
    for (int i = 1; i >= 0; --i) {
        Saved& s = saved_[i];
        if (s.fd < 0) continue;
        if (s.haveTermios) {
            termios t = s.tio;
            // Closing with HUPCL set would hang the caller up; the BBS
            // keeps the line after we leave.
            if (kind_ == Kind::Device) t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            tcsetattr(s.fd, TCSANOW, &t);
        }
        if (s.haveFlags) fcntl(s.fd, F_SETFL, s.flags);
        s = Saved{};
    }
}

void StreamPort::Deinit() {
    SettleOnExit settle{this};
    if (!open_) return;
    // What the door wrote must reach the caller before an external program
    // writes to the same line.
    if (!gone_ && Pending() > 0) WriteDown(0, 10000);
    RestoreModes();
    if (ownsFd_) {
        if (kind_ == Kind::Device) {
            // Clear HUPCL on the line itself as well, in case no mode was kept.
            termios t{};
            if (tcgetattr(inFd_, &t) == 0 && (t.c_cflag & HUPCL)) {
                t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
                tcsetattr(inFd_, TCSANOW, &t);
            }
        }
        close(inFd_);
    }
    ownsFd_ = false;
    open_ = false;
    inFd_ = outFd_ = -1;
    outBuf_.clear();
    outHead_ = 0;
}

void StreamPort::NoteWritten(const uint8_t* p, size_t n) {
    if (!telnet_ || (writtenIacState_ == 0 && !mayHoldIac_)) return;
    size_t i = 0;
    while (i < n) {
        if (writtenIacState_ == 0) {
            const void* q = std::memchr(p + i, telnet::kIac, n - i);
            if (!q) return;
            i = static_cast<size_t>(static_cast<const uint8_t*>(q) - p) + 1;
            writtenIacState_ = 1;
        } else if (writtenIacState_ == 1) {
            uint8_t b = p[i++];
            writtenIacState_ = (b >= telnet::kWill && b <= telnet::kDont) ? 2 : 0;
        } else {
            ++i;
            writtenIacState_ = 0;
        }
    }
}

ssize_t StreamPort::WriteSome(const uint8_t* p, size_t n) {
    ssize_t r;
    do {
        ++counters_.writes;
        r = outIsSocket_ ? send(outFd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) : write(outFd_, p, n);
    } while (Retry(r));
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        // EPIPE, ECONNRESET, EIO after a hang-up: the caller is gone.
        DrainInput();
        CallerEnded();
        DropOutput();
        return -1;
    }
    counters_.bytesWritten += static_cast<uint64_t>(r);
    if (r > 0) stallSince_ = 0;
    return r;
}

bool StreamPort::WriteOnce() {
    if (gone_ || Pending() == 0) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(outBuf_.data()) + outHead_;
    const ssize_t r = WriteSome(p, Pending());
    if (r <= 0) return false;
    NoteWritten(p, static_cast<size_t>(r));
    outHead_ += static_cast<size_t>(r);
    if (outHead_ == outBuf_.size()) {
        outBuf_.clear();
        outHead_ = 0;
        mayHoldIac_ = false;
    } else if (outHead_ >= outBuf_.size() / 2) {
        outBuf_.erase(0, outHead_);
        outHead_ = 0;
    }
    return r > 0;
}

// Waits until the line can take more; false when a signal cut the wait short
// or one that asks the door to end is waiting.
bool StreamPort::WaitWritable(int ms) {
    // An error or hang-up also ends the wait: the next write tells what it
    // was (a pipe reports its reader's end, a socket its peer's reset). So
    // does SIGHUP or SIGTERM, which the kit must see now, not once the
    // caller takes his output or the stall time has passed.
    if (EndSignalWaiting()) return false;
    pollfd p[2] = {{outFd_, POLLOUT, 0}, {SignalFd(), POLLIN, 0}};
    ++counters_.polls;
    const int r = poll(p, SignalFd() >= 0 ? 2 : 1, ms);
    // The pipe only wakes waits; the events stay until the kit reads them.
    if (r > 0 && p[1].revents != 0) DrainSignalPipe();
    return !(r < 0 && errno == EINTR) && !EndSignalWaiting();
}

void StreamPort::WriteDown(size_t keep, int64_t limitMs) {
    int64_t lastProgress = MonotonicMs();
    while (!gone_ && Pending() > keep) {
        if (WriteOnce()) {
            lastProgress = MonotonicMs();
            continue;
        }
        if (gone_) break;
        int64_t idle = MonotonicMs() - lastProgress;
        if (idle >= limitMs) {
            if (limitMs >= stallMs_) Lost();
            DropOutput();
            break;
        }
        if (!WaitWritable(static_cast<int>(std::min<int64_t>(100, limitMs - idle))) && EndSignalWaiting()) break;
        if (modemLines_) {
            int bits = 0;
            if (ioctl(inFd_, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR)) Lost();
        }
    }
}

void StreamPort::AppendRaw(const std::string& bytes) {
    outBuf_.append(bytes);
    mayHoldIac_ = true;
}

void StreamPort::Send(const uint8_t* data, size_t size) {
    SettleOnExit settle{this};
    if (!open_ || gone_) {
        counters_.dropped += size;
        return;
    }
    if (charset_.Transcodes()) {
        // The room is kept from one send to the next: its bytes are only
        // ever set by the encoding itself.
        if (encoded_.size() < CharsetCodec::EncodedRoom(size)) encoded_.resize(CharsetCodec::EncodedRoom(size));
        const size_t n = charset_.EncodeInto(data, size, encoded_.data());
        SendLine(reinterpret_cast<const uint8_t*>(encoded_.data()), n);
    } else {
        SendLine(data, size);
    }
}

void StreamPort::SendLine(const uint8_t* data, size_t size) {
    sentSinceRefresh_ = true;
    kernelEmpty_ = false;
    if (size <= 8 && Pending() + 2 * size < kOutCapacity) {
        // The FOSSIL way of a byte at a time, kept cheap.
        for (size_t i = 0; i < size; ++i) {
            outBuf_.push_back(static_cast<char>(data[i]));
            if (telnet_ && data[i] == telnet::kIac) {
                outBuf_.push_back(static_cast<char>(telnet::kIac));
                mayHoldIac_ = true;
            }
        }
        return;
    }
    // A long text that nothing waits before goes to the line from where it
    // lies, as far as the line takes it now; only the rest is buffered. (A
    // telnet line's text must have its 0xFF doubled first.)
    if (size >= kWriteInPlace && Pending() == 0 && !gone_ && (!telnet_ || !TelnetCodec::HoldsIac(data, size))) {
        const ssize_t r = WriteSome(data, size);
        if (r < 0) {
            counters_.dropped += size;
            return;
        }
        data += r;
        size -= static_cast<size_t>(r);
    }
    while (size > 0 && !gone_) {
        size_t room = kOutCapacity > Pending() ? kOutCapacity - Pending() : 0;
        size_t take = std::min(room, size);
        if (!telnet_) outBuf_.append(reinterpret_cast<const char*>(data), take);
        else if (TelnetCodec::Encode(data, take, outBuf_)) mayHoldIac_ = true;
        data += take;
        size -= take;
        // A full buffer waits inside the driver until the line takes some,
        // as FOSSIL's send does (as much as the rest of the text needs, up
        // to a quarter of the buffer); a signal that ends the door ends the
        // wait, and the rest of this text is dropped.
        if (Pending() >= kOutCapacity)
            WriteDown(size > 0 ? kOutCapacity - std::min(size, kOutCapacity / 4) : kOutCapacity - 1, stallMs_);
        if (Pending() >= kOutCapacity && EndSignalWaiting()) {
            counters_.dropped += size;
            return;
        }
    }
    if (gone_) counters_.dropped += size;
}

void StreamPort::Flush() {
    SettleOnExit settle{this};
    if (open_) WriteOnce();
}

void StreamPort::CallerEnded() {
    if (!modemLines_ && !gone_) callerEnded_ = true;
    Lost();
}

void StreamPort::DrainInput() {
    // A reply to the client's telnet requests may fail inside the read and
    // end the caller again; one drain at a time.
    if (draining_) return;
    draining_ = true;
    while (ReadBlock() > 0) {
    }
    draining_ = false;
}

ssize_t StreamPort::ReadBlock() {
    if (gone_ || inBuf_.size() - inHead_ >= kInCapacity) return -1;
    uint8_t buf[kReadBlock];
    ssize_t r;
    do {
        ++counters_.reads;
        r = kind_ == Kind::Socket ? recv(inFd_, buf, sizeof buf, MSG_DONTWAIT) : read(inFd_, buf, sizeof buf);
    } while (Retry(r));
    if (r == 0) {
        CallerEnded();   // end of file: the caller closed the connection
        return 0;
    }
    if (r < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            CallerEnded();
            return 0;
        }
        return -1;
    }
    if (inHead_ > 0 && inHead_ == inBuf_.size()) {
        inBuf_.clear();
        inHead_ = 0;
    }
    if (telnet_) {
        // A command whose rest did not come with it is noise: the caller's
        // keys after a pause must not be taken for it.
        const int64_t now = MonotonicMs();
        if (telnetCodec_.InCommand() && now - commandSinceMs_ > kCommandRestMs) telnetCodec_.AbandonCommand();
        const bool inCommand = telnetCodec_.InCommand();
        reply_.clear();
        std::string& keys = charset_.Transcodes() ? keys_ : inBuf_;
        if (charset_.Transcodes()) keys_.clear();
        telnetCodec_.Decode(buf, static_cast<size_t>(r), keys, reply_);
        if (!inCommand && telnetCodec_.InCommand()) commandSinceMs_ = now;
        // Answers queue only while the caller takes what we send: one who
        // sends requests and never reads gets no more answers than our
        // buffer holds, and is dropped once they have stalled there.
        if (!reply_.empty() && Pending() + reply_.size() <= kOutCapacity) {
            AppendRaw(reply_);
            WriteOnce();
        } else if (!reply_.empty()) {
            counters_.dropped += reply_.size();
        }
        if (charset_.Transcodes()) TakeKeys(keys_.data(), keys_.size());
    } else {
        TakeKeys(reinterpret_cast<const char*>(buf), static_cast<size_t>(r));
    }
    return r;
}

void StreamPort::TakeKeys(const char* data, size_t size) {
    charset_.Decode(reinterpret_cast<const uint8_t*>(data), size, inBuf_);
}

size_t StreamPort::KernelQueue() {
    int n = 0;
    unsigned long req;
    if (outIsSocket_) req = SIOCOUTQ;
    else if (outIsFifo_) req = FIONREAD;
    else if (outIsTty_) req = TIOCOUTQ;
    else return 0;
    ++counters_.ioctls;
    if (ioctl(outFd_, req, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

void StreamPort::Refresh() {
    sentSinceRefresh_ = false;
    cachedCalls_ = 0;
    refreshedAtMs_ = MonotonicMs();
    const bool waited = waitsSeen_ != WaitsEnded();
    waitsSeen_ = WaitsEnded();
    queueLooked_ = false;
    if (gone_) return;
    if (Pending() > 0) WriteOnce();
    if (gone_) return;
    if (Pending() > 0 && StalledAt(refreshedAtMs_)) {
        DropOutput();
        Lost();
        return;
    }

    // The door's wait has just looked at the line: a byte that woke it is
    // read at once, at the first look since, without asking the line a
    // second time; a wait that ran out found nothing there, and that stands
    // for every look in the moment after it. An end of the line, or
    // anything else, takes the full look.
    short seen = 0;
    if (LastWaitSaw(inFd_, kWakeMaxAgeMs, &seen) && (seen & ~POLLIN) == 0 && (seen == 0 || waited)) {
        if (seen & POLLIN) ReadBlock();
    } else {
        LookAtLine();
    }
    if (gone_) return;
    if (modemLines_) {
        int bits = 0;
        ++counters_.ioctls;
        if (ioctl(inFd_, TIOCMGET, &bits) == 0) carrier_ = (bits & TIOCM_CAR) != 0;
    } else {
        carrier_ = true;
    }
}

bool StreamPort::StalledAt(int64_t nowMs) {
    if (stallSince_ == 0) {
        stallSince_ = nowMs;
        return false;
    }
    return nowMs - stallSince_ >= stallMs_;
}

void StreamPort::LookAtLine() {
    pollfd p{inFd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
    ++counters_.polls;
    int r = poll(&p, 1, 0);
    if (r > 0) {
        if (p.revents & POLLNVAL) {
            Lost();
            return;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) {
            // The caller's end went away: the keys he sent before are taken
            // in, up to the end of file as far as the buffer holds them; the
            // rest of an orderly end waits in the kernel until the kit has
            // read some.
            DrainInput();
            if (!gone_ && ((p.revents & POLLERR) || inBuf_.size() - inHead_ < kInCapacity)) CallerEnded();
        } else if (p.revents & POLLIN) {
            ReadBlock();
        }
    }
}

void StreamPort::Settle() {
    const bool input = inBuf_.size() > inHead_;
    quickOk_ = open_ && !gone_ && (sentSinceRefresh_ || input);
    if (quickOk_) quick_ = StatusWord();
}

uint16_t StreamPort::StatusWord() const {
    uint16_t s = 0;
    const bool input = inBuf_.size() > inHead_;
    if ((carrier_ && !gone_) || (callerEnded_ && input)) s |= kStatusCarrier;
    if (input) s |= kStatusReceiveReady;
    if (gone_ || (Pending() == 0 && kernelEmpty_)) s |= kStatusTransmitEmpty;
    return s;
}

uint16_t StreamPort::FullStatus(uint16_t bits, bool counted) {
    if (!open_) return 0;
    SettleOnExit settle{this};
    bool refresh = true;
    if (!gone_ && waitsSeen_ == WaitsEnded()) {
        if (sentSinceRefresh_ || inBuf_.size() > inHead_) {
            // The kit asks before every byte it sends and every key it
            // takes; while output streams or keys wait in the buffer, the
            // answer of a moment ago is good enough, unless the door's wait
            // has ended since: it woke for input that may be ours, or ran
            // out, and then output is not streaming and the carrier is
            // asked again.
            refresh = false;
            if (!counted) ++cachedCalls_;
            if (cachedCalls_ % kClockEvery == 0) refresh = MonotonicMs() - refreshedAtMs_ >= kStatusMaxAgeMs;
        } else if ((bits & ~kStatusCarrier) == 0) {
            // A send asks for the carrier alone: the line's answer of a
            // moment ago holds for the echo of the key just read.
            refresh = MonotonicMs() - refreshedAtMs_ >= kStatusMaxAgeMs;
        }
    }
    if (refresh) Refresh();
    // Whether the kernel has sent everything is asked of it once a refresh,
    // and only when the question is put: a key's echo does not need it.
    if ((bits & kStatusTransmitEmpty) && !queueLooked_ && !gone_ && Pending() == 0 && !kernelEmpty_) {
        queueLooked_ = true;
        kernelEmpty_ = KernelQueue() == 0;
    }
    return StatusWord() & bits;
}

int StreamPort::ReadByte() {
    SettleOnExit settle{this};
    if (!open_) return -1;
    if (inBuf_.size() == inHead_) ReadBlock();
    if (inBuf_.size() == inHead_) return -1;
    uint8_t b = static_cast<uint8_t>(inBuf_[inHead_++]);
    if (inHead_ == inBuf_.size()) {
        inBuf_.clear();
        inHead_ = 0;
    }
    return b;
}

void StreamPort::SetDtr(bool on) {
    SettleOnExit settle{this};
    if (!open_) return;
    if (kind_ == Kind::Device) {
        int bits = TIOCM_DTR;
        ioctl(inFd_, on ? TIOCMBIS : TIOCMBIC, &bits);
        return;
    }
    if (on || gone_) return;
    // There is no DTR to drop here: the connection itself is ended. What was
    // written goes out first where the line can take it now.
    WriteOnce();
    if (kind_ == Kind::Socket) {
        shutdown(inFd_, SHUT_RDWR);
        if (outFd_ != inFd_ && outIsSocket_) shutdown(outFd_, SHUT_RDWR);
    } else {
        // Our side of a terminal or pipe is closed; the descriptors stay
        // valid (on /dev/null) for whoever writes to them later.
        RestoreModes();
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, inFd_);
            if (outFd_ != inFd_) dup2(null, outFd_);
            close(null);
        }
    }
    DropOutput();
    Lost();
}

void StreamPort::PurgeOutput() {
    SettleOnExit settle{this};
    if (!open_) return;
    // Keep the rest of a telnet command whose start has gone out already.
    size_t keep = 0;
    int st = writtenIacState_;
    while (st != 0 && keep < Pending()) {
        uint8_t b = static_cast<uint8_t>(outBuf_[outHead_ + keep++]);
        st = st == 1 ? ((b >= telnet::kWill && b <= telnet::kDont) ? 2 : 0) : 0;
    }
    counters_.dropped += Pending() - keep;
    outBuf_.resize(outHead_ + keep);
    if (kind_ == Kind::Device || kind_ == Kind::Terminal) tcflush(outFd_, TCOFLUSH);
}

void StreamPort::Break(bool on) {
    SettleOnExit settle{this};
    if (!open_ || gone_) return;
    if (kind_ == Kind::Device) {
        ioctl(inFd_, on ? TIOCSBRK : TIOCCBRK);
    } else if (telnet_ && on) {
        AppendRaw(std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kBreak)});
        WriteOnce();
    }
}

bool StreamPort::WaitDrained(int timeoutMs) {
    SettleOnExit settle{this};
    if (!open_) return true;
    Refresh();
    if (gone_ || !carrier_) return false;
    const int64_t start = MonotonicMs();
    auto left = [&]() -> int64_t {
        return timeoutMs < 0 ? stallMs_ : timeoutMs - (MonotonicMs() - start);
    };
    // Our own buffer first: poll until the line takes it.
    int64_t lastProgress = start;
    while (Pending() > 0 && !gone_) {
        if (WriteOnce()) {
            lastProgress = MonotonicMs();
            continue;
        }
        if (gone_) break;
        int64_t l = left();
        if (l <= 0 || MonotonicMs() - lastProgress >= stallMs_) return false;
        if (!WaitWritable(static_cast<int>(std::min<int64_t>(100, l)))) return false;
        Refresh();
        if (!carrier_) return false;
    }
    if (gone_) return false;
    // Then the kernel's queue: looked at again when it should be empty at
    // the pace the caller took it so far (in growing steps while he takes
    // nothing), waking at once when he hangs up.
    int step = 1;
    size_t queued = KernelQueue();
    while (queued > 0) {
        int64_t l = left();
        if (l <= 0 || EndSignalWaiting()) return false;
        pollfd p{inFd_, POLLRDHUP, 0};
        ++counters_.polls;
        const int64_t stepBegan = MonotonicMs();
        int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(step, l)));
        if (r < 0 && errno == EINTR) return false;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) {
            Refresh();
            if (gone_) return false;
        }
        if (modemLines_) {
            Refresh();
            if (!carrier_) return false;
        }
        size_t now = KernelQueue();
        if (now < queued) {
            lastProgress = MonotonicMs();
            // Bytes a millisecond in the step just waited: the rest needs
            // now / that many.
            const auto waited = static_cast<size_t>(std::max<int64_t>(1, MonotonicMs() - stepBegan));
            const size_t pace = std::max<size_t>(1, (queued - now) / waited);
            step = static_cast<int>(std::clamp<size_t>(now / pace, 1, 64));
        } else {
            if (MonotonicMs() - lastProgress >= stallMs_) return false;
            step = std::min(step * 2, 64);
        }
        queued = now;
    }
    kernelEmpty_ = true;
    return true;
}

}  // namespace

HandleCheck CheckInheritedHandle(int fd, HandleKind kind) {
    if (fd < 0) return HandleCheck::NotOpen;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return HandleCheck::NotOpen;
    // Everything the door opens itself is close-on-exec; what a BBS hands
    // down to the program it starts cannot be.
    if (flags & FD_CLOEXEC) return HandleCheck::NotInherited;
    if (kind == HandleKind::Terminal) return isatty(fd) ? HandleCheck::Ok : HandleCheck::WrongKind;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return HandleCheck::WrongKind;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return HandleCheck::WrongKind;
    // A listening or unconnected socket has no caller at its other end.
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return HandleCheck::WrongKind;
    return HandleCheck::Ok;
}

std::unique_ptr<SerialPort> OpenHandlePort(int fd, HandleKind kind) {
    return std::make_unique<StreamPort>(Source::Inherited, std::string(), fd, kind);
}

std::unique_ptr<SerialPort> OpenStdioPort() { return std::make_unique<StreamPort>(Source::Stdio, std::string(), -1); }

std::unique_ptr<SerialPort> OpenComPort(uint32_t comNumber) {
    if (comNumber < 1 || comNumber > 0xFFFF) return nullptr;
    const char* env = std::getenv(("MIVO_COM" + std::to_string(comNumber)).c_str());
    std::string value = env ? env : "";
    if (value.empty()) value = "/dev/ttyS" + std::to_string(comNumber - 1);
    if (value == "stdio") return std::make_unique<StreamPort>(Source::Stdio, std::string(), -1);
    if (value.rfind("fd:", 0) == 0) {
        int fd = -1;
        if (!ParseFd(value.substr(3), &fd)) fd = -1;   // Init then fails: no driver
        // The line stays the caller's when the port is released: a program
        // the door starts may use it.
        NoteCallerLine(fd);
        return std::make_unique<StreamPort>(Source::Inherited, std::string(), fd);
    }
    return std::make_unique<StreamPort>(Source::Device, value, -1);
}

}  // namespace plat
