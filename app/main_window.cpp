// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The main window: layout, bindings, the file list commands and the Export command.
#include "app/main_window.h"

#include "app/about_box.h"
#include "app/app_texts.h"
#include "app/file_list_csv.h"
#include "app/main_window_rules.h"
#include "app/progress_dialog.h"
#include "app/thumbnail_to_picture.h"
#include "app/window_settings.h"
#include "export/file_list.h"
#include "thumbs/file_thumb.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kPathRole = Qt::UserRole;  // the entry's path bytes (QByteArray)
// A picture that takes longer than this after its selection clears the one shown before it.
constexpr int kPreviewStaleMs = 150;

// Translated where they are shown, in the window's context.
const char kDestinationPlaceholder[] = QT_TRANSLATE_NOOP("TForm1", "Please select image output folder->");
const char kStatusTip[] = QT_TRANSLATE_NOOP(
    "TForm1", "Tips: You can drag and drop files to File list. Mouse double click to remove the file from File list.");

std::string ToBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The bytes of a local file URL's path, exactly as percent-encoded in the URL, so a dropped name
// that is not valid UTF-8 still names its file.
std::string LocalPathBytes(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

QPushButton* BoldButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    QFont bold = button->font();
    bold.setBold(true);
    button->setFont(bold);
    return button;
}

}  // namespace

TForm1::TForm1(TUserDialogs dialogs, QWidget* parent)
    : QMainWindow(parent), Dialogs(std::move(dialogs)), ManualFile(ManualPath()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowIcon(ApplicationIcon());
    resize(kMainWindowSize);

    BuildMenus();
    BuildToolBar();
    BuildFileList();

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(ListView1);
    splitter->addWidget(BuildRightPanel());
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    setCentralWidget(splitter);

    BuildStatusBar();
    BuildPopupMenu();
    ConnectCommands();
    BuildPreviews();

    Form3 = new TForm3(Dialogs, this);
    Form3->hide();

    // Tab follows the layout: toolbar, list, the settings from top to bottom, Export, Exit.
    const QList<QWidget*> order = {ToolButton1, ToolButton2,  ToolButton3, ToolButton4, ToolButton5,
                                   ListView1,   TntComboBox1, TntEdit1,    TntEdit4,    TntSpeedButton1,
                                   TntButton3,  TntButton1,   TntButton2};
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

    TntFormCreate();
    UpdateButtons();
}

void TForm1::BuildFileList() {
    ListView1 = new QTableWidget(0, 1, this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setHorizontalHeaderLabels({tr("File list")});
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setDefaultSectionSize(ListView1->fontMetrics().height() + 6);
    ListView1->horizontalHeader()->setMinimumSectionSize(210);
    ListView1->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ListView1->horizontalHeader()->setStretchLastSection(true);
    ListView1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ListView1->horizontalHeader()->setSectionsClickable(false);
    ListView1->setShowGrid(true);
    ListView1->setWordWrap(false);
    // A long path loses its middle, so the files of one deep folder still show their names.
    ListView1->setTextElideMode(Qt::ElideMiddle);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->setAccessibleName(tr("Files to export"));
    // Tab moves on to the next control, as everywhere else; the arrow keys move in the list.
    ListView1->setTabKeyNavigation(false);
    ListView1->viewport()->setAcceptDrops(true);
    // The selection stays visible while another control has the focus.
    QPalette palette = ListView1->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    ListView1->setPalette(palette);
}

void TForm1::BuildStatusBar() {
    auto* statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("TntStatusBar1"));
    statusBar->setSizeGripEnabled(true);
    TntStatusBar1Panel = new QLabel(tr(kStatusTip), statusBar);
    TntStatusBar1Panel->setObjectName(QStringLiteral("TntStatusBar1Panel"));
    TntStatusBar1Panel->setMinimumWidth(540);
    statusBar->addWidget(TntStatusBar1Panel, 1);
    setStatusBar(statusBar);
}

