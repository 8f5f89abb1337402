#include "platform/logfile/logfile.h"
#include <QDir>
#include <algorithm>
#include <utility>

namespace platform {

void keepFileSizeLimitFromKillingLog(); // in logfile_posix.cpp / logfile_win.cpp

LogFile::LogFile(QString folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {
    limits_.files = std::max(1, limits_.files);
    keepFileSizeLimitFromKillingLog();
    // Open from the start: rights the program drops later still reach the file. A failure
    // here is met and told again by the first line.
    (void)open();
}

QString LogFile::path(int age) const {
    const QString name = folder_ + QStringLiteral("/halvex-radex.log");
    return age == 0 ? name : name + QLatin1Char('.') + QString::number(age);
}

QString LogFile::failed(const QString& why) {
    file_.close();
    if (std::exchange(failing_, true))
        return {};
    return why;
}

QString LogFile::open() {
    if (file_.isOpen())
        return {};
    if (!QDir().mkpath(folder_))
        return QDir::toNativeSeparators(folder_) + QStringLiteral(": the folder cannot be made");
    file_.setFileName(path());
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return QDir::toNativeSeparators(path()) + QStringLiteral(": ") + file_.errorString();
    size_ = file_.size();
    return {};
}

void LogFile::rotate() {
    file_.close();
    QFile::remove(path(limits_.files - 1));
    for (int age = limits_.files - 2; age >= 0; --age)
        QFile::rename(path(age), path(age + 1));
}

QString LogFile::append(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    QString why = open();
    if (why.isEmpty() && size_ > 0 && size_ + bytes.size() > limits_.fileBytes) {
        rotate();
        why = open();
    }
    if (!why.isEmpty())
        return failed(why);
    if (file_.write(bytes) != bytes.size()) {
        why = QDir::toNativeSeparators(path()) + QStringLiteral(": ") + file_.errorString();
        file_.resize(size_); // no half line for the next one to continue
        return failed(why);
    }
    size_ += bytes.size();
    failing_ = false;
    return {};
}

} // namespace platform
