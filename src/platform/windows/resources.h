/* Ids of the program's resources (resources.rc.in), for the code that loads
   them from the executable: LoadImageW(GetModuleHandleW(nullptr),
   MAKEINTRESOURCEW(ORVANE_ICON_ID), IMAGE_ICON, ...). Plain C preprocessor
   text, as windres reads it too. */
#pragma once

/* The application icon (icons/icon.ico): the window, tray and shell icon. */
#define ORVANE_ICON_ID 1
