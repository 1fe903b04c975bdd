// The program entry: the application object, the real desktop services, the frame and its event
// loop. Everything else lives in trx_app.
#include "Version.h"
#include "app/AppRuntime.h"
#include "app/LinuxDesktopServices.h"
#include "app/MainFrm.h"
#include "app/QuitSignal.h"
#include "controls/Look.h"
#include "platform/MainThread.h"

#include <cfenv>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    trx::InitMainThread();
    std::fenv_t fpu;
    std::fegetenv(&fpu);
    int code = 1;
    {
        trx::TApplication app(argc, argv);
        ApplyLook(app);
        QApplication::setApplicationName(QStringLiteral("Morvelant Trexavo"));
        QApplication::setApplicationVersion(QStringLiteral(TRX_VERSION_STRING));
        std::unique_ptr<trx::DesktopServices> services = trx::CreateLinuxDesktopServices();
        trx::AppRuntime* running = nullptr;
        try {
            // Caught before the windows exist: the close waits for the event loop.
            trx::TQuitSignal quit([&running] {
                if (running)
                    running->EndSession();
            });
            trx::AppRuntime runtime(*services);
            running = &runtime;
            code = runtime.Exec();
            running = nullptr;
        } catch (const std::exception& E) {
            std::fprintf(stderr, "%s\n", E.what());
            code = 1;
        }
    }
    std::fesetenv(&fpu);
    return code;
}
