// The window's picture while a message box or a file chooser is open: the
// last complete frame, shown again by the main thread while the box waits on
// a helper thread (or the chooser in its child process). The frame tells it
// where the picture is; start-up hands its waiter to the platform's dialogs.
#pragma once

// At the frame's swap: 0 when the swap is to be left out (the back buffer
// holds the picture shown during a box, not a frame). Copies the back
// buffer first when it holds a drawn frame.
int hold_swap();
// The frame's drawing is complete in the back buffer.
void hold_framedrawn();
// Gives the platform's message box the waiter (start-up), and takes it back
// with the texture (shutdown, while the window's context is current).
void hold_sethooks();
void hold_free();
