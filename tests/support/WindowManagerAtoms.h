#pragma once

/**
    On a desktop the window manager has interned its atoms long before a program opens a window;
    the framework reads them once, when it first talks to the X server, and later writes
    properties named by them without checking. Xvfb runs no window manager, so a test that puts a
    component on a window interns them first, before the framework connects. Nothing happens
    without a display.
*/
void internWindowManagerAtoms();
