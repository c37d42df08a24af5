#pragma once
#include <QWidget>

#include <functional>
#include <optional>

class AppSettings;
class QCheckBox;
class QComboBox;
class QORLabel;

// Where downloads go and the defaults every new download is made from.
class DownloadsSettingsPane : public QWidget {
    Q_OBJECT
public:
    // Asks for a folder; tests give one directly.
    using ChooseFolder = std::function<std::optional<QString>(QWidget* parent)>;
    // Makes a folder grant; nothing when none can be made.
    using MakeBookmark = std::function<std::optional<QByteArray>(const QString& folder)>;

    explicit DownloadsSettingsPane(AppSettings& settings, QWidget* parent = nullptr);

    void setChooseFolder(ChooseFolder choose) { m_choose = std::move(choose); }
    void setMakeBookmark(MakeBookmark make) { m_makeBookmark = std::move(make); }
    void chooseDownloadFolder();

    static QString codecCaption(bool highestQuality);

    QORLabel* folderLabel() const { return m_folder; }
    QComboBox* modePicker() const { return m_mode; }
    QComboBox* videoQualityPicker() const { return m_video; }
    QComboBox* codecPicker() const { return m_codec; }
    QComboBox* audioQualityPicker() const { return m_audio; }
    QCheckBox* numberingToggle() const { return m_numbering; }
    QCheckBox* signInToggle() const { return m_signIn; }
    QORLabel* codecCaptionLabel() const { return m_codecCaption; }

private:
    void refresh();

    AppSettings& m_settings;
    ChooseFolder m_choose;
    MakeBookmark m_makeBookmark;
    QORLabel* m_folder;
    QComboBox* m_mode;
    QComboBox* m_video;
    QComboBox* m_codec;
    QComboBox* m_audio;
    QORLabel* m_codecCaption;
    QCheckBox* m_numbering;
    QCheckBox* m_signIn;
};
