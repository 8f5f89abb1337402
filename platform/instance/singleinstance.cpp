#include "platform/instance/singleinstance.h"
#include <QCryptographicHash>

namespace platform {

QString instanceKey(const QString& identity) {
    const QByteArray hash =
        QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(hash.left(20));
}

} // namespace platform
