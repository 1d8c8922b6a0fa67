// What the fuzz targets share: a scratch directory for the files made of an
// input, writes of those files that are skipped when the file already holds
// the bytes, and a check that stops the run when an invariant breaks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/testing/testing.h"

namespace fuzzsupport {

// A directory of this target's own, made on first use and removed when the
// program ends. It lies in memory (/dev/shm) where the machine has that, so
// the files of each input cost no disk.
inline const std::string& ScratchDirectory(const char* target) {
    static std::string directory;
    if (directory.empty()) {
        struct stat st {};
        const bool shm = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
        std::string pattern = std::string(shm ? "/dev/shm" : "/tmp") + "/mivo-fuzz-" + target + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        directory = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        });
    }
    return directory;
}

// The bytes each file was last given by WriteIfChanged, so that an input
// whose files are those of the last one writes nothing.
inline std::map<std::string, std::string>& WrittenFiles() {
    static auto* files = new std::map<std::string, std::string>;
    return *files;
}

// Writes the file unless it holds these bytes from the last such write.
// A file the kit may have changed since must be forgotten first.
inline void WriteIfChanged(const std::string& path, const std::string& bytes) {
    auto& files = WrittenFiles();
    const auto it = files.find(path);
    if (it != files.end() && it->second == bytes) return;
    // Plain calls, not a stream: a stream's buffer and locale cost more
    // under the sanitizers than the write itself.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) std::abort();
    files[path] = bytes;
}

inline void Forget(const std::string& path) { WrittenFiles().erase(path); }

inline void Check(const char* target, bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

// A sysop leaning on Enter: one key every 100 ms of virtual time, so every
// wait for Enter (^A, the more prompt) ends, and every loop that drains the
// waiting keys ends too, since draining lets no time pass. Every poll looks
// here; given a caller, he hangs up at the look that many polls make.
class TimedEnter : public plat::Keyboard {
public:
    explicit TimedEnter(plat::testing::TestClock& clock, plat::testing::ScriptedCaller* caller = nullptr,
                        int hangUpAtLook = 0)
        : clock_(clock), caller_(caller), hangUpAtLook_(hangUpAtLook) {}
    bool KeyWaiting() override {
        if (caller_ != nullptr && ++looks_ == hangUpAtLook_) caller_->HangUp();
        return clock_.NowMs() >= next_;
    }
    uint8_t ReadKey() override {
        if (clock_.NowMs() < next_) clock_.Advance(next_ - clock_.NowMs());
        next_ = clock_.NowMs() + 100;
        return '\r';
    }

private:
    plat::testing::TestClock& clock_;
    plat::testing::ScriptedCaller* caller_;
    const int hangUpAtLook_;
    int64_t next_ = 0;
    int looks_ = 0;
};

}  // namespace fuzzsupport
