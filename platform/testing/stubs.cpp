// Placeholders until the test twins are built.
#include "platform/testing/testing.h"

namespace plat::testing {
// Supplies bare bodies for members declared in testing.h, of which only Advance changes any state,
// and no key or byte ever arrives; twins.cpp defines the same members, so a program can link only
// one of the two files.
DateTime TestClock::Now() { return {}; }
void TestClock::Set(const DateTime&) {}
void TestClock::SetTime(int, int, int, int) {}
void TestClock::Advance(int64_t ms) { steadyMs_ += ms; }
bool ScriptedKeyboard::KeyWaiting() { return false; }
uint8_t ScriptedKeyboard::ReadKey() { return 0; }
void ScriptedKeyboard::Type(const std::string&, int64_t) {}
void ScriptedKeyboard::Extended(uint8_t, int64_t) {}
// Reads as "nothing scripted", in line with KeyWaiting above.
int64_t ScriptedKeyboard::NextDue() const { return -1; }
void ScriptedCaller::Send(const std::string&, int64_t) {}
std::string ScriptedCaller::TakeOutput() { return {}; }
int64_t ScriptedCaller::NextDue() const { return -1; }
bool ScriptedCaller::HasInput() const { return false; }
int ScriptedCaller::Take() { return -1; }
TestDevices::TestDevices() {}
TestDevices::~TestDevices() {}
std::string TestDevices::RowText(int) const { return {}; }
std::string TestDevices::ScreenText() const { return {}; }
}  // namespace plat::testing
