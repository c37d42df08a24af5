/*
 * Presents the password options, the estimated entropy and the generated password, all read from
 * the shared state. A control's handler copies the current options, changes one field and hands
 * the whole set back; the state's changed signal then runs refresh(), which writes to the controls
 * with their signals blocked so the update does not echo. A password is first generated when the
 * page is shown without one, and later by the button or by Return. The copied flag is the one
 * piece of display state the view keeps itself.
 */
#include "Generators/UI/PasswordGeneratorView.h"

#include "Generators/PasswordGeneratorState.h"
#include "OS/Pasteboard.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMimeData>
#include <QSlider>
#include <QTimer>

// The state is held by reference and must outlive the view.
PasswordGeneratorView::PasswordGeneratorView(PasswordGeneratorState& state, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(QStringLiteral("Password Generator"),
                                        QStringLiteral("Strong random passwords, generated locally."),
                                        QStringLiteral("key")));

    auto* lengthRow = new QHBoxLayout;
    lengthRow->setSpacing(12);
    m_lengthLabel = new QORLabel({}, QORType::metric(QORType::bodySize, QFont::Normal), QORTheme::textPrimary());
    m_lengthLabel->setObjectName(QStringLiteral("lengthLabel"));
    // A fixed width keeps the slider from shifting when the number gains or loses a digit, as from
    // 9 to 10.
    m_lengthLabel->setFixedWidth(96);
    lengthRow->addWidget(m_lengthLabel);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("lengthSlider"));
    // The range is set before the handler is connected: a minimum above the slider's initial 0
    // moves its value, and a connected handler would write that over the stored length.
    m_slider->setRange(PasswordGenerationOptions::minimumLength, PasswordGenerationOptions::maximumLength);
    m_slider->setSingleStep(1);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Working on a copy of the current options leaves the character set choices as they are.
        PasswordGenerationOptions options = m_state.options();
        options.length = value;
        m_state.setOptions(options);
    });
    lengthRow->addWidget(m_slider, 1);
    column->addLayout(lengthRow);

    auto* sets = new QHBoxLayout;
    sets->setSpacing(16);
    // The titles, the fields below and the values array in refresh() are matched by position, so a
    // new checkbox needs an entry at the same place in all three.
    const QStringList titles = {QStringLiteral("a–z"), QStringLiteral("A–Z"), QStringLiteral("0–9"),
                                QStringLiteral("!@#"), QStringLiteral("No ambiguous (0O1lI)")};
    using Field = bool PasswordGenerationOptions::*;
    // Pointers to members let one handler serve every checkbox: index 2 pairs "0–9" with
    // includeDigits, so toggling that box writes only that field.
    const QList<Field> fields = {&PasswordGenerationOptions::includeLowercase,
                                 &PasswordGenerationOptions::includeUppercase, &PasswordGenerationOptions::includeDigits,
                                 &PasswordGenerationOptions::includeSymbols,
                                 &PasswordGenerationOptions::excludeAmbiguous};
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* box = new QCheckBox(titles[i]);
        // Captured by value, because the handler runs long after this loop variable is gone.
        const Field field = fields[i];
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            PasswordGenerationOptions options = m_state.options();
            options.*field = on;
            m_state.setOptions(options);
        });
        sets->addWidget(box);
        m_boxes.append(box);
    }
    sets->addStretch(1);
    column->addLayout(sets);

    auto* actions = new QHBoxLayout;
    m_strength = new QORLabel({}, QORType::caption(), QORTheme::textSecondary());
    m_strength->setObjectName(QStringLiteral("strength"));
    actions->addWidget(m_strength);
    actions->addStretch(1);
    m_generate = new QORButton(QORButtonStyle::primary, QStringLiteral("Generate"));
    m_generate->setObjectName(QStringLiteral("generateButton"));
    // Only a dialog passes Return on to its default button; on this page eventFilter() does that
    // work.
    m_generate->setDefault(true);
    connect(m_generate, &QPushButton::clicked, this, [this] { m_state.generate(); });
    actions->addWidget(m_generate);
    column->addLayout(actions);

    auto* result = new QORCard(QStringLiteral("Result"));
    result->body()->setSpacing(8);
    QFont title3 = QORType::textStyle(QORTextStyle::title3);
    // Swaps the family alone, so the size and weight of the title style stay.
    title3.setFamily(QORType::family(QORFontDesign::monospaced));
    m_password = new QORLabel({}, title3, QORTheme::textPrimary());
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_password->setWordWrap(true);
    result->body()->addWidget(m_password);
    auto* copyRow = new QHBoxLayout;
    m_copy = new QORButton(QORButtonStyle::secondary, QStringLiteral("Copy"));
    m_copy->setObjectName(QStringLiteral("copyPassword"));
    connect(m_copy, &QPushButton::clicked, this, &PasswordGeneratorView::copyPassword);
    copyRow->addWidget(m_copy);
    copyRow->addStretch(1);
    result->body()->addLayout(copyRow);
    column->addWidget(result);
    column->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new QORUtilityPage(content));
    // Return anywhere on the page presses Generate while it is enabled.
    installEventFilter(this);
    // Key events go to the focused child first, so each child needs the filter too. The loop must
    // come after the content has been added to the outer layout, since findChildren() sees only
    // widgets already parented below the view; one created later is not covered.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);

    connect(&m_state, &PasswordGeneratorState::changed, this, &PasswordGeneratorView::refresh);
    // Shows the state's current options at once, without waiting for a change.
    refresh();
}

