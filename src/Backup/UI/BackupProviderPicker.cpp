/*
 * Shows the backup services as tiles in titled groups, five to a row, under a search field.
 * Construction, a new search text and a change reported by RcloneBackends all lead to rebuild,
 * which empties the content area and fills it again from filteredGroups. The choice lives in
 * m_selected and not in the tiles, so it outlasts a rebuild even when its tile is filtered out. A
 * click stores the choice, marks the tiles again and then emits the signal, while setting it from
 * code emits nothing.
 */
#include "Backup/UI/BackupProviderPicker.h"

#include "Backup/Runs/RcloneBackends.h"

#include "SharedUI/QORPlate.h"
#include "SharedUI/QORSemantic.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr double kTileRadius = 8;

// Letters without their accents, lower-cased, for matching without regard to either.
QString folded(const QString& text)
{
    QString out;
    // Decomposition splits an accented letter into base and mark, and the marks are dropped: "É"
    // becomes "E" plus a combining accent and ends as "e". Letters without a decomposition, such
    // as "ø", stay as they are, so "o" does not find them.
    for (const QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out.toCaseFolded();
}

QString groupTitle(BackupProvider::Authentication kind)
{
    // The empty string after the switch is for values outside the enum. A new kind needs a case
    // here and in groupPhrase, as rebuild puts both texts in one heading.
    switch (kind) {
    case BackupProvider::Authentication::signIn: return QStringLiteral("Personal cloud");
    case BackupProvider::Authentication::accessKey: return QStringLiteral("Object storage");
    case BackupProvider::Authentication::serverCredentials: return QStringLiteral("Your own server");
    }
    return {};
}

QString groupPhrase(BackupProvider::Authentication kind)
{
    switch (kind) {
    case BackupProvider::Authentication::signIn: return QStringLiteral("sign in, nothing to copy");
    case BackupProvider::Authentication::accessKey: return QStringLiteral("paste an access key once");
    case BackupProvider::Authentication::serverCredentials: return QStringLiteral("address, user, password");
    }
    return {};
}

QColor secondaryText() { return QORTheme::textSecondary().color(); }
QColor tertiaryText() { return QORTheme::textTertiary().color(); }

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// One provider: a badge with its mark over its name.
class ProviderTile : public QAbstractButton {
public:
    ProviderTile(const BackupProvider& provider, QWidget* parent)
        : QAbstractButton(parent)
        , m_provider(provider)
    {
        // A checkable button flips on each click, so clicking the chosen tile would uncheck it;
        // the click handler in rebuild puts the marks right again through setSelectedProviderID.
        // That method also keeps at most one provider's tile checked, without Qt's own
        // exclusivity.
        setCheckable(true);
        setAutoExclusive(false);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Back up to ") + provider.displayName);
        setAccessibleName(provider.displayName);
        setText(provider.displayName);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(10);
    }

    const QString& providerID() const { return m_provider.id; }
    // Top margin 11, badge 26, gap 7, two lines of the name and bottom margin 11, the figures
    // paintEvent also uses. A line height of 14 gives 55 + 28 = 83.
    QSize sizeHint() const override { return {92, 11 + 26 + 7 + 2 * QFontMetrics(nameFont()).height() + 11}; }

protected:
    static QFont nameFont() { return QORType::metric(QORType::metricSize, QFont::Normal); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        const qreal stroke = selected ? 1.5 : 1.0;
        // The pen is centred on its path, so the frame moves in by half the stroke, 0.75 when
        // selected. Otherwise the outer half would be cut off at the widget's edge.
        const QRectF frame = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        p.setPen(QPen(selected ? QORTheme::accent().color() : QORTheme::border().color(), stroke));
        p.setBrush(selected ? QORTheme::accent().color(0.30) : QORTheme::cardFill().color(0.045));
        p.drawRoundedRect(frame, kTileRadius, kTileRadius);
        if (underMouse() && !selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(QORTheme::accent().color(0.08));
            p.drawRoundedRect(frame, kTileRadius, kTileRadius);
        }

        // The badge: the mark on a brand-blue gradient square.
        const QRectF badge((width() - 26) / 2.0, 11, 26, 26);
        const QColor blue = QORTheme::brandBlue().color();
        QLinearGradient gradient(badge.topLeft(), badge.bottomLeft());
        gradient.setColorAt(0, blue.lighter(118));
        gradient.setColorAt(1, blue);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(badge, 8, 8);
        QFont markFont = QORType::system(12, QFont::Bold);
        p.setFont(markFont);
        p.setPen(QORSemantic::onAccent().color());
        p.drawText(badge, Qt::AlignCenter, m_provider.mark);

        // The name, centred, at most two lines.
        p.setFont(nameFont());
        p.setPen(QORTheme::textPrimary().color());
        // In a tile 83 high the badge ends at 37, the name starts at 44 and gets 30 pixels: two
        // lines of 14 and 2 to spare.
        const QRectF nameRect(5, badge.bottom() + 7, width() - 10, height() - badge.bottom() - 7 - 11 + 2);
        p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_provider.displayName);

        if (hasFocus()) {
            p.setPen(QPen(QORTheme::accent().color(0.6), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(frame.adjusted(2, 2, -2, -2), kTileRadius - 2, kTileRadius - 2);
        }
    }

    void enterEvent(QEnterEvent* e) override
    {
        // paintEvent reads underMouse for the hover tint, so entering and leaving both ask for a
        // repaint.
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        update();
        QAbstractButton::leaveEvent(e);
    }

private:
    BackupProvider m_provider;
};

// The tile after the server group: how many more services a search reaches.
class MoreTile : public QWidget {
public:
    explicit MoreTile(QWidget* parent)
        : QWidget(parent)
    {
        setToolTip(QStringLiteral("Search to reach every service rclone supports"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(10);
        setAccessibleName(QStringLiteral("+%1 more").arg(BackupProviderPicker::moreCount()));
    }
    QSize sizeHint() const override { return {92, 11 + 26 + 7 + 2 * QFontMetrics(QORType::metric()).height() + 11}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QORTheme::border().color(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
        const QFont countFont = QORType::metric(15, QFont::DemiBold);
        const QFont wordFont = QORType::metric(QORType::metricSize, QFont::Normal);
        const int countHeight = QFontMetrics(countFont).height();
        const int wordHeight = QFontMetrics(wordFont).height();
        // Centres number and word as one block: at height 83, with lines of 18 and 14 and the gap
        // of 5, (83 - 37) / 2 puts the top at 23.
        const qreal top = (height() - countHeight - 5 - wordHeight) / 2.0;
        p.setPen(secondaryText());
        p.setFont(countFont);
        p.drawText(QRectF(0, top, width(), countHeight), Qt::AlignCenter,
                   QStringLiteral("+%1").arg(BackupProviderPicker::moreCount()));
        p.setFont(wordFont);
        p.drawText(QRectF(0, top + countHeight + 5, width(), wordHeight), Qt::AlignCenter, QStringLiteral("more"));
    }
};

// The search row's rounded, dark-tinted field.
class SearchRow : public QORPlate {
public:
    explicit SearchRow(QWidget* parent)
        : QORPlate([] { return QORTheme::insetFill(0.22).color(); }, [] { return QORTheme::border().color(); }, 8,
                   parent)
    {
    }
};

} // namespace

BackupProviderPicker::BackupProviderPicker(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* row = new SearchRow(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(11, 7, 11, 7);
    rowLayout->setSpacing(8);
    auto* glass = new QLabel(row);
    glass->setPixmap(QORSymbol::pixmap(QStringLiteral("magnifyingglass"), 14, secondaryText(), devicePixelRatioF()));
    m_search = new QLineEdit(row);
    m_search->setPlaceholderText(QStringLiteral("Search 69 services\u2026"));
    m_search->setFrame(false);
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_clear = new QToolButton(row);
    m_clear->setIcon(QORSymbol::icon(QStringLiteral("xmark.circle.fill"), QORTheme::textSecondary()));
    m_clear->setAutoRaise(true);
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setCursor(Qt::ArrowCursor);
    m_clear->hide();
    rowLayout->addWidget(glass);
    rowLayout->addWidget(m_search, 1);
    rowLayout->addWidget(m_clear);
    layout->addWidget(row);

    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(16);
    layout->addWidget(m_content);
    layout->addStretch(1);

    // rebuild reads m_search and fills m_contentLayout, so both must exist before this connection.
    // It comes before ensureLoaded so that a change reported during that call is not missed.
    connect(&RcloneBackends::shared(), &RcloneBackends::changed, this, &BackupProviderPicker::rebuild);
    RcloneBackends::shared().ensureLoaded();
    // Typing, setQuery and the clear button all end up here, since each changes the field's text.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        rebuild();
    });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_search->clear(); });
    rebuild();
}

BackupProviderPicker::Groups BackupProviderPicker::filteredGroups() const
{
    return filteredGroups(query(), RcloneBackends::shared().backends());
}

int BackupProviderPicker::moreCount()
{
    // Counts against the whole catalogue, whatever the search or the installed rclone: 12 entries
    // would give 57. The cast to int keeps the subtraction signed, so that max can turn a negative
    // result into 0. The search placeholder names the same 69 and has to change with it.
    return std::max(0, 69 - int(BackupProvider::all().size()));
}

QString BackupProviderPicker::query() const
{
    return m_search->text();
}

void BackupProviderPicker::setQuery(const QString& query)
{
    m_search->setText(query);
}

void BackupProviderPicker::setSelectedProviderID(const std::optional<QString>& id)
{
    // No value, or an id that has no tile at the moment, leaves every tile unchecked.
    m_selected = id;
    // ProviderTile has no Q_OBJECT and shares QAbstractButton's meta-object, so this lookup goes
    // by that class. It relies on the tiles being the only buttons under m_content.
    for (ProviderTile* tile : m_content->findChildren<ProviderTile*>())
        tile->setChecked(m_selected && tile->providerID() == *m_selected);
}

BackupProviderPicker::Groups BackupProviderPicker::filteredGroups(const QString& query,
                                                                 const std::optional<QSet<QString>>& backends)
{
    Groups groups;
    for (auto& [kind, providers] : BackupProvider::groupedByAuthentication()) {
        // Support is tested before the query, so a search cannot bring back a service ruled out
        // here. A group left empty is dropped, and its heading with it.
        std::erase_if(providers, [&](const BackupProvider& p) { return !RcloneBackends::supports(p, backends); });
        if (!providers.empty())
            groups.emplace_back(kind, std::move(providers));
    }
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // all_of is true for an empty text too, so no query and one of only spaces or tabs both give
    // the full list. The test after trimming does the same for other white space, such as a
    // no-break space.
    if (std::all_of(query.begin(), query.end(), blank))
        return groups;
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return groups;
    const QString foldedNeedle = folded(needle);
    Groups out;
    for (auto& [kind, providers] : groups) {
        std::vector<BackupProvider> matching;
        for (const BackupProvider& p : providers) {
            // The name is compared without accents or case, the backend without case only, which
            // is why it gets the unfolded needle. One hit is enough, anywhere in the text: "ive"
            // finds "Drive".
            if (folded(p.displayName).contains(foldedNeedle) || p.backend.contains(needle, Qt::CaseInsensitive))
                matching.push_back(p);
        }
        if (!matching.empty())
            out.emplace_back(kind, std::move(matching));
    }
    return out;
}

void BackupProviderPicker::rebuild()
{
    // takeAt gives up the layout item but leaves its widget a child of m_content, so both are
    // deleted. Doing it at once means setSelectedProviderID finds no tiles of an earlier list.
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Groups groups = filteredGroups();
    if (groups.empty()) {
        auto* none = new QLabel(QStringLiteral("No service matches \u201C") + query() + QStringLiteral("\u201D."), m_content);
        none->setFont(QORType::callout());
        none->setContentsMargins(0, 20, 0, 20);
        none->setWordWrap(true);
        setTextColor(none, secondaryText());
        m_contentLayout->addWidget(none);
        // This branch returns early, so it has to add the note itself.
        addUnavailableNote();
        return;
    }
    for (const auto& [kind, providers] : groups) {
        auto* section = new QWidget(m_content);
        auto* sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->setSpacing(8);

        auto* header = new QHBoxLayout();
        header->setSpacing(8);
        auto* title = new QLabel(groupTitle(kind).toUpper(), section);
        QFont titleFont = QORType::sectionLabel();
        titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
        title->setFont(titleFont);
        setTextColor(title, secondaryText());
        auto* phrase = new QLabel(QStringLiteral("\u2014 ") + groupPhrase(kind), section);
        phrase->setFont(QORType::metric(QORType::metricSize, QFont::Normal));
        setTextColor(phrase, tertiaryText());
        header->addWidget(title, 0, Qt::AlignBaseline);
        header->addWidget(phrase, 0, Qt::AlignBaseline);
        header->addStretch(1);
        sectionLayout->addLayout(header);

        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(7);
        grid->setVerticalSpacing(7);
        // Equal stretch on all five columns, even empty ones, keeps the tiles of a group of two as
        // narrow as those in a full row.
        for (int c = 0; c < 5; ++c)
            grid->setColumnStretch(c, 1);
        int index = 0;
        for (const BackupProvider& provider : providers) {
            auto* tile = new ProviderTile(provider, section);
            tile->setChecked(m_selected && *m_selected == provider.id);
            // The id is copied because provider belongs to a list that ends with this rebuild. The
            // selection is stored before the signal, so a listener asking for selectedProviderID
            // gets the new one.
            connect(tile, &QAbstractButton::clicked, this, [this, id = provider.id] {
                setSelectedProviderID(id);
                Q_EMIT selectedProviderIDChanged(id);
            });
            grid->addWidget(tile, index / 5, index % 5);
            ++index;
        }
        // After the loop, index is the next free cell: five services put the extra tile in row 1,
        // column 0. When a search leaves no server group, the extra tile is missing too.
        if (kind == BackupProvider::Authentication::serverCredentials) {
            grid->addWidget(new MoreTile(section), index / 5, index % 5);
        }
        sectionLayout->addLayout(grid);
        m_contentLayout->addWidget(section);
    }
    addUnavailableNote();
}

// What the installed rclone can't connect is named once, under the list.
void BackupProviderPicker::addUnavailableNote()
{
    QStringList unavailable;
    // Goes through the whole catalogue and not the groups on show, so the note does not change
    // while the user searches.
    for (const BackupProvider& provider : BackupProvider::all()) {
        if (!RcloneBackends::supports(provider, RcloneBackends::shared().backends()))
            unavailable << provider.displayName;
    }
    if (unavailable.isEmpty())
        return;
    auto* note = new QLabel(RcloneBackends::unavailableSentence(unavailable), m_content);
    note->setObjectName(QStringLiteral("unavailableProviders"));
    note->setFont(QORType::metric(QORType::metricSize, QFont::Normal));
    note->setWordWrap(true);
    setTextColor(note, tertiaryText());
    m_contentLayout->addWidget(note);
}
