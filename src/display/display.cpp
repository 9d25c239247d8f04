// Showing the picture and returning to text, on whichever adapter was chosen.
#include "display.h"

#include "../run/program_state.h"
#include "adapter.h"

void show_screen_image() {
  if (program_state.adapter->kind == AdapterKind::Cga)
    show_cga_image();
  else
    show_hgc_image();
}

void restore_text_display() {
  if (program_state.adapter->kind == AdapterKind::Cga)
    restore_cga_text();
  else
    restore_hgc_text();
}
