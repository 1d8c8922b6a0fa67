// RemoteAccess data files: language prompts, the system configuration files,
// the node status files with the BBS log, and date and flag formatting.
#pragma once

#include <cstdint>
#include <string>

#include "kit/util/util.h"
#include "platform/platform.h"

namespace mivo {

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
};
extern ConfigState Config;
extern ConfigImageRecord ConfigImage;
extern ModemImageRecord ModemImage;

void FindSystemPath();
void ReadConfigFiles();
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
int WriteBbsLog(const Text& text);
// The BBS log's file name: CONFIG.RA's name, upper-cased, first *N replaced.
Text BbsLogName();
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
