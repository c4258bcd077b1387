#pragma once
// The window's connection commands: pairing this computer with the service,
// disconnecting it, and pausing or resuming the receiving of tasks.
//
// `begin_pairing` asks the service for a code, keeps the pairing token in the
// credential store and in memory only, and stores the new pending pairing
// paused. `disconnect` pauses first, tells the service (when approved),
// then forgets the pairing and everything tied to it. `set_paused` pauses
// at any time and resumes only a receiver that can take tasks.
//
// None holds the state lock across a service request or a credential-store
// call: a keyring waiting for an unlock would otherwise
// freeze every state read and the worker. `busy` keeps the worker and the
// other connection commands away meanwhile.

#include "app/receiver_commands.h"

namespace tidewell::app {

// Registers `begin_pairing`, `disconnect` and `set_paused`.
void add_pairing_commands(CommandBodies& bodies, CommandContext& context);

}  // namespace tidewell::app
