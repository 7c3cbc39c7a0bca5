#pragma once

#include "core/common/ProcessEnd.h"
#include "gui/common/QtTexts.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#ifdef Q_OS_WIN
#include <ctime>
#endif

namespace ts {
// Under Wine the Unix TZ reaches the Windows environment as well, where the
// C runtime would read "Europe/Bucharest" as a rule of its own syntax and
// get it wrong. A Windows program follows the Windows time zone, which Wine
// takes from that same TZ: the variable is dropped before anything reads it.
inline void useWindowsTimeZone()
{
#ifdef Q_OS_WIN
    qunsetenv("TZ");
    _tzset();
#endif
}

// A Windows test's results go to the standard output like any other
// program's: QtTest's own writes to it are lost there (under Wine at
// least), so its log is written to a file and copied out at the end.
inline int runTests(QObject &tests, int argc, char *argv[])
{
#ifdef Q_OS_WIN
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.contains(QStringLiteral("-o"))) {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("log.txt"));
        arguments << QStringLiteral("-o") << log + QStringLiteral(",txt");
        const int result = QTest::qExec(&tests, arguments);
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
        }
        return result;
    }
#endif
    return QTest::qExec(&tests, argc, argv);
}
} // namespace ts

// QTEST_MAIN for the widget tests, the process ended as the program's is:
// under Wine it would otherwise hang in its exit after every check passed.
#define NOLVEX_TEST_MAIN(TestObject)                     \
    int main(int argc, char *argv[])                     \
    {                                                    \
        int result = 0;                                  \
        ts::useWindowsTimeZone();                        \
        {                                                \
            QApplication app(argc, argv);                \
            app.setAttribute(Qt::AA_Use96Dpi, true);     \
            showQtTextsInRomanian(app);                  \
            TestObject tc;                               \
            QTEST_SET_MAIN_SOURCE_PATH                   \
            result = ts::runTests(tc, argc, argv);       \
        }                                                \
        return endProcess(result);                       \
    }
