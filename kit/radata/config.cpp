// CONFIG.RA, MODEM.RA and LIMITS.RA: the BBS's configuration as memory images
// read by field offset, and the time limits of a security level. The kit's
// other records of the BBS's data are kept here as well.
#include "kit/radata/radata.h"
#include "kit/util/util.h"
#include "platform/platform.h"

namespace mivo {

ExitInfoRecord ExitInfo;
DirectoriesRecord Directories;
LineRecord Line;

uint32_t CallSpeed() { return Kit.DropFileRun ? Line.DropFileSpeed : ExitInfo.ConnectSpeed(); }
ConfigState Config;
ConfigImageRecord ConfigImage;
ModemImageRecord ModemImage;

namespace {

constexpr size_t kLimitsRecordSize = 80;

// Opens the file in the start directory, else in the system directory, for
// reading while other nodes read it too.
bool OpenRaFile(plat::File& file, const Text& startName, const Text& systemName) {
    if (file.Open(Directories.StartDirectory + startName, plat::kModeReadDenyWrite) == plat::kOk) return true;
    return file.Open(Config.SystemPath + systemName, plat::kModeReadDenyWrite) == plat::kOk;
}

// The LIMITS.RA word for a connection speed.
size_t SpeedOffset(uint16_t speed) {
    switch (speed) {
        case 0: return 26;
        case 300: return 4;
        case 1200: return 6;
        case 2400: return 8;
        case 4800: return 10;
        case 7200: return 12;
        case 9600: return 14;
        case 12000: return 16;
        case 14400: return 18;
        case 16800: return 20;
        case 19200: return 22;
        default: return 24;
    }
}

}  // namespace

void ResetConfigState() {
    Config = ConfigState{};
    ConfigImage.Clear();
    ModemImage.Clear();
}

bool FindSystemPath() {
    const Text ra = plat::GetEnv("RA");
    Config.SystemPath = ra.empty() ? Text() : AddBackslash(ra);
    return ReadConfigFiles();
}

bool ReadConfigFiles() {
    plat::File config;
    if (!OpenRaFile(config, "CONFIG.RA", "CONFIG.RA")) {
        WriteConsoleLine("\xFE Error opening CONFIG.RA!");
    } else {
        Config.ConfigHostName = config.HostName();
        Config.ConfigSize = config.Size();
        // A shorter file is no error: the rest of the image stays zero.
        ReadOrFail(config, ConfigImage.data(), ConfigImage.size());
        CloseOrFail(config);
        Config.ConfigLoaded = true;
    }
    // The system directory comes from the file itself, not from RA.
    Config.SystemPath = AddBackslash(ConfigImage.SystemDirectory());
    if (ConfigImage.Version() < 0x200) return false;
    plat::File modem;
    if (!OpenRaFile(modem, "MODEM.RA", "MODEM.RA")) {
        WriteConsoleLine("\xFE Error opening MODEM.RA");
        return true;
    }
    ReadOrFail(modem, ModemImage.data(), ModemImage.size());
    CloseOrFail(modem);
    return true;
}

void ApplyLimits(uint16_t level) {
    plat::File limits;
    // A run from another BBS's drop file has no LIMITS.RA: the level alone
    // changes.
    if (!Kit.DropFileRun && OpenRaFile(limits, "LIMITS.RA", "LIMITS.RA")) {
        ByteImage<kLimitsRecordSize> chosen;
        ByteImage<kLimitsRecordSize> record;
        for (;;) {
            const size_t got = ReadOrFail(limits, record.data(), record.size());
            if (got == 0) break;
            // A file that is not made of whole records is damaged.
            if (got < record.size()) {
                RunError(plat::kDiskReadError, limits.HostName() + " is " + GroupedNumber(limits.Size()) +
                                                   " bytes, not a whole number of " +
                                                   NumberToText(static_cast<int32_t>(kLimitsRecordSize)) + "-byte records");
            }
            if (record.Word(0) > chosen.Word(0) && record.Word(0) <= level) chosen = record;
        }
        CloseOrFail(limits);
        const int32_t daily = chosen.Word(2);
        const int32_t used = ExitInfo.MinutesUsedToday();
        ExitInfo.SetTimeLeft(daily > used ? static_cast<uint16_t>(daily - used) : 1);
        ExitInfo.SetSpeedLimitValue(chosen.Word(SpeedOffset(ExitInfo.ConnectSpeed())));
    }
    ExitInfo.SetSecurityLevel(level);
}

}  // namespace mivo
