/*
 * Logs through AppLogger into a temporary root and reads the files back, to fix the line format,
 * the rotation and what a failure costs. kovira.log takes new lines, kovira.1.log is the newer
 * archive and kovira.2.log the older. Each test that touches files makes its TempRoot before it
 * asks for a path or logs. A logging call may return before its line is on disk, so flush() or
 * readAll() comes before the result is checked.
 */
#include "core/diagnostics/app_logger.h"
#include "qt_print.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace palvenor;
using palvenor::test::TempRoot;

namespace {

// The folder is asked for on each call, so the path follows the TempRoot in force at that moment.
QString logFile(const QString& name) {
    return AppLogger::logsDir() + QLatin1Char('/') + name;
}

// Makes missing parent folders too, which also lets a test put a folder where a log file belongs.
// A failed assertion here leaves only this helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(content), content.size());
}

// A missing file and an empty one both give empty bytes; where absence matters, the tests check
// existence instead.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Messages of the lines in a log text, in file order.
QStringList messagesOf(const QString& text) {
    QStringList out;
    // Only lines with a time, level and tag count, so stack lines are skipped.
    // "2025-01-01T00:00:00.000 INFO [t] a" gives "a".
    static const QRegularExpression line(QStringLiteral("^\\S+ (INFO|WARN|ERROR) \\[[^\\]]*\\] (.*)$"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(text);
    while (it.hasNext()) out << it.next().captured(2);
    return out;
}

}  // namespace

TEST(AppLogger, LineIsTimeLevelTagMessage) {
    TempRoot root;
    AppLogger::info(QStringLiteral("boot"), QStringLiteral("fase: start"));
    AppLogger::warn(QStringLiteral("print"), QStringLiteral("[POS] cuidado"));
    AppLogger::flush();
    const QString text = QString::fromUtf8(readFile(logFile(QStringLiteral("kovira.log"))));
    // Anchored at both ends, so an extra line or a missing final line feed fails. The microseconds
    // are optional because they are left out when zero, and "[POS]" must stay in the message
    // although it looks like a tag.
    static const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})? INFO \\[boot\\] fase: start\\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})? WARN \\[print\\] \\[POS\\] cuidado\\n$"));
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
}

TEST(AppLogger, TimestampIsLocalWithMicrosecondsOnlyWhenNotZero) {
    // 2025-03-01 12:15:02.118 UTC is 09:15:02.118 in Santiago (summer time, UTC-3).
    const qint64 ms = QDateTime(QDate(2025, 3, 1), QTime(12, 15, 2, 118), Qt::UTC).toMSecsSinceEpoch();
    // Built in the machine's own time zone, so the test holds anywhere; the fixed Santiago text is
    // compared only when TZ names that zone.
    const QString local = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    EXPECT_EQ(AppLogger::timestampFor(ms * 1000), local);
    // The argument is in microseconds. A remainder of 7 is padded to "007", so the fraction reads
    // .118007.
    EXPECT_EQ(AppLogger::timestampFor(ms * 1000 + 7), local + QStringLiteral("007"));
    EXPECT_EQ(AppLogger::timestampFor(ms * 1000 + 950), local + QStringLiteral("950"));
    if (qgetenv("TZ") == "America/Santiago") {
        EXPECT_EQ(local, QStringLiteral("2025-03-01T09:15:02.118"));
    }
}

TEST(AppLogger, ErrorWithStackSpansLinesAndEndsWithLineFeed) {
    TempRoot root;
    AppLogger::error(QStringLiteral("async"), QStringLiteral("falló"), QStringLiteral("#0 a\n#1 b"));
    AppLogger::error(QStringLiteral("async"), QStringLiteral("sin pila"));
    AppLogger::flush();
    const QString text = QString::fromUtf8(readFile(logFile(QStringLiteral("kovira.log"))));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Three lines from the first error, one from the second, and the empty piece after the last
    // line feed. The stack was given without a line feed of its own, and the error without a stack
    // leaves no blank line.
    ASSERT_EQ(lines.size(), 5) << text.toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" ERROR [async] falló")));
    EXPECT_EQ(lines[1], QStringLiteral("#0 a"));
    EXPECT_EQ(lines[2], QStringLiteral("#1 b"));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" ERROR [async] sin pila")));
    EXPECT_EQ(lines[4], QString());
}

TEST(AppLogger, RotatesOnlyAboveTheLimit) {
    struct Case {
        qint64 liveSize;
        bool rotates;
    };
    // The size before the new line decides: a file exactly at the limit still takes the line,
    // although that carries it over, and one byte more rotates first.
    for (const Case c : {Case{AppLogger::kRotateAboveBytes, false}, Case{AppLogger::kRotateAboveBytes + 1, true}}) {
        SCOPED_TRACE(c.liveSize);
        TempRoot root;
        const QByteArray big(c.liveSize, 'x');
        writeFile(logFile(QStringLiteral("kovira.log")), big);
        AppLogger::info(QStringLiteral("t"), QStringLiteral("nueva"));
        AppLogger::flush();
        const QByteArray live = readFile(logFile(QStringLiteral("kovira.log")));
        if (c.rotates) {
            EXPECT_EQ(readFile(logFile(QStringLiteral("kovira.1.log"))), big);
            EXPECT_TRUE(live.endsWith(" INFO [t] nueva\n"));
            EXPECT_LT(live.size(), 100);
        } else {
            EXPECT_FALSE(QFileInfo::exists(logFile(QStringLiteral("kovira.1.log"))));
            // The filler has no line feed, so the new line follows it directly; checking both ends
            // shows that it was appended.
            EXPECT_TRUE(live.startsWith(big));
            EXPECT_TRUE(live.endsWith(" INFO [t] nueva\n"));
        }
        EXPECT_FALSE(QFileInfo::exists(logFile(QStringLiteral("kovira.2.log"))));
    }
}

