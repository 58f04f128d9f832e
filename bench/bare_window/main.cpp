// A bare Qt window, the floor of any Qt program's start on a display: the application object and
// one frameless top-level window of the program's smallest size, shown. Nothing else is loaded.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.resize(1366, 768);
    window.show();
    return app.exec();
}
