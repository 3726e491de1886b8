// The program's entry: hands the command line to the run sequence.
#include "startup/run.h"

int main(int argc, char** argv) { return zvr::RunMain(argc, argv); }
