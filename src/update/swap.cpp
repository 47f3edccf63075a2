#include "update/swap.h"

// No update is ever staged until update packages can be applied.
void swapNewBinary() {}
