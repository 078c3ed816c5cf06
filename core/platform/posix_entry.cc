/*
 * Passes the command line to ProgramMain and exits with its result.
 */
#include "core/platform/program_entry.h"

int main(int argc, char** argv) { return quarnel::ProgramMain(argc, argv); }
