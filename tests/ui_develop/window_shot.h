// An X shot of one of the test's own windows, as the X server holds it.
#pragma once

#include <functional>
#include <string>

#include <allegro5/allegro.h>

/* Runs draw (which draws and flips a frame of display), then writes the
   window's picture to png with ImageMagick's import, pixel (0, 0) the
   window's top left. Tests side by side share one X server, and a window
   another test opens later covers ours on the screen: while the frame is
   drawn and shot, the server keeps this window's picture apart, so the shot
   holds what we drew whatever lies over it. "" or what failed. */
std::string window_shot(ALLEGRO_DISPLAY *display, const std::string &png, const std::function<void()> &draw);
