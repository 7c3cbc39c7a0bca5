/*
 * Ranks exit codes, gives each its help text, and combines two codes into one. worst() keeps the
 * code with the higher severity(), except for two different codes from the refused and write-back
 * group, which merge into RefusedAndWriteBackFailed.
 */
#include "core/unattended/ExitCode.h"

int ExitCode::severity(int code)
{
    switch (code) {
    case Done: return 0;
    case AlreadyRunning: return 1;
    case RefusedByErp: return 2;
    // RefusedByErp and WriteBackFailed share rank 2. On its own, severity would keep whichever
    // came first, which is why worst() merges them instead.
    case WriteBackFailed: return 2;
    case RefusedAndWriteBackFailed: return 3;
    case EndedEarly: return 4;
    case ServerUnreachable: return 5;
    case TokenRefused: return 6;
    case NoPassword: return 7;
    case LoginRefused: return 8;
    // CheckFailed, Usage and any unknown code all rank 9, above every code listed here.
    default: return 9;   // the command line, a failed check: nothing ran
    }
}

int ExitCode::worst(int a, int b)
{
    const auto refusedOrFailed = [](int code) {
        return code == RefusedByErp || code == WriteBackFailed || code == RefusedAndWriteBackFailed;
    };
    // For example, worst(6, 10) gives 11, and worst(6, 11) also gives 11. worst(6, 6) falls
    // through and returns 6.
    if (refusedOrFailed(a) && refusedOrFailed(b) && a != b)
        return RefusedAndWriteBackFailed;
    // On equal severity the first argument is kept, so worst(Usage, CheckFailed) returns Usage.
    return severity(b) > severity(a) ? b : a;
}

QList<int> ExitCode::all()
{
    return {Done, CheckFailed, Usage, LoginRefused, AlreadyRunning, EndedEarly, RefusedByErp,
            NoPassword, ServerUnreachable, TokenRefused, WriteBackFailed, RefusedAndWriteBackFailed};
}

QString ExitCode::meaning(int code)
{
    switch (code) {
    case Done: return QStringLiteral("totul s-a facut");
    case CheckFailed: return QStringLiteral("--check: o verificare a instalarii a esuat");
    case Usage: return QStringLiteral("o greseala in linia de comanda sau in setari: nu s-a rulat nimic");
    case LoginRefused: return QStringLiteral("intrarea a refuzat operatorul (parola pastrata nu mai este buna, programul, firma)");
    case AlreadyRunning: return QStringLiteral("o alta preluare a firmei era in curs: nu s-a facut nimic");
    case EndedEarly: return QStringLiteral("o etapa s-a terminat inainte de capat (o eroare, o oprire, comenzi lasate pe mai tarziu)");
    case RefusedByErp: return QStringLiteral("totul a rulat, dar ERP-ul a refuzat facturi");
    case NoPassword: return QStringLiteral("nicio parola pastrata pentru operator, sau depozitul de parole nu se poate citi");
    case ServerUnreachable:
        return QStringLiteral("un server de baze de date nu s-a putut folosi (nu raspunde, certificatul lui nu se verifica, "
                              "refuza parola din fisierul de parole)");
    case TokenRefused: return QStringLiteral("BaseLinker a refuzat tokenul firmei");
    case WriteBackFailed: return QStringLiteral("totul a rulat, dar statusuri sau numere nu s-au putut scrie inapoi in BaseLinker");
    case RefusedAndWriteBackFailed: return QStringLiteral("si 6, si 10");
    // An unknown code has an empty meaning.
    default: return QString();
    }
}
