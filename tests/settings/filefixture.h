#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

// Whole-file bytes for byte-for-byte comparisons; nothing when the file is missing.
inline std::optional<QByteArray> fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

inline bool putFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}
