// Placeholders until this part of the room is built; each is replaced by the real routine.
#include "kit/radata/radata.h"
#include <cstdlib>

namespace mivo {

void LoadLanguage() {  }
// Answers false for every n and leaves LanguageRecord untouched, so the record holds nothing new
// after a call.
bool ReadLanguageRecord([[maybe_unused]] uint8_t n) { return false; }
Text LanguagePrompt([[maybe_unused]] uint16_t n) { return {}; }
void CloseLanguage() {  }
Text DefaultPrompt([[maybe_unused]] uint16_t n) { return {}; }
Text SemaphoreDirectory() { return {}; }
void WriteUserDoes([[maybe_unused]] const Text& text) {  }
void DeleteUserDoes() {  }
int WriteBbsLog([[maybe_unused]] const Text& text) { return {}; }
Text BbsLogName() { return {}; }
// The empty braces give 0 on each call, even after WritePageStat(5), which keeps nothing of its
// argument.
uint8_t ReadPageStat() { return {}; }
void WritePageStat([[maybe_unused]] uint8_t status) {  }
bool PagingAllowed() { return false; }
// The result is an empty text, not the date passed through unchanged.
Text FormatDate([[maybe_unused]] const Text& date, [[maybe_unused]] uint8_t format) { return {}; }
Text FlagsText([[maybe_unused]] uint8_t flags) { return {}; }
void ResetRadataState() {  }

LanguageState Language;
LanguageRecordImage LanguageRecord;

}  // namespace mivo
