// Window messages between the profile menu and the combo box it fills, delivered with
// QCoreApplication::sendEvent so the receiver has handled each before the sender goes on.
#pragma once

#include <QEvent>

namespace trx {

// A profile was picked; the target combo box already holds it.
inline constexpr QEvent::Type WM_PROFILECHOSEN = static_cast<QEvent::Type>(QEvent::User + 100);
// The profile menu hid (after a pick, Esc or the user activating another window).
inline constexpr QEvent::Type WM_PROFILEMENUCLOSED = static_cast<QEvent::Type>(QEvent::User + 101);

} // namespace trx
