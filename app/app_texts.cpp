// Links and the program icon.
#include "app/app_texts.h"

QString HelpPageUrl() { return QString::fromLatin1(kWebSite) + QStringLiteral("/Pictolith/Pictolith.htm"); }

QString WebSiteMenuUrl() { return QString::fromLatin1(kWebSite) + QStringLiteral("/index.htm?Thu"); }

QString WebSiteRootUrl() { return QString::fromLatin1(kWebSite) + QStringLiteral("/"); }

QString SupportMailUrl() {
    return QStringLiteral("mailto:") + QString::fromLatin1(kSupportMail) + QStringLiteral("?subject=") +
           QString::fromLatin1(kApplicationTitle);
}

QString CannotOpenMessage(const QUrl& url) {
    return QStringLiteral("No program on this computer could open %1.")
        .arg(url.isLocalFile() ? url.toLocalFile() : url.toString());
}

QString CsvSaveFailedMessage(const QString& path, const QString& reason) {
    return QStringLiteral("The file list could not be saved as %1: %2").arg(path, reason);
}

QIcon ApplicationIcon() { return QIcon(QStringLiteral(":/pictolith/pictolith.svg")); }
