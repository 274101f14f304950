#pragma once

namespace windowing {

// Makes a broken connection to the X display stop the program, through the
// program's stop, with a message that says the display was lost: the X server
// went away, or it closed this client's connection. Left alone, Xlib reports
// the broken connection in its own words and exits with status 1, which means
// a rejected command line. Any other stop first looks whether the display was
// lost, and says so in its place. The setting is process-wide and stays in
// effect.
void stop_on_lost_display();

}  // namespace windowing
