// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The main window's decisions apart from its widgets: where it goes on a screen, which commands
// the file list's state enables, and how many pixels the preview asks for.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The window's usual client size, and the room its frame takes around it (the window manager's,
// unknown before the window shows).
inline constexpr QSize kMainWindowSize(696, 506);
inline constexpr QSize kFrameAllowance(16, 48);

// The client size within `available` (a screen's free area): the usual size where it fits; at a
// large scale, what there is once the frame is counted, but never less than `minimum` (what the
// controls need).
QSize MainWindowSize(const QRect& available, QSize minimum);
// The client area's top-left corner for a window of client size `size`: its frame centred on
// `available`, moved right and down as needed so its top-left corner stays on it.
QPoint MainWindowPosition(const QRect& available, QSize size);

// The enabled states that follow the file list (UpdateButtons): Remove and its menu item,
// Remove all and Export with theirs. Help on line is never disabled.
struct TListCommandStates {
    bool Remove = false;
    bool RemoveAll = false;
    bool Export = false;  // the Export button and the menu's Export to CSV
};
TListCommandStates ListCommandStates(int entries, bool selected);

// The preview's side in points, and the pixels asked of the thumbnail maker for it at
// `devicePixelRatio` (80 points are 160 pixels at twice the scale), within the maker's range.
inline constexpr int kPreviewSize = 80;
int PreviewPixels(double devicePixelRatio);
