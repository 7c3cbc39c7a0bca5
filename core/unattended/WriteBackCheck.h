#pragma once

#include "core/unattended/InstallationCheck.h"
#include "core/db/ConnectionSettings.h"
#include "core/settings/InstallSettings.h"

#include <QList>

// Each company's write-back to its shop, as `Nolvex --check` reports it:
// off, or on with statuses and a field that the shop's BaseLinker has.
// Companies are checked side by side, each token's calls within its limit,
// and the whole check waits no longer than one bound, however many
// companies there are and whatever their servers and shops do: a company
// not checked within it is said to be so.
class WriteBackCheck
{
public:
    static constexpr int boundSeconds = 60;
    static constexpr int sideBySide = 4;

    explicit WriteBackCheck(InstallSettings settings, int boundSeconds = WriteBackCheck::boundSeconds);

    // One item a company database, in the order given.
    QList<InstallationCheck::Item> run(const QList<ConnectionSettings> &companies) const;

private:
    InstallSettings m_settings;
    int m_boundSeconds;
};
