#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

class QEvent;
class QObject;
class QWidget;

namespace palvenor {

// Sends every error that would otherwise be lost into the log:
// - Qt messages go to "print": debug and info at INFO, warnings at WARN, critical and fatal
//   at ERROR; an empty message is passed on but not logged; the previous handler always
//   gets the message afterwards;
// - failures of detached tasks (startDetached) are logged at ERROR under "async", with the
//   chain of nested causes as the stack, and then passed to the previous handler;
// - exceptions escaping event handlers are caught by PalvenorApplication::notify and logged
//   at ERROR under "framework";
// - a view that fails to build is replaced by VisibleError (buildOrVisibleError).
// Called once, right after the application object exists and before BootMarker::begin().
void installErrorCapture();

// Puts back the handlers that installErrorCapture replaced (tests).
void uninstallErrorCapture();

// The application object of the program: an exception escaping an event handler is logged
// under "framework" and the event counts as not handled; the program goes on.
class PalvenorApplication : public QApplication {
    Q_OBJECT
public:
    PalvenorApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// What notify() does around the delivery, apart from the application (tests call it directly).
bool deliverGuarded(QObject* receiver, QEvent* event, const std::function<bool()>& deliver);

// Logs a framework error under "framework": the error's text, and where it happened as its stack.
void reportFrameworkError(std::exception_ptr error, const QString& where = {});

// Builds a view; when the factory throws (or builds nothing) the failure is logged under
// "framework" and the red VisibleError panel stands in its place.
QWidget* buildOrVisibleError(const std::function<QWidget*()>& factory, QWidget* parent = nullptr);

}  // namespace palvenor