void TForm1::BuildPopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto addPopupItem = [this](QAction*& action, const char* name, const QString& text) {
        action = PopupMenu1->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
    };
    addPopupItem(Addfiles1, "Addfiles1", tr("Add &files"));
    addPopupItem(Addfolder1, "Addfolder1", tr("Add f&older"));
    addPopupItem(Remove1, "Remove1", tr("&Remove"));
    addPopupItem(Removeall1, "Removeall1", tr("Remove &all"));
    addPopupItem(ExporttoCSV1, "ExporttoCSV1", tr("Export to &CSV"));
    // The list's commands work from the keyboard too: adding anywhere in the window, Delete only
    // in the list (in a text box it deletes text).
    Addfiles1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    Addfolder1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    addAction(Addfiles1);
    addAction(Addfolder1);
    Remove1->setShortcut(QKeySequence::Delete);
    Remove1->setShortcutContext(Qt::WidgetShortcut);
    ListView1->addAction(Remove1);
}

void TForm1::ConnectCommands() {
    connect(ToolButton1, &QToolButton::clicked, this, &TForm1::ToolButton1Click);
    connect(Addfiles1, &QAction::triggered, this, &TForm1::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TForm1::ToolButton2Click);
    connect(Addfolder1, &QAction::triggered, this, &TForm1::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TForm1::ToolButton3Click);
    connect(Remove1, &QAction::triggered, this, &TForm1::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TForm1::ToolButton4Click);
    connect(Removeall1, &QAction::triggered, this, &TForm1::ToolButton4Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TForm1::ToolButton5Click);
    connect(ExporttoCSV1, &QAction::triggered, this, &TForm1::ExporttoCSV1Click);
    connect(ListView1, &QTableWidget::doubleClicked, this, &TForm1::ListView1DblClick);
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm1::ListView1SelectionChanged);
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos)); });
    connect(TntButton1, &QPushButton::clicked, this, &TForm1::TntButton1Click);
    connect(TntButton2, &QPushButton::clicked, this, &TForm1::TntButton2Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(Help2, &QAction::triggered, this, &TForm1::Help2Click);
    connect(EmailSupport1, &QAction::triggered, this, &TForm1::EmailSupport1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    connect(TntSpeedButton1, &QToolButton::clicked, this, &TForm1::TntSpeedButton1Click);
    connect(TntButton3, &QPushButton::clicked, this, &TForm1::TntButton3Click);
}

void TForm1::BuildPreviews() {
    Previews = new TPreviewMaker(MakeThumbnailImage, this);
    connect(Previews, &TPreviewMaker::Ready, this, &TForm1::ShowPreview);
    previewStale_ = new QTimer(this);
    previewStale_->setSingleShot(true);
    previewStale_->setInterval(kPreviewStaleMs);
    connect(previewStale_, &QTimer::timeout, Image1, &QLabel::clear);
}

TForm1::~TForm1() { qApp->removeEventFilter(this); }

bool TForm1::StopBackgroundWork(int milliseconds) { return Previews->Shutdown(milliseconds); }

void TForm1::TntFormCreate() {
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) PlaceOnScreen(screen->availableGeometry());
    RestoreSettings();
    // Drops on the list are taken before the list view sees them, like every other event the
    // application dispatches.
    qApp->installEventFilter(this);
}

QSize TForm1::FrameAllowance() { return kFrameAllowance; }

void TForm1::PlaceOnScreen(const QRect& available) {
    resize(MainWindowSize(available, minimumSizeHint()));
    // Placed by the size the window took, which its own limits may have changed.
    move(MainWindowPosition(available, size()));
}

