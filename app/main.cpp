// Start-up: the application object, the main window, and the event loop until it closes.
#include "app/app_texts.h"
#include "app/main_window.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/thumbnailers.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pictolith"));
    QApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QApplication::setDesktopFileName(QStringLiteral("pictolith"));
    QApplication::setWindowIcon(ApplicationIcon());

    SweepStaleThumbnailerFolders();  // what runs killed before they could clean up left behind
    TForm1 mainWindow;
    mainWindow.show();
    const int status = QApplication::exec();
    StopIdleConfinedDecoders();
    return status;
}
