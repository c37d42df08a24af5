/*
 * Builds the row that lets the user choose a speech model, and the line below it that explains the
 * choice. The row reads the installed models on each refresh and reports a pick as an id through a
 * signal, without storing it. Its owner is expected to pass the selected id back through refresh.
 */
#include "Speech/UI/ModelPicker.h"

#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "Speech/WhisperModel.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

ModelPicker::ModelPicker(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new QORLabel(QStringLiteral("Model"), QORType::textStyle(QORTextStyle::caption),
                                QORTheme::textSecondary()));
    m_menu = new QComboBox(this);
    m_menu->setFixedWidth(190);
    row->addWidget(m_menu);
    connect(m_menu, &QComboBox::activated, this,
            [this](int index) { Q_EMIT selectionChanged(m_menu->itemData(index).toString()); });
    refresh({});
}

void ModelPicker::refresh(const QString& selection)
{
    const auto installed = WhisperModel::installed();
    setVisible(installed.size() >= 2);
    // Filling the menu and setting its index would otherwise send index-change signals that look
    // like a choice. The block lasts until the function returns.
    const QSignalBlocker block(m_menu);
    // The page refreshes on every chunk it hears: the menu is rebuilt only
    // when the models changed, so an unchanged one is not repainted.
    QStringList items{QString()};
    // The leading empty entry keeps this list non-empty even with no models, so the first call
    // differs from the empty m_items and "Automatic" gets added. Two models give five strings.
    for (const auto& entry : installed)
        items << entry.first.id << entry.first.displayName;
    if (items != m_items) {
        m_items = items;
        m_menu->clear();
        m_menu->addItem(QStringLiteral("Automatic"), QString());
        for (const auto& entry : installed)
            m_menu->addItem(entry.first.displayName, entry.first.id);
    }
    // An id whose model is gone matches nothing; the menu then shows no
    // choice and the stored id stays as it was.
    m_menu->setCurrentIndex(m_menu->findData(selection));
}

ModelRationale::ModelRationale(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(QORSymbol::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12,
                                        QORTheme::warningTint().color(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignTop);
    m_symbol = symbol;
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_label = new QORLabel({}, QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary());
    m_label->setWrapping(true);
    row->addWidget(m_label, 1);
}

void ModelRationale::set(const QString& text, const std::optional<QString>& objection)
{
    // An objection replaces the text rather than joining it, and symbol, text and colour switch
    // together.
    m_symbol->setVisible(objection.has_value());
    m_label->setText(objection.value_or(text));
    m_label->setTextColor(objection ? QORTheme::warningTint() : QORTheme::textSecondary());
}

QString ModelRationale::shownText() const
{
    return m_label->text();
}

bool ModelRationale::showsObjection() const
{
    // Asks for the symbol's own hidden flag, since isVisible() would also be false while a parent
    // is hidden.
    return !m_symbol->isHidden();
}
