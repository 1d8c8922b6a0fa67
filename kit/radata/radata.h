// kit/radata: the BBS's records and files: EXITINFO, CONFIG, MODEM, LIMITS, languages, node files, log
//
// The records here are kit-wide: kit/core moves ExitInfo to and from its
// file and finds the directories and the node; every room above reads them.
#pragma once

#include <cstdint>
#include <string>

#include "kit/util/util.h"
#include "platform/platform.h"

namespace mivo {

// ---------------------------------------------------------------------------
// EXITINFO.BBS: 2363 bytes, the BBS's own format. Only the named fields have
// a meaning for the door; every other byte comes back as it was read.
// ---------------------------------------------------------------------------

class ExitInfoRecord : public ByteImage<2363> {
public:
    uint16_t ConnectSpeed() const { return Word(0); }
    void SetConnectSpeed(uint16_t v) { SetWord(0, v); }
    int32_t SystemCalls() const { return Long(2); }
    Text LastCallerName() const { return GetText(6, 35); }
    Text UserName() const { return GetText(241, 35); }
    void SetUserName(const Text& t) { SetText(241, 35, t); }
    Text UserLocation() const { return GetText(277, 25); }
    void SetUserLocation(const Text& t) { SetText(277, 25, t); }
    Text AddressLine1() const { return GetText(354, 50); }
    Text AddressLine2() const { return GetText(405, 50); }
    Text AddressLine3() const { return GetText(456, 50); }
    Text UserHandle() const { return GetText(507, 35); }
    void SetUserHandle(const Text& t) { SetText(507, 35, t); }
    Text UserComment() const { return GetText(543, 80); }
    Text DataPhone() const { return GetText(628, 15); }
    Text VoicePhone() const { return GetText(644, 15); }
    Text LastCallTime() const { return GetText(660, 5); }
    Text LastCallDate() const { return GetText(666, 8); }
    uint8_t UserAttribute() const { return Byte(675); }
    void SetUserAttribute(uint8_t v) { SetByte(675, v); }
    uint8_t UserAttribute2() const { return Byte(676); }
    void SetUserAttribute2(uint8_t v) { SetByte(676, v); }
    uint8_t FlagsA() const { return Byte(677); }
    uint8_t FlagsB() const { return Byte(678); }
    uint8_t FlagsC() const { return Byte(679); }
    uint8_t FlagsD() const { return Byte(680); }
    int32_t NetmailCredit() const { return Long(681); }
    uint16_t MessagesPosted() const { return Word(689); }
    uint16_t SecurityLevel() const { return Word(691); }
    void SetSecurityLevel(uint16_t v) { SetWord(691, v); }
    int32_t HighReadMessage() const { return Long(693); }
    int32_t TimesCalled() const { return Long(697); }
    int32_t UploadFiles() const { return Long(701); }
    int32_t DownloadFiles() const { return Long(705); }
    int32_t UploadKilobytes() const { return Long(709); }
    int32_t DownloadKilobytes() const { return Long(713); }
    int16_t MinutesUsedToday() const { return Integer(721); }
    void SetMinutesUsedToday(int16_t v) { SetInteger(721, v); }
    uint16_t ScreenLength() const { return Word(723); }
    void SetScreenLength(uint16_t v) { SetWord(723, v); }
    uint16_t UserGroup() const { return Word(726); }
    Text FirstCallDate() const { return GetText(1128, 8); }
    Text BirthDate() const { return GetText(1137, 8); }
    Text SubscriptionDate() const { return GetText(1146, 8); }
    uint8_t LanguageNumber() const { return Byte(1156); }
    void SetLanguageNumber(uint8_t v) { SetByte(1156, v); }
    uint8_t DateFormat() const { return Byte(1157); }
    Text ForwardTo() const { return GetText(1158, 35); }
    uint16_t MessageArea() const { return Word(1194); }
    uint16_t FileArea() const { return Word(1196); }
    uint8_t DefaultProtocol() const { return Byte(1198); }
    uint16_t FileGroup() const { return Word(1199); }
    uint8_t UserSex() const { return Byte(1202); }
    uint16_t MessageGroup() const { return Word(1207); }
    uint8_t EventStatus() const { return Byte(1257); }
    Text EventStartTime() const { return GetText(1258, 5); }
    uint8_t EventErrorLevel() const { return Byte(1264); }
    uint16_t TimeLeft() const { return Word(1293); }
    void SetTimeLeft(uint16_t v) { SetWord(1293, v); }
    int16_t ExternalRValue() const { return Integer(1299); }
    uint16_t PageCount() const { return Word(1303); }
    uint16_t SpeedLimitValue() const { return Word(1305); }
    void SetSpeedLimitValue(uint16_t v) { SetWord(1305, v); }
    Text StampTime() const { return GetText(1307, 5); }
    void SetStampTime(const Text& t) { SetText(1307, 5, t); }
    bool WantsChat() const { return Flag(1317); }
    void SetWantsChat(bool v) { SetFlag(1317, v); }
    bool ErrorFreeConnect() const { return Flag(1971); }
    bool SysopNext() const { return Flag(1972); }
    void SetSysopNext(bool v) { SetFlag(1972, v); }
    bool EmsiCall() const { return Flag(1973); }
    Text EmsiText1() const { return GetText(2097, 40); }
    Text EmsiText2() const { return GetText(2138, 40); }
    uint8_t StatusPage() const { return Byte(2263); }
    void SetStatusPage(uint8_t v) { SetByte(2263, v); }
    bool RipMode() const { return Flag(2276); }
    void SetRipMode(bool v) { SetFlag(2276, v); }
};

extern ExitInfoRecord ExitInfo;

// ---------------------------------------------------------------------------
// Where the door runs: its directories and its line of the BBS, found by the
// start-up of kit/core. Each directory ends in '\' or is empty.
// ---------------------------------------------------------------------------

struct DirectoriesRecord {
    Text ProgramDirectory;       // the door's own program file; home of its files
    Text StartDirectory;         // where the BBS started the door; searched first for RA files
    Text StartDirectoryPlain;    // the same as the platform reports it, to change back to
};
extern DirectoriesRecord Directories;

// The BBS line (node) this run serves, from the drop files.
struct LineRecord {
    uint8_t NodeNumber = 1;
    uint8_t ComPort = 0;         // the COM port DORINFO1.DEF names, 0 for none
    // The line speed in bits per second that another BBS's drop file gave,
    // which may be past the 16 bits of ExitInfo (Kit.DropFileRun).
    uint32_t DropFileSpeed = 0;
};
extern LineRecord Line;

// The caller's line speed in bits per second.
uint32_t CallSpeed();

// ---------------------------------------------------------------------------
// System configuration files
// ---------------------------------------------------------------------------

// First 6331 bytes of CONFIG.RA.
class ConfigImageRecord : public ByteImage<6331> {
public:
    uint16_t Version() const { return Word(0); }
    Text PagingStart(int weekday) const { return GetText(595 + 6 * weekday, 5); }
    Text PagingEnd(int weekday) const { return GetText(637 + 6 * weekday, 5); }
    Text DisplayDirectory() const { return GetText(812, 60); }
    Text MessageBaseDirectory() const { return GetText(995, 60); }
    Text SystemDirectory() const { return GetText(1056, 60); }
    Text LogFileName() const { return GetText(1410, 60); }
    void SetLogFileName(const Text& t) { SetText(1410, 60, t); }
    bool DirectVideo() const { return Flag(1475); }
    bool SnowCheck() const { return Flag(1476); }
    bool CommandCodesAllowed() const { return Flag(1496); }
    uint8_t StatusForeground() const { return Byte(1524); }
    uint8_t StatusBackground() const { return Byte(1525); }
    uint8_t HighlightForeground() const { return Byte(1528); }
    uint8_t HighlightBackground() const { return Byte(1529); }
    bool MultiLine() const { return Flag(1538); }
    bool ShortLog() const { return Flag(1547); }
    // Sysop key command k (1-10).
    Text SysopKeyCommandText(int k) const { return GetText(1491 + 61 * k, 60); }
    bool LongShellCommand() const { return Flag(3026); }
    Text SemaphoreDirectoryText() const { return GetText(3027, 60); }
};

// First 1159 bytes of MODEM.RA.
class ModemImageRecord : public ByteImage<1159> {
public:
    bool SendBreakOnPurge() const { return Flag(10); }
    Text ErrorFreeSuffix() const { return GetText(843, 15); }
};

struct ConfigState {
    Text SystemPath;
    bool ConfigLoaded = false;
    // The log file name DoorStart presets, in full: the CONFIG.RA field
    // keeps 60 characters of it, a Linux directory may be longer.
    Text PresetLogName;
    // The CONFIG.RA that was read: its name on the host and its length, for
    // the sysop's message when it cannot be used.
    Text ConfigHostName;
    int64_t ConfigSize = 0;
};
extern ConfigState Config;
extern ConfigImageRecord ConfigImage;
extern ModemImageRecord ModemImage;

// SystemPath from RA, then ReadConfigFiles.
bool FindSystemPath();
// Reads CONFIG.RA and MODEM.RA into their images; false when CONFIG.RA is of
// a RemoteAccess version older than 2.00 (then MODEM.RA is not read).
bool ReadConfigFiles();
void ApplyLimits(uint16_t level);

// ---------------------------------------------------------------------------
// Language prompts
// ---------------------------------------------------------------------------

class LanguageRecordImage : public ByteImage<466> {
public:
    Text Name() const { return GetText(0, 20); }
    void SetName(const Text& t) { SetText(0, 20, t); }
    Text RalFileName() const { return GetText(22, 60); }
    void SetRalFileName(const Text& t) { SetText(22, 60, t); }
    Text DisplayDirectory() const { return GetText(144, 60); }
};

struct LanguageState {
    uint16_t PromptCount = 0;
    plat::File ralFile;
    Text DefaultRalName = "ENGLISH.RAL";
    bool ShowLanguageWarnings = true;
    bool LanguageColours = true;
};
extern LanguageState Language;
extern LanguageRecordImage LanguageRecord;

void LoadLanguage();
// The language of a run without RemoteAccess (no LANGUAGE.RA): the .RAL file
// that MIVO_LANGUAGE names, else the built-in texts, without a warning.
void LoadLanguageWithoutBbs();
bool ReadLanguageRecord(uint8_t n);
Text LanguagePrompt(uint16_t n);
void CloseLanguage();
// The built-in English text of prompt n, empty when it has none.
Text DefaultPrompt(uint16_t n);

// ---------------------------------------------------------------------------
// Node status files and the BBS log
// ---------------------------------------------------------------------------

Text SemaphoreDirectory();
void WriteUserDoes(const Text& text);
void DeleteUserDoes();
// Appends a line to the BBS log. A log that cannot be written is said on
// standard error after the end, with the line it lost.
int WriteBbsLog(const Text& text);
// The BBS log's file name: CONFIG.RA's name, upper-cased, first *N replaced.
Text BbsLogName();
// One plain line for the sysop about what went wrong and where (a file and
// what is wrong with it): into the BBS log, and to standard error after the
// end, since the log may be what failed, or be read by no one. Control
// bytes in it are shown as '?'.
void ReportToSysop(const Text& line);
// The file's name on the host for such a line: the DOS name translated as
// an open or a create would, else the name as it is.
Text HostNameOf(const Text& dosName);
// A run from another BBS's drop file has no PAGESTAT.RA: the sysop's paging
// choice lasts the run here, as PAGESTAT.RA would hold it (1: by the hours).
struct PageStatState {
    uint8_t PagingStatus = 1;
};
extern PageStatState PageStat;

uint8_t ReadPageStat();
void WritePageStat(uint8_t status);
bool PagingAllowed();

// ---------------------------------------------------------------------------
// Date and flag formatting
// ---------------------------------------------------------------------------

Text FormatDate(const Text& date, uint8_t format);
Text FlagsText(uint8_t flags);

void ResetRadataState();
void ResetConfigState();   // called by ResetRadataState

}  // namespace mivo
