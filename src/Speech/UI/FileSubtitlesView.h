#pragma once
#include "OS/DeferredCall.h"

#include <QList>
#include <QUuid>
#include <QWidget>

#include <memory>

class QButtonGroup;
class QComboBox;
class QProgressBar;
class QORButton;
class QORCard;
class QORDropZone;
class QORLabel;
class QVBoxLayout;
class ModelPicker;
class ModelRationale;
class SubtitleFileModel;

// The From File page: a media file in, SRT subtitles and a transcript out,
// with live progress, the latest decoded lines and a preview of the result.
class FileSubtitlesView : public QWidget {
    Q_OBJECT
public:
    // The model outlives the page: the shell deletes the page when the user
    // switches away, and a run goes on meanwhile.
    explicit FileSubtitlesView(std::shared_ptr<SubtitleFileModel> model, QWidget* parent = nullptr);

    SubtitleFileModel* model() const { return m_model; }

private:
    void scheduleRefresh();
    void refresh();
    void chooseFile();
    void chooseFolder();
    void saveKeptElsewhere();
    QWidget* buildInputCard();
    QWidget* buildOptionsCard();
    QWidget* buildResultBox();
    QWidget* buildPreviewCard();

    std::shared_ptr<SubtitleFileModel> m_keptModel;
    SubtitleFileModel* m_model;
    os::DeferredCall m_refreshLater{this, [this] { refresh(); }};

    QORDropZone* m_dropZone = nullptr;
    QWidget* m_inputRow = nullptr;
    QORLabel* m_inputName = nullptr;
    QORLabel* m_inputFolder = nullptr;

    QORCard* m_options = nullptr;
    QComboBox* m_language = nullptr;
    QComboBox* m_task = nullptr;
    ModelPicker* m_modelPicker = nullptr;
    ModelRationale* m_rationale = nullptr;
    QButtonGroup* m_speed = nullptr;
    QWidget* m_speedControl = nullptr;
    QORLabel* m_speedNote = nullptr;
    QORLabel* m_sourceNote = nullptr;
    QORLabel* m_folderLabel = nullptr;
    QORButton* m_chooseFolder = nullptr;
    QORButton* m_resetFolder = nullptr;
    QORButton* m_generate = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QORLabel* m_stageLabel = nullptr;
    QORLabel* m_neverOverwrites = nullptr;
    QWidget* m_progressBox = nullptr;
    QVBoxLayout* m_progressLines = nullptr;
    QORLabel* m_progressDetail = nullptr;
    QORLabel* m_error = nullptr;
    QORButton* m_saveKept = nullptr;

    QWidget* m_result = nullptr;
    QORLabel* m_resultCount = nullptr;
    QORLabel* m_resultFiles = nullptr;

    QORCard* m_preview = nullptr;
    QVBoxLayout* m_previewRows = nullptr;
    QList<QUuid> m_previewShown;
};
