#pragma once

#include "core/baselinker/BaseLinkerOptions.h"
#include "core/common/CredentialStore.h"
#include "core/db/DatabaseSettings.h"
#include "core/invoices/RetrievalPolicy.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// Where the databases live and how BaseLinker is reached on this installation.
// Built-in defaults, overridden by Nolvex.ini beside the executable. Passwords
// normally stay empty so that libpq reads its own password file. [Database]
// PassFile and AnswerTimeoutSeconds go into both connections' settings.
struct InstallSettings : DatabaseSettings
{
    int requestsPerMinute = 100;    // 1 to 100
    QString caCertificates;         // extra PEM certificates trusted for BaseLinker
    // Pages of orders start this long before the earliest pending invoice.
    int ordersMarginDays = RetrievalPolicy().ordersMarginDays;
    // A token blocked no longer than this is waited for.
    int blockedTokenWaitMinutes = RetrievalPolicy::blockWaitMaxMinutesByDefault;
    // Where --save-password keeps the operators' passwords and the runs read them.
    CredentialStore::Kind credentialStore = CredentialStore::Kind::System;
    QString credentialFolder;          // Files: empty for the data folder's own
    CredentialStore credentials() const { return CredentialStore(credentialStore, credentialFolder); }

    static InstallSettings builtIn();
    // The BaseLinker options of this installation, calls counted on the
    // given limiter; and how a retrieval run goes about its work here.
    BaseLinkerOptions baseLinkerOptions(RequestLimiter *limiter) const;
    RetrievalPolicy retrievalPolicy() const;
    // Reads the given settings file over the built-in defaults; a missing
    // file keeps them. Every mistake in it (a line that is not a setting, a
    // section or key the program does not know, a value it cannot take) is
    // added to mistakes, naming the file, the line and the key; a key with a
    // mistake keeps its built-in value.
    static InstallSettings read(const QString &iniPath, QStringList &mistakes);
    // The same, raising AppError with every mistake, one a line.
    static InstallSettings load(const QString &iniPath);
    // Where defaultIniPath() looks, in its order: beside the program (not
    // when it stands in a system's program folder such as /usr/bin), then
    // Nolvex/Nolvex.ini in the configuration folders.
    static QStringList searchedPaths(const QString &programFolder = QCoreApplication::applicationDirPath());
    // The first of those that exists; none: the first of them.
    static QString defaultIniPath(const QString &programFolder = QCoreApplication::applicationDirPath());
};
