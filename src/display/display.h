// The picture display as the run sequence sees it: four stages, in the order they run.
#pragma once

// Chooses the adapter from the BIOS video mode; fails when neither card's mode is in force.
void choose_adapter();

// Reads the chosen adapter's screen image file; fails when it is missing or short.
void load_screen_image();

// Switches the adapter to graphics and shows the picture. Cannot fail.
void show_screen_image();

// Returns the adapter to text with a blank screen for the closing banner. Cannot fail.
void restore_text_display();
