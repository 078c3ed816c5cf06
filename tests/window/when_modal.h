// Answers the next modal dialog of the window tests from inside its own
// event loop, as a person at the screen would.
#ifndef QUARNEL_TESTS_WINDOW_WHEN_MODAL_H_
#define QUARNEL_TESTS_WINDOW_WHEN_MODAL_H_

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <chrono>
#include <functional>

namespace quarnel {

// Runs answer on the next modal dialog of type T, from inside its own event
// loop; gives up after a few seconds so that it cannot answer a later test.
template <typename T>
void WhenModal(std::function<void(T*)> answer) {
  auto* timer = new QTimer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer, deadline] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr && std::chrono::steady_clock::now() < deadline) return;
    timer->stop();
    timer->deleteLater();
    if (dialog == nullptr) return;
    answer(dialog);
    // An answer cut short by a failed check must not leave the test hanging.
    if (dialog->isVisible()) dialog->reject();
  });
  timer->start();
}

}  // namespace quarnel

#endif  // QUARNEL_TESTS_WINDOW_WHEN_MODAL_H_
