#pragma once
// Replacing the executable with a staged update, run first at start-up.
void swapNewBinary();
