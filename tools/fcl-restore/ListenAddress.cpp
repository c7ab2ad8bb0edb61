/*
 * Parses the --listen text into a session address, port 0 meaning any free port, or gives a reason
 * naming the text and the accepted forms.
 */
#include "tools/fcl-restore/ListenAddress.h"

namespace fclhost {

bool parseListenAddress(const std::string& text, ListenAddress* address, std::string* why) {
    std::string problem;
    if (wzsession::parseSessionAddress(text, wzsession::PortZero::AnyFreePort, address, &problem)) {
        return true;
    }
    *why = "--listen \"" + text + "\": " + problem + "; it takes " + wzsession::kSessionAddressForms;
    return false;
}

}  // namespace fclhost
