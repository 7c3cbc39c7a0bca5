/*
 * Looks up the invoice window's widgets by object name: each accessor returns the single child of
 * the given type under one fixed name, and aborts the process through qFatal when there are none
 * or several. A parts object holds only a reference to the window, so every call searches the
 * window's children again and the object must not outlive the window it was made from.
 */
#pragma once

#include "gui/invoices/AttentionView.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/invoices/SummaryView.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>

// The invoice window's parts, found by their object names as an
// accessibility tool finds them: what the tests, the benchmarks and the
// screenshots press and read. A name that is missing or not unique ends
// the program, saying which.
class InvoiceWindowParts
{
public:
    // Keeps a reference, not a copy: the window must stay alive while this object, or any widget
    // pointer it handed out, is in use.
    explicit InvoiceWindowParts(const InvoiceWindow &window) : m_window(window) {}

    InvoiceGrid *grid() const { return part<InvoiceGrid>("invoiceGrid"); }
    QDateEdit *startDateEdit() const { return part<QDateEdit>("startDateEdit"); }
    QPushButton *searchButton() const { return part<QPushButton>("searchButton"); }
    QPushButton *retrieveButton() const { return part<QPushButton>("retrieveButton"); }
    QPushButton *importCurrentButton() const { return part<QPushButton>("importCurrentButton"); }
    QPushButton *importAllButton() const { return part<QPushButton>("importAllButton"); }
    QPushButton *invoiceJsonButton() const { return part<QPushButton>("invoiceJsonButton"); }
    QPushButton *orderJsonButton() const { return part<QPushButton>("orderJsonButton"); }
    QPushButton *exportButton() const { return part<QPushButton>("exportButton"); }
    QPlainTextEdit *journalText() const { return part<QPlainTextEdit>("journalText"); }
    QPlainTextEdit *errorText() const { return part<QPlainTextEdit>("errorText"); }
    QProgressBar *progressBar() const { return part<QProgressBar>("progressBar"); }
    QPushButton *stopButton() const { return part<QPushButton>("stopButton"); }
    QLabel *keyWarningLabel() const { return part<QLabel>("keyWarningLabel"); }
    QLabel *unattendedLabel() const { return part<QLabel>("unattendedLabel"); }
    QLineEdit *searchEdit() const { return part<QLineEdit>("searchEdit"); }
    QLabel *foundLabel() const { return part<QLabel>("foundLabel"); }
    QTabBar *viewTabs() const { return part<QTabBar>("viewTabs"); }
    AttentionView *attentionView() const { return part<AttentionView>("attentionView"); }
    SummaryView *summaryView() const { return part<SummaryView>("summaryView"); }
    // The attention view's two buttons carry names prefixed with attention; these accessors drop
    // that prefix.
    QPushButton *giveUpButton() const { return part<QPushButton>("attentionGiveUpButton"); }
    QPushButton *takeUpButton() const { return part<QPushButton>("attentionTakeUpButton"); }

private:
    // findChildren searches all descendants, so a widget counts wherever it sits under the window.
    // The type filter means a child with the right name but another class is not found. With zero
    // matches the message prints 0 before the process ends, so first() is reached only on exactly
    // one match.
    template <class T>
    T *part(const char *name) const
    {
        const QList<T *> found = m_window.findChildren<T *>(QLatin1String(name));
        if (found.size() != 1)
            qFatal("the invoice window has %d parts named %s", int(found.size()), name);
        return found.first();
    }

    const InvoiceWindow &m_window;
};

// Shorthands for writing parts(window).button()->click() with either a reference or a pointer; the
// pointer form dereferences without a check, so it needs a non-null window.
inline InvoiceWindowParts parts(const InvoiceWindow &window) { return InvoiceWindowParts(window); }
inline InvoiceWindowParts parts(const InvoiceWindow *window) { return InvoiceWindowParts(*window); }
