#pragma once
// The program's windows by class: the list of forms in creation order, finding one by class and
// caption, and creating one by its registered class name.
#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>

namespace jw {

using FormFactory = std::function<QWidget*()>;

// Makes a class of window creatable by name (its meta-object class name).
void RegisterFormClass(const QString& className, FormFactory factory);
// Adds a window to the list of forms (windows created through ShowFormOfClass are added already).
void TrackForm(QWidget* form);
// Live windows in the order they were tracked, then other top-level windows of the application.
QList<QWidget*> FormList();

// The first form of that class or one derived from it (and, when the caption is not empty, with
// exactly that window title); nullptr when none.
QWidget* FindFormOfClass(std::string_view className, std::string_view caption = {});
// FindFormOfClass, else a new form of the registered class (its title set when a caption is
// given); restored from minimized when asked; shown without waiting. Throws std::runtime_error for
// a class that was never registered.
QWidget* ShowFormOfClass(std::string_view className, std::string_view caption, bool restore);

}  // namespace jw
