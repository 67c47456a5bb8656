// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The main window's placement, enabled states and preview size.
#include "app/main_window_rules.h"

#include "thumbs/file_thumb.h"

#include <QtMath>

#include <algorithm>

// The room is what is left once the frame is taken off. Example: an 800×500 area leaves 784×452,
// so the size is 696×452, and it grows again where `minimum` is larger.
QSize MainWindowSize(const QRect& available, QSize minimum) {
    const QSize room = available.size() - kFrameAllowance;
    return kMainWindowSize.boundedTo(room).expandedTo(minimum);
}

// When the frame is larger than `available`, centring puts its corner off the area, and the max
// calls pull it back onto the area's top-left.
QPoint MainWindowPosition(const QRect& available, QSize size) {
    QRect frame(QPoint(), size + kFrameAllowance);
    frame.moveCenter(available.center());
    return QPoint(std::max(frame.left(), available.left()), std::max(frame.top(), available.top()));
}

// No entries leaves every state false, even with a selection.
TListCommandStates ListCommandStates(int entries, bool selected) {
    TListCommandStates states;
    if (entries == 0) return states;
    states.RemoveAll = true;
    states.Export = true;
    states.Remove = selected;
    return states;
}

// At a ratio of 1.5 this asks qRound(120) = 120 pixels, before the clamp.
int PreviewPixels(double devicePixelRatio) { return ClampThumbSize(qRound(kPreviewSize * devicePixelRatio)); }
