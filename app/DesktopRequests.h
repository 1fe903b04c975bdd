#pragma once
// The D-Bus requests of the real desktop services, built here so tests can examine them; only the
// program itself (LinuxDesktopServices.cpp) ever sends them.

#include <QDBusMessage>
#include <QString>
#include <QUrl>

namespace trx {

// Timeout of every desktop request: a blocking call would otherwise wait 25 s.
inline constexpr int kDesktopCallTimeoutMs = 5000;

// logind on the system bus: CanPowerOff(), then PowerOff(interactive = false).
QDBusMessage CanPowerOffRequest();
QDBusMessage PowerOffRequest();
// Whether CanPowerOff's answer lets us try ("yes"; "challenge" lets polkit decide).
bool CanPowerOffAllows(const QString& answer);
// True for a plain reply; false with the error's text for an error reply.
bool DesktopReplyOk(const QDBusMessage& reply, QString& reason);

// The file manager on the session bus: ShowItems([file URI], startup id "").
QDBusMessage ShowItemsRequest(const QString& file);
// What opens instead when the file manager cannot be asked: the file's folder.
QUrl ShowItemsFallback(const QString& file);

} // namespace trx