void TForm1::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("File1"));
    Exit1 = file->addAction(tr("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    Help2 = help->addAction(tr("&Help"));
    Help2->setObjectName(QStringLiteral("Help2"));
    Help2->setShortcut(QKeySequence(Qt::Key_F1));
    EmailSupport1 = help->addAction(tr("&Email Support"));
    EmailSupport1->setObjectName(QStringLiteral("EmailSupport1"));
    About1 = help->addAction(tr("&About"));
    About1->setObjectName(QStringLiteral("About1"));
}

void TForm1::BuildToolBar() {
    TntToolBar1 = new QToolBar(this);
    TntToolBar1->setObjectName(QStringLiteral("TntToolBar1"));
    TntToolBar1->setMovable(false);
    TntToolBar1->setFloatable(false);
    TntToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    TntToolBar1->setIconSize(QSize(16, 16));
    TntToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, TntToolBar1);

    auto addButton = [this](const char* name, const QString& text, QStyle::StandardPixmap icon) {
        auto* button = new QToolButton(TntToolBar1);
        button->setObjectName(QString::fromLatin1(name));
        button->setText(text);
        button->setIcon(style()->standardIcon(icon));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumSize(63, 36);
        TntToolBar1->addWidget(button);
        return button;
    };
    ToolButton1 = addButton("ToolButton1", tr("Add files"), QStyle::SP_FileIcon);
    ToolButton2 = addButton("ToolButton2", tr("Add folder"), QStyle::SP_DirIcon);
    ToolButton3 = addButton("ToolButton3", tr("Remove"), QStyle::SP_DialogCancelButton);
    ToolButton4 = addButton("ToolButton4", tr("Remove all"), QStyle::SP_TrashIcon);
    ToolButton5 = addButton("ToolButton5", tr("Help on line"), QStyle::SP_MessageBoxQuestion);
}

