/*
 * Plays out consecutive program starts inside one process to check what the start-up marker
 * records and reports. BootMarker::resetForTests() stands for the end of a process: the marker
 * file under the support folder and the log outlive it, and the helpers read both back as text. A
 * scenario plants a marker or lets phase() leave one, calls begin() for the next start, then
 * compares the file and the "[boot]" log lines in exact order. BootMarker is used through static
 * calls, so whatever it remembers has to be cleared between simulated runs.
 */
#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/boot_marker.h"
#include "core/services/app_paths.h"
#include "qt_print.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace palvenor;
using palvenor::test::TempRoot;

namespace {

class BootMarkerTest : public ::testing::Test {
protected:
    void SetUp() override { BootMarker::resetForTests(); }
    void TearDown() override { BootMarker::resetForTests(); }

    QString markerFile() const { return AppPaths::supportDir() + QStringLiteral("/boot.marker"); }

    // The content replaces the whole file, and the file is closed when f goes out of scope, before
    // begin() reads it. A failed ASSERT_TRUE returns from this helper only, so the calling test
    // would still carry on.
    void writeMarker(const QByteArray& content) {
        QDir().mkpath(AppPaths::supportDir());
        QFile f(markerFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // A missing or unreadable marker gives the same empty text as an empty file. Tests that must
    // tell those apart ask QFileInfo::exists instead.
    QString marker() const {
        QFile f(markerFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The "boot" lines of the log, as "LEVEL message".
    static QStringList bootLines() {
        // The time is skipped as one run of non-blanks, so "<time> WARN [boot] x" comes out as
        // "WARN x". MultilineOption lets ^ and $ match at each line; without it they would match
        // only at the ends of the whole log.
        static const QRegularExpression line(QStringLiteral("^\\S+ (INFO|WARN|ERROR) \\[boot\\] (.*)$"),
                                             QRegularExpression::MultilineOption);
        QStringList out;
        auto it = line.globalMatch(test::run(AppLogger::readAll()));
        while (it.hasNext()) {
            const auto m = it.next();
            out << m.captured(1) + QLatin1Char(' ') + m.captured(2);
        }
        return out;
    }

    // Being a member, it is built before SetUp and destroyed after TearDown, so both resets run
    // while the temporary root is in place.
    TempRoot root;
};

// A phase name, a bar and an ISO time down to milliseconds. The optional last group also admits
// microseconds, as in "02.118004".
const QRegularExpression kMarkerShape(
    QStringLiteral("^([a-z_]+)\\|\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"));

}  // namespace

TEST_F(BootMarkerTest, PreviousMarkerIsReportedAtTheNextStart) {
    struct Case {
        const char* name;
        QByteArray previous;  // null: no marker file
        QStringList expected;  // boot lines before "fase: start"
    };
    const QString window = QStringLiteral("window|2025-03-01T09:15:02.118");
    const QString update = QStringLiteral("update_install|2025-03-01T09:15:02.118004");
    const Case cases[] = {
        {"no marker", QByteArray(), {}},
        {"ok", "ok|2025-03-01T09:15:02.118", {}},
        {"empty", "", {}},
        {"blank", "  \n", {}},
        {"update_install", update.toUtf8(),
         {QStringLiteral("INFO primer arranque tras instalar una actualización (") + update + QLatin1Char(')')}},
        {"window, blanks trimmed", "  " + window.toUtf8() + "\r\n",
         {QStringLiteral("WARN el arranque anterior NO terminó. Última fase: ") + window}},
        {"no bar", "run_app", {QStringLiteral("WARN el arranque anterior NO terminó. Última fase: run_app")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected lists are complete, so each case needs a log without the lines of the case
        // before it.
        TempRoot fresh;
        BootMarker::resetForTests();
        // QByteArray() is null and leaves no file at all, while "" is empty but not null and
        // produces a file of zero bytes. Testing isEmpty() here would merge the two cases.
        if (!c.previous.isNull()) writeMarker(c.previous);
        BootMarker::begin();
        QStringList expected = c.expected;
        expected << QStringLiteral("INFO fase: start");
        EXPECT_EQ(bootLines(), expected);
        // By now begin() has replaced the planted marker with its own "start" phase, so the old
        // text can only be found in the log.
        const auto m = kMarkerShape.match(marker());
        ASSERT_TRUE(m.hasMatch()) << marker().toStdString();
        EXPECT_EQ(m.captured(1), QStringLiteral("start"));
        EXPECT_EQ(BootMarker::markerPath(), markerFile());
    }
}

TEST_F(BootMarkerTest, UnfinishedStartIsSeenByTheNextOne) {
    BootMarker::begin();
    BootMarker::phase(QStringLiteral("updater_bootstrap"));
    BootMarker::phase(QStringLiteral("window"));
    // Taken before the second begin(), which overwrites the file; the report must quote this text
    // with its time.
    const QString left = marker();
    ASSERT_TRUE(left.startsWith(QStringLiteral("window|")));

    BootMarker::resetForTests();  // the process ends here
    BootMarker::begin();
    const QStringList lines = bootLines();
    // The log runs on across the reset: three phase lines from the first run, then the report at
    // index 3 and the new "start" at index 4.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], QStringLiteral("WARN el arranque anterior NO terminó. Última fase: ") + left);
    EXPECT_EQ(lines[4], QStringLiteral("INFO fase: start"));
}

TEST_F(BootMarkerTest, OkEndsTheRecordingAndTheNextStartReportsNothing) {
    BootMarker::begin();
    BootMarker::phase(QStringLiteral("run_app"));
    BootMarker::ok();
    const QString done = marker();
    EXPECT_TRUE(done.startsWith(QStringLiteral("ok|")));
    BootMarker::phase(QStringLiteral("update_check"));
    BootMarker::ok();
    // The whole text is compared, time included, so a late phase() or a second ok() may not even
    // rewrite the file with a newer time.
    EXPECT_EQ(marker(), done);
    EXPECT_EQ(bootLines(), (QStringList{QStringLiteral("INFO fase: start"), QStringLiteral("INFO fase: run_app"),
                                        QStringLiteral("INFO arranque completo")}));

    BootMarker::resetForTests();
    BootMarker::begin();
    // mid(3) skips the three lines of the finished run. A single line is left, so the "ok" marker
    // produced no report.
    EXPECT_EQ(bootLines().mid(3), QStringList{QStringLiteral("INFO fase: start")});
}

TEST_F(BootMarkerTest, UnusableSupportFolderIsLoggedAndPhasesAreOnlyLogged) {
    // A plain file where the support folder should be.
    const QString support = AppPaths::supportDir();
    {
        QFile f(support);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    BootMarker::begin();
    EXPECT_EQ(BootMarker::markerPath(), QString());
    // Once the folder is usable again the log takes lines, but the marker stays unwritten
    // for the rest of this run: begin() never found it.
    AppLogger::flush();
    // The flush above settles pending lines while the folder is still blocked. Without it, lines
    // from begin() could reach the log after this removal and break the exact list below.
    ASSERT_TRUE(QFile::remove(support));
    BootMarker::phase(QStringLiteral("window"));
    EXPECT_EQ(bootLines(), QStringList{QStringLiteral("INFO fase: window")});
    EXPECT_FALSE(QFileInfo::exists(markerFile()));
}

TEST_F(BootMarkerTest, UnreadableMarkerIsLoggedAndTheStartGoesOn) {
    // A folder in place of the marker file cannot be read as a file.
    QDir().mkpath(markerFile());
    BootMarker::begin();
    const QStringList lines = bootLines();
    // When the read fails, begin() logs this one line and no "fase: start", yet the phases that
    // follow are still logged.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ERROR no se pudo leer "))) << lines[0].toStdString();
    BootMarker::phase(QStringLiteral("window"));
    EXPECT_EQ(bootLines().last(), QStringLiteral("INFO fase: window"));
}

// The old program writes "update_install", then runs the new one with "--updated" and
// "--obsolete" before it restarts: those runs must leave that marker for the real start.
TEST_F(BootMarkerTest, HookRunsLeaveTheMarkerTheyFound) {
    struct Case {
        const char* name;
        QByteArray found;  // null: no marker file
        QString nextStartLine;  // the next real start's report, empty for none
    };
    const QByteArray update = "update_install|2025-03-01T09:15:02.118";
    const Case cases[] = {
        {"after an update", update,
         QStringLiteral("INFO primer arranque tras instalar una actualización (") + QString::fromUtf8(update) + u')'},
        {"no marker", QByteArray(), QString()},
        {"finished start", "ok|2025-03-01T09:15:02.118", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot fresh;
        BootMarker::resetForTests();
        if (!c.found.isNull()) writeMarker(c.found);
        for (int hook = 0; hook < 2; ++hook) {  // "--updated", then "--obsolete"
            // Each hook run is a process of its own, so the second one must not profit from what
            // the first remembered.
            BootMarker::resetForTests();
            BootMarker::beginHookRun();
            BootMarker::phase(QStringLiteral("updater_bootstrap"));
            BootMarker::endHookRun();
            BootMarker::phase(QStringLiteral("window"));  // nothing after the end
        }
        EXPECT_EQ(QFileInfo::exists(markerFile()), !c.found.isNull());
        if (!c.found.isNull()) { EXPECT_EQ(marker().toUtf8(), c.found); }
        // The wording of the hook runs' own lines is not fixed here. They are kept as a prefix for
        // the final comparison, and only the two reports meant for a real start are ruled out.
        const QStringList hookLines = bootLines();
        EXPECT_FALSE(hookLines.join(u'\n').contains(QStringLiteral("NO terminó"))) << hookLines.join(u'\n').toStdString();
        EXPECT_FALSE(hookLines.join(u'\n').contains(QStringLiteral("primer arranque")));

        BootMarker::resetForTests();
        BootMarker::begin();
        // The log accumulates, so the real start may add just its report, if one is due, and the
        // "start" line after what the hooks wrote.
        QStringList expected = hookLines;
        if (!c.nextStartLine.isEmpty()) expected << c.nextStartLine;
        expected << QStringLiteral("INFO fase: start");
        EXPECT_EQ(bootLines(), expected);
    }
}
