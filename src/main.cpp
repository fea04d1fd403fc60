#include "lib/entry.h"

int main() { veldrake::app_main(); }
