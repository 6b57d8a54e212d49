#pragma once
// The startup animation plays once in the life of the process: the first page
// that asks may play it, a reloaded page may not.

#include "lib/command_dispatcher.hpp"

namespace kestrelvane {

// Registers `claim_startup_animation`.
void register_startup_claim(CommandDispatcher& dispatcher);
// The claim itself: true for the first call in the life of the process.
bool claim_startup_animation();

}  // namespace kestrelvane
