// The password files of the runs without a window (a server nobody is
// logged in to): one name for one operator at one company, nothing kept
// that cannot be read back whole, and nothing read that another user could
// have put there or could read.
#include "TestMain.h"

#include "core/common/AppError.h"
#include "core/common/CredentialStore.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using Entry = CredentialStore::Entry;

class TestCredentials : public QObject
{
    Q_OBJECT

    // A store in a folder of its own, inside a private folder.
    struct Store
    {
        Store() { QDir(root.path()).mkdir(QStringLiteral("parole"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
        QString folder() const { return root.filePath(QStringLiteral("parole")); }
        QString pathOf(const QString &key) const { return QDir(folder()).filePath(CredentialStore::fileName(key)); }
        void writeFile(const QString &key, const QByteArray &bytes, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner) const
        {
            writeAt(pathOf(key), bytes, mode);
        }
        static void writeAt(const QString &path, const QByteArray &bytes, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
            f.close();
            QVERIFY(f.setPermissions(mode));
        }
        // What load says: the secret, or the refusal's text after "!".
        QString load(const QString &company, const QString &user)
        {
            try {
                const std::optional<QString> kept = store.load(Entry::Password, company, user);
                return kept ? *kept : QStringLiteral("(nimic)");
            } catch (const AppError &e) {
                return QLatin1Char('!') + e.message();
            }
        }
        QString save(const QString &company, const QString &user, const QString &secret)
        {
            try {
                store.save(Entry::Password, company, user, secret);
                return QString();
            } catch (const AppError &e) {
                return QLatin1Char('!') + e.message();
            }
        }

        QTemporaryDir root;
        CredentialStore store{CredentialStore::Kind::Files, folder()};
    };

private slots:
    void initTestCase()
    {
#ifndef Q_OS_UNIX
        QSKIP("password files are for Linux; Windows keeps them in the Credential Manager");
#endif
    }

    // Two operators whose names joined would read alike each keep their
    // own password; a file an earlier Nolvex kept is still read where its
    // name is one pair's alone, and never where it may be another's.
    void onePairOneName()
    {
        Store s;
        QCOMPARE(s.save(QStringLiteral("Firma"), QStringLiteral("A/operator"), QStringLiteral("parola-1")), QString());
        QCOMPARE(s.save(QStringLiteral("Firma/A"), QStringLiteral("operator"), QStringLiteral("parola-2")), QString());
        QCOMPARE(s.load(QStringLiteral("Firma"), QStringLiteral("A/operator")), QStringLiteral("parola-1"));
        QCOMPARE(s.load(QStringLiteral("Firma/A"), QStringLiteral("operator")), QStringLiteral("parola-2"));
        QCOMPARE(s.load(QStringLiteral("Firma%2FA"), QStringLiteral("operator")), QStringLiteral("(nimic)"));

        // Earlier files: the names as they were joined.
        s.writeFile(QStringLiteral("operator/Firma 50%/op"), "veche\n");
        QCOMPARE(s.load(QStringLiteral("Firma 50%"), QStringLiteral("op")), QStringLiteral("veche"));
        s.writeFile(QStringLiteral("operator/Birou/B/op"), "a cui?\n");
        QCOMPARE(s.load(QStringLiteral("Birou"), QStringLiteral("B/op")), QStringLiteral("(nimic)"));
        QCOMPARE(s.load(QStringLiteral("Birou/B"), QStringLiteral("op")), QStringLiteral("(nimic)"));
        // Kept again: under its own name alone.
        QCOMPARE(s.save(QStringLiteral("Firma 50%"), QStringLiteral("op"), QStringLiteral("noua")), QString());
        QVERIFY(!QFile::exists(s.pathOf(QStringLiteral("operator/Firma 50%/op"))));
        QCOMPARE(s.load(QStringLiteral("Firma 50%"), QStringLiteral("op")), QStringLiteral("noua"));
        // A name without "/" or "%" keeps the key it always had.
        QCOMPARE(CredentialStore::key(Entry::Password, QStringLiteral("Firma SRL"), QStringLiteral("ana")),
                 QStringLiteral("operator/Firma SRL/ana"));
    }

    // What is kept is read back whole: the longest password goes and comes
    // back as it was, a longer one is refused when it is kept.
    void keptIsReadBackWhole()
    {
        Store s;
        const QString longest(CredentialStore::maxSecretBytes, QLatin1Char('x'));
        QCOMPARE(s.save(QStringLiteral("Firma"), QStringLiteral("op"), longest), QString());
        QCOMPARE(s.load(QStringLiteral("Firma"), QStringLiteral("op")), longest);
        const QString said = s.save(QStringLiteral("Firma"), QStringLiteral("op"), QString(70'000, QLatin1Char('x')));
        QVERIFY2(said.startsWith(QLatin1Char('!')) && said.contains(QStringLiteral("65536 octeti")), qPrintable(said));
        QCOMPARE(s.load(QStringLiteral("Firma"), QStringLiteral("op")), longest);
    }

    // A password is kept only in a folder that is the user's alone, inside
    // one nobody else may write to.
    void keptOnlyWhereItStaysPrivate_data()
    {
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<uint>("parentMode");
        QTest::addColumn<QString>("said");
        QTest::newRow("folder others may read") << 0755u << 0700u << QStringLiteral("(mod 0755)");
        QTest::newRow("parent anyone may write") << 0700u << 0777u << QStringLiteral("chmod o-w ");
        QTest::newRow("parent sticky, as /tmp") << 0700u << 01777u << QString();
    }
    void keptOnlyWhereItStaysPrivate()
    {
#ifdef Q_OS_UNIX
        QFETCH(uint, folderMode);
        QFETCH(uint, parentMode);
        QFETCH(QString, said);
        Store s;
        QCOMPARE(::chmod(QFile::encodeName(s.folder()).constData(), folderMode), 0);
        QCOMPARE(::chmod(QFile::encodeName(s.root.path()).constData(), parentMode), 0);
        const auto privateAgain = qScopeGuard([&] { ::chmod(QFile::encodeName(s.root.path()).constData(), 0700); });
        const QString saved = s.save(QStringLiteral("Firma"), QStringLiteral("op"), QStringLiteral("secret"));
        if (said.isEmpty()) {
            QCOMPARE(saved, QString());
            QCOMPARE(s.load(QStringLiteral("Firma"), QStringLiteral("op")), QStringLiteral("secret"));
            return;
        }
        QVERIFY2(saved.startsWith(QLatin1Char('!')) && saved.contains(said), qPrintable(saved));
        QVERIFY(saved.endsWith(QStringLiteral("parola nu s-a pastrat.")));
        QVERIFY(QDir(s.folder()).isEmpty());
        // Nor read from there.
        ::chmod(QFile::encodeName(s.folder()).constData(), 0700);
        s.writeFile(CredentialStore::key(Entry::Password, QStringLiteral("Firma"), QStringLiteral("op")), "secret");
        ::chmod(QFile::encodeName(s.folder()).constData(), folderMode);
        const QString loaded = s.load(QStringLiteral("Firma"), QStringLiteral("op"));
        QVERIFY2(loaded.startsWith(QLatin1Char('!')) && loaded.contains(said), qPrintable(loaded));
#endif
    }

    // A password file is read only when it is a regular file of the user's
    // that nobody else may read, opened once as it is checked; a file that
    // cannot be a password Nolvex kept is refused, never read cut short.
    void fileReadOnlyAsKept_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QString>("said");
        QTest::newRow("group may read") << "group" << QStringLiteral("(mod 0640)");
        QTest::newRow("others may read") << "others" << QStringLiteral("(mod 0604)");
        QTest::newRow("another user's") << "owner" << QStringLiteral("nu este al utilizatorului care ruleaza Nolvex");
        QTest::newRow("a link to a private file") << "link" << QStringLiteral("este o legatura");
        QTest::newRow("a FIFO") << "fifo" << QStringLiteral("nu este un fisier obisnuit");
        QTest::newRow("longer than a kept password") << "long" << QStringLiteral("are mai mult de 65536 octeti");
    }
    void fileReadOnlyAsKept()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, edge);
        QFETCH(QString, said);
        Store s;
        const QString key = CredentialStore::key(Entry::Password, QStringLiteral("Firma"), QStringLiteral("op"));
        const QString path = s.pathOf(key);
        if (edge == QLatin1String("group")) {
            s.writeFile(key, "secret", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        } else if (edge == QLatin1String("others")) {
            s.writeFile(key, "secret", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        } else if (edge == QLatin1String("owner")) {
            if (::geteuid() != 0)
                QSKIP("a file of another user's needs root to make");
            s.writeFile(key, "secret");
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        } else if (edge == QLatin1String("link")) {
            const QString elsewhere = s.root.filePath(QStringLiteral("altundeva"));
            Store::writeAt(elsewhere, "secret");
            QVERIFY(QFile::link(elsewhere, path));
        } else if (edge == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (edge == QLatin1String("long")) {
            s.writeFile(key, QByteArray(70'000, 'x'));
        }
        // Asked on a thread of its own: a FIFO opened as a file would wait
        // for a writer for ever. Given one, the test ends instead of hanging.
        auto loading = std::async(std::launch::async, [&s] { return s.load(QStringLiteral("Firma"), QStringLiteral("op")); });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            loading.wait();
            QFAIL("reading the password file waited for a writer");
        }
        const QString loaded = loading.get();
        QVERIFY2(loaded.startsWith(QLatin1Char('!')) && loaded.contains(said), qPrintable(loaded));
#endif
    }

    // The credentials systemd hands the service are read first, from a
    // folder only as systemd makes it: the user's, written by nobody else,
    // holding no link.
    void handedCredentials_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("as systemd makes it") << "systemd" << QStringLiteral("din systemd");
        QTest::newRow("folder anyone may write") << "open" << QStringLiteral("!Dosarul CREDENTIALS_DIRECTORY");
        QTest::newRow("a link planted in it") << "link" << QStringLiteral("!Fisierul parolei");
    }
    void handedCredentials()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, edge);
        QFETCH(QString, loaded);
        Store s;
        const QString key = CredentialStore::key(Entry::Password, QStringLiteral("Firma"), QStringLiteral("op"));
        s.writeFile(key, "din dosar");
        QTemporaryDir handed;
        const QString handedPath = QDir(handed.path()).filePath(CredentialStore::fileName(key));
        if (edge == QLatin1String("link")) {
            const QString planted = s.root.filePath(QStringLiteral("plantata"));
            Store::writeAt(planted, "plantata");
            QVERIFY(QFile::link(planted, handedPath));
        } else {
            Store::writeAt(handedPath, "din systemd\n", QFile::ReadOwner);
        }
        QCOMPARE(::chmod(QFile::encodeName(handed.path()).constData(), edge == QLatin1String("open") ? 0777 : 0500), 0);
        const auto restore = qScopeGuard([&] {
            ::chmod(QFile::encodeName(handed.path()).constData(), 0700);
            qunsetenv("CREDENTIALS_DIRECTORY");
        });
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(handed.path()));
        const QString got = s.load(QStringLiteral("Firma"), QStringLiteral("op"));
        QVERIFY2(got.startsWith(loaded), qPrintable(got));
#endif
    }
};

NOLVEX_TEST_MAIN(TestCredentials)
#include "tst_credentials.moc"
