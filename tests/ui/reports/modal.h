#pragma once
// Driving modal windows from a test: the action runs once the modal window of that class is up.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace jw::test {

template <class W>
void WhenModal(std::function<void(W*)> action, int triesLeft = 500) {
    QTimer::singleShot(10, [action = std::move(action), triesLeft] {
        if (W* w = qobject_cast<W*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            action(w);
            return;
        }
        if (triesLeft > 0) WhenModal<W>(action, triesLeft - 1);
    });
}

}  // namespace jw::test
