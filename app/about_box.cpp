// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The About box.
#include "app/about_box.h"

#include "app/app_texts.h"
#include "app/link_label.h"
#include "app/user_dialogs.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

// Builds the whole dialog at once; `dialogs_` is kept by reference, so link clicks reach it for as
// long as the box lives.
TForm3::TForm3(const TUserDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(tr("About"));
    setWindowIcon(ApplicationIcon());
    // A starting size; the layouts below place the widgets within it.
    resize(349, 238);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("TntPanel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);

    auto* icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("Image1"));
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    icon->setFixedSize(32, 32);

    Label1 = new QLabel(QString::fromLatin1(kApplicationTitle), panel);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    // With kApplicationVersion "2.15" this reads "Version: 2.15"; the translated text keeps the %1
    // slot for the number.
    Label2 = new QLabel(tr("Version: %1").arg(QString::fromLatin1(kApplicationVersion)), panel);
    Label2->setObjectName(QStringLiteral("Label2"));
    auto* maker = new QLabel(tr("Product of Quorvane Ltd."), panel);
    // Both links show the bare address, while their clicks open the URLs built from it, which add
    // "mailto:" and a subject, or a trailing "/".
    TntLabel4 = new TLinkLabel(QString::fromLatin1(kSupportMail), panel);
    TntLabel4->setObjectName(QStringLiteral("TntLabel4"));
    TntLabel5 = new TLinkLabel(QString::fromLatin1(kWebSite), panel);
    TntLabel5->setObjectName(QStringLiteral("TntLabel5"));

    auto* grid = new QGridLayout(panel);
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(Label1, 0, 1, 1, 2);
    grid->addWidget(Label2, 1, 1, 1, 2);
    grid->addWidget(maker, 2, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Email:"), panel), 3, 1);
    grid->addWidget(TntLabel4, 3, 2);
    grid->addWidget(new QLabel(tr("WebSite:"), panel), 4, 1);
    grid->addWidget(TntLabel5, 4, 2);
    // Column 2 takes the spare width so the captions stay narrow, and the empty row 5 takes the
    // spare height so the rows stay at the top.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(5, 1);

    TntButton1 = new QPushButton(tr("Close"), this);
    TntButton1->setObjectName(QStringLiteral("TntButton1"));
    // Enter anywhere in the dialog presses Close.
    TntButton1->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(TntButton1);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    // Stretch 1 gives the panel the spare height, keeping the button row at the bottom.
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);

    connect(TntLabel4, &TLinkLabel::clicked, this, &TForm3::TntLabel4Click);
    connect(TntLabel5, &TLinkLabel::clicked, this, &TForm3::TntLabel5Click);
    connect(TntButton1, &QPushButton::clicked, this, &TForm3::TntButton1Click);
}

void TForm3::TntLabel4Click() { OpenLink(QUrl(SupportMailUrl())); }

void TForm3::TntLabel5Click() { OpenLink(QUrl(WebSiteRootUrl())); }

void TForm3::OpenLink(const QUrl& url) {
    // Should the failure callback run once the box is gone, the QPointer reads null and no message
    // is shown; the URL is copied into the callback for the message text.
    dialogs_.OpenUrl(url, [box = QPointer<TForm3>(this), url] {
        if (box) box->dialogs_.ShowMessage(box, CannotOpenMessage(url));
    });
}

void TForm3::TntButton1Click() { accept(); }
