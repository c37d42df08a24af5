/*
 * Declares the page widget that works over one shared ImageBatch, together with the enum of resize
 * kinds and the text name of each. The page shares ownership of the batch, keeps its own resize
 * numbers, and has separate refresh methods for the items, the options, the selection, the report
 * and the busy state. File choosers and the clear confirmation are held as replaceable callbacks,
 * so the page can run without real dialogs.
 */
#pragma once
#include "App/PageCommands.h"
#include "OS/RawEnum.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// Forward declarations are enough because the header uses these types through pointers, references
// and shared_ptr. Code that calls into a widget returned by an accessor must include that widget's
// own header.
class ImageBatch;
struct ImageTransformOptions;
class ImageBatchListModel;
class ImageSelectionView;
class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QORButton;
class QORCard;
class QORLabel;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

// The Image Utilities page ("Convert & Resize"): images dropped or chosen,
// one set of options for all of them, a live preview of the selected one
// with its old and new size and an estimate of its new file size, and
// Export, Save and Save As.
class ImageUtilitiesView : public QWidget {
    Q_OBJECT
public:
    // Each value has a row in the RawEnum table at the end, so a new kind needs a row there as
    // well.
    enum class ResizeKind { none, fit, width, percent };

    // Where the panels and the confirmation come from; tests answer directly.
    struct Panels {
        std::function<QStringList(QWidget* parent)> chooseImages;
        // An empty optional stands for no folder chosen, which keeps that case apart from an empty
        // string.
        std::function<std::optional<QString>(QWidget* parent)> chooseExportFolder;
        std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName)> saveImageAs;
        std::function<bool(QWidget* parent, const QString& title, const QString& message)> confirmClear;
    };

    // The batch must not be null, because batch() dereferences it without a check.
    explicit ImageUtilitiesView(std::shared_ptr<ImageBatch> batch, QWidget* parent = nullptr);
    ~ImageUtilitiesView() override;

    // The reference stays valid while the page or another holder keeps the batch alive.
    ImageBatch& batch() const { return *m_batch; }
    // Replaces the whole set at once. A member left unset in the argument becomes an empty
    // std::function, not the earlier callback, and calling an empty one throws.
    void setPanels(Panels panels) { m_panels = std::move(panels); }

    ResizeKind resizeKind() const;
    void setResizeKind(ResizeKind kind);

    void chooseImages();
    void addImages(const QStringList& paths);
    void chooseExportFolder();
    void saveImageAs();
    void rotateLeft();
    void rotateRight();
    void confirmClear();
    void dismissReport();

    // For tests and the screenshot.
    QString groupTitle() const;
    QString groupCount() const;
    QString rotationText() const;
    QString exportTitle() const;
    // These accessors return the live widgets, so a change made through them changes the page
    // itself. The caller must not delete them.
    QWidget* qualityBox() const { return m_qualityBox; }
    QLineEdit* exactWidthField() const { return m_exactField; }
    QComboBox* resizePicker() const { return m_resizePicker; }
    QComboBox* formatPicker() const { return m_formatPicker; }
    QORButton* clearButton() const { return m_clear; }
    QORButton* exportButton() const { return m_export; }
    QORButton* saveButton() const { return m_save; }
    QORButton* saveAsButton() const { return m_saveAs; }
    QWidget* reportWidget() const { return m_report; }
    QListView* listView() const { return m_list; }
    ImageSelectionView* selectionView() const;
    bool isDropTargeted() const { return m_dropTargeted; }

private:
    void build();
    QWidget* buildOptions();
    void refreshItems();
    void refreshOptions();
    void refreshSelection();
    void refreshReport();
    void refreshBusy();
    // The callback changes the options it is handed in place and returns nothing.
    void editOptions(const std::function<void(ImageTransformOptions&)>& change);
    void applyFit();
    void applyExactWidth();
    void applyPercent();
    void setDropTargeted(bool targeted);

    std::shared_ptr<ImageBatch> m_batch;
    Panels m_panels;
    PageCommandsModifier m_commands;
    // Starts null, as do the widget pointers below, and the accessors return those without a
    // check.
    ImageBatchListModel* m_model = nullptr;

    bool m_dropTargeted = false;
    // Each resize kind has numbers of its own, so a figure for one does not overwrite another: fit
    // starts at 1920 by 1080, exact width at 1024 and percent at 50.
    qint64 m_fitWidth = 1920;
    qint64 m_fitHeight = 1080;
    qint64 m_exactWidth = 1024;
    qint64 m_percent = 50;

    QComboBox* m_resizePicker = nullptr;
    QWidget* m_fitRow = nullptr;
    QWidget* m_exactRow = nullptr;
    QWidget* m_percentRow = nullptr;
    QLineEdit* m_fitWidthField = nullptr;
    QLineEdit* m_fitHeightField = nullptr;
    QLineEdit* m_exactField = nullptr;
    QLineEdit* m_percentField = nullptr;
    QORLabel* m_rotation = nullptr;
    QCheckBox* m_flipH = nullptr;
    QCheckBox* m_flipV = nullptr;
    QCheckBox* m_strip = nullptr;
    QComboBox* m_formatPicker = nullptr;
    QWidget* m_qualityBox = nullptr;
    QORLabel* m_qualityLabel = nullptr;
    QSlider* m_quality = nullptr;

    QWidget* m_dropArea = nullptr;
    QORLabel* m_groupTitle = nullptr;
    QORLabel* m_groupCount = nullptr;
    QORLabel* m_busy = nullptr;
    QORLabel* m_notice = nullptr;
    QStackedWidget* m_stack = nullptr;
    QListView* m_list = nullptr;
    ImageSelectionView* m_single = nullptr;
    ImageSelectionView* m_many = nullptr;

    QORButton* m_clear = nullptr;
    QORButton* m_save = nullptr;
    QORButton* m_saveAs = nullptr;
    QORButton* m_export = nullptr;
    QORButton* m_cancelExport = nullptr;
    QORLabel* m_progress = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_report = nullptr;
};

// Stands after the class because a nested enum can be named from outside only once the class is
// defined.
template <>
struct os::RawEnum<ImageUtilitiesView::ResizeKind> {
    static constexpr std::pair<ImageUtilitiesView::ResizeKind, std::string_view> table[] = {
        {ImageUtilitiesView::ResizeKind::none, "none"},
        {ImageUtilitiesView::ResizeKind::fit, "fit"},
        {ImageUtilitiesView::ResizeKind::width, "width"},
        {ImageUtilitiesView::ResizeKind::percent, "percent"}};
};
