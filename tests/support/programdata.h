#pragma once
// What tests/support/program-data.json holds (the Python tests read the same file), compiled
// into the test as text and parsed once. A key the file lacks ends the test at once.
#include "programdata.json.h"
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>

namespace programdata {

inline const QJsonObject& all() {
    static const QJsonObject data = [] {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(kProgramDataJson, &error);
        if (!document.isObject())
            qFatal("program-data.json: %s", qPrintable(error.errorString()));
        return document.object();
    }();
    return data;
}

inline QJsonValue value(const QJsonObject& in, const char* key) {
    const QJsonValue found = in.value(QLatin1String(key));
    if (found.isUndefined())
        qFatal("program-data.json has no \"%s\"", key);
    return found;
}

// A top-level text ("title", "agent") or one of "texts".
inline QString text(const char* key) {
    const QJsonValue top = all().value(QLatin1String(key));
    return top.isString() ? top.toString() : value(all()["texts"].toObject(), key).toString();
}

// The six request frames of one reading cycle, in hexadecimal as asHex() writes them.
inline QList<QByteArray> cycleFrames() {
    QList<QByteArray> frames;
    for (const QJsonValue frame : value(all(), "cycleFrames").toArray())
        frames << frame.toString().toLatin1();
    return frames;
}

// A control's place on its tab page, by object name.
inline QRect controlPlace(const char* name) {
    const QJsonArray r = value(value(all(), "controlPlaces").toObject(), name).toArray();
    return QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
}

} // namespace programdata
