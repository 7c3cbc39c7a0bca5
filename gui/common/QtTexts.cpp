/*
 * Loads the translation from the program's resources into a translator owned by the application,
 * then installs it.
 */
#include "gui/common/QtTexts.h"

#include "core/common/AppError.h"

#include <QCoreApplication>
#include <QTranslator>

void showQtTextsInRomanian(QCoreApplication &application)
{
    auto *translator = new QTranslator(&application);
    // On failure the translator is deleted at once instead of being left to the application, and
    // the error is raised.
    if (!translator->load(QStringLiteral(":/translations/qt_ro.qm")) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        throw AppError(QStringLiteral("Traducerea in romana a textelor Qt nu s-a putut incarca."));
    }
}
