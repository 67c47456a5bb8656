// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// TForm1, the main window: the file list with its preview, the output settings, the commands,
// the links and the Export command.
#pragma once

#include "app/preview_maker.h"
#include "app/user_dialogs.h"
#include "export/export_run.h"

#include <QMainWindow>

#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QToolBar;
class QToolButton;
class QTimer;
class QUrl;
class QItemSelection;
class TForm3;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `dialogs` answers every dialog, message box and link; the desktop's own by default.
    explicit TForm1(TUserDialogs dialogs = DesktopUserDialogs(), QWidget* parent = nullptr);
    ~TForm1() override;

    // Enabled states of Remove, Remove all and Export and their menu items, after the list.
    void UpdateButtons();
    // The folder browser, opened in `start` (the dialog's default when empty); nothing when it was
    // cancelled.
    std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& start = QString());

    // The file list. Entries keep their path's bytes; the text shown is decoded from them.
    bool IsListed(const std::string& path) const;
    void AddToList(const std::string& path);
    static bool IsFile(const std::string& path);
    std::vector<std::string> ListPaths() const;

    // Paths named on the command line: a folder adds its files as Add folder does, a file is
    // added as Add files adds it; then the last entry is selected. Returns the paths that named
    // nothing, which are skipped.
    std::vector<std::string> OpenPaths(const std::vector<std::string>& paths);

    // Sizes and centres the window within `available` (a screen's free area), leaving room for
    // the window manager's frame (FrameAllowance), which is unknown before the window shows.
    void PlaceOnScreen(const QRect& available);
    static QSize FrameAllowance();

    // The output settings as the export run reads them, from the boxes as they are now.
    TExportSettings ReadExportSettings() const;

    // The drop on the list: the files among `urls` are added as a drop adds them.
    void ListDropHook(const QList<QUrl>& urls);

    // Abandons the preview in progress and waits up to `milliseconds` for its threads; true when
    // none is left. The program calls it as it ends.
    bool StopBackgroundWork(int milliseconds);

    TUserDialogs Dialogs;
    TForm3* Form3 = nullptr;
    // Makes the previews off the GUI thread; its source can be replaced (tests use slow ones).
    TPreviewMaker* Previews = nullptr;
    // The manual's index.html that the help commands open (ManualPath at the start).
    QString ManualFile;

    QToolBar* TntToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QToolButton* ToolButton4 = nullptr;
    QToolButton* ToolButton5 = nullptr;
    QTableWidget* ListView1 = nullptr;
    QWidget* TntPanel1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QGroupBox* TntGroupBox3 = nullptr;
    QComboBox* TntComboBox1 = nullptr;
    QLineEdit* TntEdit1 = nullptr;
    QLineEdit* TntEdit4 = nullptr;
    QToolButton* TntSpeedButton1 = nullptr;
    QPushButton* TntButton3 = nullptr;
    QPushButton* TntButton1 = nullptr;
    QPushButton* TntButton2 = nullptr;
    QLabel* TntStatusBar1Panel = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Addfiles1 = nullptr;
    QAction* Addfolder1 = nullptr;
    QAction* Remove1 = nullptr;
    QAction* Removeall1 = nullptr;
    QAction* ExporttoCSV1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Help2 = nullptr;
    QAction* EmailSupport1 = nullptr;
    QAction* About1 = nullptr;

public slots:
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ToolButton4Click();
    void ToolButton5Click();
    // Saves the file list as CSV: each entry's path and the output path the settings give it.
    void ExporttoCSV1Click();
    void ListView1DblClick();
    void TntButton1Click();
    void TntButton2Click();
    void Exit1Click();
    void Help2Click();
    void EmailSupport1Click();
    void About1Click();
    void TntSpeedButton1Click();
    void TntButton3Click();
    void GroupBox1Click();
    void Image1Click();
    void Label1Click();

signals:
    // A preview picture has just been put in Image1.
    void PreviewShown();

protected:
    // Installed on the application object: drops aimed at the list, and clicks on the preview.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Saves the settings the next start restores.
    void closeEvent(QCloseEvent* event) override;

private:
    void TntFormCreate();
    void BuildMenus();
    void BuildToolBar();
    void BuildFileList();
    // TntPanel1: the preview box, the settings box and the Export and Exit buttons.
    QWidget* BuildRightPanel();
    void BuildPreviewBox();
    void BuildSettingsBox();
    void BuildStatusBar();
    void BuildPopupMenu();
    // Each control and menu item to its handler.
    void ConnectCommands();
    // The preview maker and the timer that clears a picture that comes late.
    void BuildPreviews();
    void ListView1SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void ListView1SelectItem(int row, bool selected);
    void ShowPreview(const QImage& picture);
    void SelectEntry(int row);
    int SelectedRow() const;
    // Opens the manual; a message box names the file when it is missing or nothing opens it.
    void OpenHelpPage();
    // Opens `url` with the desktop; a message box follows when nothing could open it.
    void OpenLink(const QUrl& url);
    // The size, place and output settings of the last run, where the user has a settings file;
    // values that fail their checks keep what a first start shows.
    void RestoreSettings();
    void SaveSettings();

    // Clears a preview that has not come within a moment of its selection, so a slow file never
    // shows the picture of the entry selected before it.
    QTimer* previewStale_ = nullptr;
    qreal previewRatio_ = 1;     // device pixels per preview pixel of the request in progress
    bool quietRemoval_ = false;  // rows going: a selection the view moves meanwhile asks no preview
    // Where the Add-files and Add-folder dialogs start: the folders of their last answers.
    QString addFilesFolder_;
    QString addFolderFolder_;
};
