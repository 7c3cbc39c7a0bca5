// Runs the BaseLinker stand-in on loopback until stopped.
#include "StandInServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#ifdef Q_OS_WIN
// Set from the signal handler and polled by the loop at the end of main every 100 ms; the handler
// only stores to this atomic flag and does nothing else.
static std::atomic<bool> stopRequested{false};
static void stopOnSignal(int) { stopRequested = true; }
#endif

// Builds the shop's data, either read from a JSON file or generated from the seed and counts, and
// optionally pads it with notes. With --export it writes that data out and ends without serving;
// otherwise it serves until SIGINT or SIGTERM.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription("BaseLinker API stand-in on 127.0.0.1");
    cli.addHelpOption();
    cli.addOption({"port", "Port to listen on (0 for a free one).", "port", "0"});
    cli.addOption({"token", "The API token it accepts.", "token", "demo-token"});
    cli.addOption({"seed", "Seed of the generated data.", "seed", "1"});
    cli.addOption({"invoices", "Number of invoices to generate.", "n", "300"});
    cli.addOption({"days", "Days the invoices span, ending now.", "d", "60"});
    cli.addOption({"busy-day", "Days back of a day with many invoices.", "d", "-1"});
    cli.addOption({"busy-count", "Invoices on that day.", "n", "0"});
    cli.addOption({"notes", "Pad invoices and order elements with notes to about I and O bytes of JSON.", "I,O"});
    cli.addOption({"data", "Serve the data of this JSON file instead.", "file"});
    cli.addOption({"export", "Write the data to this JSON file and exit.", "file"});
    cli.addOption({"limit", "Requests per minute before the token is blocked (0: off).", "n", "0"});
    cli.addOption({"shops", "Also serve this many shops, tokens shop-0, shop-1, ..., each with its own data and limit.", "n", "0"});
    cli.addOption({"shop-invoices", "Invoices of each further shop.", "n", "10"});
    cli.addOption({"large-shops", "How many of the further shops (the first ones) are large.", "n", "0"});
    cli.addOption({"large-invoices", "Invoices of each large shop.", "n", "1000"});
    cli.addOption({"reply-ms", "Answer each call this many milliseconds after it came, as over the internet.", "ms", "0"});
    cli.addOption({"uncompressed", "Send replies uncompressed whatever the client accepts."});
    cli.addOption({"fail", "Answer the NTH call of METHOD (0: every call) with an ERROR reply; may be repeated.", "METHOD:NTH"});
    cli.process(app);

    StandInData data;
    if (cli.isSet("data")) {
        QFile f(cli.value("data"));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(cli.value("data")));
            return 1;
        }
        // A file that is not valid JSON gives an empty object here, not an error.
        data = StandInData::fromJson(QJsonDocument::fromJson(f.readAll()).object());
    } else {
        data = StandInData::generate(cli.value("seed").toUInt(), cli.value("invoices").toInt(), cli.value("days").toInt(),
                                     cli.value("busy-day").toInt(), cli.value("busy-count").toInt());
    }
    if (cli.isSet("notes")) {
        // "2000,500" pads to about 2000 and 500 bytes; "2000" alone gives an empty second part,
        // which toInt turns into 0.
        const QStringList sizes = cli.value("notes").split(',');
        data.addNotes(sizes.value(0).toInt(), sizes.value(1).toInt());
    }
    if (cli.isSet("export")) {
        QFile f(cli.value("export"));
        // The export holds the data after any notes were added, so --data of that file later
        // serves the same data without --notes.
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(data.toJson()).toJson(QJsonDocument::Compact)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(cli.value("export")));
            return 1;
        }
        return 0;
    }
#ifdef Q_OS_WIN
    std::signal(SIGINT, stopOnSignal);
    std::signal(SIGTERM, stopOnSignal);
#else
    // Blocked before the server starts its thread, which inherits this mask, so SIGINT and SIGTERM
    // reach only the sigwait at the end of main.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
    StandInServer server(data, cli.value("token"));
    // The window is fixed at one minute, and a token that goes past the limit is blocked for the
    // default block time.
    if (cli.value("limit").toInt() > 0)
        server.setRateLimit(cli.value("limit").toInt(), 60'000);
    server.setReplyTime(cli.value("reply-ms").toInt());
    server.setCompression(!cli.isSet("uncompressed"));
    // "getOrders:3" fails the third getOrders call; "getOrders" with no colon gives an empty NTH,
    // read as 0, so every call fails.
    for (const QString &fail : cli.values("fail"))
        server.addFault(fail.section(':', 0, 0), fail.section(':', 1).toInt(), StandInServer::Fault::Error);
    // With seed 1, --shops 3 and --large-shops 1, shop-0 gets seed 2 and the large-invoices count,
    // while shop-1 and shop-2 get seeds 3 and 4 and the shop-invoices count. No further shop gets
    // a busy day.
    for (int i = 0; i < cli.value("shops").toInt(); ++i) {
        const int invoices = i < cli.value("large-shops").toInt() ? cli.value("large-invoices").toInt() : cli.value("shop-invoices").toInt();
        server.addShop(QStringLiteral("shop-%1").arg(i), StandInData::generate(cli.value("seed").toUInt() + quint32(i) + 1, invoices,
                                                                               cli.value("days").toInt()));
    }
    if (server.start(cli.value("port").toInt()) <= 0) {
        std::fprintf(stderr, "cannot listen on port %s\n", qPrintable(cli.value("port")));
        return 1;
    }
    // Flushed at once because stdout is block-buffered when piped, and a process that reads the
    // URL would otherwise wait for it.
    std::printf("%s\n", qPrintable(server.url()));
    std::fflush(stdout);
#ifdef Q_OS_WIN
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
#else
    int sig = 0;
    sigwait(&set, &sig);
#endif
    server.stop();
    return 0;
}
