// Start-up: the application object, the main window, and the event loop until it closes.
#include "app/app_texts.h"
#include "app/main_window.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/thumbnailers.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// How long the end waits for a preview still being made; abandoned work stops well within it.
constexpr int kEndWaitMs = 300;

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pictolith"));
    QApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QApplication::setDesktopFileName(QStringLiteral("pictolith"));
    QApplication::setWindowIcon(ApplicationIcon());

    SweepStaleThumbnailerFolders();  // what runs killed before they could clean up left behind
    int status = 0;
    {
        TForm1 mainWindow;
        mainWindow.show();
        status = QApplication::exec();
        if (!mainWindow.StopBackgroundWork(kEndWaitMs)) {
            // A thread still inside the thumbnail layer: leave now rather than tear the layer
            // down under it. Its worker and thumbnailer sandboxes die with the program.
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    StopIdleConfinedDecoders();
    return status;
}
