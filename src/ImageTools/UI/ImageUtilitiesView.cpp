/*
 * Builds the page for converting and resizing images and keeps it in step with a shared
 * ImageBatch, which holds the images, options, selection and last report. Control runs in a loop:
 * a widget handler turns input into a batch call, the batch signals a change, and a refresh method
 * reads the batch again and rewrites the widgets. build() has to finish before the signals are
 * connected and the first refreshes run, because those methods use the widgets it creates. Typed
 * sizes stay in the view, so they survive a switch to another resize mode.
 */
#include "ImageTools/UI/ImageUtilitiesView.h"

#include "ImageTools/ImageBatch.h"
#include "ImageTools/UI/ImageBatchList.h"
#include "ImageTools/UI/ImageSelectionView.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORResultSummary.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/ViewCompatibility.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QIntValidator>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>

namespace {
const QStringList imageExtensions = {QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tiff"),
                                     QStringLiteral("tif"),  QStringLiteral("gif"), QStringLiteral("bmp"),
                                     QStringLiteral("webp")};

// Lists each extension in lower and upper case, so a case-sensitive file dialog still matches
// names such as PHOTO.JPG. The result starts "Images (*.png *.PNG *.jpg *.JPG".
QString imageNameFilter()
{
    QStringList patterns;
    for (const QString& ext : imageExtensions)
        patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The position in this list is cast to ResizeKind and back, so the order must follow the values of
// that enum. Reordering the titles alone would make the picker apply a different mode from the one
// shown.
const QStringList resizeTitles = {QStringLiteral("Original size"), QStringLiteral("Fit within"),
                                  QStringLiteral("Exact width"), QStringLiteral("Percentage")};
// Bound by position to OutputFormat in the same way: the index is cast to the enum on a choice,
// and the enum to the index on a refresh.
const QStringList formatTitles = {QStringLiteral("Keep original"), QStringLiteral("PNG"), QStringLiteral("JPEG"),
                                  QStringLiteral("HEIC"), QStringLiteral("TIFF")};

QORLabel* caption(const QString& text, QWidget* parent, const QORDynamicColor& color = QORTheme::textSecondary())
{
    return new QORLabel(text, QORType::textStyle(QORTextStyle::caption), color, parent);
}

// A whole-number field; an empty or unparsable entry reads as 0 (then treated as 1).
QLineEdit* integerField(const QString& placeholder, qint64 value, int width, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setValidator(new QIntValidator(0, 1'000'000, field));
    // Written in the default locale, which may add group separators: 1920 can appear as 1,920.
    // fieldValue() has to parse with the same locale to read it back.
    field->setText(QLocale().toString(value));
    field->setFixedWidth(width);
    return field;
}

qint64 fieldValue(const QLineEdit* field)
{
    bool ok = false;
    const qint64 value = QLocale().toLongLong(field->text(), &ok);
    // Text that does not parse, such as an empty field in the middle of an edit, gives 0. The
    // apply methods later raise that to 1, while the field itself keeps what the user typed.
    return ok ? value : 0;
}

QToolButton* symbolButton(const QString& symbolName, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QORSymbol::icon(symbolName, QORTheme::textPrimary()));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

ImageUtilitiesView::ImageUtilitiesView(std::shared_ptr<ImageBatch> batch, QWidget* parent)
    : QWidget(parent)
    , m_batch(std::move(batch))
    , m_commands(PageCommands::Action{QStringLiteral("Add Images…"), [this] { chooseImages(); }},
                 PageCommands::Action{QStringLiteral("Export Images…"), [this] { chooseExportFolder(); }},
                 PageCommands::Action{QStringLiteral("Save Image As…"), [this] { saveImageAs(); }})
{
    m_commands.follow(this);
    using Chooser = QORDialogs::FileChooser;
    // The dialogs are held as replaceable functions, so a caller can supply answers without
    // opening a window. Methods that use them test for an unset function first and treat an empty
    // result as no choice made.
    m_panels.chooseImages = [](QWidget* parent) {
        return QORDialogs::choose(parent, {.kind = Chooser::Kind::openFiles,
                                           .nameFilters = {imageNameFilter()},
                                           .place = Chooser::Place::pictures});
    };
    m_panels.chooseExportFolder = [](QWidget* parent) {
        return QORDialogs::chooseOne(parent,
                                     {.kind = Chooser::Kind::folder,
                                      .place = Chooser::Place::pictures,
                                      .acceptLabel = QStringLiteral("Export Here")});
    };
    m_panels.saveImageAs = [](QWidget* parent, const QString& suggested) {
        return QORDialogs::chooseOne(parent,
                                     {.kind = Chooser::Kind::save, .place = Chooser::Place::pictures, .suggestedName = suggested});
    };
    m_panels.confirmClear = [](QWidget* parent, const QString& title, const QString& message) {
        return QORDialogs::confirm(parent, {title, message, QStringLiteral("Clear")});
    };

    // Must come before the connections and refreshes below, which use the widgets made here.
    build();
    // The batch is shared and can outlive this page. With this view as the receiver, Qt drops the
    // connections when the view is destroyed, so a later signal cannot reach a deleted page.
    connect(m_batch.get(), &ImageBatch::itemsChanged, this, &ImageUtilitiesView::refreshItems);
    connect(m_batch.get(), &ImageBatch::optionsChanged, this, &ImageUtilitiesView::refreshOptions);
    connect(m_batch.get(), &ImageBatch::selectionChanged, this, &ImageUtilitiesView::refreshSelection);
    // The estimate is drawn by the selection views, so a new one takes the same path as a new
    // selection.
    connect(m_batch.get(), &ImageBatch::estimateChanged, this, &ImageUtilitiesView::refreshSelection);
    connect(m_batch.get(), &ImageBatch::reportChanged, this, &ImageUtilitiesView::refreshReport);
    connect(m_batch.get(), &ImageBatch::busyChanged, this, &ImageUtilitiesView::refreshBusy);
    connect(m_batch.get(), &ImageBatch::noticeChanged, this, &ImageUtilitiesView::refreshBusy);
    connect(m_batch.get(), &ImageBatch::exportProgress, this, [this](int done, int total) {
        // Shows the image being worked on rather than the number finished: 0 done of 3 reads
        // "Exporting 1 of 3…". The cap stops the last report, 3 of 3, from reading 4 of 3.
        m_progress->setText(QStringLiteral("Exporting %1 of %2…").arg(std::min(done + 1, total)).arg(total));
    });
    // The batch may already hold images, options and a report when the page opens, so the widgets
    // are filled now instead of waiting for a signal. refreshItems() covers the selection as well.
    refreshItems();
    refreshOptions();
    refreshReport();
    refreshBusy();
}

ImageUtilitiesView::~ImageUtilitiesView() = default;

// Creates the whole page once: header, options, drop area with its three stacked contents, and
// action bar. Texts, visibility and enabled states that depend on the batch are left to the
// refresh methods.
void ImageUtilitiesView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Kept so that refreshReport() can append the result card below the action bar later.
    m_column = column;

    column->addWidget(new QORPageHeader(
        QStringLiteral("Convert & Resize"),
        QStringLiteral("Resize, convert, compress, rotate, flip and strip metadata — see every change before you export."),
        QStringLiteral("photo.on.rectangle.angled")));
    column->addWidget(buildOptions());

    // The drop area.
    auto* outline = new QORDropOutline(content);
    // setDropTargeted() casts this pointer back to QORDropOutline, so it must go on pointing to an
    // object of that type.
    m_dropArea = outline;
    QORCard* card = outline->addCard();
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_groupTitle = new QORLabel({}, QORType::textStyle(QORTextStyle::headline), QORTheme::textPrimary(), card);
    header->addWidget(m_groupTitle);
    m_groupCount = caption({}, card);
    header->addWidget(m_groupCount);
    header->addStretch(1);
    // Starts with its final text; refreshBusy() merely shows or hides it.
    m_busy = caption(QStringLiteral("Reading images…"), card);
    header->addWidget(m_busy);
    card->body()->addLayout(header);
    m_notice = caption({}, card, QORTheme::warningTint());
    m_notice->setObjectName(QStringLiteral("batchNotice"));
    m_notice->setWordWrap(true);
    m_notice->hide();
    card->body()->addWidget(m_notice);

    // The preview gives up height first: at the window's smallest size the
    // name, sizes and size estimate under it keep their lines.
    m_stack = new QStackedWidget(card);
    m_stack->setMinimumHeight(200);
    auto* empty = ViewCompatibility::contentUnavailable(
        QStringLiteral("Drop images here"), QStringLiteral("photo.badge.plus"),
        QStringLiteral("Drop one image to work on it visually, or many to process as a batch. Nothing is written "
                       "until you Export or Save."));
    empty->setMinimumHeight(200);
    // The order in which pages are added is fixed: 0 is the empty hint, 1 the single image and 2
    // the list with its side preview. refreshItems() picks the page by these indexes.
    m_stack->addWidget(empty);
    // Created without a parent, then owned by the stack once it is added.
    m_single = new ImageSelectionView(*m_batch, 130);
    m_stack->addWidget(m_single);

    auto* many = new QWidget;
    auto* manyRow = new QHBoxLayout(many);
    manyRow->setContentsMargins(0, 0, 0, 0);
    manyRow->setSpacing(12);
    m_model = new ImageBatchListModel(*m_batch, this);
    m_list = new QListView(many);
    m_list->setObjectName(QStringLiteral("batchList"));
    m_list->setModel(m_model);
    // Parented to the list because setItemDelegate() does not take ownership.
    auto* delegate = new ImageBatchRowDelegate(m_list);
    m_list->setItemDelegate(delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    // The batch holds the selection, not the view. A click reaches it through the delegate's
    // selectRequested signal, so a second selection inside QListView would have nothing to keep it
    // in step.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Lets the view measure one row and reuse the result, which holds as long as the delegate
    // gives the rows the same size.
    m_list->setUniformItemSizes(true);
    m_list->setSpacing(0);
    m_list->setContentsMargins(4, 4, 4, 4);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The row is not removed from the model here. The batch drops the image, and its itemsChanged
    // signal brings the list up to date.
    connect(delegate, &ImageBatchRowDelegate::removeRequested, this, [this](const QUuid& id) { m_batch->remove(id); });
    connect(delegate, &ImageBatchRowDelegate::selectRequested, this, [this](const QUuid& id) {
        // The selection is set first, so the estimate is scheduled with the new image already
        // selected.
        m_batch->setSelectedID(id);
        m_batch->scheduleEstimate();
    });
    manyRow->addWidget(m_list, 1);
    auto* divider = new QFrame(many);
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(QORTheme::border().color().name(QColor::HexArgb)));
    manyRow->addWidget(divider);
    // A second view of the same selection, for the page with several images. refreshSelection()
    // updates both, so neither is out of date when the stack changes page.
    m_many = new ImageSelectionView(*m_batch, 130);
    m_many->setFixedWidth(320);
    manyRow->addWidget(m_many);
    m_stack->addWidget(many);
    card->body()->addWidget(m_stack, 1);
    column->addWidget(outline, 1);

    // Drops land anywhere on the group box.
    QORDropZone::takeFileDrops(
        outline, [this](bool targeted) { setDropTargeted(targeted); },
        [this](const QStringList& paths) {
            // A drop that yields no file paths is ignored. Others go through the same method as
            // the file dialog.
            if (!paths.isEmpty())
                addImages(paths);
        });

    // The action bar.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* add = new QORButton(QORButtonStyle::secondary, QStringLiteral("Add Images…"));
    connect(add, &QPushButton::clicked, this, &ImageUtilitiesView::chooseImages);
    actions->addWidget(add);
    m_clear = new QORButton(QORButtonStyle::secondary, QStringLiteral("Clear"));
    connect(m_clear, &QPushButton::clicked, this, &ImageUtilitiesView::confirmClear);
    actions->addWidget(m_clear);
    actions->addStretch(1);
    m_progress = caption({}, content);
    actions->addWidget(m_progress);
    m_cancelExport = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel"));
    connect(m_cancelExport, &QPushButton::clicked, this, [this] { m_batch->cancelExport(); });
    actions->addWidget(m_cancelExport);
    m_save = new QORButton(QORButtonStyle::secondary, QStringLiteral("Save"));
    // Writes over the source file, as the tooltip set in refreshItems() says. The button is shown
    // for exactly one image.
    connect(m_save, &QPushButton::clicked, this, [this] { m_batch->overwriteInPlace(); });
    actions->addWidget(m_save);
    m_saveAs = new QORButton(QORButtonStyle::secondary, QStringLiteral("Save As…"));
    connect(m_saveAs, &QPushButton::clicked, this, &ImageUtilitiesView::saveImageAs);
    actions->addWidget(m_saveAs);
    m_export = new QORButton(QORButtonStyle::primary, QStringLiteral("Export…"));
    m_export->setSymbolName(QStringLiteral("square.and.arrow.up"));
    connect(m_export, &QPushButton::clicked, this, &ImageUtilitiesView::chooseExportFolder);
    actions->addWidget(m_export);
    column->addLayout(actions);

    QORPage::fill(this, content, 760, 560);
}

// Builds the resize, transform and format columns and connects them to the batch. Controls whose
// signals also fire on changes made in code are blocked by refreshOptions(); the combo boxes and
// text fields use signals that answer to the user alone.
QWidget* ImageUtilitiesView::buildOptions()
{
    auto* row = new QWidget;
    auto* columns = new QHBoxLayout(row);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(24);

    // Resize.
    auto* resize = new QVBoxLayout;
    resize->setSpacing(8);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    pickerRow->addWidget(new QORLabel(QStringLiteral("Resize"), row));
    m_resizePicker = new QComboBox(row);
    m_resizePicker->addItems(resizeTitles);
    m_resizePicker->setFixedWidth(160);
    m_resizePicker->setAccessibleName(QStringLiteral("Resize"));
    pickerRow->addWidget(m_resizePicker);
    pickerRow->addStretch(1);
    resize->addLayout(pickerRow);
    // activated fires for a user's choice and not for setCurrentIndex(), so refreshOptions() can
    // move the picker without starting another edit.
    connect(m_resizePicker, &QComboBox::activated, this,
            [this](int index) { setResizeKind(static_cast<ResizeKind>(index)); });

    // Assigns the new holder widget to the member passed by reference and returns its layout.
    // Having one holder for a mode's fields lets refreshOptions() show or hide them together.
    auto fieldRow = [&](QWidget*& holder) {
        holder = new QWidget(row);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        return layout;
    };
    auto* fit = fieldRow(m_fitRow);
    m_fitWidthField = integerField(QStringLiteral("W"), m_fitWidth, 66, m_fitRow);
    m_fitHeightField = integerField(QStringLiteral("H"), m_fitHeight, 66, m_fitRow);
    fit->addWidget(m_fitWidthField);
    fit->addWidget(caption(QStringLiteral("×"), m_fitRow));
    fit->addWidget(m_fitHeightField);
    fit->addStretch(1);
    auto* exact = fieldRow(m_exactRow);
    m_exactField = integerField(QStringLiteral("Width"), m_exactWidth, 80, m_exactRow);
    exact->addWidget(m_exactField);
    exact->addWidget(caption(QStringLiteral("px"), m_exactRow));
    exact->addStretch(1);
    auto* percent = fieldRow(m_percentRow);
    m_percentField = integerField(QStringLiteral("%"), m_percent, 60, m_percentRow);
    percent->addWidget(m_percentField);
    percent->addWidget(caption(QStringLiteral("%"), m_percentRow));
    percent->addStretch(1);
    resize->addWidget(m_fitRow);
    resize->addWidget(m_exactRow);
    resize->addWidget(m_percentRow);
    resize->addStretch(1);
    // textEdited ignores setText(), so this runs for typing alone. Each keystroke stores the
    // number and applies it at once: typing 800 applies 8, 80 and then 800.
    connect(m_fitWidthField, &QLineEdit::textEdited, this, [this] {
        m_fitWidth = fieldValue(m_fitWidthField);
        applyFit();
    });
    connect(m_fitHeightField, &QLineEdit::textEdited, this, [this] {
        m_fitHeight = fieldValue(m_fitHeightField);
        applyFit();
    });
    connect(m_exactField, &QLineEdit::textEdited, this, [this] {
        m_exactWidth = fieldValue(m_exactField);
        applyExactWidth();
    });
    connect(m_percentField, &QLineEdit::textEdited, this, [this] {
        m_percent = fieldValue(m_percentField);
        applyPercent();
    });
    // The fixed width keeps the other columns in place when fields appear, disappear or change
    // with the mode.
    auto* resizeBox = new QWidget(row);
    resizeBox->setLayout(resize);
    resizeBox->setFixedWidth(220);
    columns->addWidget(resizeBox, 0, Qt::AlignTop);

    // Transform.
    auto* transform = new QVBoxLayout;
    transform->setSpacing(8);
    auto* rotate = new QHBoxLayout;
    rotate->setSpacing(6);
    auto* left = symbolButton(QStringLiteral("rotate.left"), QStringLiteral("Rotate left"), row);
    auto* right = symbolButton(QStringLiteral("rotate.right"), QStringLiteral("Rotate right"), row);
    connect(left, &QToolButton::clicked, this, &ImageUtilitiesView::rotateLeft);
    connect(right, &QToolButton::clicked, this, &ImageUtilitiesView::rotateRight);
    rotate->addWidget(left);
    rotate->addWidget(right);
    m_rotation = caption({}, row);
    rotate->addWidget(m_rotation);
    rotate->addStretch(1);
    transform->addLayout(rotate);
    m_flipH = new QCheckBox(QStringLiteral("Flip horizontal"), row);
    m_flipV = new QCheckBox(QStringLiteral("Flip vertical"), row);
    m_strip = new QCheckBox(QStringLiteral("Remove metadata (EXIF/GPS)"), row);
    // toggled fires for setChecked() too, which is why refreshOptions() blocks these boxes while
    // it copies the options into them.
    connect(m_flipH, &QCheckBox::toggled, this, [this](bool on) { editOptions([on](auto& o) { o.flipHorizontal = on; }); });
    connect(m_flipV, &QCheckBox::toggled, this, [this](bool on) { editOptions([on](auto& o) { o.flipVertical = on; }); });
    connect(m_strip, &QCheckBox::toggled, this, [this](bool on) { editOptions([on](auto& o) { o.stripMetadata = on; }); });
    transform->addWidget(m_flipH);
    transform->addWidget(m_flipV);
    transform->addWidget(m_strip);
    columns->addLayout(transform);

    // Format.
    auto* format = new QVBoxLayout;
    format->setSpacing(8);
    auto* formatRow = new QHBoxLayout;
    formatRow->setSpacing(8);
    formatRow->addWidget(new QORLabel(QStringLiteral("Format"), row));
    m_formatPicker = new QComboBox(row);
    m_formatPicker->addItems(formatTitles);
    m_formatPicker->setAccessibleName(QStringLiteral("Format"));
    m_formatPicker->setFixedWidth(140);
    formatRow->addWidget(m_formatPicker);
    formatRow->addStretch(1);
    format->addLayout(formatRow);
    connect(m_formatPicker, &QComboBox::activated, this, [this](int index) {
        // The picker index is used directly as the enum value, so it relies on the order of
        // formatTitles.
        editOptions([index](auto& o) { o.format = static_cast<OutputFormat>(index); });
    });
    m_qualityBox = new QWidget(row);
    auto* quality = new QVBoxLayout(m_qualityBox);
    quality->setContentsMargins(0, 0, 0, 0);
    quality->setSpacing(2);
    m_qualityLabel = caption({}, m_qualityBox, QORTheme::textPrimary());
    quality->addWidget(m_qualityLabel);
    m_quality = new QSlider(Qt::Horizontal, m_qualityBox);
    // Whole percent from 10 to 100, the same range that refreshOptions() clamps the stored quality
    // to.
    m_quality->setRange(10, 100);
    m_quality->setFixedWidth(200);
    m_quality->setAccessibleName(QStringLiteral("Quality"));
    quality->addWidget(m_quality);
    connect(m_quality, &QSlider::valueChanged, this, [this](int value) {
        // A position that matches the stored percent needs no edit, which spares the batch a
        // needless change of options.
        if (int(m_batch->options().quality * 100) == value)
            return;
        // The options hold quality as a fraction: slider value 85 is stored as 0.85.
        editOptions([value](auto& o) { o.quality = value / 100.0; });
    });
    format->addWidget(m_qualityBox);
    format->addStretch(1);
    columns->addLayout(format);
    columns->addStretch(1);
    return row;
}

// Follows the page choice in refreshItems(): more than one image means the side preview. For an
// empty batch it returns the single view, although the stack then shows the drop hint.
ImageSelectionView* ImageUtilitiesView::selectionView() const
{
    return m_batch->items().size() > 1 ? m_many : m_single;
}

// Changes a copy and hands it back whole, so the batch sees one complete set of options and the
// fields that change leaves alone keep their values. The widgets follow through optionsChanged
// rather than from here.
void ImageUtilitiesView::editOptions(const std::function<void(ImageTransformOptions&)>& change)
{
    ImageTransformOptions options = m_batch->options();
    change(options);
    m_batch->setOptions(options);
}

// Translates the batch's resize mode into the picker's own enum. The switch names each kind and
// has no default, so the compiler can warn when a new kind is added and not handled.
ImageUtilitiesView::ResizeKind ImageUtilitiesView::resizeKind() const
{
    switch (m_batch->options().resize.kind) {
    case ResizeMode::Kind::fitWithin:
        return ResizeKind::fit;
    case ResizeMode::Kind::exactWidth:
        return ResizeKind::width;
    case ResizeMode::Kind::percentage:
        return ResizeKind::percent;
    case ResizeMode::Kind::none:
        break;
    }
    return ResizeKind::none;
}

// Choosing a mode applies the numbers last typed for it. After a fit of 800×600, switching to a
// percentage and back to fit applies 800×600 again.
void ImageUtilitiesView::setResizeKind(ResizeKind kind)
{
    switch (kind) {
    case ResizeKind::none:
        editOptions([](auto& o) { o.resize = ResizeMode::none(); });
        break;
    case ResizeKind::fit:
        applyFit();
        break;
    case ResizeKind::width:
        applyExactWidth();
        break;
    case ResizeKind::percent:
        applyPercent();
        break;
    }
}

// Raises both sides to at least 1, because an empty field reads as 0. A width of 1920 with the
// height cleared becomes a fit within 1920×1 until a height is typed.
void ImageUtilitiesView::applyFit()
{
    const qint64 w = std::max<qint64>(1, m_fitWidth);
    const qint64 h = std::max<qint64>(1, m_fitHeight);
    editOptions([w, h](auto& o) { o.resize = ResizeMode::fitWithin(w, h); });
}

void ImageUtilitiesView::applyExactWidth()
{
    // The typed value stays as it is in m_exactWidth; the floor of 1 applies to what is sent to
    // the batch.
    const qint64 w = std::max<qint64>(1, m_exactWidth);
    editOptions([w](auto& o) { o.resize = ResizeMode::exactWidth(w); });
}

void ImageUtilitiesView::applyPercent()
{
    // An empty or zero entry becomes 1 percent, so the batch is not handed a scale of nothing.
    const qint64 p = std::max<qint64>(1, m_percent);
    editOptions([p](auto& o) { o.resize = ResizeMode::percentage(p); });
}

// Starts from the batch's current rotation, so repeated clicks add up. Going left from 0 gives
// -90, and normalizedRotation() is applied before storing so that the raw difference is not what
// the options hold.
void ImageUtilitiesView::rotateLeft()
{
    const qint64 r = ImageTransformOptions::normalizedRotation(m_batch->options().rotation - 90);
    editOptions([r](auto& o) { o.rotation = r; });
}

void ImageUtilitiesView::rotateRight()
{
    // The raw sum can reach a full turn, as 270 + 90 = 360 does, so it is normalized like the left
    // turn.
    const qint64 r = ImageTransformOptions::normalizedRotation(m_batch->options().rotation + 90);
    editOptions([r](auto& o) { o.rotation = r; });
}

void ImageUtilitiesView::chooseImages()
{
    if (!m_panels.chooseImages)
        return;
    // An empty list means nothing was picked, and the batch is left untouched.
    const QStringList paths = m_panels.chooseImages(this);
    if (!paths.isEmpty())
        addImages(paths);
}

// The common entry point for the file dialog and for drops. The view changes when the batch
// signals, not when this returns.
void ImageUtilitiesView::addImages(const QStringList& paths)
{
    m_batch->add(paths);
}

void ImageUtilitiesView::chooseExportFolder()
{
    // Checked here as well as on the button, because the page command calls this method directly
    // and does not depend on the button being enabled. Testing before the dialog opens saves the
    // user from picking a folder for an export that cannot start.
    if (!m_panels.chooseExportFolder || m_batch->isExporting())
        return;
    if (auto folder = m_panels.chooseExportFolder(this))
        m_batch->exportTo(*folder);
}

void ImageUtilitiesView::saveImageAs()
{
    if (!m_panels.saveImageAs)
        return;
    const auto rows = m_batch->previewRows();
    // Offers the first row's planned output name, so the suggestion reflects the chosen options.
    // The fixed name is the fallback for an empty batch, where first() must not be called.
    const QString suggested = rows.isEmpty() ? QStringLiteral("image.png") : rows.first().outputName;
    if (auto destination = m_panels.saveImageAs(this, suggested))
        m_batch->saveAs(*destination);
}

void ImageUtilitiesView::confirmClear()
{
    const qsizetype n = m_batch->items().size();
    // An empty batch ends here without a question, and so does an unset dialog function: clearing
    // needs an explicit yes.
    if (n == 0 || !m_panels.confirmClear)
        return;
    const QString title = n == 1 ? QStringLiteral("Clear all 1 image?") : QStringLiteral("Clear all %1 images?").arg(n);
    if (m_panels.confirmClear(this, title,
                              QStringLiteral("Nothing on disk is touched — this only clears the batch. Unexported "
                                             "changes are lost.")))
        m_batch->clear();
}

// Asks the batch to drop the report and leaves the card alone; refreshReport() removes it when
// reportChanged arrives.
void ImageUtilitiesView::dismissReport()
{
    m_batch->dismissReport();
}

QString ImageUtilitiesView::groupTitle() const
{
    return m_groupTitle->text();
}

QString ImageUtilitiesView::groupCount() const
{
    // isVisible() is false while the window itself is not shown, so the second test lets the count
    // be read then too. The text is left out when refreshItems() has hidden the label for an empty
    // batch.
    return m_groupCount->isVisible() || !m_groupCount->isHidden() ? m_groupCount->text() : QString();
}

QString ImageUtilitiesView::rotationText() const
{
    return m_rotation->text();
}

QString ImageUtilitiesView::exportTitle() const
{
    return m_export->text();
}

// Derives everything that depends on the number of images. Titles change at two images, the stack
// has a page each for none, one and several, and saving a single file is offered at exactly one.
void ImageUtilitiesView::refreshItems()
{
    const qsizetype n = m_batch->items().size();
    m_groupTitle->setText(n < 2 ? QStringLiteral("Preview") : QStringLiteral("Images"));
    m_groupCount->setText(n == 1 ? QStringLiteral("1 image") : QStringLiteral("%1 images").arg(n));
    m_groupCount->setHidden(n == 0);
    // Matches the order in which build() adds the pages: 0, 1 and 5 images give pages 0, 1 and 2.
    m_stack->setCurrentIndex(n == 0 ? 0 : n == 1 ? 1 : 2);
    m_clear->setEnabled(n > 0);
    m_save->setVisible(n == 1);
    m_save->setToolTip(QStringLiteral("Overwrites %1 in place").arg(m_batch->firstFileName()));
    m_saveAs->setVisible(n == 1);
    m_export->setText(n < 2 ? QStringLiteral("Export…") : QStringLiteral("Export %1…").arg(n));
    // The export button's enabled state depends on the batch being non-empty, and that rule is
    // kept in refreshBusy().
    refreshBusy();
    m_model->refresh();
    refreshSelection();
}

// Copies the batch's options into the controls. The number fields are not rewritten, so the cursor
// and a half-typed value are not disturbed by the edit that led here.
void ImageUtilitiesView::refreshOptions()
{
    const auto& options = m_batch->options();
    m_resizePicker->setCurrentIndex(int(resizeKind()));
    // At most one of the three field rows shows, and none for the original size, since the tests
    // compare one value with three different kinds.
    m_fitRow->setVisible(options.resize.kind == ResizeMode::Kind::fitWithin);
    m_exactRow->setVisible(options.resize.kind == ResizeMode::Kind::exactWidth);
    m_percentRow->setVisible(options.resize.kind == ResizeMode::Kind::percentage);
    const qint64 r = ImageTransformOptions::normalizedRotation(options.rotation);
    m_rotation->setText(r == 0 ? QStringLiteral("No rotation") : QStringLiteral("%1°").arg(r));
    // Without these, setChecked() and setValue() would call editOptions() from inside the refresh.
    // They last until the method returns, so the slider update further down is covered too.
    const QSignalBlocker b1(m_flipH), b2(m_flipV), b3(m_strip), b4(m_quality);
    m_flipH->setChecked(options.flipHorizontal);
    m_flipV->setChecked(options.flipVertical);
    m_strip->setChecked(options.stripMetadata);
    m_formatPicker->setCurrentIndex(int(options.format));
    // The quality slider appears for an explicit JPEG or HEIC choice. Keeping the original format
    // hides it, whatever the source files are.
    const bool lossy = options.format == OutputFormat::jpeg || options.format == OutputFormat::heic;
    m_qualityBox->setVisible(lossy);
    m_qualityLabel->setText(QStringLiteral("Quality %1%").arg(int(options.quality * 100)));
    // Clamped to the slider's range, then rounded: a stored quality of 0.05 puts the handle at 10.
    // With signals blocked, the clamped position is not written back to the options.
    m_quality->setValue(int(std::lround(std::clamp(options.quality, 0.1, 1.0) * 100)));
    // Options affect the planned sizes and output names, so the rows and both previews are read
    // again.
    m_model->refresh();
    refreshSelection();
}

// The model is refreshed as well because it keeps its own copy of which image is selected. The
// view on the hidden page is updated too, ready for the stack to switch to it.
void ImageUtilitiesView::refreshSelection()
{
    m_model->refresh();
    m_single->refresh();
    m_many->refresh();
}

// Rebuilds the result card from scratch: the old one goes first, then a new one is made if the
// batch has a report. Calling it again therefore never leaves two cards on the page.
void ImageUtilitiesView::refreshReport()
{
    if (m_report) {
        // Hidden at once because deleteLater() waits for the event loop, and the old card would
        // otherwise take up space beside the new one. Clearing the pointer stops a later call from
        // touching the deleted widget.
        m_report->hide();
        m_report->deleteLater();
        m_report = nullptr;
    }
    const auto& report = m_batch->lastReport();
    // No report, as before the first export or after a dismissal, means no card.
    if (!report)
        return;
    using Count = QORResultSummary::Count;
    QList<QORResultSummary::Failure> failures;
    for (const auto& failed : report->failed)
        failures.append({QFileInfo(failed.url).fileName(), failed.reason});
    std::optional<QString> note;
    if (!report->skipped.isEmpty()) {
        // Each skipped file with the one its name met, so the clash can be found.
        constexpr int kNamed = 5;
        QStringList told;
        // Names the first five and sums up the rest in one sentence, so the note stays readable.
        // With 8 files skipped, five are named and the last sentence says 3 more; mid() copes with
        // fewer than five.
        for (const auto& skipped : report->skipped.mid(0, kNamed))
            told << QStringLiteral("%1 was skipped: %2").arg(QFileInfo(skipped.url).fileName(), skipped.reason);
        if (report->skipped.size() > kNamed)
            told << QStringLiteral("%1 more were skipped for the same kind of reason.").arg(report->skipped.size() - kNamed);
        note = told.join(QLatin1Char(' ')) + QStringLiteral(" Nothing was overwritten.");
    }
    // Cancellation is added after the note on skipped files if there is one, and otherwise forms
    // the note by itself.
    if (report->cancelled)
        note = (note ? *note + QLatin1Char(' ') : QString()) + QStringLiteral("Export was cancelled; the rest were not written.");
    // Dismissing is queued instead of called directly, so the card's own click handler has
    // returned before the report is dropped and the card replaced. With this view as the context,
    // the queued call is discarded if the page is destroyed first.
    QORResultSummary summary({Count(QStringLiteral("Exported"), report->exported.size(), Count::Emphasis::primary),
                              Count(QStringLiteral("Skipped"), report->skipped.size(), Count::Emphasis::neutral),
                              Count(QStringLiteral("Failed"), report->failed.size(), Count::Emphasis::failure)},
                             note, failures, [this] { QMetaObject::invokeMethod(this, [this] { dismissReport(); }, Qt::QueuedConnection); });
    m_report = summary.makeWidget();
    m_report->setObjectName(QStringLiteral("resultSummary"));
    // Appended at the end of the column, which places it under the action bar.
    m_column->addWidget(m_report);
}

// Sets the widgets that depend on what the batch is doing at the moment. It also runs for a new
// notice and from refreshItems(), so it reads the state afresh and can be called at any time after
// build().
void ImageUtilitiesView::refreshBusy()
{
    const bool exporting = m_batch->isExporting();
    m_busy->setVisible(m_batch->isAdding());
    m_notice->setText(m_batch->notice().value_or(QString()));
    m_notice->setVisible(m_batch->notice().has_value());
    // One label serves both kinds of work: exporting gets its text from the exportProgress
    // handler, and writing a single file gets "Saving…" below.
    m_progress->setVisible(exporting || m_batch->isWriting());
    if (m_batch->isWriting())
        m_progress->setText(QStringLiteral("Saving…"));
    m_cancelExport->setVisible(exporting);
    // Off while an export runs, so a second cannot be started from the button. The cancel button
    // shows during that same time.
    m_export->setEnabled(!m_batch->items().isEmpty() && !exporting);
}

// Called by the drop zone as a drag enters and leaves. It records the state and passes it to the
// outline, and the cast relies on build() having stored a QORDropOutline in m_dropArea.
void ImageUtilitiesView::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    static_cast<QORDropOutline*>(m_dropArea)->setTargeted(targeted);
}

