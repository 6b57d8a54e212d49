/*
 * Grants a one-time claim through an atomic flag: exchange sets it and returns the old value, so
 * one of several racing callers gets true.
 */
#include "app/startup_claim.hpp"

#include <atomic>

namespace kestrelvane {
namespace {

std::atomic<bool> STARTUP_ANIMATION_CLAIMED{false};

}  // namespace

bool claim_startup_animation() { return !STARTUP_ANIMATION_CLAIMED.exchange(true, std::memory_order_seq_cst); }

void register_startup_claim(CommandDispatcher& dispatcher) {
  dispatcher.add_inline("claim_startup_animation", [](ArgReader&) { return Outcome::resolve(claim_startup_animation()); });
}

}  // namespace kestrelvane
