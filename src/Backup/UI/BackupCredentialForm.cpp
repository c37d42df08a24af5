/*
 * Builds a form from a provider's credential fields and hands the typed values over once nothing
 * required is missing. m_values is what counts: edits are written into it, defaults and values set
 * from code are copied out to the inputs, and the checks read it rather than the widgets. Choosing
 * a provider rebuilds the inputs, so pointers to earlier ones go stale. The form connects nothing
 * itself: its owner answers connectRequested and reports progress back through setConnecting.
 */
#include "Backup/UI/BackupCredentialForm.h"

#include "SharedUI/QORButton.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

} // namespace

// Only the empty field column is made here. The inputs and the button come with the first
// setProvider; until then connectButton() is null and input() finds nothing.
BackupCredentialForm::BackupCredentialForm(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_fieldsLayout = new QVBoxLayout();
    m_fieldsLayout->setContentsMargins(0, 0, 0, 0);
    m_fieldsLayout->setSpacing(12);
    layout->addLayout(m_fieldsLayout);
    layout->addStretch(1);
}

void BackupCredentialForm::setProvider(const BackupProvider& provider)
{
    // A form without inputs counts as changed too, so values set before the first build are
    // dropped. Setting the same provider again keeps what was typed.
    const bool changed = provider.id != m_provider.id || m_inputs.isEmpty();
    m_provider = provider;
    m_fields = CredentialField::fields(provider.id);
    if (changed)
        m_values.clear();
    // Defaults go in before the rebuild, which fills each new input from m_values.
    applyDefaults();
    rebuild();
}

void BackupCredentialForm::setConnecting(bool connecting)
{
    m_connecting = connecting;
    updateButton();
}

void BackupCredentialForm::setValue(const QString& rcloneKey, const QString& value)
{
    m_values.insert(rcloneKey, value);
    // Equal text is left alone because setText moves the cursor to the end and clears the undo
    // history.
    if (QLineEdit* edit = m_inputs.value(rcloneKey); edit && edit->text() != value)
        edit->setText(value);
    updateButton();
}

bool BackupCredentialForm::isMissingRequired() const
{
    return CredentialField::isMissingRequired(m_fields, m_values);
}

QMap<QString, QString> BackupCredentialForm::trimmedValues() const
{
    return CredentialField::trimmedValues(m_fields, m_values);
}

void BackupCredentialForm::applyDefaults()
{
    CredentialField::applyDefaults(m_fields, m_values);
    for (auto it = m_inputs.begin(); it != m_inputs.end(); ++it) {
        if (it.value()->text() != m_values.value(it.key()))
            it.value()->setText(m_values.value(it.key()));
    }
}

void BackupCredentialForm::rebuild()
{
    // The widgets are deleted at once, so this must not run from a signal of one of them. A nested
    // layout is emptied first, since deleting a layout does not delete the widgets it placed.
    while (QLayoutItem* item = m_fieldsLayout->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                delete child->widget();
                delete child;
            }
        }
        delete item->widget();
        delete item;
    }
    // These still point at the widgets just deleted; input() and updateButton() rely on them being
    // reset.
    m_inputs.clear();
    m_connect = nullptr;

    if (const auto hint = CredentialField::helpText(m_provider.id)) {
        auto* label = makeLabel(*hint, QORType::caption(), QORTheme::textSecondary().color(), this);
        label->setWordWrap(true);
        m_fieldsLayout->addWidget(label);
    }
    for (const CredentialField& field : m_fields) {
        auto* block = new QWidget(this);
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(3);
        auto* labelRow = new QHBoxLayout();
        labelRow->setSpacing(5);
        labelRow->addWidget(makeLabel(field.label, QORType::system(12, QFont::Medium), QORTheme::textPrimary().color(), block));
        if (!field.isRequired)
            labelRow->addWidget(makeLabel(QStringLiteral("optional"), QORType::metric(QORType::metricSize, QFont::Normal),
                                          QORTheme::textTertiary().color(), block));
        labelRow->addStretch(1);
        blockLayout->addLayout(labelRow);

        auto* edit = new QLineEdit(block);
        edit->setPlaceholderText(field.placeholder);
        edit->setAccessibleName(field.label);
        if (field.isSecret)
            edit->setEchoMode(QLineEdit::Password);
        edit->setInputMethodHints(field.isSecret ? Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                                 : Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        edit->setText(m_values.value(field.rcloneKey));
        // textEdited fires for typing but not for setText, so filling an input from m_values does
        // not write back. The key is copied because m_fields is replaced with the next provider.
        connect(edit, &QLineEdit::textEdited, this, [this, key = field.rcloneKey](const QString& text) {
            m_values.insert(key, text);
            updateButton();
        });
        blockLayout->addWidget(edit);
        m_inputs.insert(field.rcloneKey, edit);
        m_fieldsLayout->addWidget(block);
    }
    auto* note = makeLabel(QStringLiteral("Saved encrypted on this computer, unlocked by your keyring. Nothing is sent "
                                          "anywhere except ")
                               + m_provider.displayName + QStringLiteral("."),
                           QORType::textStyle(QORTextStyle::caption2), QORTheme::textTertiary().color(), this);
    note->setWordWrap(true);
    m_fieldsLayout->addWidget(note);

    auto* button = new QORButton(QORButtonStyle::primary, QStringLiteral("Connect"), this);
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (!m_connecting && !isMissingRequired())
            Q_EMIT connectRequested(trimmedValues());
    });
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    m_fieldsLayout->addLayout(buttonRow);
    m_connect = button;
    updateButton();
}

void BackupCredentialForm::updateButton()
{
    if (!m_connect)
        return;
    m_connect->setText(m_connecting ? QStringLiteral("Connecting\u2026") : QStringLiteral("Connect"));
    m_connect->setEnabled(!m_connecting && !isMissingRequired());
}
