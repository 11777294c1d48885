#include "platform/ui/form_registry.h"

#include <QApplication>
#include <QHash>
#include <QPointer>

#include "platform/ui/placement.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace jw {
namespace {

QHash<QString, FormFactory>& factories() {
    static QHash<QString, FormFactory> f;
    return f;
}

std::vector<QPointer<QWidget>>& tracked() {
    static std::vector<QPointer<QWidget>> t;
    return t;
}

// Forms made from a registered class. Nothing else owns them: like the platform's auto-created
// forms they belong to the application and go with it.
std::vector<QPointer<QWidget>>& made() {
    static std::vector<QPointer<QWidget>> m;
    return m;
}

// A post routine: runs while the application object is being destroyed.
void DeleteMadeForms() {
    std::vector<QPointer<QWidget>> forms;
    forms.swap(made());
    for (auto& p : forms)
        if (p && !p->parent()) delete p.data();
}

}  // namespace

void RegisterFormClass(const QString& className, FormFactory factory) { factories()[className] = std::move(factory); }

void TrackForm(QWidget* form) {
    auto& t = tracked();
    for (auto& p : t)
        if (p == form) return;
    t.erase(std::remove_if(t.begin(), t.end(), [](const QPointer<QWidget>& p) { return p.isNull(); }), t.end());
    t.emplace_back(form);
}

QList<QWidget*> FormList() {
    QList<QWidget*> out;
    for (auto& p : tracked())
        if (p) out.append(p.data());
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isWindow() && !out.contains(w) && w->inherits("QDialog") == false && w->parent() == nullptr) out.append(w);
    return out;
}

QWidget* FindFormOfClass(std::string_view className, std::string_view caption) {
    QByteArray cls(className.data(), int(className.size()));
    QString title = QString::fromUtf8(caption.data(), int(caption.size()));
    for (QWidget* w : FormList()) {
        if (!w->inherits(cls.constData())) continue;
        if (!title.isEmpty() && w->windowTitle() != title) continue;
        return w;
    }
    return nullptr;
}

QWidget* ShowFormOfClass(std::string_view className, std::string_view caption, bool restore) {
    QWidget* w = FindFormOfClass(className, caption);
    if (!w) {
        QString cls = QString::fromUtf8(className.data(), int(className.size()));
        auto it = factories().find(cls);
        if (it == factories().end()) throw std::runtime_error("Class " + std::string(className) + " not found");
        w = it.value()();
        if (made().empty()) qAddPostRoutine(DeleteMadeForms);
        made().emplace_back(w);
        TrackForm(w);
        if (!caption.empty()) w->setWindowTitle(QString::fromUtf8(caption.data(), int(caption.size())));
    }
    // A window that stays open belongs to the main window, which outlives the dialogs (the main
    // window may have come up since the window was last shown).
    if (!w->isVisible()) AttachToOwner(w, MainForm(w));
    if (restore && w->isMinimized()) w->showNormal();
    w->show();
    return w;
}

}  // namespace jw
