/*
 * Prepares the UI process through the shell, then runs the application.
 */
#include "app/run.h"
#include "shell/app_builder.h"

int main() {
  tesmar::shell::prepare_ui_process();
  tesmar::app::run();
}
