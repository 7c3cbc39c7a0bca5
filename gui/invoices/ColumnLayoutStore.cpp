/*
 * Keeps the grid's column layout in an INI file in the home data folder, one key per operator. The
 * key is "grid/" plus the percent-encoded user name; with no user there is no key, and save and
 * restore do nothing.
 */
#include "gui/invoices/ColumnLayoutStore.h"

#include "core/common/DataFolder.h"
#include "core/login/Session.h"
#include "gui/invoices/InvoiceGrid.h"

#include <QDir>
#include <QSettings>
#include <QUrl>

static QString layoutFile()
{
    return QDir(homeDataFolder()).filePath(QStringLiteral("layout.ini"));
}

ColumnLayoutStore::ColumnLayoutStore(InvoiceGrid *grid, const Session &session) : m_grid(grid), m_session(session) {}

QString ColumnLayoutStore::key() const
{
    // Percent-encoding keeps a name's "/" from being read by QSettings as a group separator, e.g.
    // "a/b" gives "grid/a%2Fb".
    return m_session.user.isEmpty() ? QString() : QStringLiteral("grid/") + QString::fromLatin1(QUrl::toPercentEncoding(m_session.user));
}

void ColumnLayoutStore::save() const
{
    const QString k = key();
    if (k.isEmpty())
        return;
    QSettings layouts(layoutFile(), QSettings::IniFormat);
    const QByteArray layout = m_grid->columnLayout();
    // An empty layout removes the key, so a later restore reads an empty value instead of an older
    // layout.
    if (!layout.isEmpty())
        layouts.setValue(k, layout);
    else if (layouts.contains(k))
        layouts.remove(k);
}

void ColumnLayoutStore::restore() const
{
    // A missing key gives an empty QByteArray, which is passed to the grid as it is.
    if (const QString k = key(); !k.isEmpty())
        m_grid->restoreColumnLayout(QSettings(layoutFile(), QSettings::IniFormat).value(k).toByteArray());
}
