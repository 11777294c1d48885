// jabwell <VN>: records the COVID-19 vaccination of one outpatient visit.
//
// Environment besides the folders of the Windows world (XDG_CONFIG_DIRS, TMPDIR, XDG_CONFIG_HOME):
//   JW_DB_PORT        the database server's port instead of 3306
//   JW_SCREENSHOT     when the window is ready, save a picture of it to this PNG file and quit
//   JW_QUIT_WHEN_READY  quit when the window is ready and print the milliseconds from the start
#include <QApplication>
#include <QFont>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "connection/DSDMu.h"
#include "connection/ui/DebugU.h"
#include "entry/start_u.h"
#include "platform/ui/message_box.h"

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    QApplication app(argc, argv);
    // Qt takes the C locale from the environment; numbers in statements and values must keep
    // their "." whatever the workstation's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Jabwell");
    QApplication::setQuitOnLastWindowClosed(false);   // the main window's close ends the program
    // Tahoma as the workstations had it; Loma (fonts-thai-tlwg) is its Thai-capable stand-in here.
    QFont font;
    font.setFamilies({"Tahoma", "Loma"});
    font.setPixelSize(12);
    QApplication::setFont(font);
    const char* shot = std::getenv("JW_SCREENSHOT");
    const bool quitWhenReady = std::getenv("JW_QUIT_WHEN_READY") != nullptr;
    // An unattended run must not wait on a message box: its messages go to stderr.
    if (!(shot && *shot) && !quitWhenReady) jw::InstallMessageBoxHandler();
    InstallConnectionUiHooks();
    // Without its private temporary folder the program does not start: the message says why, and
    // no window opens.
    if (!CheckTempFolderAtStart()) return 2;

    int rc = 0;
    {
        Tstart_f window(QApplication::arguments());
        QObject::connect(&window, &Tstart_f::closed, &app, &QApplication::quit);

        auto whenDone = [&](bool ready) {
            if (shot && *shot) {
                // Let the window lay itself out and paint once before it is grabbed.
                QTimer::singleShot(200, &window, [&window, shot] {
                    bool ok = window.grab().save(QString::fromLocal8Bit(shot), "PNG");
                    std::fprintf(stderr, ok ? "screenshot saved to %s\n" : "cannot save the screenshot to %s\n", shot);
                    QApplication::exit(ok ? 0 : 1);
                });
            } else if (quitWhenReady) {
                double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                std::printf("%s %.1f ms\n", ready ? "ready" : "stopped", ms);
                std::fflush(stdout);
                QApplication::exit(ready ? 0 : 1);
            }
        };
        QObject::connect(&window, &Tstart_f::startupFinished, &app, [&] { whenDone(true); });
        QObject::connect(&window, &Tstart_f::startupStopped, &app, [&] { whenDone(false); });

        window.show();
        rc = QApplication::exec();
    }
    ResetDSDM();
    return rc;
}