// Copies the state into the widgets. It runs on each change of the state and when the copied flag
// flips.
void PasswordGeneratorView::refresh()
{
    const PasswordGenerationOptions& options = m_state.options();
    m_lengthLabel->setText(QStringLiteral("Length: %1").arg(options.length));
    {
        // Unblocked, setValue() would call the handler above and write to the state in the middle
        // of showing it.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(options.length);
    }
    // Same order as m_boxes, which the constructor filled from the titles.
    const bool values[] = {options.includeLowercase, options.includeUppercase, options.includeDigits,
                           options.includeSymbols, options.excludeAmbiguous};
    for (qsizetype i = 0; i < m_boxes.size(); ++i) {
        const QSignalBlocker block(m_boxes[i]);
        m_boxes[i]->setChecked(values[i]);
    }
    const bool anySet = !options.characterSets().isEmpty();
    if (anySet) {
        // Rounded to a whole number: 103.4 is shown as "≈ 103 bits of entropy".
        m_strength->setText(QString::asprintf("≈ %.0f bits of entropy", options.entropyBits()));
        m_strength->setTextColor(QORTheme::textSecondary());
    } else {
        m_strength->setText(QStringLiteral("Select at least one character set."));
        m_strength->setTextColor(QORTheme::warningTint());
    }
    // eventFilter() reads this enabled state, so it also decides whether Return generates.
    m_generate->setEnabled(anySet);
    // A single space keeps the label one line high while there is no password.
    m_password->setText(m_state.password().isEmpty() ? QStringLiteral(" ") : m_state.password());
    m_copy->setText(m_didCopy ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    m_copy->setEnabled(!m_state.password().isEmpty());
}

QString PasswordGeneratorView::strengthText() const { return m_strength->text(); }

// Returns the label's text as it stands, so with no password the result is one space, not an empty
// string.
QString PasswordGeneratorView::shownPassword() const { return m_password->text(); }

// Public, so it checks for a password itself instead of relying on the button being disabled.
void PasswordGeneratorView::copyPassword()
{
    if (m_state.password().isEmpty())
        return;
    auto* data = new QMimeData;
    data->setText(m_state.password());
    // Marked as a secret in both the conventions clipboard histories honour.
    data->setData(os::Pasteboard::concealedOrTransientTypes().first(), QByteArray());
    data->setData(QString::fromLatin1(os::Pasteboard::passwordManagerHintType), "secret");
    os::Pasteboard::general().setMimeData(data);
    m_didCopy = true;
    refresh();
    // With the view as context, the timer is dropped if the view is destroyed within the 1.5
    // seconds.
    QTimer::singleShot(1500, this, [this] {
        m_didCopy = false;
        refresh();
    });
}

// Generates on showing, not on construction, and only while the state has no password, so coming
// back to the page keeps the one already there.
void PasswordGeneratorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_state.password().isEmpty())
        m_state.generate();
}

bool PasswordGeneratorView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return together with Shift, Control or another modifier is left to the focused control.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            if (m_generate->isEnabled())
                m_state.generate();
            // The key is consumed even while Generate is disabled, so the focused control does not
            // act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
