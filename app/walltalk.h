// The one-liner wall: the wall file WALLTALK.DAT and the door's screens.
#pragma once

namespace walltalk {

// The application's main code: DoorStart, the wall, the menu, the editor.
void WalltalkMain();

}  // namespace walltalk
