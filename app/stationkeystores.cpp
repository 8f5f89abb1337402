// The station's Secret Service: none. Its password key lives in the key file of its state folder
// only, so it never asks a desktop keyring, and it links neither QtKeychain nor D-Bus.
#include "platform/secrets/keyholder_stores.h"

namespace platform::keystores {

ServiceAnswer readServiceKey(SecretKey&, int) {
    return ServiceAnswer::NoAnswer;
}

bool writeServiceKey(const SecretKey&, int) {
    return false;
}

} // namespace platform::keystores
