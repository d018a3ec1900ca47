// Process entry: no command-line options; everything happens in the run routine.
#include "platform/linux/shell.h"

int main() { return kvl::platform::run_app(); }
