/*
 * Hands the command line to `tidewell::app::run` and returns its status.
 */
#include "app/shell.h"

int main(int argc, char** argv) { return tidewell::app::run(argc, argv); }