QWidget* TForm1::BuildRightPanel() {
    TntPanel1 = new QWidget(this);
    TntPanel1->setObjectName(QStringLiteral("TntPanel1"));
    TntPanel1->setFixedWidth(280);

    BuildPreviewBox();
    BuildSettingsBox();

    TntButton1 = BoldButton(tr("&Export"), "TntButton1", TntPanel1);
    TntButton2 = BoldButton(tr("E&xit"), "TntButton2", TntPanel1);
    auto* commands = new QHBoxLayout;
    commands->addWidget(TntButton1);
    commands->addWidget(TntButton2);

    // The boxes scroll when the window is shorter than they are, as on a small screen at a
    // large scale, so the window never needs more height than the screen has; Export and Exit
    // stay in view below them.
    auto* boxes = new QWidget;
    auto* boxesLayout = new QVBoxLayout(boxes);
    boxesLayout->setContentsMargins(0, 0, 0, 0);
    boxesLayout->addWidget(GroupBox1);
    boxesLayout->addWidget(TntGroupBox3);
    boxesLayout->addStretch(1);
    auto* scroll = new QScrollArea(TntPanel1);
    scroll->setObjectName(QStringLiteral("TntPanel1Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(boxes);
    scroll->setFocusPolicy(Qt::NoFocus);  // a Tab stop on it would show no focus anywhere

    auto* layout = new QVBoxLayout(TntPanel1);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->addWidget(scroll, 1);
    layout->addLayout(commands);
    return TntPanel1;
}

void TForm1::BuildPreviewBox() {
    GroupBox1 = new QGroupBox(tr("Thumbnail"), TntPanel1);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setCursor(Qt::PointingHandCursor);
    Image1 = new QLabel(GroupBox1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(kPreviewSize, kPreviewSize);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setAccessibleName(tr("Thumbnail"));  // then the file it shows
    Image1->hide();
    Label1 = new QLabel(tr("How to start?"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    QFont redBold = Label1->font();
    redBold.setBold(true);
    Label1->setFont(redBold);
    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(red);
    // The label lies over the picture's place; the box keeps the picture's height either way.
    auto* preview = new QGridLayout(GroupBox1);
    preview->addWidget(Image1, 0, 0, Qt::AlignCenter);
    preview->addWidget(Label1, 0, 0, Qt::AlignCenter);
    preview->setRowMinimumHeight(0, kPreviewSize);
}

void TForm1::BuildSettingsBox() {
    TntGroupBox3 = new QGroupBox(tr("Output setting"), TntPanel1);
    TntGroupBox3->setObjectName(QStringLiteral("TntGroupBox3"));
    TntComboBox1 = new QComboBox(TntGroupBox3);
    TntComboBox1->setObjectName(QStringLiteral("TntComboBox1"));
    for (const char* type : kOutputTypes) TntComboBox1->addItem(QString::fromLatin1(type));
    TntComboBox1->setCurrentIndex(0);
    TntEdit1 = new QLineEdit(QStringLiteral("128"), TntGroupBox3);
    TntEdit1->setObjectName(QStringLiteral("TntEdit1"));
    TntEdit1->setMaximumWidth(60);
    TntEdit4 = new QLineEdit(tr(kDestinationPlaceholder), TntGroupBox3);
    TntEdit4->setObjectName(QStringLiteral("TntEdit4"));
    TntSpeedButton1 = new QToolButton(TntGroupBox3);
    TntSpeedButton1->setObjectName(QStringLiteral("TntSpeedButton1"));
    TntSpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    TntSpeedButton1->setToolTip(tr("Please select image output folder"));
    // Screen readers name each box by its label, not by its value or the group's title (a combo
    // box, whose name is its value here, by the relation to its buddy label).
    TntEdit1->setAccessibleName(tr("Width and Height"));
    TntEdit1->setAccessibleDescription(tr("Output image size, 52 to 256 pixels"));
    TntEdit4->setAccessibleName(tr("Destination folder"));
    TntSpeedButton1->setAccessibleName(tr("Choose the destination folder"));
    TntButton3 = new QPushButton(tr("&Open destination folder"), TntGroupBox3);
    TntButton3->setObjectName(QStringLiteral("TntButton3"));

    auto* settings = new QGridLayout(TntGroupBox3);
    // Each box is reached with Alt and the underlined letter of its label.
    auto label = [this](const QString& text, QWidget* buddy = nullptr) {
        auto* l = new QLabel(text, TntGroupBox3);
        if (buddy) l->setBuddy(buddy);
        return l;
    };
    settings->addWidget(label(tr("Output Image &type:"), TntComboBox1), 0, 0);
    settings->addWidget(TntComboBox1, 0, 1, 1, 2);
    settings->addWidget(label(tr("Output image size(52-256 pixels):")), 1, 0, 1, 3);
    settings->addWidget(label(tr("&Width and Height:"), TntEdit1), 2, 0);
    settings->addWidget(TntEdit1, 2, 1);
    settings->addWidget(label(tr("pixels")), 2, 2);
    settings->addWidget(label(tr("&Destination folder:"), TntEdit4), 3, 0, 1, 3);
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(2);
    folderRow->addWidget(TntEdit4, 1);
    folderRow->addWidget(TntSpeedButton1);
    settings->addLayout(folderRow, 4, 0, 1, 3);
    settings->addWidget(TntButton3, 5, 0, 1, 3);
    settings->setColumnStretch(2, 1);
}

void TForm1::UpdateButtons() {
    const TListCommandStates states = ListCommandStates(ListView1->rowCount(), SelectedRow() >= 0);
    ToolButton3->setEnabled(states.Remove);
    Remove1->setEnabled(states.Remove);
    ToolButton4->setEnabled(states.RemoveAll);
    Removeall1->setEnabled(states.RemoveAll);
    TntButton1->setEnabled(states.Export);
    ExporttoCSV1->setEnabled(states.Export);
}

std::optional<QString> TForm1::BrowseForFolder(QWidget* owner, const QString& title, const QString& start) {
    const QString folder = Dialogs.ChooseFolder(owner, title, start);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

bool TForm1::IsListed(const std::string& path) const { return ::IsListed(ListPaths(), path); }

void TForm1::AddToList(const std::string& path) {
    const QByteArray bytes = QByteArray::fromStdString(path);
    auto* item = new QTableWidgetItem(QFile::decodeName(bytes));
    item->setData(kPathRole, bytes);
    item->setToolTip(item->text());
    const int row = ListView1->rowCount();
    ListView1->insertRow(row);
    ListView1->setItem(row, 0, item);
}

bool TForm1::IsFile(const std::string& path) { return ::IsFile(path); }

std::vector<std::string> TForm1::ListPaths() const {
    std::vector<std::string> paths;
    paths.reserve(ListView1->rowCount());
    for (int row = 0; row < ListView1->rowCount(); ++row)
        paths.push_back(ListView1->item(row, 0)->data(kPathRole).toByteArray().toStdString());
    return paths;
}

TExportSettings TForm1::ReadExportSettings() const {
    TExportSettings settings;
    settings.SizeText = TntEdit1->text().toLocal8Bit().toStdString();
    settings.Type = TntComboBox1->currentText().toStdString();
    settings.Folder = ToBytes(TntEdit4->text());
    return settings;
}

int TForm1::SelectedRow() const {
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TForm1::SelectEntry(int row) {
    ListView1->selectRow(row);
    ListView1->scrollToItem(ListView1->item(row, 0));
}

void TForm1::ToolButton1Click() {
    const QStringList chosen = Dialogs.ChooseFiles(this, addFilesFolder_);
    if (chosen.isEmpty()) return;
    addFilesFolder_ = QFileInfo(chosen.first()).absolutePath();
    std::vector<std::string> listed = ListPaths();
    for (const QString& file : chosen) {
        const std::string path = ToBytes(file);
        if (!::IsListed(listed, path)) {
            AddToList(path);
            listed.push_back(path);
        }
        // Long additions keep the window painted.
        QCoreApplication::processEvents();
    }
    if (ListView1->rowCount() > 0) SelectEntry(ListView1->rowCount() - 1);
}

void TForm1::ToolButton2Click() {
    const std::optional<QString> folder = BrowseForFolder(this, tr("Please select folder"), addFolderFolder_);
    if (!folder) return;
    addFolderFolder_ = *folder;
    std::vector<std::string> listed = ListPaths();
    bool added = false;
    for (const std::string& path : ListFolderFiles(ToBytes(*folder))) {
        if (::IsListed(listed, path)) continue;
        AddToList(path);
        listed.push_back(path);
        added = true;
    }
    if (added) SelectEntry(ListView1->rowCount() - 1);
}

std::vector<std::string> TForm1::OpenPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> listed = ListPaths();
    std::vector<std::string> missing;
    auto add = [&](const std::string& path) {
        if (::IsListed(listed, path)) return;
        AddToList(path);
        listed.push_back(path);
    };
    for (const std::string& path : paths) {
        switch (KindOfPath(path)) {
        case TPathKind::Folder:
            for (const std::string& file : ListFolderFiles(path)) add(file);
            break;
        case TPathKind::File: add(path); break;
        case TPathKind::Missing: missing.push_back(path); break;
        }
    }
    if (ListView1->rowCount() > 0) SelectEntry(ListView1->rowCount() - 1);
    return missing;
}

void TForm1::ToolButton3Click() {
    const int p = SelectedRow();
    if (p < 0) return;
    // Clearing first lets the preview follow: it hides, then shows the neighbour if there is one.
    ListView1->clearSelection();
    // The view moves the selection as the row goes; that move asks no preview, the neighbour
    // chosen below does.
    quietRemoval_ = true;
    ListView1->removeRow(p);
    ListView1->clearSelection();
    quietRemoval_ = false;
    if (p > 0)
        SelectEntry(p - 1);
    else if (ListView1->rowCount() > 0)
        SelectEntry(0);
    UpdateButtons();
}

void TForm1::ToolButton4Click() {
    ListView1->clearSelection();
    // The view moves its current entry as rows go; no entry deleted here gets a preview.
    quietRemoval_ = true;
    for (int row = ListView1->rowCount() - 1; row >= 0; --row) ListView1->removeRow(row);
    ListView1->clearSelection();
    quietRemoval_ = false;
    UpdateButtons();
}

void TForm1::ToolButton5Click() { OpenHelpPage(); }

void TForm1::ExporttoCSV1Click() {
    const TExportSettings settings = ReadExportSettings();
    // Output paths only mean something once a destination folder is chosen.
    const bool folderChosen = IsExistingDirectory(settings.Folder);
    const QString name = tr("file list.csv");
    const QString suggested = folderChosen ? QDir(TntEdit4->text()).filePath(name) : name;
    const QString target = Dialogs.ChooseSaveFile(this, tr("Export to CSV"), suggested);
    if (target.isEmpty()) return;
    const QString error = SaveWholeFile(target, FileListCsv(ListPaths(), settings, folderChosen));
    if (!error.isEmpty()) Dialogs.ShowMessage(this, CsvSaveFailedMessage(target, error));
}

void TForm1::ListView1DblClick() {
    if (SelectedRow() >= 0) ToolButton3Click();
}

void TForm1::ListView1SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (quietRemoval_) return;
    // Whole-row selection: one change per row, the row losing the selection first.
    for (const QModelIndex& index : deselected.indexes())
        if (index.column() == 0) ListView1SelectItem(index.row(), false);
    for (const QModelIndex& index : selected.indexes())
        if (index.column() == 0) ListView1SelectItem(index.row(), true);
}

void TForm1::ListView1SelectItem(int row, bool selected) {
    UpdateButtons();
    if (selected) {
        if (!Image1->isVisible()) Image1->show();
        Label1->hide();
        // Drawn at the screen's pixel density.
        const int pixels = PreviewPixels(Image1->devicePixelRatioF());
        previewRatio_ = qreal(pixels) / kPreviewSize;
        previewStale_->start();
        Image1->setAccessibleName(tr("Thumbnail of %1").arg(ListView1->item(row, 0)->text()));
        Previews->Request(ListView1->item(row, 0)->data(kPathRole).toByteArray().toStdString(), pixels);
    } else {
        Previews->Drop();
        previewStale_->stop();
        Image1->hide();
        Label1->show();
    }
}

void TForm1::ShowPreview(const QImage& picture) {
    previewStale_->stop();
    QPixmap pixmap = QPixmap::fromImage(picture);
    pixmap.setDevicePixelRatio(previewRatio_);
    Image1->setPixmap(pixmap);
    emit PreviewShown();
}

void TForm1::ListDropHook(const QList<QUrl>& urls) {
    std::vector<std::string> dropped;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) dropped.push_back(LocalPathBytes(url));
    const std::vector<std::string> added = DroppedFilesToAdd(dropped, ListPaths());
    for (const std::string& path : added) AddToList(path);
    if (!added.empty()) {
        SelectEntry(ListView1->rowCount() - 1);
        ListView1->setFocus();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched))) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // Enter presses the focused button, as Space does; a main window has no default button
        // that would take it otherwise.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            if (auto* button = qobject_cast<QAbstractButton*>(watched); button && button->isEnabled()) {
                button->animateClick();
                return true;
            }
        }
        // Ctrl+Tab leaves the list as Tab does, for those used to it from text boxes.
        if (watched == ListView1 && (modifiers & Qt::ControlModifier) &&
            (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            const bool back = key->key() == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
            QKeyEvent plain(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                            back ? Qt::ShiftModifier : Qt::NoModifier);
            QApplication::sendEvent(ListView1, &plain);
            return true;
        }
    }
    if (watched == ListView1->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->mimeData()->hasUrls()) {
                ListDropHook(drop->mimeData()->urls());
                drop->acceptProposedAction();
                return true;  // handled: the list view never sees it
            }
            break;
        }
        default: break;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Handled once: the release is not passed on to the group box behind the picture.
        if (watched == Image1) return Image1Click(), true;
        if (watched == Label1) return Label1Click(), true;
        if (watched == GroupBox1) return GroupBox1Click(), true;
    }
    return false;
}

