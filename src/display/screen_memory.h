// Writing the chosen adapter's video memory: the picture in, and the blank screen after it.
#pragma once

// Copies the loaded picture to the adapter's video memory from offset 0.
void copy_picture_to_video_memory();

// Clears the adapter's video memory for the closing banner.
void blank_video_memory();
