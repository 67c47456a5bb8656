// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Start-up: the application object, the main window with the files named on the command line,
// and the event loop until it closes.
#include "app/app_texts.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/translations.h"
#include "export/file_list.h"
#include "export/licence_notice.h"
#include "thumbs/thumbnail_session.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// How long the end waits for a preview still being made; abandoned work stops well within it.
constexpr int kEndWaitMs = 300;

}  // namespace

int main(int argc, char* argv[]) {
    // --help and --version answer before the application object, which needs a display.
    const TCommandLine asked = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), "/");
    if (asked.Help) {
        std::fputs(CommandLineHelp().c_str(), stdout);
        return 0;
    }
    if (asked.Version) {
        std::printf("pictolith %s\n%s", kApplicationVersion, kLicenceNotice);
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pictolith"));
    QApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QApplication::setDesktopFileName(QStringLiteral("pictolith"));
    QApplication::setWindowIcon(ApplicationIcon());
    // Before the window: its texts are set as it is made.
    InstallUserTranslations();

    // The application object has taken its own options (-style, -platform...) out of argv; the
    // rest are ours, as bytes, so a name that is not valid UTF-8 still names its file.
    const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), WorkingFolder());
    if (!line.Error.empty()) {
        std::fprintf(stderr, "pictolith: %s\nTry 'pictolith --help'.\n", line.Error.c_str());
        return 2;
    }

    // A decoding worker starts while the window comes up, so the first preview does not wait
    // for it.
    const TThumbnailSession session({.PrestartWorkers = 1});
    int status = 0;
    {
        TForm1 mainWindow;
        mainWindow.show();
        for (const std::string& path : mainWindow.OpenPaths(line.Paths))
            std::fprintf(stderr, "pictolith: %s: no such file or folder\n", path.c_str());
        status = QApplication::exec();
        if (!mainWindow.StopBackgroundWork(kEndWaitMs)) {
            // A thread still inside the thumbnail layer: leave now rather than tear the layer
            // down under it. Its worker and thumbnailer sandboxes die with the program.
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}