void TForm1::TntButton1Click() {
    if (ListView1->rowCount() == 0) {
        Dialogs.ShowMessage(this, ExportMessage(kMessageEmptyList));
        return;
    }
    if (!IsExistingDirectory(ToBytes(TntEdit4->text()))) {
        Dialogs.ShowMessage(this, ExportMessage(kMessageNoFolder));
        return;
    }
    TForm4 dialog(*this);
    dialog.Label1->setText(QString());
    dialog.Label2->setText(QStringLiteral("0%"));
    dialog.CancelFlag = 0;
    dialog.ErrorFlag = 0;
    dialog.Timer1->start();
    Dialogs.ExecModal(dialog);
    if (dialog.CancelFlag != 0) return;
    Dialogs.ShowMessage(this, ExportMessage(dialog.ErrorFlag == -1 ? kMessageErrors : kMessageDone));
}

void TForm1::TntButton2Click() { close(); }

void TForm1::Exit1Click() { close(); }

void TForm1::Help2Click() { OpenHelpPage(); }

void TForm1::EmailSupport1Click() { OpenLink(QUrl(SupportMailUrl())); }

void TForm1::About1Click() { Dialogs.ExecModal(*Form3); }

void TForm1::TntSpeedButton1Click() {
    // Starts in the destination chosen before, if any.
    const QString current = IsExistingDirectory(ToBytes(TntEdit4->text())) ? TntEdit4->text() : QString();
    const std::optional<QString> folder = BrowseForFolder(this, tr("Please select image output folder"), current);
    if (!folder) return;
    TntEdit4->setText(folder->endsWith(QLatin1Char('/')) ? *folder : *folder + QLatin1Char('/'));
}

