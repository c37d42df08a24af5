/*
 * Shows one legal document at a time between a segment bar and a footer. A choice in the bar goes
 * through a binding into setSelection(), which stores it, tells the bar and lets showSelection()
 * swap the widget in the middle. The bar and the document area share m_selection, so it has to
 * change before either is told. The policy gets a PolicyView, the other documents a scrollable
 * label.
 */
#include "Settings/UI/LegalView.h"

#include "BuildConfig.h"
#include "OS/UserDefaults.h"
#include "Settings/UI/InfoDivider.h"
#include "Settings/UI/PolicyView.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORContact.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSegmentBar.h"
#include "SharedUI/QORTextPane.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

// Works relative to the program folder: /opt/corvane/bin gives /opt/corvane/share/doc/corvane.
QString LegalView::footerNote(const QString& programFolder)
{
    // An installed copy has the texts beside it in its documentation folder;
    // a copy run from a build folder has only what is shown here.
    const QString folder = QDir::cleanPath(programFolder + QStringLiteral("/../share/doc/corvane"));
    // An empty program folder would turn the relative path into one from the file system root, so
    // it is refused first. Licence.txt stands for the whole set: when it is there, the folder is
    // named.
    if (programFolder.isEmpty() || !QFileInfo(folder + QStringLiteral("/Licence.txt")).isFile())
        return {};
    return QStringLiteral("Full texts are also installed in %1.").arg(folder);
}

LegalView::LegalView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(620, 520);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new QORBackdrop;
    outer->addWidget(backdrop);
    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QList<QORSegment> segments;
    for (const LegalDocuments::Document document : os::allCases<LegalDocuments::Document>())
        segments.append({os::rawValue(document), os::rawValue(document)});
    QORBinding<QString> binding;
    // The bar keeps no selection of its own to go stale here: the getter reads m_selection at the
    // time of the call.
    binding.get = [this] { return os::rawValue(m_selection); };
    binding.set = [this](const QString& raw) {
        // Text that matches no document is ignored and the selection stays as it was.
        if (const auto document = os::fromRawValue<LegalDocuments::Document>(raw))
            setSelection(*document);
    };
    m_bar = new QORSegmentBar(segments, binding);
    auto* barHolder = new QWidget;
    auto* barLayout = new QHBoxLayout(barHolder);
    barLayout->setContentsMargins(12, 12, 12, 12);
    barLayout->addStretch(1);
    barLayout->addWidget(m_bar);
    barLayout->addStretch(1);
    column->addWidget(barHolder);
    column->addWidget(new InfoDivider(0.35));

    auto* documentHolder = new QWidget;
    m_documentLayout = new QVBoxLayout(documentHolder);
    m_documentLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(documentHolder, 1);
    column->addWidget(new InfoDivider(0.35));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    const QString note = footerNote(QCoreApplication::applicationDirPath());
    if (!note.isEmpty()) {
        auto* noteLabel = new QORLabel(note, QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary());
        noteLabel->setWrapping(true);
        footer->addWidget(noteLabel, 1);
    }
    footer->addStretch(1);
    auto* contact = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Contact Support"));
    connect(contact, &QAbstractButton::clicked, this, &QORContact::emailSupport);
    footer->addWidget(contact);
    column->addLayout(footer);

    // Comes last because it fills m_documentLayout, which has to exist by now.
    showSelection();
}

void LegalView::setSelection(LegalDocuments::Document document)
{
    m_selection = document;
    m_bar->selectionChanged();
    showSelection();
}

QString LegalView::documentText() const
{
    return m_documentText;
}

void LegalView::showSelection()
{
    if (m_document) {
        m_documentLayout->removeWidget(m_document);
        // Deletion waits for the event loop, so a pointer taken from documentView() must not be
        // kept across a change of selection.
        m_document->deleteLater();
    }
    if (m_selection == LegalDocuments::Document::policy) {
        // The policy is read again each time it is shown.
        m_documentText = PolicyView::loadPolicyText();
        m_document = new PolicyView(m_documentText);
    } else {
        // The texts must be registered before text() reads them; the policy branch gets this done
        // inside loadPolicyText().
        PolicyView::registerTexts();
        m_documentText = LegalDocuments::text(m_selection, os::UserDefaults::standard());
        auto* pane = new QORTextPane(QMargins(18, 18, 18, 18));
        auto* label = new QORLabel(m_documentText, QORType::system(12), QORTheme::textPrimary());
        label->setWrapping(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        pane->column()->addWidget(label);
        pane->column()->addStretch(1);
        m_document = pane;
    }
    // Both widgets are made without a parent; adding them to the layout gives them one, which then
    // owns them.
    m_documentLayout->addWidget(m_document);
}
