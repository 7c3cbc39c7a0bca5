/*
 * Builds a read-only dialog that shows a JSON file's native path above its contents, in a
 * fixed-width text box that does not wrap, with a single close button. The content arrives already
 * read, and only the path's file name becomes the title.
 */
#include "gui/common/JsonViewer.h"

#include "gui/common/ScreenFit.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

JsonViewer::JsonViewer(const QString &path, const QByteArray &content, QWidget *parent)
    : QDialog(parent), m_path(new QLabel(this)), m_text(new QPlainTextEdit(this))
{
    setWindowTitle(QFileInfo(path).fileName());
    m_path->setText(QDir::toNativeSeparators(path));
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Indented when it parses; a reply that does not is shown as it came.
    QByteArray body = content.startsWith("\xEF\xBB\xBF") ? content.mid(3) : content;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // isNull means the parse failed, so the bytes are shown as they are; either way the text is
    // decoded as UTF-8.
    m_text->setPlainText(QString::fromUtf8(doc.isNull() ? body : doc.toJson(QJsonDocument::Indented)));
    auto *buttons = new QDialogButtonBox(this);
    // The reject role makes both this button and Escape close the dialog.
    buttons->addButton(QStringLiteral("Inchide"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_path);
    layout->addWidget(m_text, 1);
    layout->addWidget(buttons);
    // The 720x560 starting size is only a request: ScreenFit shrinks it when the dialog is shown
    // on a smaller screen.
    resize(720, 560);
    ScreenFit::apply(this);
}
