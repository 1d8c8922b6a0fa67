// Placeholders until the system layer is built; each is replaced by the real routine.
#include <cstdlib>
#include "platform/platform.h"

namespace plat {

int DosErrorFromErrno(int) { return 0; }
std::optional<std::string> HostPath(const std::string&, bool) { return std::nullopt; }
File::~File() {}
File::File(File&&) noexcept {}
File& File::operator=(File&&) noexcept { return *this; }
int File::Open(const std::string&, uint8_t) { return 2; }
int File::Create(const std::string&) { return 5; }
int File::OpenAppend(const std::string&) { return 5; }
int File::Close() { return 0; }
int File::Read(void*, size_t, size_t* got) { *got = 0; return 100; }
int File::Write(const void*, size_t) { return 101; }
int File::Seek(int64_t) { return 0; }
int64_t File::Size() const { return 0; }
int64_t File::Position() const { return 0; }
int File::LockRange(int64_t, int64_t) { return 0; }
int File::UnlockRange(int64_t, int64_t) { return 0; }
int File::LockExclusiveWait() { return 0; }
int ReplaceFile(const std::string&, const void*, size_t) { return 5; }
bool FindFirst(const std::string&, uint8_t) { return false; }
bool FileExists(const std::string&) { return false; }
int DeleteFile(const std::string&) { return 2; }
std::string GetCurrentDir() { return "/"; }
int ChangeDir(const std::string&) { return 0; }
std::string FullPath(const std::string& n) { return n; }
std::string ProgramPath() { return {}; }
int RunProgram(const std::string&, const std::vector<std::string>&) { return -1; }
std::vector<std::string> SplitArguments(const std::string&) { return {}; }
void SpeakerOff() {}
uint32_t RelativeCodeAddress(const void*) { return 0; }

}  // namespace plat
