#pragma once

class QCoreApplication;

// Qt's own texts that the program shows (the file dialog, the standard
// buttons, the context menus of text fields) in Romanian: Qt ships no
// Romanian translation of them, the program carries its own. Raises
// AppError when the translation cannot be loaded.
void showQtTextsInRomanian(QCoreApplication &application);