TEST(AppLogger, RotationShiftsArchivesAndDropsTheOldest) {
    TempRoot root;
    const QByteArray big(AppLogger::kRotateAboveBytes + 10, 'y');
    writeFile(logFile(QStringLiteral("kovira.log")), big);
    writeFile(logFile(QStringLiteral("kovira.1.log")), "first\n");
    writeFile(logFile(QStringLiteral("kovira.2.log")), "second\n");
    AppLogger::info(QStringLiteral("t"), QStringLiteral("tras rotar"));
    AppLogger::flush();
    EXPECT_EQ(readFile(logFile(QStringLiteral("kovira.2.log"))), QByteArray("first\n"));
    EXPECT_EQ(readFile(logFile(QStringLiteral("kovira.1.log"))), big);
    EXPECT_TRUE(readFile(logFile(QStringLiteral("kovira.log"))).endsWith(" INFO [t] tras rotar\n"));
    // The live file and two archives: the old "second" content is gone, not moved on to a third
    // archive.
    EXPECT_EQ(QDir(AppLogger::logsDir()).entryList(QDir::Files).size(), 3);
}

TEST(AppLogger, FailedWriteIsDroppedAndTheNextLineTriesAfresh) {
    TempRoot root;
    // A plain file where the logs folder should be: the folder cannot be had.
    QDir().mkpath(QFileInfo(AppLogger::logsDir()).absolutePath());
    writeFile(AppLogger::logsDir(), "not a folder");
    AppLogger::info(QStringLiteral("t"), QStringLiteral("perdida"));
    // Makes the failed attempt happen while the obstacle is still there; otherwise the line might
    // be written after its removal.
    AppLogger::flush();
    EXPECT_EQ(AppLogger::path(), QString());
    ASSERT_TRUE(QFile::remove(AppLogger::logsDir()));
    AppLogger::info(QStringLiteral("t"), QStringLiteral("escrita"));
    // Only the later line is there, so the lost one was not kept for another try.
    EXPECT_EQ(messagesOf(test::run(AppLogger::readAll())), QStringList{QStringLiteral("escrita")});
}

TEST(AppLogger, FailedRotationDropsTheLine) {
    TempRoot root;
    const QByteArray big(AppLogger::kRotateAboveBytes + 1, 'z');
    writeFile(logFile(QStringLiteral("kovira.log")), big);
    writeFile(logFile(QStringLiteral("kovira.1.log")), "first\n");
    // A non-empty folder in place of the second archive cannot be deleted.
    writeFile(logFile(QStringLiteral("kovira.2.log/keep")), "x");
    AppLogger::info(QStringLiteral("t"), QStringLiteral("perdida"));
    AppLogger::flush();
    // Nothing has moved and nothing was added: when the oldest archive cannot be cleared, the
    // other files keep their content and the oversized log does not grow.
    EXPECT_EQ(readFile(logFile(QStringLiteral("kovira.log"))), big);
    EXPECT_EQ(readFile(logFile(QStringLiteral("kovira.1.log"))), QByteArray("first\n"));
}

TEST(AppLogger, ReadAllJoinsArchivesOldestFirst) {
    {
        TempRoot root;
        EXPECT_EQ(test::run(AppLogger::readAll()), QString());
    }
    {
        TempRoot root;
        const QByteArray text = "2025-01-01T00:00:00.000 INFO [t] ñandú\nsin fin";
        writeFile(logFile(QStringLiteral("kovira.log")), text);
        // Text without a final line feed comes back as it is, with none added.
        EXPECT_EQ(test::run(AppLogger::readAll()), QString::fromUtf8(text));
    }
    {
        TempRoot root;
        writeFile(logFile(QStringLiteral("kovira.2.log")), "a\n");
        // An empty archive in the middle adds nothing, not even a blank line.
        writeFile(logFile(QStringLiteral("kovira.1.log")), "");
        writeFile(logFile(QStringLiteral("kovira.log")), "c\n");
        EXPECT_EQ(test::run(AppLogger::readAll()), QStringLiteral("a\nc\n"));
    }
}

TEST(AppLogger, LinesKeepCallOrderAndReadAllSeesEveryEarlierCall) {
    TempRoot root;
    QStringList expected;
    // The three levels take turns, so the check covers the order across levels and not just within
    // one.
    for (int i = 0; i < 400; ++i) {
        const QString msg = QStringLiteral("n%1").arg(i);
        expected << msg;
        if (i % 3 == 0) AppLogger::info(QStringLiteral("t"), msg);
        else if (i % 3 == 1) AppLogger::warn(QStringLiteral("t"), msg);
        else AppLogger::error(QStringLiteral("t"), msg);
    }
    // No flush: readAll itself waits for the calls made before it.
    EXPECT_EQ(messagesOf(test::run(AppLogger::readAll())), expected);
}
