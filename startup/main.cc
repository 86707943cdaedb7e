// Process entry of zirn: hands the run to the start-up.
#include "startup/startup.h"

int main(int argc, char** argv) { startup::process_entry(argc, argv); }
