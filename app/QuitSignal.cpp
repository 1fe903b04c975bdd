/*
 * Turns SIGTERM into an ordinary call from the event loop. The signal handler writes a byte into
 * one end of a socket pair; the notifier wakes on the other end, and Received drains it and runs
 * the callback outside signal context. The descriptors are process-wide, and a non-negative one
 * marks that an instance exists.
 */
#include "app/QuitSignal.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace trx {

namespace {

// The handler may only write to a descriptor: the event loop reads the other end.
int GPipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // The socket does not block, so a full buffer drops the byte; the unread ones already keep the
    // notifier readable.
    [[maybe_unused]] const ssize_t n = ::write(GPipe[0], &byte, 1);
    errno = saved;
}

} // namespace

TQuitSignal::TQuitSignal(std::function<void()> OnQuit, QObject* parent)
    : QObject(parent), FOnQuit(std::move(OnQuit)) {
    if (GPipe[0] >= 0)
        throw std::logic_error("TQuitSignal: only one may exist");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, GPipe) != 0)
        throw std::runtime_error("Cannot watch for the end of the session");
    FNotifier = new QSocketNotifier(GPipe[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Received(); });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}

TQuitSignal::~TQuitSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    // Deleted before the close, so it never watches a closed descriptor.
    delete FNotifier;
    ::close(GPipe[0]);
    ::close(GPipe[1]);
    GPipe[0] = GPipe[1] = -1;
}

void TQuitSignal::Received() {
    char bytes[16];
    bool any = false;
    // Several signals received before the loop runs end in one OnQuit call.
    while (::read(GPipe[1], bytes, sizeof bytes) > 0)
        any = true;
    if (any && FOnQuit)
        FOnQuit();
}

} // namespace trx
