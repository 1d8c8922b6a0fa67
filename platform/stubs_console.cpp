// Placeholders until the console and its renderer is built; each is replaced by the real routine.
#include <cstdlib>
#include "platform/platform.h"

namespace plat {

}  // namespace plat
#include "platform/internal.h"
namespace plat {
std::unique_ptr<Renderer> OpenTerminalRenderer(std::unique_ptr<Keyboard>*) { return nullptr; }
}  // namespace plat
