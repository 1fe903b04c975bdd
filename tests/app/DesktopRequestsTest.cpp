/*
 * Checks the D-Bus messages built for powering off and for showing a file in the file manager.
 * Nothing is sent: the tests inspect the message objects and feed locally made replies to the
 * reply check, so they need no running service.
 */
#include "app/DesktopRequests.h"
#include "QtPrinters.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>

namespace trx {
namespace {

TEST(DesktopRequests, PowerOffAsksLogindWithoutInteraction) {
    const QDBusMessage can = CanPowerOffRequest();
    const QDBusMessage off = PowerOffRequest();
    for (const QDBusMessage* m : {&can, &off}) {
        EXPECT_EQ(m->type(), QDBusMessage::MethodCallMessage);
        EXPECT_EQ(m->service(), QString("org.freedesktop.login1"));
        EXPECT_EQ(m->path(), QString("/org/freedesktop/login1"));
        EXPECT_EQ(m->interface(), QString("org.freedesktop.login1.Manager"));
    }
    EXPECT_EQ(can.member(), QString("CanPowerOff"));
    EXPECT_TRUE(can.arguments().isEmpty());
    EXPECT_EQ(off.member(), QString("PowerOff"));
    ASSERT_EQ(off.arguments().size(), 1);
    // D-Bus matches calls by argument type, so an integer would not do for logind's boolean
    // interactive flag.
    EXPECT_EQ(off.arguments()[0].typeId(), QMetaType::Bool);
    EXPECT_FALSE(off.arguments()[0].toBool());

    // logind answers "challenge" when power-off is possible after authentication, and that counts
    // as allowed.
    for (const char* yes : {"yes", "challenge"})
        EXPECT_TRUE(CanPowerOffAllows(yes)) << yes;
    for (const char* no : {"no", "na", ""})
        EXPECT_FALSE(CanPowerOffAllows(no)) << no;

    QString reason;
    EXPECT_TRUE(DesktopReplyOk(off.createReply(), reason));
    EXPECT_FALSE(DesktopReplyOk(
        off.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "Access denied"), reason));
    EXPECT_EQ(reason, QString("Access denied"));
}

TEST(DesktopRequests, ShowItemsNamesTheFileAndFallsBackToItsFolder) {
    const QString file = "/media/my clips/a#1 ä.mp4";
    const QDBusMessage m = ShowItemsRequest(file);
    EXPECT_EQ(m.service(), QString("org.freedesktop.FileManager1"));
    EXPECT_EQ(m.path(), QString("/org/freedesktop/FileManager1"));
    EXPECT_EQ(m.interface(), QString("org.freedesktop.FileManager1"));
    EXPECT_EQ(m.member(), QString("ShowItems"));
    ASSERT_EQ(m.arguments().size(), 2);
    // The URI must be percent-encoded: a bare # would start a fragment and cut the name short, and
    // ä becomes its two UTF-8 bytes, C3 A4.
    EXPECT_EQ(m.arguments()[0].toStringList(), QStringList{"file:///media/my%20clips/a%231%20%C3%A4.mp4"});
    EXPECT_EQ(m.arguments()[1].toString(), QString(""));
    EXPECT_EQ(ShowItemsFallback(file), QUrl::fromLocalFile("/media/my clips"));
}

} // namespace
} // namespace trx
