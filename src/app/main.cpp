#include "core/diagnostics/app_logger.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Palvenor"));
    QApplication::setOrganizationName(QStringLiteral("Palvenor"));
    QApplication::setApplicationVersion(QStringLiteral(PALVENOR_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Palvenor"));
    window.setCentralWidget(new QLabel(QStringLiteral("Palvenor")));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
