// The station's Secret Service: none. Its password key lives in the key file of its state folder
// only, so it never asks a desktop keyring, and it links neither libsecret nor D-Bus.
#include "platform/secrets/keyholder_stores.h"

namespace platform::keystores {

ServiceCancel::ServiceCancel() : handle_(nullptr) {}
ServiceCancel::~ServiceCancel() = default;
void ServiceCancel::cancel() {}

ServiceAnswer askService(bool, ServiceCancel&) {
    return ServiceAnswer{ServiceAnswer::Kind::NoAnswer, {}};
}

} // namespace platform::keystores