void TForm1::TntButton3Click() {
    // No folder chosen yet (the box still holds its prompt, or names nothing): ask for one, as
    // Export does, rather than hand the desktop a text that is no folder.
    if (!IsExistingDirectory(ToBytes(TntEdit4->text()))) {
        Dialogs.ShowMessage(this, ExportMessage(kMessageNoFolder));
        return;
    }
    OpenLink(QUrl::fromLocalFile(TntEdit4->text()));
}

void TForm1::GroupBox1Click() { OpenHelpPage(); }

void TForm1::Image1Click() { OpenHelpPage(); }

void TForm1::Label1Click() { OpenHelpPage(); }

void TForm1::OpenHelpPage() {
    // The manual is a file of the installation, read without a network: a missing one is said so
    // rather than handed to a browser that would show an error page.
    if (!QFileInfo(ManualFile).isFile()) {
        Dialogs.ShowMessage(this, ManualMissingMessage(ManualFile));
        return;
    }
    Dialogs.OpenUrl(QUrl::fromLocalFile(ManualFile), [window = QPointer<TForm1>(this), path = ManualFile] {
        if (window) window->Dialogs.ShowMessage(window, ManualNotOpenedMessage(path));
    });
}

void TForm1::OpenLink(const QUrl& url) {
    Dialogs.OpenUrl(url, [window = QPointer<TForm1>(this), url] {
        if (window) window->Dialogs.ShowMessage(window, CannotOpenMessage(url));
    });
}

