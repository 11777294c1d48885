// The main window's self-updater: Tstart_f::update_now and its hooks.
#include <QApplication>
#include <QProgressBar>

#include <climits>
#include <stdexcept>

#include "connection/MiscUtil.h"
#include "entry/start_u.h"
#include "entry/start_u_update.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/sys/shell.h"

namespace {

// Fills only the hooks left empty. A caller can therefore replace one hook and keep the real
// network check, process start and close for the rest.
UpdaterHooks WithDefaults(UpdaterHooks h) {
    if (!h.internetConnected) h.internetConnected = [] { return IsInternetConnected(); };
    if (!h.startProgram) h.startProgram = [](const std::string& file) { return jw::StartDetached(file); };
    if (!h.closeProgram) h.closeProgram = [](Tstart_f& w) { w.cxButton3Click(); };
    return h;
}

UpdaterHooks& Hooks() {
    static UpdaterHooks hooks = WithDefaults({});
    return hooks;
}

// One update at a time: the download lets the window repaint, and a second one must not start.
bool updateRunning = false;

// The progress bar takes an int, so larger sizes are clamped; e.g. 3000000000 bytes shows as
// INT_MAX.
int ProgressValue(std::int64_t v) { return v > INT_MAX ? INT_MAX : int(v); }

}  // namespace

// Returns the hooks in force before the call, so a caller can put them back.
UpdaterHooks SetUpdaterHooks(UpdaterHooks hooks) {
    UpdaterHooks previous = Hooks();
    Hooks() = WithDefaults(std::move(hooks));
    return previous;
}

void ResetUpdaterHooks() { Hooks() = WithDefaults({}); }

const UpdaterHooks& CurrentUpdaterHooks() { return Hooks(); }

void Tstart_f::update_now() {
    if (updateRunning) return;
    updateRunning = true;
    // Resets the guard on every exit, including the early returns and any throw.
    struct Done {
        ~Done() { updateRunning = false; }
    } done;
    // A copy, so hooks replaced while the download runs do not change this update.
    const UpdaterHooks hooks = Hooks();

    if (!hooks.internetConnected()) {
        jw::ShowMessage("โปรตตรวจสอบ Internet ! ");
        return;
    }
    if (jw::ShowMessageDlg("Please confirm Download New Version and install  ?", jw::MsgKind::Confirmation,
                           jw::MsgButtonsYesNo) != jw::MsgResult::Yes)
        return;
    const std::string url = PatchUrl(ProgramFileName());
    if (jw::Trim(url).empty()) throw std::runtime_error("Invalid Upgrade URL");
    const std::string folder = GetTempFolder();
    if (folder.empty()) throw std::runtime_error(TempFolderRefusal());

    std::string target;
    {
        // The wait cursor and the progress bar are there while the installer comes in.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ProgressBar1->setVisible(true);
        // On any exit from this block the cursor is restored. The bar is hidden unless the
        // download returned, in which case it stays visible while the new version starts.
        struct Restore {
            QProgressBar* bar;
            bool keep = false;
            ~Restore() {
                QApplication::restoreOverrideCursor();
                if (!keep) bar->setVisible(false);
            }
        } restore{ProgressBar1};
        UpdateProgress progress;
        progress.workBegin = [this](std::int64_t max) {   // IdHTTP1WorkBegin
            ProgressBar1->setMaximum(ProgressValue(max));
            ProgressBar1->setValue(0);
        };
        progress.work = [this](std::int64_t count) { ProgressBar1->setValue(ProgressValue(count)); };   // IdHTTP1Work
        target = DownloadUpdate(url, folder, kUpdateFileName, progress, hooks.limits);
        restore.keep = true;
    }
    // The new version is started before this program closes. If it cannot start, the throw leaves
    // the program open.
    if (!hooks.startProgram(target)) throw std::runtime_error("Cannot start the new version " + target);
    hooks.closeProgram(*this);
}
