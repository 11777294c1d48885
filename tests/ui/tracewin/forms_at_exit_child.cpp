// Opens the debug window and the SQL trace window by class name, hides them and ends, as a
// workstation does; each window says on standard output when it is deleted.
#include <QApplication>

#include <cstdio>

#include "connection/ui/DebugU.h"
#include "platform/ui/form_registry.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallConnectionUiHooks();
    for (const char* cls : {"TDebugForm", "TDebugSQLF"}) {
        QWidget* w = jw::ShowFormOfClass(cls, "", false);
        QObject::connect(w, &QObject::destroyed, [cls] {
            std::printf("%s deleted\n", cls);
            std::fflush(stdout);
        });
        w->hide();
    }
    QApplication::processEvents();
    std::printf("leaving\n");
    std::fflush(stdout);
    return 0;
}