void TForm1::RestoreSettings() {
    const TWindowSettings saved = ReadWindowSettings(WindowSettingsPath());
    // A geometry that does not fit any screen now is moved onto one; one that cannot be read
    // leaves the first start's placement.
    if (!saved.Geometry.isEmpty()) restoreGeometry(saved.Geometry);
    if (saved.TypeIndex) TntComboBox1->setCurrentIndex(*saved.TypeIndex);
    if (saved.Size) TntEdit1->setText(QString::number(*saved.Size));
    if (!saved.Destination.isEmpty()) TntEdit4->setText(saved.Destination);
    addFilesFolder_ = saved.AddFilesFolder;
    addFolderFolder_ = saved.AddFolderFolder;
}

void TForm1::SaveSettings() {
    TWindowSettings settings;
    settings.Geometry = saveGeometry();
    settings.TypeIndex = TntComboBox1->currentIndex();
    // A size or folder the export would refuse is not kept: the next start offers the first
    // start's value instead.
    settings.Size = SavedSize(TntEdit1->text().trimmed());
    if (IsExistingDirectory(ToBytes(TntEdit4->text()))) settings.Destination = TntEdit4->text();
    settings.AddFilesFolder = addFilesFolder_;
    settings.AddFolderFolder = addFolderFolder_;
    // A settings file that cannot be written costs only the next start's convenience; closing
    // goes on.
    WriteWindowSettings(WindowSettingsPath(), settings);
}

void TForm1::closeEvent(QCloseEvent* event) {
    SaveSettings();
    QMainWindow::closeEvent(event);
}
