#pragma once
// Drives the modal windows a print opens, one after the other, in the order a test expects them:
// each step names the window's class and what the user does in it.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace jw::test {

class ModalScript {
public:
    struct Step {
        std::string className;
        std::function<void(QWidget*)> act;
    };
    explicit ModalScript(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {
        timer_.setInterval(15);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    // Classes of the windows met, in order ("!" + class for one the script did not expect).
    const std::vector<std::string>& Seen() const { return seen_; }
    bool Done() const { return steps_.empty(); }

private:
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w->property("jwDriven").toBool()) return;
        w->setProperty("jwDriven", true);
        const std::string cls = w->metaObject()->className();
        if (steps_.empty() || steps_.front().className != cls) {
            seen_.push_back("!" + cls);
            w->close();
            return;
        }
        seen_.push_back(cls);
        Step s = std::move(steps_.front());
        steps_.pop_front();
        s.act(w);
    }
    std::deque<Step> steps_;
    std::vector<std::string> seen_;
    QTimer timer_;
};

}  // namespace jw::test
