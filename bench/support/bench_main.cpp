// The one main of every benchmark program: an application object first, since live queries and
// call results come back through this thread's event loop and tickets draw with Qt's fonts, and the pickers'
// sheets are widgets.
#include "platform/heap_release.h"

#include <benchmark/benchmark.h>

#include <QApplication>

int main(int argc, char** argv) {
    palvenor::keepFreedHeapForReuse();  // as the program does at start
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);  // the pickers' sheets are widgets
    QCoreApplication::setApplicationName(QStringLiteral("PalvenorBench"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
