#pragma once
// Where --listen waits for an external FIR: a session address as the FIR that connects reads it, port 0 taking any
// free port. The host takes jobs from this machine only, so any other address is refused before anything is made.
#include <string>

#include "platform/session/SessionAddress.h"

namespace fclhost {

using ListenAddress = wzsession::SessionAddress;

// False with a one-line reason that names the text, what is wrong with it and the forms taken.
bool parseListenAddress(const std::string& text, ListenAddress* address, std::string* why);

}  // namespace fclhost
