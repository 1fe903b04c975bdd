/*
 * Builds the D-Bus messages for powering off and for showing a file in the file manager, and
 * interprets the replies. Nothing is sent and no state is kept here, so each function depends on
 * its arguments alone.
 */
#include "app/DesktopRequests.h"

#include <QFileInfo>
#include <QStringList>
#include <QVariant>

namespace trx {

namespace {
QDBusMessage Login1(const char* method) {
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QString::fromLatin1(method));
}
} // namespace

QDBusMessage CanPowerOffRequest() {
    return Login1("CanPowerOff");
}

QDBusMessage PowerOffRequest() {
    QDBusMessage m = Login1("PowerOff");
    m << false; // not interactive: nobody may be there to answer a password prompt
    return m;
}

bool CanPowerOffAllows(const QString& answer) {
    return answer == QLatin1String("yes") || answer == QLatin1String("challenge");
}

bool DesktopReplyOk(const QDBusMessage& reply, QString& reason) {
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // Some errors carry only a name, which then stands in for the text. On success reason keeps
    // whatever the caller had in it.
    if (reply.type() == QDBusMessage::ErrorMessage)
        reason = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    else
        reason = QStringLiteral("no answer");
    return false;
}

QDBusMessage ShowItemsRequest(const QString& file) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    const QString uri = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded);
    // The list makes the first argument a string array, even for one file.
    m << QStringList{uri} << QString();
    return m;
}

QUrl ShowItemsFallback(const QString& file) {
    return QUrl::fromLocalFile(QFileInfo(file).absolutePath());
}

} // namespace trx
